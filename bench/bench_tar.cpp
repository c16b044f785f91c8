// The archiver on a station's tables: storing and extracting a tree of about
// 50 MB in directory mode (the archive on the hard disk, as a set directory
// is written), against bsdtar on the same tree in the same run.
//
// Both programs run as children: ktar under the small launcher peakrun,
// which reports its peak resident memory; bsdtar as it is.  The counters give
// bsdtar's time, the ratio ktar/bsdtar and ktar's peak memory in KiB; the
// list of the archive goes the same way.  The
// target: the archiver's memory does not grow with the tree (one record
// buffer and the names of one directory level).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_station.h"
#include "platform/dos/dos.h"

namespace fs = std::filesystem;

namespace {

using benchstation::build_dir;
using benchstation::dos_env;
using benchstation::read_peak;
using benchstation::timed;
using benchstation::tree_bytes;

fs::path scratch() { return benchstation::scratch("tar"); }

// Drive C: with a station of about `mb` MB of tables below C:\VIDUZ.
const fs::path& station(int mb)
{
    static fs::path made;
    if (!made.empty()) return made;
    benchstation::make_station(scratch() / "c", scratch() / "probe", mb, "C:\\VIDUZ", "VIDUZ");
    made = scratch() / "c";
    return made;
}

using TarTools = benchstation::TarTools;
using benchstation::tar_tools;

// What every benchmark here reports: bsdtar's mean time, ours against it,
// and our peak memory.
void report(benchmark::State& state, double ours_total, double base_total, long peak_kb)
{
    state.counters["bsdtar_s"] = base_total / double(state.iterations());
    state.counters["ratio"] = base_total > 0 ? ours_total / base_total : 0;
    state.counters["peak_KiB"] = double(peak_kb);
}

void BM_TarCreate(benchmark::State& state)
{
    TarTools t;
    if (!tar_tools(state, t)) return;
    const fs::path& c = station(int(state.range(0)));
    fs::path peak = scratch() / "peak.txt";
    double mb = double(tree_bytes(c / "VIDUZ")) / 1048576.0;
    double base_total = 0, ours_total = 0;
    long peak_kb = 0;
    for (auto _ : state) {
        fs::remove(c / "T.TAR");
        fs::remove(scratch() / "b.tar");
        double ours =
            timed(c / "VIDUZ", {t.peakrun.string(), peak.string(), t.ktar.string(), "cMf", "C:\\T.TAR"}, dos_env(c));
        double base = timed(c / "VIDUZ", {t.bsdtar.string(), "-cf", (scratch() / "b.tar").string(), "."}, {});
        if (ours < 0 || base < 0) {
            state.SkipWithError("a run failed");
            break;
        }
        state.SetIterationTime(ours);
        ours_total += ours;
        base_total += base;
        peak_kb = std::max(peak_kb, read_peak(peak));
    }
    state.counters["tree_MB"] = mb;
    report(state, ours_total, base_total, peak_kb);
}

void BM_TarExtract(benchmark::State& state)
{
    TarTools t;
    if (!tar_tools(state, t)) return;
    const fs::path& c = station(int(state.range(0)));
    fs::path peak = scratch() / "peak.txt";
    if (!benchstation::archived(state, t, c, "VIDUZ")) return;
    double base_total = 0, ours_total = 0;
    long peak_kb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(c / "OUT");
        fs::remove_all(scratch() / "bout");
        fs::create_directories(c / "OUT");
        fs::create_directories(scratch() / "bout");
        state.ResumeTiming();
        double ours =
            timed(c / "OUT", {t.peakrun.string(), peak.string(), t.ktar.string(), "xMf", "C:\\T.TAR"}, dos_env(c));
        double base = timed(scratch() / "bout", {t.bsdtar.string(), "-xf", (c / "T.TAR").string()}, {});
        if (ours < 0 || base < 0) {
            state.SkipWithError("a run failed");
            break;
        }
        state.SetIterationTime(ours);
        ours_total += ours;
        base_total += base;
        peak_kb = std::max(peak_kb, read_peak(peak));
    }
    report(state, ours_total, base_total, peak_kb);
}

// Lists the archive of the station: ktar tMf against bsdtar -tf, both started
// through peakrun.
void BM_TarList(benchmark::State& state)
{
    TarTools t;
    if (!tar_tools(state, t)) return;
    const fs::path& c = station(int(state.range(0)));
    fs::path peak = scratch() / "peak.txt";
    if (!benchstation::archived(state, t, c, "VIDUZ")) return;
    double base_total = 0, ours_total = 0;
    long peak_kb = 0;
    for (auto _ : state) {
        double ours = timed(c, {t.peakrun.string(), peak.string(), t.ktar.string(), "tMf", "C:\\T.TAR"}, dos_env(c));
        // bsdtar under the same launcher: a listing takes a few milliseconds,
        // of which starting a process is a fair part.
        double base = timed(
            c,
            {t.peakrun.string(), (scratch() / "bpeak.txt").string(), t.bsdtar.string(), "-tf", (c / "T.TAR").string()},
            {});
        if (ours < 0 || base < 0) {
            state.SkipWithError("a run failed");
            break;
        }
        state.SetIterationTime(ours);
        ours_total += ours;
        base_total += base;
        peak_kb = std::max(peak_kb, read_peak(peak));
    }
    report(state, ours_total, base_total, peak_kb);
}

} // namespace

BENCHMARK(BM_TarList)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TarCreate)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TarExtract)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) { return benchstation::run_benchmarks(argc, argv, scratch); }
