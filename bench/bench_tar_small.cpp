// The archiver on many small files in one directory, against bsdtar in the
// same run, both as whole processes (ktar under peakrun for its peak memory).
//
// BM_ExtractTiny/N: an archive of N files of a few bytes in one directory,
// extracted into a new directory, N = 1000 .. 8000.  per_file_us is ktar's
// time per file; per_file_vs_1000 the same against 1000 files, taken in the
// same run: the series is linear when it stays about 1.  The target for 4000
// files: ratio (ktar/bsdtar) within 1.5.
//
// BM_CreateSmall and BM_ExtractSmall: 5000 files of 1 to 4 KB, stored and
// extracted into a new directory; the target: ratio within 1.5.
//
// Each figure is the best of several paired runs, so that a busy machine
// shows less in the ratio.  The files lie on a memory file system when the
// host has one (/dev/shm), as the extract of a diskette set does on a
// station's disk cache.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_station.h"

namespace fs = std::filesystem;

namespace {

using benchstation::build_dir;
using benchstation::dos_env;
using benchstation::read_peak;
using benchstation::timed;

constexpr int kRounds = 5;

fs::path scratch()
{
    static fs::path dir = station::make_scratch_folder("bench-tarsmall-", station::memory_temp_folder());
    return dir;
}

using Tools = benchstation::TarTools;
using benchstation::tar_tools;

// Drive C: (scratch()/name) with `count` files in its directory SRC: a few
// bytes each, or 1 to 4 KB when `small` is set; made once per name.
fs::path tree(const std::string& name, int count, bool small)
{
    fs::path c = scratch() / name;
    if (fs::exists(c / "SRC")) return c;
    fs::create_directories(c / "SRC");
    std::mt19937 rng(7);
    for (int i = 0; i < count; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "F%06d.DAT", i);
        std::string data = small ? std::string(1024 + rng() % 3073, char('a' + i % 26)) : std::to_string(i) + "\n";
        std::ofstream(c / "SRC" / n, std::ios::binary) << data;
    }
    return c;
}

struct Pair {
    double ours = 1e9, theirs = 1e9;
    long peak_kb = 0;
    bool ok = true;
    void take(double o, double t, long kb)
    {
        if (o < 0 || t < 0) ok = false;
        ours = std::min(ours, o);
        theirs = std::min(theirs, t);
        peak_kb = std::max(peak_kb, kb);
    }
};

// Stores SRC of drive c into C:\T.TAR (ktar) and b.tar (bsdtar).
Pair create(const Tools& t, const fs::path& c)
{
    Pair p;
    const fs::path peak = c / "peak.txt";
    for (int round = 0; round < kRounds; ++round) {
        fs::remove(c / "T.TAR");
        fs::remove(c / "b.tar");
        double o =
            timed(c / "SRC", {t.peakrun.string(), peak.string(), t.ktar.string(), "cMf", "C:\\T.TAR"}, dos_env(c));
        double b = timed(c / "SRC", {t.bsdtar.string(), "-cf", (c / "b.tar").string(), "."}, {});
        p.take(o, b, read_peak(peak));
    }
    return p;
}

// Extracts C:\T.TAR into new directories, ktar's and bsdtar's.
Pair extract(const Tools& t, const fs::path& c)
{
    Pair p;
    const fs::path peak = c / "peak.txt";
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(c / "OUT");
        fs::remove_all(c / "bout");
        fs::create_directories(c / "OUT");
        fs::create_directories(c / "bout");
        double o =
            timed(c / "OUT", {t.peakrun.string(), peak.string(), t.ktar.string(), "xMf", "C:\\T.TAR"}, dos_env(c));
        double b = timed(c / "bout", {t.bsdtar.string(), "-xf", (c / "T.TAR").string()}, {});
        p.take(o, b, read_peak(peak));
    }
    return p;
}

void report(benchmark::State& state, const Pair& p)
{
    state.counters["ktar_ms"] = p.ours * 1e3;
    state.counters["bsdtar_ms"] = p.theirs * 1e3;
    state.counters["ratio"] = p.ours / p.theirs;
    state.counters["peak_KiB"] = double(p.peak_kb);
}

// Per file time of the extract of n tiny files, kept by n for the series.
std::map<int, double>& per_file()
{
    static std::map<int, double> m;
    return m;
}

void BM_ExtractTiny(benchmark::State& state)
{
    Tools t;
    if (!tar_tools(state, t)) return;
    const int n = int(state.range(0));
    const fs::path c = tree("tiny" + std::to_string(n), n, false);
    if (!benchstation::archived(state, t, c, "SRC")) return;
    Pair p;
    for (auto _ : state) {
        p = extract(t, c);
        state.SetIterationTime(p.ours);
    }
    if (!p.ok) state.SkipWithError("a run failed");
    report(state, p);
    per_file()[n] = p.ours / n;
    state.counters["per_file_us"] = p.ours / n * 1e6;
    if (per_file().count(1000)) state.counters["per_file_vs_1000"] = per_file()[n] / per_file()[1000];
}
BENCHMARK(BM_ExtractTiny)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_CreateSmall(benchmark::State& state)
{
    Tools t;
    if (!tar_tools(state, t)) return;
    const fs::path c = tree("small", 5000, true);
    Pair p;
    for (auto _ : state) {
        p = create(t, c);
        state.SetIterationTime(p.ours);
    }
    if (!p.ok) state.SkipWithError("a run failed");
    report(state, p);
}
BENCHMARK(BM_CreateSmall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ExtractSmall(benchmark::State& state)
{
    Tools t;
    if (!tar_tools(state, t)) return;
    const fs::path c = tree("small", 5000, true);
    if (!benchstation::archived(state, t, c, "SRC")) return;
    Pair p;
    for (auto _ : state) {
        p = extract(t, c);
        state.SetIterationTime(p.ours);
    }
    if (!p.ok) state.SkipWithError("a run failed");
    report(state, p);
}
BENCHMARK(BM_ExtractSmall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) { return benchstation::run_benchmarks(argc, argv, scratch); }
