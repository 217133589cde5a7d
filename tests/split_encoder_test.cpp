#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "corpus.h"
#include "lzss/split_encoder.h"
#include "memory_bytes.h"

namespace hc::test {
namespace {

void run_on_threads(void*, int count, void (*task)(void*, int), void* task_context) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back(task, task_context, i);
    for (std::thread& thread : threads) thread.join();
}

// One task after another, so that a piece's result cannot depend on which
// thread ran first.
void run_in_turn(void*, int count, void (*task)(void*, int), void* task_context) {
    for (int i = count - 1; i >= 0; --i) task(task_context, i);
}

std::string whole_stream(const std::string& input) {
    auto encoder = make_lzss_encoder();
    MemoryBytes transfer;
    transfer.input = &input;
    encode(*encoder, memory_source, &transfer, memory_group_sink, &transfer);
    return transfer.output;
}

struct SplitResult {
    std::string stream;
    std::int64_t written;
    SplitFigures figures;
};

SplitResult split_stream(const std::string& input, SplitPlan plan, TaskRunner runner = {run_on_threads, nullptr}) {
    MemoryBytes transfer;
    MemoryReader source{&input};
    SplitResult result;
    SplitOutcome outcome;
    const bool done = encode_split({read_memory, &source}, plan, runner, memory_group_sink, &transfer, outcome);
    EXPECT_TRUE(done);
    result.stream = transfer.output;
    result.written = outcome.written;
    result.figures = outcome.figures;
    return result;
}

// In pieces of an even share, one round.
SplitResult split_stream(const std::string& input, int pieces, TaskRunner runner = {run_on_threads, nullptr}) {
    const std::int64_t share = static_cast<std::int64_t>(input.size()) / pieces;
    return split_stream(input, {pieces, std::max<std::int64_t>(share, 1 << 16)}, runner);
}

// Periodic bytes: every string comes back within the window and takes its
// equal's place in the trees, so no string ever leaves them and their shape
// is fixed by the first period forever. A piece started elsewhere in the
// period builds other shapes, and no boundary can be proven.
std::string periodic(std::size_t period, std::size_t size) {
    std::mt19937 random(7);
    std::string one(period, '\0');
    for (char& c : one) c = static_cast<char>(random() & 0xFF);
    std::string input;
    while (input.size() < size) input += one;
    input.resize(size);
    return input;
}

struct SplitCase {
    const char* name;
    std::string input;
    int pieces;
    bool every_boundary_joins;  // false: some boundary may fall back, none must
};

TEST(SplitEncoder, GivesTheWholeStreamOfEveryKind) {
    using bench::CorpusKind;
    auto kind = [](CorpusKind k, std::size_t size) { return bench::make_corpus(k, size, 3); };
    // Random bytes and runs prove their boundaries within a few views; text
    // and tiles need hundreds of KiB, more than small pieces reach, so they
    // show both ways out at their sizes here.
    const SplitCase cases[] = {
        {"random, 2 pieces", kind(CorpusKind::RandomBytes, 1 << 20), 2, true},
        {"random, 8 pieces", kind(CorpusKind::RandomBytes, 2 << 20), 8, true},
        {"runs, 3 pieces", kind(CorpusKind::LongRuns, 1 << 20), 3, true},
        {"padded records, 2 pieces", kind(CorpusKind::PaddedCounters, 1 << 20), 2, false},
        {"text, 2 pieces", kind(CorpusKind::Text, 3 << 20), 2, false},
        {"text, 8 pieces", kind(CorpusKind::Text, 2 << 20), 8, false},
        {"tiles, 2 pieces", kind(CorpusKind::TileGraphics, 2 << 20), 2, false},
        {"executable code, 2 pieces", kind(CorpusKind::BinaryTables, 2 << 20), 2, false},
        {"smaller than a ring", kind(CorpusKind::Text, 3000), 2, false},
        {"empty", "", 2, false},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = whole_stream(c.input);
        const SplitResult split = split_stream(c.input, c.pieces);
        EXPECT_TRUE(split.stream == expected) << "the streams differ";
        EXPECT_EQ(split.written, static_cast<std::int64_t>(expected.size()));
        if (c.every_boundary_joins) {
            EXPECT_EQ(split.figures.joined, c.pieces - 1);
        }
    }
}

TEST(SplitEncoder, ProvesBoundariesOnTextGivenRoom) {
    // Two pieces of 1.5 MiB of text: the proof comes within the later
    // piece's reach, so the join, not the fallback, made the stream.
    const std::string input = bench::make_corpus(bench::CorpusKind::Text, 3 << 20, 11);
    const SplitResult split = split_stream(input, 2);
    EXPECT_EQ(split.figures.joined, 1);
    EXPECT_EQ(split.figures.alone, 0);
    EXPECT_TRUE(split.stream == whole_stream(input));
}

TEST(SplitEncoder, FallsBackWhereTreesNeverAgree) {
    const std::string input = periodic(1000, 1 << 20);
    const SplitResult split = split_stream(input, 4);
    EXPECT_EQ(split.figures.joined, 0);
    EXPECT_GT(split.figures.alone, 0);
    EXPECT_TRUE(split.stream == whole_stream(input));
}

TEST(SplitEncoder, JoinsOnlyWhereBothParsesBeginAnItem) {
    // A run of one byte across the later piece's start: its trees equal the
    // earlier piece's from the first view on, but the two parse the run in
    // items of 18 from different places, and meet only after it ends.
    const std::size_t half = 1 << 19;
    for (std::size_t before : {10001u, 10005u, 10009u, 10013u}) {
        SCOPED_TRACE("the run starts " + std::to_string(before) + " bytes before the boundary");
        std::string input = bench::make_corpus(bench::CorpusKind::RandomBytes, 2 * half, 9);
        input.replace(half - before, 30000, 30000, 'x');
        const SplitResult split = split_stream(input, 2);
        EXPECT_EQ(split.figures.joined, 1);
        EXPECT_TRUE(split.stream == whole_stream(input));
    }
}

TEST(SplitEncoder, RoundsAfterRoundsGiveTheWholeStream) {
    // Pieces of 256 KiB in rounds of two and of three: the piece that ends a
    // round exact goes on into the next, joined or alone.
    const std::string input = bench::make_corpus(bench::CorpusKind::RandomBytes, 1 << 20, 12) +
                              bench::make_corpus(bench::CorpusKind::Text, 1 << 20, 13) +
                              periodic(700, 1 << 20) +
                              bench::make_corpus(bench::CorpusKind::LongRuns, (1 << 20) + 12345, 14);
    const std::string expected = whole_stream(input);
    for (int pieces : {2, 3}) {
        SCOPED_TRACE(std::to_string(pieces) + " pieces a round");
        const SplitResult split = split_stream(input, SplitPlan{pieces, 256 << 10});
        EXPECT_TRUE(split.stream == expected);
        EXPECT_GT(split.figures.rounds, 3);
        EXPECT_GT(split.figures.joined, 0);
        EXPECT_GT(split.figures.alone, 0);
    }
}

TEST(SplitEncoder, ARoundEndingJustBeforeTheInputDoes) {
    // The input ends within the bytes a round reads past its end: the
    // round's last piece meets the end, and goes on as the next round's
    // first having read everything.
    for (std::size_t past : {1u, 17u, 18u, 40u, 5000u}) {
        SCOPED_TRACE(std::to_string(past) + " bytes past two pieces");
        const std::string input = bench::make_corpus(bench::CorpusKind::Text, (512 << 10) + past, 16);
        EXPECT_TRUE(split_stream(input, SplitPlan{2, 256 << 10}).stream == whole_stream(input));
    }
}

TEST(SplitEncoder, AFailedReadLeavesWhatTheWholeStreamLeaves) {
    const std::string input = bench::make_corpus(bench::CorpusKind::Text, 3 << 20, 15);
    // In the first round, in later ones, at a round's first block: the
    // whole stream's last group written before the failure ends anywhere
    // in the pieces' groups.
    for (std::size_t fail_at : {std::size_t{300} << 10, std::size_t{1} << 20, std::size_t{1500} << 10,
                                std::size_t{2100} << 10, std::size_t{2700} << 10}) {
        SCOPED_TRACE("the read past " + std::to_string(fail_at) + " fails");
        FailingRead whole;
        whole.input = &input;
        whole.fail_at = fail_at;
        auto encoder = make_lzss_encoder();
        encode(*encoder, failing_source, &whole, sink_until_failed, &whole);
        ASSERT_TRUE(whole.failed);

        MemoryBytes transfer;
        MemoryReader source{&input, 0, fail_at};
        SplitOutcome outcome;
        ASSERT_TRUE(encode_split({read_memory, &source}, SplitPlan{2, 256 << 10}, {run_on_threads, nullptr},
                                 memory_group_sink, &transfer, outcome));
        EXPECT_TRUE(outcome.read_failed);
        EXPECT_EQ(transfer.output.size(), whole.output.size());
        EXPECT_TRUE(transfer.output == whole.output);
    }
}

TEST(SplitEncoder, TheOrderTasksRunInChangesNothing) {
    const std::string input = bench::make_corpus(bench::CorpusKind::RandomBytes, 1 << 20, 5) +
                              bench::make_corpus(bench::CorpusKind::Text, 1 << 20, 6);
    const SplitResult in_turn = split_stream(input, 4, {run_in_turn, nullptr});
    EXPECT_TRUE(in_turn.stream == whole_stream(input));
    EXPECT_TRUE(split_stream(input, 4).stream == in_turn.stream);
}

}  // namespace
}  // namespace hc::test
