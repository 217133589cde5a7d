// A data file rewritten in place between a worker's read and the writer's
// turn (the same file, the same size: cp new.bin victim.bin, or a generator
// writing it during a long build) must be placed as it is when the writer
// comes to it, as a build without workers places it, also where the file's
// times cannot tell the two versions apart. The rewrite is made
// from inside the build, while the writer copies a large raw file and once
// the worker is done with the victim, so that no timing decides the case.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corpus.h"
#include "builder/build_driver.h"
#include "platform/posix_calls.h"
#include "support.h"

namespace hc::test {
namespace {

const std::string SCRIPT = "40 8 src.bin out.bin\nD slow.bin N R\nD victim.bin N Z\nO A0 4 Dvictim.bin\n";

enum class Rewrite {
    Later,          // the rewrite comes a second later by the file's time
    TimesRestored,  // and then its modification time is put back, as cp -p or rsync -t do
    SameSecond,     // on a file system whose times have whole seconds (ext4 with 128-byte
                    // inodes, FAT, many network shares), within the same second
};

struct Hooks {
    std::mutex Lock;
    std::condition_variable Done;
    std::thread::id Writer;
    int VictimByWorker = -1;
    int Slow = -1;
    bool WorkerClosedVictim = false;
    bool Rewritten = false;
    Rewrite How = Rewrite::Later;
    std::string NewBytes;
};

Hooks hooks;

const PosixCalls& real() { return system_posix_calls(); }

int hooked_open(const char* name, int flags, mode_t mode) {
    int fd = real().open(name, flags, mode);
    std::lock_guard<std::mutex> held(hooks.Lock);
    const bool writer = std::this_thread::get_id() == hooks.Writer;
    if (fd >= 0 && std::string(name) == "victim.bin" && !writer) hooks.VictimByWorker = fd;
    if (fd >= 0 && std::string(name) == "slow.bin" && writer) hooks.Slow = fd;
    return fd;
}

int hooked_close(int fd) {
    {
        std::lock_guard<std::mutex> held(hooks.Lock);
        if (fd == hooks.VictimByWorker) {
            hooks.VictimByWorker = -1;
            hooks.WorkerClosedVictim = true;
            hooks.Done.notify_all();
        }
    }
    return real().close(fd);
}

// Times as a file system of whole seconds keeps them, all within one
// second: what such a system shows for a file rewritten in the second it
// was read. The clock is fake so that no timing decides the case.
int whole_second_fstat(int fd, struct stat* info) {
    const int result = real().fstat(fd, info);
    if (result == 0) {
        info->st_mtim = timespec{1700000000, 0};
        info->st_ctim = timespec{1700000000, 0};
    }
    return result;
}

// Rewrites the victim in place: the same file, the same size.
void rewrite_victim() {
    struct stat before;
    ASSERT_EQ(stat("victim.bin", &before), 0);
    if (hooks.How == Rewrite::SameSecond) {
        write_file("victim.bin", hooks.NewBytes);
        return;
    }
    // A rewrite in the same tick of the file system's clock would leave the
    // times as they were; a wait of a few ticks makes the change show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    write_file("victim.bin", hooks.NewBytes);
    if (hooks.How == Rewrite::TimesRestored) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, "victim.bin", times, 0), 0);
    } else {
        timespec times[2] = {before.st_atim, before.st_mtim};
        times[1].tv_sec += 1;
        ASSERT_EQ(utimensat(AT_FDCWD, "victim.bin", times, 0), 0);
    }
}

// The writer's first move of the slow file waits for the worker to be done
// with the victim, then the victim is rewritten.
void before_slow_copy(int in) {
    std::unique_lock<std::mutex> held(hooks.Lock);
    if (in != hooks.Slow || hooks.Rewritten) return;
    hooks.Rewritten = true;
    ASSERT_TRUE(hooks.Done.wait_for(held, std::chrono::seconds(20), [] { return hooks.WorkerClosedVictim; }))
        << "no worker encoded the victim";
    rewrite_victim();
}

ssize_t hooked_copy_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t count, unsigned flags) {
    before_slow_copy(in);
    return real().copy_file_range(in, in_offset, out, out_offset, count, flags);
}

ssize_t hooked_read(int fd, void* buffer, size_t count) {
    if (std::this_thread::get_id() == hooks.Writer) before_slow_copy(fd);
    return real().read(fd, buffer, count);
}

