// `kdbf reindex` as a whole program on a table of a million records, one key
// expression at a time: the wall time of the process (starting it, reading
// the table, making and sorting the keys, writing and putting the index in
// place) and its peak resident memory.
//
// The table: KEY1 C24, KEY2 C20, ID N8, QTY N12.4, DT D, NCS C16 (89 bytes a
// record, 89 MB), random but the same on every run.  Each key runs as a
// child under the small launcher peakrun, so that the memory figure is the
// program's own.  The counters:
//   peak_MB     the largest peak of the child over the repetitions
//   engine_s    the independent engine's INDEX ON of the same key on a table
//               of this shape (the reference figures we build against; that
//               engine is not on the build machines)
//   x_engine    engine_s over our time: the target is 2 or more on every key
//   baseline_s, x_baseline   with BENCH_REINDEX_BASELINE=/path/to/kdbf, that
//               program's time on the same key, run alternately with ours,
//               and its time over ours (and its peak memory)
// Run with --benchmark_repetitions=7 for medians (the default here).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench_main.h"
#include "support/scratch.h"
#include "support/child.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRecords = 1000000;

struct Key {
    const char* expr;
    double engine_s;
};
const Key kKeys[] = {
    {"KEY1", 0.489},         {"ID", 0.486},       {"QTY", 0.572}, {"DT", 0.416}, {"UPPER(KEY2)+STR(ID,8,0)", 0.821},
    {"DTOS(DT)+NCS", 0.699}, {"NCS+KEY1", 0.665},
};

fs::path build_dir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

fs::path scratch()
{
    static fs::path dir = station::make_scratch_folder("bench-reindex-");
    return dir;
}

// The table, written once per run straight to the host.
const fs::path& table()
{
    static fs::path path = [] {
        fs::path p = scratch() / "T.DBF";
        struct F {
            const char* name;
            char type;
            int len, dec;
        };
        const F fields[] = {{"KEY1", 'C', 24, 0}, {"KEY2", 'C', 20, 0}, {"ID", 'N', 8, 0},
                            {"QTY", 'N', 12, 4},  {"DT", 'D', 8, 0},    {"NCS", 'C', 16, 0}};
        const int rec_len = 89;
        std::string h(32 + 32 * std::size(fields) + 2, '\0');
        h[0] = 0x03;
        h[1] = 126;
        h[2] = 12;
        h[3] = 19;
        for (int b = 0; b < 4; ++b) h[size_t(4 + b)] = char((kRecords >> (8 * b)) & 0xFF);
        h[8] = char(h.size() & 0xFF);
        h[9] = char(h.size() >> 8);
        h[10] = char(rec_len);
        for (size_t i = 0; i < std::size(fields); ++i) {
            char* d = &h[32 + 32 * i];
            std::memcpy(d, fields[i].name, std::strlen(fields[i].name));
            d[11] = fields[i].type;
            d[16] = char(fields[i].len);
            d[17] = char(fields[i].dec);
        }
        h[h.size() - 2] = 0x0D;
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(h.data(), std::streamsize(h.size()));
        static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz0123456789";
        std::mt19937 rng{20261219};
        auto text = [&](char* at, int width, int min_len) {
            int len = min_len + int(rng() % unsigned(width - min_len + 1));
            for (int i = 0; i < width; ++i) at[i] = i < len ? kChars[rng() % (sizeof kChars - 1)] : ' ';
        };
        std::string block;
        char rec[128];
        for (uint32_t r = 0; r < kRecords; ++r) {
            rec[0] = ' ';
            text(rec + 1, 24, 4);
            text(rec + 25, 20, 3);
            char num[64];
            std::snprintf(num, sizeof num, "%8u", 1 + unsigned(rng() % 99999999u));
            std::memcpy(rec + 45, num, 8);
            double qty = -99999.0 + double(rng() % 1099998000u) / 1000.0;
            std::snprintf(num, sizeof num, "%12.4f", qty);
            std::memcpy(rec + 53, num, 12);
            std::snprintf(num, sizeof num, "%04u%02u%02u", 1980 + unsigned(rng() % 51), 1 + unsigned(rng() % 12),
                          1 + unsigned(rng() % 28));
            std::memcpy(rec + 65, num, 8);
            std::snprintf(num, sizeof num, "S %04u-%c%02u      ", unsigned(rng() % 10000), "YRGB"[rng() % 4],
                          unsigned(rng() % 100));
            std::memcpy(rec + 73, num, 16);
            block.append(rec, size_t(rec_len));
            if (block.size() > (1u << 20)) {
                out.write(block.data(), std::streamsize(block.size()));
                block.clear();
            }
        }
        block += '\x1A';
        out.write(block.data(), std::streamsize(block.size()));
        out.close();
        // The table on the disk before the first run: its write-back would
        // otherwise hold up the first runs' writes.
        ::sync();
        return p;
    }();
    return path;
}

