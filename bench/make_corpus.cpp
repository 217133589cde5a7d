// Writes a file of one kind of the test corpus, for the benchmarks that run
// whole programs on it.
//     hackcomp_make_corpus KIND SIZE FILE [SEED]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "corpus.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: hackcomp_make_corpus KIND SIZE FILE [SEED]\n");
        return 2;
    }
    for (hc::bench::CorpusKind kind : hc::bench::corpus_kinds()) {
        if (std::strcmp(argv[1], hc::bench::corpus_name(kind)) != 0) continue;
        const auto size = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
        const auto seed = static_cast<unsigned>(argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 1);
        std::ofstream(argv[3], std::ios::binary | std::ios::trunc) << hc::bench::make_corpus(kind, size, seed);
        return 0;
    }
    std::fprintf(stderr, "hackcomp_make_corpus: no kind \"%s\"\n", argv[1]);
    return 2;
}
