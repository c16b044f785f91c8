// Table-side speed: index builds over a million records, seeks, and appends
// with five indexes kept up to date.
#include "dbf/ntx.h"
#include "dbf/table.h"
#include "platform/dos/dos.h"
#include "support/scratch.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>

namespace {

// Times index builds over a large table, random seeks in one index, and appends that keep five
// indexes current. The benchmarks share one scratch folder mapped as drive C, and the big table is
// written there once, on first use, outside the timed loops. Fixed random seeds give the same data
// and keys on every run.
constexpr uint32_t kRecords = 1000000;

std::string scratch()
{
    static std::string dir;
    if (dir.empty()) {
        dir = station::make_scratch_folder("bench-dbf-").string();
        dos::reset();
        dos::map_drive('C', dir);
        // Registered after dir has been constructed, so at exit the handler runs before dir is
        // destroyed and can still use it.
        std::atexit([] { std::filesystem::remove_all(dir); });
    }
    return dir;
}

dbf::Field fld(const char* name, char type, int len, int dec = 0)
{
    dbf::Field f;
    f.name = name;
    f.type = type;
    f.len = len;
    f.dec = dec;
    return f;
}

std::string key_text(uint32_t v)
{
    // Values below 1000000000 give exactly 10 characters, 42 becoming "K000000042"; larger ones
    // give 11.
    char buf[16];
    std::snprintf(buf, sizeof buf, "K%09u", v);
    return buf;
}

// A million records, ID N10 and NAME C10 in random order.  The header comes
// from the engine; the records are written in one stream, as a bulk load.
const std::string& big_table()
{
    static std::string path;
    if (!path.empty()) return path;
    std::string dir = scratch();
    if (dbf::Table::create("C:\\BIG.DBF", {fld("ID", 'N', 10), fld("NAME", 'C', 10), fld("QTY", 'N', 12, 4)}))
        std::abort();
    std::string host = dir + "/BIG.DBF";
    std::string head;
    {
        std::ifstream in(host, std::ios::binary);
        head.assign(std::istreambuf_iterator<char>(in), {});
    }
    head.pop_back(); // the end mark goes after the records
    uint32_t n = kRecords;
    // The record count sits at byte 4 of a DBF header in little-endian order; the copy uses the
    // machine's own order, so it relies on a little-endian host.
    std::memcpy(&head[4], &n, 4);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(head.data(), std::streamsize(head.size()));
    std::mt19937 rng(1);
    char rec[64];
    for (uint32_t i = 0; i < kRecords; ++i) {
        // Staying below 100000000 keeps each field within its width: the key has 10 characters,
        // and the ID runs from -50000000 to 49999999.
        uint32_t v = rng() % 100000000u;
        std::snprintf(rec, sizeof rec, " %10d%s%12.4f", int(v) - 50000000, key_text(v).c_str(), v / 1000.0);
        // One deletion flag and the three fields make 33 bytes, with no separator between records.
        out.write(rec, 1 + 10 + 10 + 12);
    }
    out.put('\x1A');
    path = "C:\\BIG.DBF";
    return path;
}

long peak_rss_kb()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Kilobytes on Linux. It is the peak of the whole process, so it includes earlier benchmarks
    // and never falls.
    return ru.ru_maxrss;
}

void build(benchmark::State& state, const char* expr)
{
    int err = 0;
    auto t = dbf::Table::open(big_table(), err);
    if (!t) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        if (t->create_index("C:\\BIG.NTX", expr) != 0) state.SkipWithError("build failed");
        // Closing is left out of the time, and each round starts with no index open.
        state.PauseTiming();
        t->close_indexes();
        state.ResumeTiming();
    }
    state.counters["keys/s"] =
        benchmark::Counter(double(kRecords) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = double(peak_rss_kb()) / 1024.0;
}

void BM_BuildIndexChar10(benchmark::State& state) { build(state, "NAME"); }
void BM_BuildIndexNumeric(benchmark::State& state) { build(state, "ID"); }

void BM_Seek(benchmark::State& state)
{
    int err = 0;
    auto t = dbf::Table::open(big_table(), err);
    if (!t || t->create_index("C:\\SEEK.NTX", "NAME") || t->select_index(0)) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::mt19937 rng(2);
    int64_t found = 0;
    for (auto _ : state) {
        // Keys come from the table's range but another seed. About a million records over 100
        // million possible values make roughly one seek in a hundred a hit, so this mostly times
        // misses.
        int r = t->seek(key_text(rng() % 100000000u));
        found += r == dbf::NAV_OK;
        benchmark::DoNotOptimize(r);
    }
    state.counters["seeks/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["found"] = double(found);
}

void BM_AppendFiveIndexes(benchmark::State& state)
{
    // Called for its effect: drive C must be mapped before the table is created.
    std::string dir = scratch();
    if (dbf::Table::create("C:\\APP.DBF", {fld("ID", 'N', 8), fld("K1", 'C', 12), fld("K2", 'C', 12),
                                           fld("K3", 'C', 12), fld("NCS", 'C', 12)}))
        std::abort();
    int err = 0;
    auto t = dbf::Table::open("C:\\APP.DBF", err);
    const char* exprs[] = {"ID", "K1", "K2", "K3", "NCS"};
    // The indexes are built on the empty table, so their upkeep falls within the timed appends.
    for (int i = 0; i < 5; ++i) {
        std::string ntx = "C:\\APP" + std::to_string(i) + ".NTX";
        if (t->create_index(ntx, exprs[i])) std::abort();
    }
    std::mt19937 rng(3);
    for (auto _ : state) {
        t->append_blank();
        t->put_long(0, long(rng() % 10000000));
        // The random value is not reduced here, so keys may reach 11 characters, which the 12-wide
        // fields hold.
        for (int f = 1; f <= 4; ++f) t->put_raw(f, key_text(rng()));
        t->commit();
    }
    state.counters["appends/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    t->close();
}

} // namespace

BENCHMARK(BM_BuildIndexChar10)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildIndexNumeric)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Seek)->Unit(benchmark::kMicrosecond);
// The indexes grow with each append, so a fixed count keeps their final size, and thus the average
// cost, comparable between runs.
BENCHMARK(BM_AppendFiveIndexes)->Unit(benchmark::kMicrosecond)->Iterations(20000);

BENCHMARK_MAIN();
