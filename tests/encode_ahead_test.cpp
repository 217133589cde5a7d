// Builds whose data files are encoded ahead on workers: whatever the number
// of workers, the messages, the exit status and the destination must be
// those of the build without any, also when the build stops in the middle
// with work done ahead of it; and the workers must really do the encoding.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "corpus.h"
#include "builder/build_driver.h"
#include "workers/command_window.h"
#include "workers/encode_ahead.h"
#include "support.h"

namespace hc::test {
namespace {

std::map<std::string, std::string> data_files() {
    std::map<std::string, std::string> files = {{"src.bin", std::string(256, '\xEE')}};
    unsigned seed = 1;
    for (bench::CorpusKind kind : bench::corpus_kinds())
        files[std::string(bench::corpus_name(kind)) + ".bin"] = bench::make_corpus(kind, 40000, seed++);
    files["big.bin"] = bench::make_corpus(bench::CorpusKind::RandomBytes, 70000, 99);  // too long for mode A
    return files;
}

// Every kind in mode Z, A or raw by turns, each position written into the table.
std::string many_data_files(const std::map<std::string, std::string>& files) {
    std::string script = "100 10 src.bin out.bin\n";
    int i = 0;
    for (const auto& [name, bytes] : files) {
        if (name == "src.bin" || name == "big.bin") continue;
        script += "D " + name + " N " + "ZAR"[i % 3] + "\nO A" + std::to_string(i) + " 4 D" + name + "\n";
        ++i;
    }
    return script;
}

struct AheadRun {
    BuildResult Result;
    AheadCounts Counts;
};

AheadRun run_with_workers(const std::string& script, const std::map<std::string, std::string>& files, int workers,
                          bool dry_run = false, std::int64_t budget = AHEAD_BUDGET) {
    BuildSetup setup;
    setup.Script = script;
    setup.Files = files;
    setup.Options.Workers = workers;
    setup.Options.DryRun = dry_run;
    setup.Options.AheadBudget = budget;
    AheadRun run;
    setup.Options.WriteLocated = [](const char*, std::size_t) {};
    run.Result = run_build_in_folder(setup, &run.Counts);
    return run;
}

// Workers wait for jobs and for budget; D commands that give them neither
// (raw data) must not wake them, or a script of many such commands spends
// its time switching threads. Data encoded ahead wakes them once a job and
// once a stream taken.
TEST(EncodeAhead, RawDataWakesNoWorker) {
    const std::map<std::string, std::string> files = {{"src.bin", "source"}, {"same.bin", "raw bytes"},
                                                      {"z.bin", std::string(3000, 'z')}};
    std::string raw = "100 10 src.bin out.bin\n";
    for (int i = 0; i < 500; ++i) raw += "D same.bin N R\n";
    const AheadRun run = run_with_workers(raw, files, 4);
    EXPECT_EQ(run.Result.Status, 0);
    EXPECT_EQ(run.Counts.WriterWakes, 0);
    const AheadRun encoded = run_with_workers(raw + "D z.bin N Z D z.bin N Z D z.bin N Z\n" + raw, files, 4);
    EXPECT_EQ(encoded.Counts.Jobs, 3);
    EXPECT_LE(encoded.Counts.WriterWakes, 2 * encoded.Counts.Jobs);
}

TEST(EncodeAhead, BuildsAsWithoutWorkersAndTheWorkersEncode) {
    const auto files = data_files();
    const std::string all = many_data_files(files);
    struct Script {
        const char* Name;
        std::string Text;
    } scripts[] = {
        {"every kind and mode", all},
        {"a missing file in the middle", all + "D missing.bin N Z\n" + all},
        {"a file too long for mode A in the middle", all + "D big.bin N A\n" + all},
        {"an offset out of range in the middle", all + "D text.bin P-4 Z\n" + all},
        {"a name placed twice, and one used by a relative offset",
         "10 8 src.bin out.bin D text.bin N Z D text.bin N A O P0 4 +Dtext.bin 10 D tile_graphics.bin N Z\n"},
        {"the data table decides what a relative offset reads", "10 8 src.bin out.bin O P0 4 +Dnone D D long_runs.bin N Z\n"},
    };
    for (const Script& script : scripts) {
        for (bool dry_run : {false, true}) {
            const AheadRun alone = run_with_workers(script.Text, files, 1, dry_run);
            // The small budget holds one stream of the 40,000-byte files at a
            // time and never big.bin's: workers hand jobs back to the writer.
            for (auto [workers, budget] : {std::pair{2, AHEAD_BUDGET}, std::pair{3, AHEAD_BUDGET},
                                           std::pair{8, AHEAD_BUDGET}, std::pair{3, std::int64_t{60000}}}) {
                const AheadRun run = run_with_workers(script.Text, files, workers, dry_run, budget);
                std::string where = std::string(script.Name) + (dry_run ? ", dry run" : "") + ", " +
                                    std::to_string(workers) + " workers, a budget of " + std::to_string(budget);
                EXPECT_EQ(run.Result.MessageList, alone.Result.MessageList) << where;
                EXPECT_EQ(run.Result.Status, alone.Result.Status) << where;
                EXPECT_TRUE(run.Result.Destination == alone.Result.Destination) << where;
                EXPECT_TRUE(run.Result.Leftovers.empty()) << where;
            }
        }
    }
    // The streams came from the workers, not from the build, and no file
    // was encoded twice: every stream a worker made was used, every other
    // file the writer encoded once.
    const AheadRun run = run_with_workers(all, files, 4);
    EXPECT_GT(run.Counts.Jobs, 0) << "no D in modes Z or A found ahead";
    EXPECT_EQ(run.Counts.Used + run.Counts.TakenOver, run.Counts.Jobs)
        << run.Counts.Used << " used, " << run.Counts.TakenOver << " taken over";
    EXPECT_EQ(run.Counts.Encoded, run.Counts.Used);
    EXPECT_EQ(run.Counts.Redone, 0);
    EXPECT_GT(run.Counts.Used, 0);
}


// A data file of a few pieces in mode Z is the writer's, encoded in pieces
// on the workers' cores within what the budget has left: the build is the
// one without workers, stopped or not, dry or not; with too little budget
// for two pieces the file is encoded whole.
TEST(EncodeAhead, TheWriterEncodesALargeFileInPieces) {
    const std::string large = bench::make_corpus(bench::CorpusKind::Text, 4 << 20, 21) +
                              bench::make_corpus(bench::CorpusKind::TileGraphics, 1 << 18, 22);
    const std::map<std::string, std::string> files = {
        {"src.bin", std::string(256, '\xEE')},
        {"large.bin", large},
        {"small.bin", bench::make_corpus(bench::CorpusKind::Text, 30000, 23)}};
    const std::string table = "100 10 src.bin out.bin\nD small.bin N Z\nD large.bin N Z\nD small.bin N A\n"
                              "O A0 4 Dlarge.bin\nO A1 4 Dsmall.bin\n";
    struct Case {
        const char* Name;
        std::string Script;
        bool DryRun;
        int Workers;
        std::int64_t Budget;
        bool InPieces;
    } cases[] = {
        {"a table around it", table, false, 2, AHEAD_BUDGET, true},
        {"eight workers", table, false, 8, AHEAD_BUDGET, true},
        {"a dry run", table, true, 2, AHEAD_BUDGET, true},
        {"a stop after it", table + "D missing.bin N Z\n", false, 2, AHEAD_BUDGET, true},
        {"a budget too small for two pieces", table, false, 2, std::int64_t{8} << 20, false},
        {"mode A, whose streams stop early", "100 10 src.bin out.bin D large.bin N A\n", false, 2, AHEAD_BUDGET, false},
        // Pieces would learn only at their round's end that the stream passes
        // the offsets' limit; the whole stream stops at once.
        {"a stream that may pass the offsets' limit", "100 10 src.bin out.bin D large.bin P7FFF0000 Z\n", true, 2,
         AHEAD_BUDGET, false},
    };
    std::map<std::pair<std::string, bool>, AheadRun> without_workers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto known = without_workers.find({c.Script, c.DryRun});
        if (known == without_workers.end())
            known = without_workers.emplace(std::pair{c.Script, c.DryRun}, run_with_workers(c.Script, files, 1, c.DryRun)).first;
        const AheadRun& alone = known->second;
        const AheadRun run = run_with_workers(c.Script, files, c.Workers, c.DryRun, c.Budget);
        EXPECT_EQ(run.Result.MessageList, alone.Result.MessageList);
        EXPECT_EQ(run.Result.Status, alone.Result.Status);
        EXPECT_TRUE(run.Result.Destination == alone.Result.Destination);
        EXPECT_TRUE(run.Result.Leftovers.empty());
        if (usable_cores() > 1) {
            EXPECT_EQ(run.Counts.Split, c.InPieces ? 1 : 0);
        }
        EXPECT_LE(run.Counts.PeakCharged, c.Budget);
    }
}

// A split's tasks run on the workers' threads and the writer's, each once,
// and the runner returns only when all have; the same pool runs the next
// split, and a pool that stopped leaves every task to the writer.
struct TaskLog {
    std::mutex Lock;
    std::vector<int> Runs;
    std::set<std::thread::id> Threads;
};

void log_task(void* context, int index) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // time for a worker to take the next
    TaskLog& log = *static_cast<TaskLog*>(context);
    std::lock_guard<std::mutex> lock(log.Lock);
    ++log.Runs[static_cast<std::size_t>(index)];
    log.Threads.insert(std::this_thread::get_id());
}

