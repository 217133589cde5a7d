// Walks a fault over every system call of --pack and --unpack: the Nth call
// of a kind fails, falls short or fills the disk. Each command must then
// either end as its clean run does, or with exactly one line on standard
// error that names the file the failing call worked on, status 1, the older
// output untouched and no file left beside it.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "corpus.h"
#include "pack/codec_commands.h"
#include "fault_walk.h"
#include "support.h"

namespace hc::test {
namespace {

PackRequest pack(const char* input, char mode) {
    PackRequest request;
    request.Input = input;
    request.Output = "out.bin";
    request.Mode = mode;
    return request;
}

UnpackRequest unpack(const char* input, char mode) {
    UnpackRequest request;
    request.Input = input;
    request.Output = "out.bin";
    request.Mode = mode;
    return request;
}

// The inputs, and streams the commands make of them without faults.
const std::map<std::string, std::string>& command_files() {
    static std::map<std::string, std::string> files;
    if (!files.empty()) return files;
    ScratchFolder folder;
    write_file("text.bin", bench::make_corpus(bench::CorpusKind::Text, 150000, 4));
    write_file("tile.bin", bench::make_corpus(bench::CorpusKind::TileGraphics, 20000, 5));
    EXPECT_EQ(pack_file(pack("text.bin", 'Z')), 0);
    std::filesystem::rename("out.bin", "text.lz");
    EXPECT_EQ(pack_file(pack("tile.bin", 'A')), 0);
    std::filesystem::rename("out.bin", "tile.lza");
    for (const char* name : {"text.bin", "tile.bin", "text.lz", "tile.lza"}) files[name] = read_file(name);
    return files;
}

bool written_by_command(const std::string& name) {
    return name == "out.bin" || name.find(".hackcomp-") != std::string::npos ||
           name.find("<unnamed>") != std::string::npos;
}

struct Outcome {
    int Status = 0;
    std::string Error;
    std::string Output;
    std::vector<std::string> Names;
};

Outcome run_in_folder(const std::function<int()>& command, bool older_output, const FaultPlan& plan,
                      FaultRecord& record) {
    ScratchFolder folder;
    for (const auto& [name, bytes] : command_files()) write_file(name, bytes);
    if (older_output) write_file("out.bin", "older output");
    Outcome run;
    testing::internal::CaptureStderr();
    {
        FaultyCalls calls(plan, written_by_command);
        watch_allocations(true);
        run.Status = command();
        watch_allocations(false);
        record = calls.record();
    }
    run.Error = testing::internal::GetCapturedStderr();
    run.Output = read_file("out.bin");
    run.Names = folder_names();
    return run;
}

// The messages a failure on a file may give: the input's, or the output's
// for the output, its temporary file and its folder. Only a refusal to open
// the older output for writing says it is read-only.
std::set<std::string> messages_naming(const std::string& file, const std::string& input, const FaultPlan& plan) {
    if (file == MEMORY) return {"Out of memory"};
    if (file == input) return {"Can't open \"" + input + "\"", "Can't read \"" + input + "\""};
    if (file == "out.bin" && (plan.Kind == Call::Open || plan.Kind == Call::Openat) && plan.Way == Fault::Denied)
        return {"Output is read-only \"out.bin\""};
    return {"Can't write \"out.bin\""};
}

TEST(CodecFaults, EveryFailingCallFinishesCleanlyOrLeavesTheOlderOutput) {
    struct Command {
        const char* Name;
        const char* Input;
        std::function<int()> Run;
    };
    const Command commands[] = {
        {"pack mode Z", "text.bin", [] { return pack_file(pack("text.bin", 'Z')); }},
        {"pack mode A", "tile.bin", [] { return pack_file(pack("tile.bin", 'A')); }},
        {"unpack mode Z", "text.lz", [] { return unpack_file(unpack("text.lz", 'Z')); }},
        {"unpack mode A", "tile.lza", [] { return unpack_file(unpack("tile.lza", 'A')); }},
    };
    for (const Command& command : commands) {
        for (bool older : {false, true}) {
            std::string name = std::string(command.Name) + (older ? " over an older output" : "");
            FaultRecord counted;
            const Outcome clean = run_in_folder(command.Run, older, {}, counted);
            ASSERT_EQ(clean.Status, 0) << name << ": " << clean.Error;
            int failures = 0;
            for (const FaultPlan& plan : every_fault(counted)) {
                FaultRecord record;
                const Outcome run = run_in_folder(command.Run, older, plan, record);
                std::string where = name + ": " + describe(plan, record);
                ASSERT_TRUE(record.Fired) << where;
                if (run.Status == 0) {
                    EXPECT_EQ(run.Error, "") << where;
                    EXPECT_TRUE(run.Output == clean.Output) << where;
                    EXPECT_EQ(run.Names, clean.Names) << where;
                    continue;
                }
                ++failures;
                std::set<std::string> allowed = messages_naming(record.FiredFile, command.Input, plan);
                std::string message = run.Error.substr(0, run.Error.size() - (run.Error.empty() ? 0 : 1));
                EXPECT_TRUE(run.Error.rfind("hackcomp: ", 0) == 0 && run.Error.back() == '\n' &&
                            allowed.count(message.substr(10)) == 1)
                    << where << ": " << run.Error;
                EXPECT_EQ(run.Status, 1) << where;
                EXPECT_EQ(run.Output, older ? "older output" : "") << where;
                std::vector<std::string> before = clean.Names;
                if (!older) before.erase(std::find(before.begin(), before.end(), "out.bin"));
                EXPECT_EQ(run.Names, before) << where;
            }
            // Reads and writes of the data can never fail unnoticed.
            EXPECT_GE(failures, counted.Calls[static_cast<std::size_t>(Call::Read)] +
                                    counted.Calls[static_cast<std::size_t>(Call::Write)])
                << name;
        }
    }
}

}  // namespace
}  // namespace hc::test
