// What the writer's check of a stream encoded ahead costs beside the
// encoding it saves: a worker's stream is taken only once the writer has
// read the data file again and found the CRC-32 of what the worker read
// (file times cannot prove a file unchanged within their resolution). Both
// figures are per byte of the same 1 MiB file, so their ratio is the share
// of a file's encoding that its check adds.
//     hackcomp_compare_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "corpus.h"
#include "digest/crc32.h"
#include "lzss/lzss_encoder.h"
#include "memory_bytes.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t FILE_SIZE = 1 << 20;

const char* file_of(hc::bench::CorpusKind kind) {
    static std::vector<std::string> names;
    const std::string name = std::string("compare-bench-") + hc::bench::corpus_name(kind) + ".bin";
    std::ofstream(name, std::ios::binary | std::ios::trunc) << hc::bench::make_corpus(kind, FILE_SIZE, 7);
    names.push_back(name);
    return names.back().c_str();
}

void encode_file(benchmark::State& state, hc::bench::CorpusKind kind) {
    const std::string input = hc::bench::make_corpus(kind, FILE_SIZE, 7);
    auto encoder = hc::make_lzss_encoder();
    for (auto _ : state) {
        hc::test::MemoryBytes memory;
        memory.input = &input;
        memory.keep_output = false;
        benchmark::DoNotOptimize(hc::encode(*encoder, hc::test::memory_source, &memory, hc::test::memory_group_sink, &memory));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
}

// The check as the writer makes it: the file read from its start in blocks
// of 64 KiB, summed, and put back at its start.
void compare_file(benchmark::State& state, hc::bench::CorpusKind kind) {
    const char* name = file_of(kind);
    hc::FileHandle file = hc::open_for_read(name);
    std::vector<unsigned char> block(1 << 16);
    for (auto _ : state) {
        hc::Crc32 sum;
        for (std::int32_t got; (got = hc::read_bytes(file, block.data(), static_cast<std::int32_t>(block.size()))) > 0;)
            hc::crc32_update(sum, block.data(), static_cast<std::size_t>(got));
        benchmark::DoNotOptimize(hc::crc32_value(sum));
        hc::set_position(file, 0);
    }
    hc::close_file(file);
    std::remove(name);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
}

BENCHMARK_CAPTURE(encode_file, text, hc::bench::CorpusKind::Text);
BENCHMARK_CAPTURE(compare_file, text, hc::bench::CorpusKind::Text);
BENCHMARK_CAPTURE(encode_file, random, hc::bench::CorpusKind::RandomBytes);
BENCHMARK_CAPTURE(compare_file, random, hc::bench::CorpusKind::RandomBytes);

}  // namespace

BENCHMARK_MAIN();