struct HookedCalls {
    explicit HookedCalls(Rewrite how) {
        if (how == Rewrite::SameSecond) posix_calls().fstat = whole_second_fstat;
        posix_calls().open = hooked_open;
        posix_calls().close = hooked_close;
        posix_calls().copy_file_range = hooked_copy_range;
        posix_calls().read = hooked_read;
    }
    ~HookedCalls() { posix_calls() = system_posix_calls(); }
};

TEST(StaleData, AFileRewrittenAfterAWorkerReadItIsPlacedAsItIsNow) {
    const std::string older = bench::make_corpus(bench::CorpusKind::Text, 100000, 1);
    const std::string newer = bench::make_corpus(bench::CorpusKind::Text, 100000, 2);
    ASSERT_EQ(older.size(), newer.size());
    BuildSetup fresh;
    fresh.Script = SCRIPT;
    fresh.Files = {{"src.bin", std::string(64, '\xEE')},
                   {"slow.bin", bench::make_corpus(bench::CorpusKind::RandomBytes, 4 << 20, 5)},
                   {"victim.bin", newer}};
    fresh.Options.Workers = 1;
    const BuildResult wanted = run_build_in_folder(fresh);
    for (Rewrite how : {Rewrite::Later, Rewrite::TimesRestored, Rewrite::SameSecond}) {
        const std::string where = how == Rewrite::Later           ? "rewritten later"
                                  : how == Rewrite::TimesRestored ? "rewritten, times restored"
                                                                  : "rewritten within the second";
        BuildSetup setup = fresh;
        setup.Files["victim.bin"] = older;
        setup.Options.Workers = 2;
        {
            std::lock_guard<std::mutex> held(hooks.Lock);
            hooks.Writer = std::this_thread::get_id();
            hooks.VictimByWorker = hooks.Slow = -1;
            hooks.WorkerClosedVictim = hooks.Rewritten = false;
            hooks.How = how;
            hooks.NewBytes = newer;
        }
        AheadCounts counts;
        BuildResult result;
        {
            HookedCalls hooked(how);
            result = run_build_in_folder(setup, &counts);
        }
        ASSERT_TRUE(hooks.Rewritten) << where << ": the writer never copied the slow file";
        EXPECT_TRUE(result.Destination == wanted.Destination) << where << ": the victim was placed stale";
        EXPECT_EQ(result.MessageList, wanted.MessageList) << where;
        EXPECT_EQ(counts.Redone, 1) << where;
    }
}

// A patch goes from the source as it was copied: a source changed while the
// build ran (rewritten in place, cut, grown) would give a patch that applies
// only to the changed file, not to the copy players have. The change is made
// from inside the build, when the writer opens its data file.
std::string source_change;

int open_changing_source(const char* name, int flags, mode_t mode) {
    if (std::string(name) == "data.bin" && !source_change.empty()) {
        write_file("src.bin", source_change);
        source_change.clear();
    }
    return real().open(name, flags, mode);
}

TEST(StaleData, NoPatchFromASourceChangedDuringTheBuild) {
    const std::string source(4096, '\x11');
    BuildSetup setup;
    setup.Script = "1000 0 src.bin out.bin\nD data.bin N R\n";
    setup.Files = {{"src.bin", source}, {"data.bin", "placed"}};
    setup.Options.PatchFile = "p.bps";
    for (const std::string& changed : {std::string(4096, '\x22'), source.substr(0, 100), source + "grown"}) {
        source_change = changed;
        posix_calls().open = open_changing_source;
        const BuildResult result = run_build_in_folder(setup);
        posix_calls() = system_posix_calls();
        EXPECT_EQ(result.Status, 1) << changed.size();
        EXPECT_EQ(result.ErrorOutput, "hackcomp: Source changed during the build \"src.bin\"\n") << changed.size();
        EXPECT_TRUE(result.Leftovers.empty()) << "a patch was written, " << changed.size();
    }
    // Unchanged, the patch is written.
    const BuildResult unchanged = run_build_in_folder(setup);
    EXPECT_EQ(unchanged.Status, 0);
    EXPECT_EQ(unchanged.Leftovers, std::vector<std::string>{"p.bps"});
}

}  // namespace
}  // namespace hc::test
