#include "support.h"

#include <atomic>
#include <random>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "builder/build_driver.h"

namespace hc {

// The test programs' error sink: messages are kept for the assertions.
void report_error(const char* text) {
    test::reported_messages().emplace_back(text);
    if (test::at_each_message() != nullptr) test::at_each_message()(text);
    if (!test::file_to_snapshot().empty())
        test::snapshots_at_messages().push_back(test::read_file(test::file_to_snapshot()));
}
void finish_reporting() {}
bool reports_in_box() { return false; }
double seconds_boxes_waited() { return 0; }
void end_message_line(bool) {}

namespace test {

std::vector<std::string>& reported_messages() {
    static std::vector<std::string> messages;
    return messages;
}

std::string& file_to_snapshot() {
    static std::string name;
    return name;
}

void (*&at_each_message())(const char* text) {
    static void (*hook)(const char*) = nullptr;
    return hook;
}

std::vector<std::string>& snapshots_at_messages() {
    static std::vector<std::string> snapshots;
    return snapshots;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ScratchFolder::ScratchFolder() : previous_(std::filesystem::current_path()) {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("hackcomp-test-" + std::to_string(std::random_device{}()) + "-" +
             std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
}

ScratchFolder::~ScratchFolder() {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

BuildResult run_build_in_folder(const BuildSetup& setup, AheadCounts* counts) {
    ScratchFolder folder;
    write_file("conf.txt", setup.Script);
    for (const auto& [name, bytes] : setup.Files) write_file(name, bytes);
    for (const auto& [name, target] : setup.Symlinks) std::filesystem::create_symlink(target, name);
    reported_messages().clear();
    snapshots_at_messages().clear();
    BuildResult result;
    testing::internal::CaptureStderr();
    AheadCounts ahead;
    if (setup.AroundBuild != nullptr) setup.AroundBuild(true);
    result.Status = run_build(setup.Options, ahead);
    if (setup.AroundBuild != nullptr) setup.AroundBuild(false);
    if (counts != nullptr) *counts = ahead;
    result.ErrorOutput = testing::internal::GetCapturedStderr();
    result.MessageList = reported_messages();
    for (const std::string& message : reported_messages()) result.Messages += message;
    // Only regular files are read: a FIFO would wait for a writer.
    const auto regular = [](const std::string& name) { return std::filesystem::is_regular_file(name); };
    if (regular(setup.Destination)) result.Destination = read_file(setup.Destination);
    const std::string& map = setup.Options.MapFile;
    if (!map.empty() && map != "-" && regular(map)) result.Map = read_file(map);
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        std::string name = entry.path().filename().string();
        if (name != "conf.txt" && name != setup.Destination && name != map && setup.Files.count(name) == 0 &&
            setup.Symlinks.count(name) == 0)
            result.Leftovers.push_back(name);
    }
    return result;
}

BuildResult run_build_in_folder(const std::string& script,
                                const std::map<std::string, std::string>& files,
                                const std::string& destination,
                                const std::map<std::string, std::string>& symlinks) {
    BuildSetup setup;
    setup.Script = script;
    setup.Files = files;
    setup.Destination = destination;
    setup.Symlinks = symlinks;
    return run_build_in_folder(setup);
}

std::string bytes_of(const std::string& hex) {
    std::string bytes;
    std::istringstream in(hex);
    std::string pair;
    while (in >> pair) bytes.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
    return bytes;
}

std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (!text.empty()) text.push_back(' ');
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

// Built by appends: GCC 12's -Wrestrict at -O3 misreads a chain of
// concatenations with a number in it as an overlapping copy.
std::string numbered_name(int i) {
    std::string name = "f";
    name += std::to_string(i);
    name += ".bin";
    return name;
}

std::map<std::string, std::string> numbered_data_files(int count, std::size_t size, bench::CorpusKind kind) {
    std::map<std::string, std::string> files = {{"src.bin", std::string(256, '\xEE')}};
    for (int i = 0; i < count; ++i) files[numbered_name(i)] = bench::make_corpus(kind, size, static_cast<unsigned>(i + 1));
    return files;
}

std::string data_script(int count, char mode) {
    std::string script = "100 10 src.bin out.bin\n";
    for (int i = 0; i < count; ++i) {
        script += "D ";
        script += numbered_name(i);
        script += " N ";
        script += mode;
        script += '\n';
    }
    return script;
}

}  // namespace test
}  // namespace hc
