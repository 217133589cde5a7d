// What workers do ahead of the writer, with the turns made certain: the
// writer, at its first read of its own file, waits until workers have done
// with the files the case names, so that no timing decides what they took.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>

#include "corpus.h"
#include "builder/build_driver.h"
#include "workers/encode_ahead.h"
#include "platform/posix_calls.h"
#include "support.h"

namespace hc::test {
namespace {

struct Gate {
    std::mutex Lock;
    std::condition_variable Changed;
    std::thread::id Writer;
    std::string WriterFile;           // the writer waits at its first read of it
    std::set<std::string> Awaited;    // until workers have closed these
    std::map<int, std::string> WorkerFiles;
    std::set<std::string> Closed;
    int WriterFd = -1;
    bool Passed = false;
    bool TimedOut = false;
};

Gate gate;

const PosixCalls& real() { return system_posix_calls(); }

int gated_open(const char* name, int flags, mode_t mode) {
    int fd = real().open(name, flags, mode);
    std::lock_guard<std::mutex> held(gate.Lock);
    if (fd < 0) return fd;
    if (std::this_thread::get_id() != gate.Writer) gate.WorkerFiles[fd] = name;
    else if (name == gate.WriterFile) gate.WriterFd = fd;
    return fd;
}

int gated_close(int fd) {
    {
        std::lock_guard<std::mutex> held(gate.Lock);
        auto found = gate.WorkerFiles.find(fd);
        if (found != gate.WorkerFiles.end()) {
            gate.Closed.insert(found->second);
            gate.WorkerFiles.erase(found);
            gate.Changed.notify_all();
        }
    }
    return real().close(fd);
}

void wait_at(int fd) {
    std::unique_lock<std::mutex> held(gate.Lock);
    if (gate.Passed || fd != gate.WriterFd || std::this_thread::get_id() != gate.Writer) return;
    gate.Passed = true;
    gate.TimedOut = !gate.Changed.wait_for(held, std::chrono::seconds(20), [] {
        for (const std::string& name : gate.Awaited)
            if (gate.Closed.count(name) == 0) return false;
        return true;
    });
}

ssize_t gated_read(int fd, void* buffer, size_t count) {
    wait_at(fd);
    return real().read(fd, buffer, count);
}

ssize_t gated_copy(int in, off_t* in_offset, int out, off_t* out_offset, size_t count, unsigned flags) {
    wait_at(in);
    return real().copy_file_range(in, in_offset, out, out_offset, count, flags);
}

struct Gated {
    Gated(const std::string& writer_file, const std::set<std::string>& awaited) {
        std::lock_guard<std::mutex> held(gate.Lock);
        gate.Writer = std::this_thread::get_id();
        gate.WriterFile = writer_file;
        gate.Awaited = awaited;
        gate.WorkerFiles.clear();
        gate.Closed.clear();
        gate.WriterFd = -1;
        gate.Passed = gate.TimedOut = false;
        posix_calls().open = gated_open;
        posix_calls().close = gated_close;
        posix_calls().read = gated_read;
        posix_calls().copy_file_range = gated_copy;
    }
    ~Gated() { posix_calls() = system_posix_calls(); }
};

struct GatedRun {
    BuildResult Result;
    AheadCounts Counts;
};

GatedRun build(const std::string& script, const std::map<std::string, std::string>& files, int workers,
          std::int64_t budget = AHEAD_BUDGET) {
    BuildSetup setup;
    setup.Script = script;
    setup.Files = files;
    setup.Options.Workers = workers;
    setup.Options.AheadBudget = budget;
    GatedRun run;
    run.Result = run_build_in_folder(setup, &run.Counts);
    return run;
}


// What the workers hold never passes the budget (less the window's share),
// whatever the files: a file whose stream could outgrow it is left to the
// writer, and the others wait their turn. The writer holds still at its own
// first file until two streams are made, so that the workers fill what
// they may.
TEST(WorkerTurns, WhatWorkersHoldStaysWithinTheBudget) {
    auto files = numbered_data_files(40, 20000, bench::CorpusKind::LongRuns);
    files["f0.bin"] = bench::make_corpus(bench::CorpusKind::RandomBytes, 300000, 7);  // more than any budget here
    const std::string script = data_script(40, 'Z');
    const GatedRun alone = build(script, files, 1);
    for (std::int64_t budget : {std::int64_t{60000}, std::int64_t{200000}, AHEAD_BUDGET}) {
        const std::string where = "a budget of " + std::to_string(budget);
        GatedRun run;
        {
            Gated gated("f0.bin", {"f1.bin", "f2.bin"});
            run = build(script, files, 3, budget);
        }
        ASSERT_FALSE(gate.TimedOut) << where << ": the workers never made the first streams";
        EXPECT_TRUE(run.Result.Destination == alone.Result.Destination) << where;
        EXPECT_GT(run.Counts.PeakCharged, 0) << where;
        EXPECT_LE(run.Counts.PeakCharged, budget - window_share(budget)) << where;
        EXPECT_GE(run.Counts.Used, 2) << where;
        EXPECT_EQ(run.Counts.Encoded + run.Counts.TakenOver, run.Counts.Jobs) << where;
    }
}

// A worker stops as soon as a stream of mode A passes what its length header
// holds, as the build without workers does, and the writer takes that
// verdict: the same message, nothing written.
TEST(WorkerTurns, AStreamTooLongForModeAStopsItsWorkerEarly) {
    auto files = numbered_data_files(2, 400000, bench::CorpusKind::Text);
    files["f1.bin"] = bench::make_corpus(bench::CorpusKind::RandomBytes, 1 << 20, 3);
    const std::string script = "100 10 src.bin out.bin\nD f0.bin N Z\nD f1.bin N A\nP P0 01\n";
    const GatedRun alone = build(script, files, 1);
    ASSERT_EQ(alone.Result.MessageList, std::vector<std::string>{"Data too long \"f1.bin\""});
    GatedRun run;
    {
        Gated gated("f0.bin", {"f1.bin"});
        run = build(script, files, 2);
    }
    ASSERT_FALSE(gate.TimedOut) << "no worker took f1.bin";
    EXPECT_EQ(run.Result.MessageList, alone.Result.MessageList);
    EXPECT_TRUE(run.Result.Destination == alone.Result.Destination);
    EXPECT_EQ(run.Counts.Used, 1) << "the worker's verdict was not taken";
    EXPECT_LT(run.Counts.InputRead, 200000) << "the worker read on past the header's limit";
}

}  // namespace
}  // namespace hc::test
