// Walks a fault over every system call the POSIX body makes in a few
// representative builds, the map included: the Nth call of a kind fails, or
// falls short, or fills the disk. What the user then sees must be one of:
// - the clean run's result (a short read, a kernel copy the filesystem
//   refuses, an unnamed file the system cannot make: a fallback takes over);
// - the result of a run whose source cannot be opened, when the fault kept
//   the source from being opened;
// - the messages of the clean run up to the fault, then the one message
//   that names the file the failing call worked on, exit status 1, nothing
//   written to the destination after the fault, an older destination whole
//   when the copy failed, and no file left behind;
// - for a fault while the map is written: the build's own result and
//   "Can't write map" on standard error, with status 1 and no map.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <csignal>
#include <cstring>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "corpus.h"
#include "builder/build_driver.h"
#include "pack/codec_commands.h"
#include "fault_walk.h"
#include "platform/platform.h"
#include "platform/posix_calls.h"
#include "support.h"

namespace hc::test {
namespace {

constexpr const char* MAP = "map.txt";
// Whether this build makes files unnamed where the system allows (Linux),
// or always names them (the plain POSIX way, built on Linux for testing).
#if defined(HACKCOMP_PORTABLE_POSIX)
constexpr bool UNNAMED_FILES = false;
#else
constexpr bool UNNAMED_FILES = true;
#endif
constexpr const char* SOURCE = "src.bin";

struct Build {
    const char* Name;
    std::string Script;
    std::string OlderDestination;  // "" for none
    std::string LinkTarget;        // "": out.bin is a file; else a symbolic link to this name
    bool WithMap = false;
    bool DryRun = false;
};

const Build BUILDS[] = {
    {"every mode and patch, and a map",
     "40 8 src.bin out.bin\n"
     "D z.bin N Z\nO A0 4 Dz.bin\n"
     "D a.bin N A\nO A1 4 Da.bin\n"
     "D r.bin N R\nO A2 4 Dr.bin\n"
     "P P0 \"CA FE\"\n",
     "", "", true},
    {"a build that stops", "40 8 src.bin out.bin\nD a.bin N Z\nP P0 01\nD missing.bin N Z\nP P1 02\n", "", ""},
    {"an older destination, and a map", "40 8 src.bin out.bin\nD a.bin N R\nP P0 01\n", std::string(100000, 'o'),
     "", true},
    {"a destination through a symbolic link", "40 8 src.bin out.bin\nP P0 01\n", "older", "target.bin"},
    {"a dry run with a map", "40 8 src.bin out.bin\nD z.bin N Z\nD a.bin N A\nO A0 4 Da.bin\n", "", "", true, true},
};

std::string destination_of(const Build& build) { return build.LinkTarget.empty() ? "out.bin" : build.LinkTarget; }

BuildSetup setup_of(const Build& build, bool with_source = true) {
    BuildSetup setup;
    setup.Script = build.Script;
    setup.Files = {
        {SOURCE, std::string(64, '\xEE')},
        {"z.bin", bench::make_corpus(bench::CorpusKind::Text, 150000)},
        {"a.bin", bench::make_corpus(bench::CorpusKind::TileGraphics, 20000)},
        {"r.bin", bench::make_corpus(bench::CorpusKind::RandomBytes, 100000)},
    };
    if (!build.OlderDestination.empty()) setup.Files[destination_of(build)] = build.OlderDestination;
    if (!with_source) setup.Files.erase(SOURCE);
    if (!build.LinkTarget.empty()) setup.Symlinks = {{"out.bin", build.LinkTarget}};
    if (build.WithMap) setup.Options.MapFile = MAP;
    setup.Options.DryRun = build.DryRun;
    // One thread: the walk counts the calls of one run in the order they come.
    setup.Options.Workers = 1;
    setup.AroundBuild = watch_allocations;
    return setup;
}

bool is_destination(const std::string& name) {
    return name == "out.bin" || name == "target.bin" || name == "./target.bin";
}

// The build writes the destination and, while it is made, its copy.
bool written_by_build(const std::string& name) {
    return is_destination(name) || name.find(".hackcomp-") != std::string::npos ||
           name.find("<unnamed>") != std::string::npos;
}

// The one message a stopped build may end with, by the file the failing
// call worked on.
std::set<std::string> messages_naming(const std::string& file) {
    if (file == MEMORY) return {"Out of memory"};
    if (file == "conf.txt") return {"Can't open \"conf.txt\"", "Can't read \"conf.txt\""};
    if (file == SOURCE) return {"Can't write hack"};  // read, but not copied
    for (const char* data : {"z.bin", "a.bin", "r.bin"})
        if (file == data) return {"Can't open \"" + file + "\"", "Can't read \"" + file + "\""};
    return {"Can't open hack", "Can't write hack"};  // the destination, its copy, its folder
}

struct Runs {
    BuildResult Clean;
    BuildResult WithoutSource;
    FaultRecord Calls;  // of the clean run
};

// The descriptors this process holds open: a build, stopped however it
// is (running out of memory in the middle of a command included), closes
// every file it opened.
int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

BuildResult run_with(const BuildSetup& setup, const FaultPlan& plan, FaultRecord& record) {
    const int open_before = open_descriptors();
    BuildResult result;
    {
        FaultyCalls calls(plan, written_by_build, MAP);
        result = run_build_in_folder(setup);
        record = calls.record();
    }
    EXPECT_EQ(open_descriptors(), open_before) << "a file left open after " << describe(plan, record);
    return result;
}

bool same_as(const BuildResult& result, const BuildResult& wanted) {
    return result.MessageList == wanted.MessageList && result.Status == wanted.Status &&
           result.Destination == wanted.Destination && result.Map == wanted.Map &&
           result.ErrorOutput == wanted.ErrorOutput && result.Leftovers.empty();
}

// The result without the line in which a plain build says how many warnings
// it met.
BuildResult without_warnings_told(BuildResult result) {
    std::string& told = result.ErrorOutput;
    const std::size_t end = told.find(" --check shows them\n");
    if (end == std::string::npos) return result;
    const std::size_t start = told.rfind('\n', end);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    told.erase(from, end + std::strlen(" --check shows them\n") - from);
    return result;
}

void expect_stopped_by_fault(const Build& build, const Runs& runs, const BuildResult& result,
                             const FaultRecord& record, const std::string& where) {
    const std::vector<std::string>& clean = runs.Clean.MessageList;
    ASSERT_FALSE(result.MessageList.empty()) << where << ": no message";
    std::vector<std::string> before(result.MessageList.begin(), result.MessageList.end() - 1);
    EXPECT_TRUE(before.size() <= clean.size() && std::equal(before.begin(), before.end(), clean.begin()))
        << where << ": messages " << result.Messages;
    std::set<std::string> allowed = messages_naming(record.FiredFile);
    EXPECT_EQ(allowed.count(result.MessageList.back()), 1u)
        << where << ": ends with " << result.MessageList.back();
    EXPECT_EQ(result.Status, 1) << where;
    EXPECT_EQ(record.WritesAfterFault, 0) << where;
    EXPECT_TRUE(result.Leftovers.empty()) << where << ": left " << result.Leftovers.front();
    const auto& open = record.OpenWhenFired;
    bool during_copy = std::find(open.begin(), open.end(), SOURCE) != open.end();
    if (during_copy && !build.OlderDestination.empty()) {
        EXPECT_TRUE(result.Destination == build.OlderDestination) << where << ": the older destination changed";
    }
}

void expect_map_failed(const Runs& runs, const BuildResult& result, const FaultRecord& record,
                       const std::string& where) {
    EXPECT_EQ(result.MessageList, runs.Clean.MessageList) << where;
    EXPECT_TRUE(result.Destination == runs.Clean.Destination) << where;
    EXPECT_EQ(result.Status, 1) << where;
    const char* failure = record.FiredFile == MEMORY ? "Out of memory for map" : "Can't write map";
    EXPECT_EQ(result.ErrorOutput, std::string("hackcomp: ") + failure + " \"" + MAP + "\"\n") << where;
    EXPECT_EQ(result.Map, "") << where;
    EXPECT_TRUE(result.Leftovers.empty()) << where << ": left " << result.Leftovers.front();
}

TEST(FaultInjection, EveryFailingCallIsReportedAndStopsTheWrites) {
    std::set<Call> walked;
    int faults = 0;
    for (const Build& build : BUILDS) {
        Runs runs;
        FaultRecord ignored;
        runs.WithoutSource = run_with(setup_of(build, false), {}, ignored);
        runs.Clean = run_with(setup_of(build), {}, runs.Calls);
        ASSERT_TRUE(runs.Clean.Leftovers.empty()) << build.Name;
        ASSERT_EQ(runs.Clean.ErrorOutput, "") << build.Name;
        const int map_starts = runs.Calls.FirstCallOn >= 0 ? runs.Calls.FirstCallOn : runs.Calls.CallsMade;
        for (const FaultPlan& plan : every_fault(runs.Calls)) {
            FaultRecord record;
            BuildResult result = run_with(setup_of(build), plan, record);
            std::string where = std::string(build.Name) + ": " + describe(plan, record);
            ASSERT_TRUE(record.Fired) << where;
            walked.insert(plan.Kind);
            ++faults;
            if (same_as(result, runs.Clean) || record.Missed) continue;
            // A source that fails to open for the copy is a source missing, but
            // one that opens when asked again earns no warning for it.
            if (record.FiredFile == SOURCE && same_as(without_warnings_told(result), without_warnings_told(runs.WithoutSource)))
                continue;
            // A map that cannot be made whole (it is written last, and learns
            // the destination's size first) fails alone; the build stands.
            const bool map_alone = build.WithMap && result.Status == 1 && result.MessageList == runs.Clean.MessageList;
            if (record.FiredAt >= map_starts || map_alone)
                expect_map_failed(runs, result, record, where);
            else
                expect_stopped_by_fault(build, runs, result, record, where);
        }
    }
    // Every kind of call these builds make was made to fail somewhere (a
    // file is given its name by linkat only where it is made unnamed).
    for (Call call : {Call::Open, Call::Openat, Call::Fcntl, Call::Fstat, Call::Fstatat, Call::Stat, Call::Lstat,
                      Call::Read, Call::Write, Call::Lseek, Call::CopyRange, Call::Ftruncate, Call::Fchmod,
                      Call::Linkat, Call::Renameat,
                      Call::Close, Call::Faccessat, Call::Allocate})
        if (call != Call::Linkat || UNNAMED_FILES) {
            EXPECT_EQ(walked.count(call), 1u) << call_name(call);
        }
    std::printf("faults injected: %d\n", faults);
}

// A failure inside a worker (an open, a read, a look at the file, its
// memory) must not show: the writer encodes that file itself, and the build
// ends as it does without workers, to the byte. The workers' calls are
// counted apart from the build's, and each is made to fail in turn; which
// worker makes which call depends on timing, so every run is checked
// against the build without workers, and enough of them must have met a
// fault of every kind that matters.
TEST(FaultInjection, FailuresInsideWorkersLeaveTheirWorkToTheWriter) {
    const Build builds[] = {
        {"data in every mode behind a raw file that keeps the writer busy",
         "40 8 src.bin out.bin\nD r.bin N R\nD z.bin N Z\nO A0 4 Dz.bin\nD a.bin N A\nD t.bin N Z\nD z.bin N A\n",
         "", "", true},
        {"a dry run", "40 8 src.bin out.bin\nD r.bin N R\nD z.bin N Z\nD a.bin N A\nD t.bin N Z\n", "", "", false, true},
    };
    std::map<Call, int> fired;
    for (const Build& build : builds) {
        BuildSetup alone = setup_of(build);
        alone.Files["t.bin"] = bench::make_corpus(bench::CorpusKind::BinaryTables, 200000, 3);
        alone.AroundBuild = nullptr;
        const BuildResult wanted = run_build_in_folder(alone);
        BuildSetup ahead = alone;
        ahead.Options.Workers = 3;
        ahead.AroundBuild = watch_allocations;
        FaultRecord counted;
        const BuildResult clean = run_with(ahead, FaultPlan{Call::Open, Fault::Fail, 0, true}, counted);
        ASSERT_TRUE(same_as(clean, wanted)) << build.Name;
        ASSERT_GT(counted.Calls[static_cast<std::size_t>(Call::Read)], 0) << build.Name << ": no worker read a file";
        for (FaultPlan plan : every_fault(counted, true)) {
            // Twice what the clean run counted: another run may count more.
            for (int nth : {plan.Nth, plan.Nth + counted.Calls[static_cast<std::size_t>(plan.Kind)]}) {
                plan.Nth = nth;
                FaultRecord record;
                const BuildResult result = run_with(ahead, plan, record);
                const std::string where = std::string(build.Name) + ": " + describe(plan, record);
                EXPECT_TRUE(same_as(result, wanted))
                    << where << ": status " << result.Status << ", messages " << result.Messages << ", error output "
                    << result.ErrorOutput;
                if (record.Fired) ++fired[plan.Kind];
            }
        }
    }
    for (Call call : {Call::Open, Call::Fstat, Call::Read, Call::Allocate})
        EXPECT_GT(fired[call], 0) << call_name(call) << " never failed inside a worker";
}

// Where the filesystem cannot make an unnamed file, a file written whole has
// a name while it is made: any signal that ends the program then must remove
// it, for the start-up copy, the map and the output of --pack alike.
int signal_to_raise = 0;

int open_without_unnamed_files(const char* name, int flags, mode_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return system_posix_calls().open(name, flags, mode);
}

// The signal arrives while the first bytes go to a temporary file.
ssize_t write_then_signal(int fd, const void* data, size_t count) {
    if (fd > STDERR_FILENO) raise(signal_to_raise);
    return system_posix_calls().write(fd, data, count);
}

ssize_t copy_then_signal(int, off_t*, int, off_t*, size_t, unsigned) {
    raise(signal_to_raise);
    errno = EIO;
    return -1;
}

// Where the filesystem can make an unnamed file, the copy has no name until
// it is complete: whatever ends the program during the copy, SIGKILL
// included, leaves nothing behind and the older destination whole.
TEST(FaultInjection, AnEndingSignalDuringAnUnnamedCopyLeavesNothing) {
    if (!UNNAMED_FILES) GTEST_SKIP() << "this build makes no unnamed files";
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        ScratchFolder folder;
        const int probe = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (probe < 0) GTEST_SKIP() << "the temporary folder's filesystem makes no unnamed file";
        close(probe);
        write_file("conf.txt", "0 0 src.bin out.bin P P1 AA");
        write_file("src.bin", std::string(100000, 's'));
        write_file("out.bin", "older");
        signal_to_raise = number;
        pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            signal(number, SIG_DFL);
            prepare_process();
            // The signal arrives while the bytes go into the unnamed copy.
            posix_calls().copy_file_range = copy_then_signal;
            posix_calls().write = write_then_signal;
            run_build();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << strsignal(number);
        EXPECT_EQ(folder_names(), (std::vector<std::string>{"conf.txt", "out.bin", "src.bin"})) << strsignal(number);
        EXPECT_EQ(read_file("out.bin"), "older") << strsignal(number);
    }
}

enum class Writer { Copy, Map, Pack };

void run_writer_in_child(Writer writer) {
    prepare_process();
    posix_calls().open = open_without_unnamed_files;
    posix_calls().copy_file_range = copy_then_signal;
    if (writer == Writer::Copy) {
        run_build();
        return;
    }
    posix_calls().write = write_then_signal;
    if (writer == Writer::Map) {
        BuildOptions options;
        options.DryRun = true;
        options.MapFile = "map.txt";
        run_build(options);
        return;
    }
    PackRequest pack;
    pack.Input = "src.bin";
    pack.Output = "map.txt";
    pack_file(pack);
}

TEST(FaultInjection, AnySignalThatEndsTheProgramRemovesANamedTemporaryFile) {
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};
    for (Writer writer : {Writer::Copy, Writer::Map, Writer::Pack}) {
        for (int number : signals) {
            std::string where = std::string(writer == Writer::Copy ? "copy" : writer == Writer::Map ? "map" : "pack") +
                                ", " + strsignal(number);
            ScratchFolder folder;
            write_file("conf.txt", "0 0 src.bin out.bin P P1 AA");
            write_file("src.bin", std::string(100000, 's'));
            write_file("out.bin", "older");
            write_file("map.txt", "older map");
            signal_to_raise = number;
            pid_t child = fork();
            ASSERT_NE(child, -1);
            if (child == 0) {
                // Default actions, as a shell leaves them, whatever the test runner
                // set; and no core file for the signals that would dump one.
                for (int n : signals) signal(n, SIG_DFL);
                struct rlimit no_core = {0, 0};
                setrlimit(RLIMIT_CORE, &no_core);
                run_writer_in_child(writer);
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << where;
            EXPECT_EQ(folder_names(), (std::vector<std::string>{"conf.txt", "map.txt", "out.bin", "src.bin"})) << where;
            EXPECT_EQ(read_file("out.bin"), "older") << where;
            EXPECT_EQ(read_file("map.txt"), "older map") << where;
        }
    }
}

}  // namespace
}  // namespace hc::test
