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

std::string bsdtar_path()
{
    for (const char* p : {"/usr/bin/bsdtar", "/usr/local/bin/bsdtar", "/bin/bsdtar"})
        if (fs::exists(p)) return p;
    return "";
}

struct Tools {
    fs::path ktar, peakrun, bsdtar;
    bool ok() const { return fs::exists(ktar) && fs::exists(peakrun) && !bsdtar.empty(); }
};

Tools tools()
{
    return {build_dir() / "tools" / "ktar", build_dir() / "tests" / "programs" / "peakrun", bsdtar_path()};
}

void BM_TarCreate(benchmark::State& state)
{
    Tools t = tools();
    if (!t.ok()) {
        state.SkipWithError("ktar, peakrun or bsdtar (libarchive-tools) is missing");
        return;
    }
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
    state.counters["bsdtar_s"] = base_total / double(state.iterations());
    state.counters["ratio"] = base_total > 0 ? ours_total / base_total : 0;
    state.counters["peak_KiB"] = double(peak_kb);
}

// The station's archive, made by ktar once for the benchmarks that read it;
// false (the benchmark skipped) when it cannot be made.
bool archived(benchmark::State& state, const Tools& t, const fs::path& c)
{
    if (fs::exists(c / "T.TAR") || timed(c / "VIDUZ", {t.ktar.string(), "cMf", "C:\\T.TAR"}, dos_env(c)) >= 0)
        return true;
    state.SkipWithError("the archive could not be made");
    return false;
}

void BM_TarExtract(benchmark::State& state)
{
    Tools t = tools();
    if (!t.ok()) {
        state.SkipWithError("ktar, peakrun or bsdtar (libarchive-tools) is missing");
        return;
    }
    const fs::path& c = station(int(state.range(0)));
    fs::path peak = scratch() / "peak.txt";
    if (!archived(state, t, c)) return;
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
    state.counters["bsdtar_s"] = base_total / double(state.iterations());
    state.counters["ratio"] = base_total > 0 ? ours_total / base_total : 0;
    state.counters["peak_KiB"] = double(peak_kb);
}

// Lists the archive of the station: ktar tMf against bsdtar -tf, both started
// through peakrun.
void BM_TarList(benchmark::State& state)
{
    Tools t = tools();
    if (!t.ok()) {
        state.SkipWithError("ktar, peakrun or bsdtar (libarchive-tools) is missing");
        return;
    }
    const fs::path& c = station(int(state.range(0)));
    fs::path peak = scratch() / "peak.txt";
    if (!archived(state, t, c)) return;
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
    state.counters["bsdtar_s"] = base_total / double(state.iterations());
    state.counters["ratio"] = base_total > 0 ? ours_total / base_total : 0;
    state.counters["peak_KiB"] = double(peak_kb);
}

} // namespace

BENCHMARK(BM_TarList)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TarCreate)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TarExtract)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec); // the station and its archives: some 150 MB
    return 0;
}
