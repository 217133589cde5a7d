// Located warnings in time linear in the script: a script of a million
// lines, each holding a character that is no command (one warning a line),
// run as a dry run with every warning shown, beside the plain build of the
// same script (which shows nothing) as the reference.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "builder/build_driver.h"

namespace {

namespace fs = std::filesystem;

constexpr int LINES = 1000000;

// A folder of its own holding the script and its source, made once.
const fs::path& script_folder() {
    static const fs::path folder = [] {
        fs::path made = fs::temp_directory_path() / ("hackcomp-diagnostics-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(made);
        std::ofstream(made / "src.bin", std::ios::binary) << "source";
        std::ofstream script(made / "conf.txt", std::ios::binary);
        script << "20 8 src.bin out.bin\n";
        for (int i = 0; i < LINES; ++i) script << "x\n";
        return made;
    }();
    return folder;
}

void run_in_folder(benchmark::State& state, const hc::BuildOptions& options) {
    fs::path back = fs::current_path();
    fs::current_path(script_folder());
    int warnings = 0;
    for (auto _ : state) {
        hc::BuildOptions run = options;
        run.WriteLocated = [](const char*, std::size_t) {};  // shown nowhere: the engine's time alone
        benchmark::DoNotOptimize(hc::run_build(run));
        warnings = options.Located ? LINES : 0;
    }
    fs::current_path(back);
    state.SetItemsProcessed(state.iterations() * LINES);
    state.counters["warnings"] = warnings;
}

void plain_build(benchmark::State& state) { run_in_folder(state, hc::BuildOptions{}); }

void check_with_every_warning(benchmark::State& state) {
    hc::BuildOptions check;
    check.DryRun = true;
    check.Located = true;
    check.PlainMessages = false;
    check.Summary = false;
    run_in_folder(state, check);
}

BENCHMARK(plain_build)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(check_with_every_warning)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