TEST(EncodeAhead, SplitTasksRunOnTheWorkersThreads) {
    EncodeAheadPtr ahead = start_encoding_ahead(3, AHEAD_BUDGET);
    ASSERT_NE(ahead, nullptr);
    for (const bool stopped : {false, false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "running");
        if (stopped) stop_encoding_ahead(*ahead);
        TaskLog log;
        log.Runs.assign(8, 0);
        const TaskRunner runner = worker_task_runner(*ahead);
        runner.run(runner.context, 8, log_task, &log);
        std::lock_guard<std::mutex> lock(log.Lock);
        EXPECT_EQ(log.Runs, std::vector<int>(8, 1));
        if (stopped) EXPECT_EQ(log.Threads, std::set<std::thread::id>{std::this_thread::get_id()});
        else EXPECT_GT(log.Threads.size(), 1u);
    }
}

// The D the writer comes to next is its own: one file alone is encoded by
// the writer straight into the destination, never held in memory; with many
// files each is encoded once, by a worker or by the writer.
TEST(EncodeAhead, EveryFileIsEncodedOnceAndALoneFileByTheWriter) {
    struct Case {
        int Files;
        int Workers;
    } cases[] = {{1, 2}, {1, 8}, {2, 2}, {64, 2}, {64, 8}};
    for (const Case& c : cases) {
        const auto files = numbered_data_files(c.Files, 30000, bench::CorpusKind::Text);
        const std::string script = data_script(c.Files, 'Z');
        const AheadRun alone = run_with_workers(script, files, 1);
        const AheadRun run = run_with_workers(script, files, c.Workers);
        const std::string where = std::to_string(c.Files) + " files, " + std::to_string(c.Workers) + " workers";
        EXPECT_TRUE(run.Result.Destination == alone.Result.Destination) << where;
        EXPECT_EQ(run.Counts.Jobs, c.Files) << where;
        EXPECT_EQ(run.Counts.Encoded + run.Counts.TakenOver, c.Files) << where;
        EXPECT_EQ(run.Counts.Used, run.Counts.Encoded) << where;
        EXPECT_EQ(run.Counts.Redone, 0) << where;
        if (c.Files == 1) {
            EXPECT_EQ(run.Counts.TakenOver, 1) << where;
            EXPECT_EQ(run.Counts.PeakCharged, 0) << where;
        }
    }
}

