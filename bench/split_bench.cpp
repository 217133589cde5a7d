// One input of each kind encoded whole and in pieces side by side, with the
// plain reference encoder beside them: wall-clock time, since the pieces'
// gain is the wall clock's. Counters: the boundaries proven, and the bytes
// encoded twice to prove them (both per run).
#include <benchmark/benchmark.h>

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

void encode_in_pieces(benchmark::State& state, hc::bench::CorpusKind kind) {
    const std::string input = hc::bench::make_corpus(kind, INPUT_SIZE);
    const int pieces = static_cast<int>(state.range(0));
    hc::SplitFigures figures;
    for (auto _ : state) {
        std::int64_t written = 0;
        const bool done = hc::encode_split(reinterpret_cast<const unsigned char*>(input.data()),
                                           static_cast<std::int64_t>(input.size()), pieces, {run_on_threads, nullptr},
                                           count_only, nullptr, written, &figures);
        if (!done) state.SkipWithError("out of memory");
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
    state.counters["joined"] = figures.joined;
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
        benchmark::RegisterBenchmark(("reference/" + name).c_str(), encode_reference, kind)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("pieces/" + name).c_str(), encode_in_pieces, kind)
            ->Arg(1)
            ->Arg(2)
            ->Arg(static_cast<int>(std::thread::hardware_concurrency()))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