// One run of `kdbf reindex` under peakrun: its wall time and peak memory.
bool run_reindex(const fs::path& kdbf, const fs::path& peakrun, const fs::path& dbf, const fs::path& index,
                 const char* expr, double& seconds, long& peak_kb)
{
    const fs::path peak_file = scratch() / "peak.txt";
    station::Child child;
    child.argv = {peakrun.string(), peak_file.string(), kdbf.string(), "reindex", dbf.string(), index.string(), expr};
    child.keep_output = false;
    const station::ChildResult r = station::run_child(child);
    seconds = r.seconds;
    peak_kb = 0;
    if (std::FILE* f = std::fopen(peak_file.c_str(), "r")) {
        if (std::fscanf(f, "%ld", &peak_kb) != 1) peak_kb = 0;
        std::fclose(f);
    }
    return r.exit_code == 0;
}

void BM_Reindex(benchmark::State& state)
{
    const Key& key = kKeys[state.range(0)];
    const fs::path kdbf = build_dir() / "tools" / "kdbf";
    const fs::path peakrun = build_dir() / "tests" / "programs" / "peakrun";
    if (!fs::exists(kdbf) || !fs::exists(peakrun)) {
        state.SkipWithError("kdbf or peakrun is not built");
        return;
    }
    const fs::path& dbf = table();
    const fs::path index = scratch() / "X.NTX";
    // Another build of kdbf (an earlier version, say) given in
    // BENCH_REINDEX_BASELINE runs right after ours on every repetition, so
    // that both meet the same machine.
    const char* baseline = std::getenv("BENCH_REINDEX_BASELINE");
    // One run before any is timed: the first after the table is made meets
    // the disk still busy with it.
    static bool warmed = false;
    if (!warmed) {
        double s = 0;
        long kb = 0;
        run_reindex(kdbf, peakrun, dbf, index, key.expr, s, kb);
        warmed = true;
    }
    long peak_kb = 0, baseline_peak_kb = 0;
    double seconds = 0, baseline_seconds = 0;
    for (auto _ : state) {
        long kb = 0;
        if (!run_reindex(kdbf, peakrun, dbf, index, key.expr, seconds, kb)) {
            state.SkipWithError("kdbf reindex failed");
            break;
        }
        state.SetIterationTime(seconds);
        peak_kb = std::max(peak_kb, kb);
        if (baseline && !run_reindex(baseline, peakrun, dbf, index, key.expr, baseline_seconds, kb)) {
            state.SkipWithError("the baseline kdbf reindex failed");
            break;
        }
        if (baseline) baseline_peak_kb = std::max(baseline_peak_kb, kb);
    }
    state.SetLabel(key.expr);
    state.counters["peak_MB"] = double(peak_kb) / 1024.0;
    state.counters["engine_s"] = key.engine_s;
    if (seconds > 0) state.counters["x_engine"] = key.engine_s / seconds;
    if (baseline && seconds > 0) {
        state.counters["baseline_s"] = baseline_seconds;
        state.counters["x_baseline"] = baseline_seconds / seconds;
        state.counters["baseline_peak_MB"] = double(baseline_peak_kb) / 1024.0;
    }
}

BENCHMARK(BM_Reindex)
    ->DenseRange(0, int(std::size(kKeys)) - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) { return benchstation::run_benchmarks(argc, argv, scratch); }