// A table of patches longer than the window between data files: the scout,
// reading the script a second time (a few commands for each the writer
// runs), hands every D command in mode Z or A to the workers while the
// writer is still at the first table; the window alone reaches only the
// first. Either way each is handed on once.
TEST(EncodeAhead, ScoutHandsOnDataBeyondTheWindow) {
    std::string patches;
    for (std::size_t i = 0; i < WINDOW_COMMANDS + 1000; ++i) patches += "P P0 AA\n";
    const std::string script = "100\n0\nsrc.bin out.bin\nD a.bin N Z\n" + patches + "D b.bin N Z\n" + patches +
                               "D c.bin N A\nD d.bin N R\n";
    struct Case {
        bool Scout;
        std::int64_t JobsEarly;
    } cases[] = {{true, 3}, {false, 1}};
    for (const Case& c : cases) {
        ScratchFolder folder;  // the files are missing: the workers' jobs fail, and the writer would do them
        EncodeAheadPtr ahead = start_encoding_ahead(2, AHEAD_BUDGET);
        ASSERT_TRUE(ahead);
        CommandWindow window;
        ScriptHeader header;
        ASSERT_TRUE(open_commands_text(window.Reader, reinterpret_cast<const unsigned char*>(script.data()),
                                       script.size(), header));
        look_ahead(window, *ahead, window_share(AHEAD_BUDGET));
        if (c.Scout) scout_ahead(window, nullptr, &script);
        for (int i = 0; i < 200; ++i) {
            current_command(window);
            next_command(window);
        }
        EXPECT_EQ(stop_encoding_ahead(*ahead).Jobs, c.JobsEarly) << (c.Scout ? "scout" : "window alone");

        ahead = start_encoding_ahead(2, AHEAD_BUDGET);
        CommandWindow again;
        ASSERT_TRUE(open_commands_text(again.Reader, reinterpret_cast<const unsigned char*>(script.data()),
                                       script.size(), header));
        look_ahead(again, *ahead, window_share(AHEAD_BUDGET));
        if (c.Scout) scout_ahead(again, nullptr, &script);
        while (kind_of(current_command(again)) != CommandKind::End) next_command(again);
        EXPECT_EQ(stop_encoding_ahead(*ahead).Jobs, 3) << (c.Scout ? "scout" : "window alone");
    }
}

