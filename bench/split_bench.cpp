// One input of each kind encoded whole and in pieces side by side (2 and 8
// pieces a round, within the 64 MiB --pack gives them), with the plain
// reference encoder beside them: wall-clock time, since the pieces' gain is
// the wall clock's. Counters, per run: rounds, boundaries and those proven,
// the bytes encoded twice to prove them, and those encoded alone after a
// boundary never proven.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corpus.h"
#include "lzss/lzss_encoder.h"
#include "lzss/split_encoder.h"
#include "lzss_reference.h"
#include "memory_bytes.h"

namespace {

constexpr std::size_t INPUT_SIZE = 8 << 20;

void run_on_threads(void*, int count, void (*task)(void*, int), void* task_context) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back(task, task_context, i);
    for (std::thread& thread : threads) thread.join();
}

int count_only(void*, const unsigned char*, std::int32_t) { return 0; }

// Pieces within the memory --pack gives them; one piece is the plain encoder.
void encode_in_pieces(benchmark::State& state, hc::bench::CorpusKind kind) {
    const std::string input = hc::bench::make_corpus(kind, INPUT_SIZE);
    const int pieces = static_cast<int>(state.range(0));
    const hc::SplitPlan plan = hc::plan_split(static_cast<std::int64_t>(input.size()), pieces, std::int64_t{64} << 20);
    auto encoder = hc::make_lzss_encoder();
    hc::SplitFigures figures;
    for (auto _ : state) {
        std::int64_t written = 0;
        if (plan.pieces < 2) {
            hc::test::MemoryBytes memory;
            memory.input = &input;
            memory.keep_output = false;
            written = hc::encode(*encoder, hc::test::memory_source, &memory, hc::test::memory_group_sink, &memory);
        } else {
            hc::test::MemoryReader source{&input};
            hc::SplitOutcome outcome;
            if (!hc::encode_split({hc::test::read_memory, &source}, plan, {run_on_threads, nullptr}, count_only, nullptr, outcome))
                state.SkipWithError("out of memory");
            written = outcome.written;
            figures = outcome.figures;
        }
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
    state.counters["rounds"] = figures.rounds;
    state.counters["joined"] = figures.joined;
    state.counters["boundaries"] = figures.boundaries;
    state.counters["twice_KiB"] = static_cast<double>(figures.encoded_twice) / 1024.0;
    state.counters["alone_KiB"] = static_cast<double>(figures.alone) / 1024.0;
}

void encode_reference(benchmark::State& state, hc::bench::CorpusKind kind) {
    const std::string input = hc::bench::make_corpus(kind, INPUT_SIZE);
    for (auto _ : state) {
        hc::test::MemoryBytes memory;
        memory.input = &input;
        memory.keep_output = false;
        hc::test::reference_encode_with(hc::test::memory_byte_source, &memory, hc::test::memory_sink, &memory);
        benchmark::DoNotOptimize(memory.written);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

const hc::bench::CorpusKind KINDS[] = {
    hc::bench::CorpusKind::Text,        hc::bench::CorpusKind::BinaryTables, hc::bench::CorpusKind::TileGraphics,
    hc::bench::CorpusKind::LongRuns,    hc::bench::CorpusKind::RandomBytes,  hc::bench::CorpusKind::PaddedCounters,
};

int register_all() {
    for (hc::bench::CorpusKind kind : KINDS) {
        const std::string name = hc::bench::corpus_name(kind);
        // The reference crawls through zero-padded records (0.2 MB/s): 40 s a run.
        if (kind != hc::bench::CorpusKind::PaddedCounters)
            benchmark::RegisterBenchmark(("reference/" + name).c_str(), encode_reference, kind)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        benchmark::RegisterBenchmark(("pieces/" + name).c_str(), encode_in_pieces, kind)
            ->Arg(1)
            ->Arg(2)
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
