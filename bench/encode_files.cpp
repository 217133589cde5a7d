// How long the encoder alone takes for a set of files held in memory: the
// floor under a whole build's time for the same compressed data. With
// --each, also each file's own time, for bench/ahead_model.py; with
// --reference, the plain reference encoder's time beside it, fed through the
// same one-byte callbacks.
//     hackcomp_encode_files [--reference] [--each TIMES-FILE] FILE...
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lzss/lzss_encoder.h"
#include "lzss_reference.h"
#include "memory_bytes.h"

int main(int argc, char** argv) {
    int first = 1;
    bool reference = false;
    const char* each = nullptr;
    if (argc > first && std::strcmp(argv[first], "--reference") == 0) {
        reference = true;
        ++first;
    }
    if (argc > first + 1 && std::strcmp(argv[first], "--each") == 0) {
        each = argv[first + 1];
        first += 2;
    }
    std::vector<std::string> names;
    std::vector<std::string> inputs;
    std::size_t total = 0;
    for (int i = first; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        names.emplace_back(argv[i]);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        total += inputs.back().size();
    }
    auto encoder = hc::make_lzss_encoder();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> times(each != nullptr ? std::fopen(each, "w") : nullptr, std::fclose);
    auto start = std::chrono::steady_clock::now();
    std::size_t stream = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        hc::test::MemoryBytes memory;
        memory.input = &inputs[i];
        memory.keep_output = false;
        auto file_start = std::chrono::steady_clock::now();
        auto length = hc::encode(*encoder, hc::test::memory_source, &memory, hc::test::memory_group_sink, &memory);
        stream += static_cast<std::size_t>(length);
        if (times)
            std::fprintf(times.get(), "%s %.6f %zu %d\n", names[i].c_str(),
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - file_start).count(),
                         inputs[i].size(), length);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("encoder alone: %zu files, %.1f MB in, %.1f MB out, %.2f s, %.1f MB/s\n", inputs.size(),
                static_cast<double>(total) / 1048576.0, static_cast<double>(stream) / 1048576.0, seconds,
                static_cast<double>(total) / 1048576.0 / seconds);
    if (!reference) return 0;
    start = std::chrono::steady_clock::now();
    for (const std::string& input : inputs) {
        hc::test::MemoryBytes memory;
        memory.input = &input;
        memory.keep_output = false;
        hc::test::reference_encode_with(hc::test::memory_byte_source, &memory, hc::test::memory_sink, &memory);
    }
    double plain = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("plain reference: %.2f s; the encoder takes %.2f of its time\n", plain, seconds / plain);
    return 0;
}
