// The target of a file written whole, as it stands when the file is put in
// its place: a name near PATH_MAX takes its file like any other (the
// temporary beside it has a short name in its folder), and what is put
// under the target's name while the file is made (a FIFO, a link to a file
// the run reads) is checked again before the rename and never replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "corpus.h"
#include "builder/build_driver.h"
#include "pack/codec_commands.h"
#include "platform/posix_calls.h"
#include "support.h"

namespace hc::test {
namespace {

const std::string SCRIPT = "20 8 src.bin out.bin\nD abc.bin N Z\nP P1 AA\n";

// A folder path of 4085 bytes: with a one-letter name in it, a path just
// within PATH_MAX (4096 with its zero byte), which a temporary name beside
// it (16 bytes) would pass.
std::string deep_folder() {
    std::string path;
    for (int i = 0; i < 20; ++i) path += std::string(200, 'd') + "/";
    return path + std::string(65, 'e');
}

TEST(OutputTarget, ANameNearPathMaxIsWrittenLikeAnyOther) {
    const std::string deep = deep_folder();
    ASSERT_EQ(deep.size(), 4085u);
    {
        ScratchFolder folder;
        std::filesystem::create_directories(deep);
        write_file("abc.bin", "abcabcabcabc");
        PackRequest pack;
        pack.Input = "abc.bin";
        pack.Output = deep + "/o";
        testing::internal::CaptureStderr();
        EXPECT_EQ(pack_file(pack), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(hex_of(read_file(deep + "/o")), "07 61 62 63 00 60");
    }
    BuildSetup setup;
    setup.Script = SCRIPT;
    setup.Files = {{"src.bin", std::string(16, '\xEE')}, {"abc.bin", "abcabcabcabc"}};
    setup.Options.MapFile = deep + "/m";
    setup.Options.Workers = 1;
    // The folder is made by the build's own first file: the script's folder
    // is the scratch folder, made fresh by the run.
    static std::string made;
    made = deep;
    setup.AroundBuild = [](bool starting) {
        if (starting) std::filesystem::create_directories(made);
    };
    const BuildResult result = run_build_in_folder(setup);
    EXPECT_EQ(result.Status, 0) << result.ErrorOutput;
    EXPECT_EQ(result.ErrorOutput, "");
    EXPECT_EQ(result.Map.rfind("Placement map of \"out.bin\"", 0), 0u) << result.Map.substr(0, 80);
}

// What to put under the target's name while the file is being made.
enum class Swap { Fifo, LinkToScript };

struct Swapping {
    std::string Target;
    Swap With = Swap::Fifo;
    std::string Marker;  // the bytes whose write starts the swap; empty: the first move of the start-up copy
    bool Done = false;
};

Swapping swapping;

void swap_target() {
    swapping.Done = true;
    ASSERT_EQ(unlink(swapping.Target.c_str()), 0);
    if (swapping.With == Swap::Fifo) {
        ASSERT_EQ(mkfifo(swapping.Target.c_str(), 0644), 0);
    } else {
        ASSERT_EQ(link("conf.txt", swapping.Target.c_str()), 0);
    }
}

ssize_t write_then_swap(int fd, const void* data, size_t count) {
    ssize_t written = system_posix_calls().write(fd, data, count);
    const std::string start(static_cast<const char*>(data), std::min(count, swapping.Marker.size()));
    if (!swapping.Done && !swapping.Marker.empty() && fd > STDERR_FILENO && start == swapping.Marker) swap_target();
    return written;
}

ssize_t copy_then_swap(int in, off_t* in_offset, int out, off_t* out_offset, size_t count, unsigned flags) {
    ssize_t moved = system_posix_calls().copy_file_range(in, in_offset, out, out_offset, count, flags);
    if (!swapping.Done && swapping.Marker.empty()) swap_target();
    return moved;
}

struct SwappingCalls {
    explicit SwappingCalls(const Swapping& plan) {
        swapping = plan;
        posix_calls().write = write_then_swap;
        posix_calls().copy_file_range = copy_then_swap;
    }
    ~SwappingCalls() { posix_calls() = system_posix_calls(); }
};

bool is_fifo(const std::string& name) {
    struct stat info;
    return lstat(name.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

TEST(OutputTarget, WhatTakesTheTargetsPlaceMeanwhileIsNotReplaced) {
    const std::map<std::string, std::string> files = {{"src.bin", std::string(16, '\xEE')},
                                                      {"abc.bin", "abcabcabcabc"},
                                                      {"m.txt", "older map"}};
    for (Swap with : {Swap::Fifo, Swap::LinkToScript}) {
        const std::string where = with == Swap::Fifo ? "a FIFO" : "a hard link to the script";
        BuildSetup setup;
        setup.Script = SCRIPT;
        setup.Files = files;
        setup.Options.MapFile = "m.txt";
        setup.Options.Workers = 1;
        BuildResult result;
        bool fifo = false;
        {
            SwappingCalls calls({"m.txt", with, "Placement map of"});
            static bool* seen;
            seen = &fifo;
            setup.AroundBuild = [](bool starting) {
                if (!starting) *seen = is_fifo("m.txt");
            };
            result = run_build_in_folder(setup);
        }
        ASSERT_TRUE(swapping.Done) << where << ": the map was never written";
        EXPECT_EQ(result.Status, 1) << where;
        const char* refusal = with == Swap::Fifo ? "Map is not a regular file" : "Map is a file the build reads";
        EXPECT_EQ(result.ErrorOutput, std::string("hackcomp: ") + refusal + " \"m.txt\"\n") << where;
        if (with == Swap::Fifo) {
            EXPECT_TRUE(fifo) << where << ": the FIFO was replaced";
        } else {
            EXPECT_EQ(result.Map, SCRIPT) << where << ": the script was replaced";
        }
        EXPECT_TRUE(result.Leftovers.empty()) << where << ": left " << result.Leftovers.front();
    }
}

TEST(OutputTarget, AFifoPutInPlaceOfTheDestinationDuringTheCopyStaysAFifo) {
    BuildSetup setup;
    setup.Script = SCRIPT;
    setup.Files = {{"src.bin", bench::make_corpus(bench::CorpusKind::RandomBytes, 300000, 1)},
                   {"abc.bin", "abcabcabcabc"},
                   {"out.bin", "older"}};
    setup.Options.Workers = 1;
    static bool fifo;
    fifo = false;
    setup.AroundBuild = [](bool starting) {
        if (!starting) fifo = is_fifo("out.bin");
    };
    BuildResult result;
    {
        SwappingCalls calls({"out.bin", Swap::Fifo, ""});
        result = run_build_in_folder(setup);
    }
    ASSERT_TRUE(swapping.Done) << "the copy was never made";
    EXPECT_EQ(result.Messages, "Can't open hack");
    EXPECT_EQ(result.Status, 1);
    EXPECT_TRUE(fifo) << "the FIFO was replaced";
    EXPECT_TRUE(result.Leftovers.empty()) << "left " << result.Leftovers.front();
}

// Where the system makes no unnamed file (FUSE, some network shares), a
// file written whole has a name until it is complete, and a run killed
// meanwhile leaves it. Its name holds the process's id, and a later run that
// writes into the folder removes those whose process is gone: never one of
// a live process, nor a file of another kind.
int no_unnamed_files(int folder, const char* name, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return system_posix_calls().openat(folder, name, flags, mode);
}

pid_t a_process_gone() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

TEST(OutputTarget, TemporariesOfRunsGoneAreRemoved) {
    const std::string gone = ".hackcomp-" + std::to_string(a_process_gone()) + "-abcdef";
    const std::string alive = ".hackcomp-" + std::to_string(getppid()) + "-abcdef";
    const std::string kept[] = {alive, ".hackcomp-abcdef", ".hackcomp-1-notours.txt", "notes.txt"};
    ScratchFolder folder;
    write_file("src.bin", std::string(16, '\xEE'));
    write_file("abc.bin", "abcabcabcabc");
    write_file("conf.txt", SCRIPT);
    write_file(gone, "left by a killed run");
    for (const std::string& name : kept) write_file(name, "kept");
    posix_calls().openat = no_unnamed_files;
    BuildOptions options;
    options.Workers = 1;
    const int status = run_build(options);
    posix_calls() = system_posix_calls();
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(std::filesystem::exists(gone));
    for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(name)) << name;
    // And the run's own temporary became out.bin.
    int temporaries = 0;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        temporaries += entry.path().filename().string().rfind(".hackcomp-", 0) == 0;
    EXPECT_EQ(temporaries, 3);
}

}  // namespace
}  // namespace hc::test