// The threads of this process, as the system counts them.
int threads_now() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// The threads of this process once those that ended are gone: the system
// may count a thread for a moment after its join returned. A thread that
// still runs keeps the count up, however long this waits.
int threads_settled_to(int expected) {
    int now = threads_now();
    for (int tries = 0; tries < 200 && now > expected; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now = threads_now();
    }
    return now;
}

std::vector<int> threads_at_messages;
int threads_before = 0;

// Nothing runs beside a message that stops the build: in hackcompbox the box
// waits for its reader, and the work ahead is thrown away anyway. A message
// after which the build goes on leaves the workers at their work.
TEST(EncodeAhead, WorkersStopBeforeAMessageThatStopsTheBuild) {
    if (threads_now() < 0) GTEST_SKIP() << "no /proc/self/status to count threads by";
    // A thread made and joined first: a runtime that starts a helper of its
    // own at the first thread (ThreadSanitizer does) has it in the count.
    std::thread([] {}).join();
    const int before = threads_now();
    threads_before = before;
    const auto files = numbered_data_files(30, 30000, bench::CorpusKind::Text);
    std::string script = "100 10 src.bin out.bin\nO P0 4 Dnowhere\n";
    for (int i = 0; i < 30; ++i) script += "D f" + std::to_string(i) + ".bin N Z\n";
    script += "D missing.bin N Z\n";
    threads_at_messages.clear();
    at_each_message() = [](const char*) { threads_at_messages.push_back(threads_settled_to(threads_before)); };
    const AheadRun run = run_with_workers(script, files, 4);
    at_each_message() = nullptr;
    ASSERT_EQ(run.Result.MessageList,
              (std::vector<std::string>{"Data not found \"nowhere\"", "Can't open \"missing.bin\""}));
    ASSERT_EQ(threads_at_messages.size(), 2u);
    EXPECT_GT(threads_at_messages[0], before) << "the workers had stopped at a message the build goes on after";
    EXPECT_EQ(threads_at_messages[1], before) << "workers still ran when the build's last message was shown";
}

}  // namespace
}  // namespace hc::test
