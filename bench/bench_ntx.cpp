// Index speed: bulk builds of a million keys (from keys in memory, from
// records in memory through the key expression, and from a table file),
// seeks, and appends with five indexes open.
#include "dbf/expr.h"
#include "dbf/ntx.h"
#include "dbf/ntx_key.h"
#include "dbf/table.h"
#include "platform/dos/dos.h"
#include "support/scratch.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Every key and record buffer here is sized from this count, and each benchmark multiplies its
// passes by it to report entries per second.
constexpr size_t kRecords = 1000000;

// A scratch directory mapped as drive C: for the whole run.
struct Scratch {
    // The host path of the folder that programs under test see as C:\; table_file() writes through
    // it directly.
    std::string dir;
    Scratch()
    {
        dir = station::make_scratch_folder("bench-ntx-").string();
        dos::reset();
        dos::map_drive('C', dir);
    }
    // The overload with an error code is used so that a failed removal cannot throw out of a
    // destructor.
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Scratch& scratch()
{
    static Scratch s;
    return s;
}

// Records of NAME C10 (random capitals and digits) and QTY N10 (random
// integers, a tenth of them negative), the deleted flag first: 21 bytes.
struct Records {
    std::vector<dbf::Field> fields;
    // One flag byte and two fields of ten: NAME takes bytes 1 to 10 and QTY bytes 11 to 20, as the
    // offsets set in records() say.
    int reclen = 21;
    std::string bytes;
};

const Records& records()
{
    static Records r = [] {
        Records made;
        dbf::Field name;
        name.name = "NAME";
        name.type = 'C';
        name.len = 10;
        name.offset = 1;
        dbf::Field qty;
        qty.name = "QTY";
        qty.type = 'N';
        qty.len = 10;
        qty.offset = 11;
        made.fields = {name, qty};
        made.bytes.resize(kRecords * size_t(made.reclen));
        // The fixed seed gives the same records on each run of the program, so its timings can be
        // compared.
        std::mt19937 rng(42);
        const char alpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (size_t i = 0; i < kRecords; ++i) {
            char* p = &made.bytes[i * size_t(made.reclen)];
            p[0] = ' ';
            for (int j = 0; j < 10; ++j) p[1 + j] = alpha[rng() % 36];
            // The magnitude is at most 99999999, eight digits, so even with a minus sign the
            // number fits the ten columns of QTY.
            long v = long(rng() % 100000000) * ((rng() % 10) ? 1 : -1);
            std::string s = dbf::str_number(double(v), 10, 0);
            std::memcpy(p + 11, s.data(), 10);
        }
        return made;
    }();
    return r;
}

// Evaluates the expression over all the records and returns the keys back to back without
// separators: key i starts at i * width. Width and decimals go back through the references, since
// build_flat needs them to cut the buffer up again. An expression that does not compile ends the
// program.
std::string flat_keys(const char* expr_text, int& width, int& dec)
{
    const Records& r = records();
    std::string err;
    auto e = dbf::Expr::compile(expr_text, r.fields, err);
    if (!e) std::abort();
    width = e->width();
    dec = e->decimals();
    std::string flat(kRecords * size_t(width), ' ');
    const auto* rec = reinterpret_cast<const unsigned char*>(r.bytes.data());
    for (size_t i = 0; i < kRecords; ++i) e->key_into(rec + i * size_t(r.reclen), &flat[i * size_t(width)]);
    return flat;
}

// Keys ready in memory: the sort and the page writing alone.
void BM_BuildFromKeys(benchmark::State& state, const char* expr_text)
{
    scratch();
    int width = 0, dec = 0;
    const std::string keys = flat_keys(expr_text, width, dec);
    for (auto _ : state) {
        // build_flat is handed its buffer by move, so each pass needs a copy of its own while keys
        // stays whole for the next one. The copying is inside the timed loop.
        std::string copy = keys;
        int err = 0;
        auto ntx = dbf::Ntx::build_flat("C:\\BENCH.NTX", expr_text, width, dec, false, std::move(copy), {}, err);
        if (!ntx) state.SkipWithError("build failed");
        benchmark::DoNotOptimize(ntx);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRecords));
}
BENCHMARK_CAPTURE(BM_BuildFromKeys, char10, "NAME")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildFromKeys, numeric, "QTY")->Unit(benchmark::kMillisecond);

// Records in memory: key evaluation included.
void BM_BuildFromRecords(benchmark::State& state, const char* expr_text)
{
    scratch();
    const Records& r = records();
    std::string err;
    auto e = dbf::Expr::compile(expr_text, r.fields, err);
    const auto* rec = reinterpret_cast<const unsigned char*>(r.bytes.data());
    for (auto _ : state) {
        // The buffer is allocated and filled on every pass because the last one was moved into
        // build_flat. Unlike BM_BuildFromKeys, the loop over the records is timed here.
        std::string flat(kRecords * size_t(e->width()), ' ');
        for (size_t i = 0; i < kRecords; ++i) e->key_into(rec + i * size_t(r.reclen), &flat[i * size_t(e->width())]);
        int code = 0;
        auto ntx = dbf::Ntx::build_flat("C:\\BENCH.NTX", expr_text, e->width(), e->decimals(), false, std::move(flat),
                                        {}, code);
        if (!ntx) state.SkipWithError("build failed");
        benchmark::DoNotOptimize(ntx);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRecords));
}
BENCHMARK_CAPTURE(BM_BuildFromRecords, char10, "NAME")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildFromRecords, numeric, "QTY")->Unit(benchmark::kMillisecond);
// This key draws on both fields and calls two functions for each record, where the two captures
// above only read one field.
BENCHMARK_CAPTURE(BM_BuildFromRecords, expression, "UPPER(NAME)+STR(QTY,10)")->Unit(benchmark::kMillisecond);

// A table file of the records, written once as dBASE lays it out.
const std::string& table_file()
{
    // The initialiser runs once, on the first call, so all the benchmarks that go through the
    // table share one file.
    static std::string path = [] {
        const Records& r = records();
        std::string host = scratch().dir + "/BIG.DBF";
        // The header is 32 bytes, then 32 for each of the two fields, then one end byte: 97 in
        // all. Record i therefore starts at byte 97 + 21 * i of the file.
        std::string h(32 + 2 * 32 + 1, '\0');
        h[0] = 0x03;
        h[1] = 124;
        h[2] = 1;
        h[3] = 1;
        uint32_t n = uint32_t(kRecords);
        std::memcpy(&h[4], &n, 4);
        uint16_t hl = uint16_t(h.size()), rl = uint16_t(r.reclen);
        std::memcpy(&h[8], &hl, 2);
        std::memcpy(&h[10], &rl, 2);
        for (size_t i = 0; i < r.fields.size(); ++i) {
            // NAME is described at byte 32 and QTY at byte 64, which leaves byte 96 for the end
            // mark. Names are copied without a terminator, as the header was filled with zeros.
            char* d = &h[32 + 32 * i];
            std::memcpy(d, r.fields[i].name.data(), r.fields[i].name.size());
            d[11] = r.fields[i].type;
            d[16] = char(r.fields[i].len);
        }
        h.back() = '\r';
        std::ofstream out(host, std::ios::binary | std::ios::trunc);
        out.write(h.data(), std::streamsize(h.size()));
        out.write(r.bytes.data(), std::streamsize(r.bytes.size()));
        out.put('\x1a');
        // The caller gets the path as the machine sees it, not the host path. The stream is
        // destroyed as the lambda returns, so the file is flushed and closed before anyone can
        // open it.
        return std::string("C:\\BIG.DBF");
    }();
    return path;
}

// Through the table: records read from the file, keys made, index written.
void BM_BuildThroughTable(benchmark::State& state, const char* expr_text)
{
    scratch();
    // Fetched ahead of the loop, so that writing the file is not part of the first pass.
    const std::string& path = table_file();
    for (auto _ : state) {
        // Only create_index is timed: the clock stands still while the table is opened and while
        // it is closed.
        state.PauseTiming();
        int err = 0;
        auto t = dbf::Table::open(path, err);
        if (!t) {
            state.SkipWithError("table open failed");
            // SkipWithError only marks the run as failed and then returns, so the loop has to be
            // left explicitly before t is used.
            break;
        }
        state.ResumeTiming();
        if (t->create_index("C:\\BIGT.NTX", expr_text) != 0) state.SkipWithError("index build failed");
        state.PauseTiming();
        t->close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kRecords));
}
BENCHMARK_CAPTURE(BM_BuildThroughTable, char10, "NAME")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildThroughTable, numeric, "QTY")->Unit(benchmark::kMillisecond);

// Seeks of existing keys in a million-key index, in random order.
void BM_Seek(benchmark::State& state)
{
    scratch();
    int width = 0, dec = 0;
    std::string keys = flat_keys("NAME", width, dec);
    // The probes are copied out before keys is moved into build_flat, after which its contents can
    // no longer be relied on.
    std::vector<std::string> probes;
    std::mt19937 rng(5);
    for (int i = 0; i < 4096; ++i)
        probes.push_back(keys.substr(size_t(rng() % kRecords) * size_t(width), size_t(width)));
    int err = 0;
    auto ntx = dbf::Ntx::build_flat("C:\\SEEK.NTX", "NAME", width, dec, false, std::move(keys), {}, err);
    if (!ntx) {
        state.SkipWithError("build failed");
        return;
    }
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        bool found = false;
        // The number of probes is a power of two, so the mask wraps the index without a division:
        // pass 4096 takes probe 0 again.
        benchmark::DoNotOptimize(ntx->seek(probes[i++ & 4095], found));
        hits += found;
    }
    // Every probe was cut from the indexed keys, so each seek has to hit. One miss in the whole
    // run fails the benchmark, and a fast but wrong seek cannot pass for a good time.
    if (hits != size_t(state.iterations())) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Seek);

// Opening a million-key index and counting its entries, as a table does for
// every index it opens to tell a stale one.
void BM_OpenAndCount(benchmark::State& state)
{
    scratch();
    int width = 0, dec = 0;
    std::string keys = flat_keys("NAME", width, dec);
    int err = 0;
    // The built index is a temporary that goes at the end of this condition, so the loop opens the
    // file after the builder's object is gone.
    if (!dbf::Ntx::build_flat("C:\\COUNT.NTX", "NAME", width, dec, false, std::move(keys), {}, err)) {
        state.SkipWithError("build failed");
        return;
    }
    for (auto _ : state) {
        // The third argument is what sets this apart from BM_OpenForWriting, which leaves it at
        // its default.
        auto ntx = dbf::Ntx::open("C:\\COUNT.NTX", err, true);
        if (!ntx || ntx->count() != kRecords) {
            state.SkipWithError("open or count failed");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kRecords));
}
BENCHMARK(BM_OpenAndCount)->Unit(benchmark::kMillisecond);

// The same index opened for writing: the whole tree and its free list are
// checked first.  Its time over BM_OpenAndCount's is what a writer pays
// for never writing through damage.
void BM_OpenForWriting(benchmark::State& state)
{
    scratch();
    int width = 0, dec = 0;
    std::string keys = flat_keys("NAME", width, dec);
    int err = 0;
    if (!dbf::Ntx::build_flat("C:\\WRITE.NTX", "NAME", width, dec, false, std::move(keys), {}, err)) {
        state.SkipWithError("build failed");
        return;
    }
    for (auto _ : state) {
        auto ntx = dbf::Ntx::open("C:\\WRITE.NTX", err);
        if (!ntx || ntx->count() != kRecords) {
            state.SkipWithError("open or count failed");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kRecords));
}
BENCHMARK(BM_OpenForWriting)->Unit(benchmark::kMillisecond);

// Heap bytes in use: resident memory would hide what reuses memory the
// build freed.
double heap_mb() { return double(mallinfo2().uordblks) / (1024.0 * 1024.0); }

// Random changes all over a million-key index (a key out, another in): the
// memory the open index takes must not grow with the pages it has touched.
void BM_ChangesAllOver(benchmark::State& state)
{
    scratch();
    int width = 0, dec = 0;
    std::string keys = flat_keys("NAME", width, dec);
    std::vector<std::string> probes;
    std::mt19937 rng(8);
    for (int i = 0; i < 65536; ++i) {
        size_t r = size_t(rng() % kRecords);
        // A probe is the key followed by its record number in decimal, and the loop splits it
        // again at width. Record numbers count from 1, so the key at position 41 gets "42"
        // appended.
        probes.push_back(keys.substr(r * size_t(width), size_t(width)) + std::to_string(r + 1));
    }
    int err = 0;
    if (!dbf::Ntx::build_flat("C:\\CHANGE.NTX", "NAME", width, dec, false, std::move(keys), {}, err)) {
        state.SkipWithError("build failed");
        return;
    }
    auto ntx = dbf::Ntx::open("C:\\CHANGE.NTX", err);
    if (!ntx) {
        state.SkipWithError("open failed");
        return;
    }
    // Taken after the index is open and the probes are made, so the counter shows only what the
    // changes add.
    const double before = heap_mb();
    size_t i = 0;
    for (auto _ : state) {
        const std::string& p = probes[i++ & 65535];
        std::string key = p.substr(0, size_t(width));
        uint32_t rec = uint32_t(std::stoul(p.substr(size_t(width))));
        // The insert runs only if the remove succeeded, and it puts back the same key and record.
        // The index thus holds its million entries after each pass, and a record drawn twice is
        // still there the second time.
        if (ntx->remove(key, rec) != 0 || ntx->insert(key, rec) != 0) {
            state.SkipWithError("change failed");
            return;
        }
    }
    state.counters["heap_growth_MB"] = heap_mb() - before;
    state.SetItemsProcessed(int64_t(state.iterations()));
}
// One pass for each probe. The fixed count also keeps the heap growth comparable between runs, as
// it is a total and not a figure per pass.
BENCHMARK(BM_ChangesAllOver)->Iterations(65536);

// Appends through the table with five indexes kept up to date.
void BM_AppendFiveIndexes(benchmark::State& state)
{
    scratch();
    std::vector<dbf::Field> fields(5);
    const char* names[] = {"ID", "CODE", "NAME", "QTY", "NCS"};
    const char types[] = {'N', 'C', 'C', 'N', 'C'};
    const int lens[] = {8, 6, 24, 12, 12};
    for (int i = 0; i < 5; ++i) {
        fields[size_t(i)].name = names[i];
        fields[size_t(i)].type = types[i];
        fields[size_t(i)].len = lens[i];
        // Only QTY has decimals, four of them.
        fields[size_t(i)].dec = i == 3 ? 4 : 0;
    }
    if (dbf::Table::create("C:\\APP.DBF", fields) != 0) {
        state.SkipWithError("create failed");
        return;
    }
    int err = 0;
    auto t = dbf::Table::open("C:\\APP.DBF", err);
    if (!t) {
        state.SkipWithError("open failed");
        return;
    }
    const char* exprs[] = {"ID", "CODE+NAME", "NAME", "QTY", "NCS"};
    // The indexes are made before the first append, so the loop times their upkeep and not a bulk
    // build. CODE+NAME makes the widest key, 6 + 24 = 30 characters.
    for (int i = 0; i < 5; ++i)
        if (t->create_index("C:\\APP" + std::to_string(i) + ".NTX", exprs[i]) != 0) {
            state.SkipWithError("index create failed");
            return;
        }
    std::mt19937 rng(9);
    long id = 0;
    char buf[32];
    for (auto _ : state) {
        t->append_blank();
        // IDs rise by one, so this key is new and the highest each time, while the other fields
        // get random values that fall anywhere in their indexes.
        t->put_long(0, ++id);
        std::snprintf(buf, sizeof buf, "C%05u", unsigned(rng() % 100000));
        t->put_raw(1, buf);
        std::snprintf(buf, sizeof buf, "NAME %08u", unsigned(rng()));
        t->put_raw(2, buf);
        // Sixteenths need at most four decimals, so QTY holds each value exactly: the largest is
        // 999999 / 16 = 62499.9375.
        t->put_double(3, double(rng() % 1000000) / 16.0);
        std::snprintf(buf, sizeof buf, "S %04u-N%02u", unsigned(rng() % 10000), unsigned(rng() % 100));
        t->put_raw(4, buf);
        // The commit is inside the loop, so its cost counts in the time of every append.
        t->commit();
    }
    t->close();
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AppendFiveIndexes);

} // namespace

// The scratch folder outlives main and is removed afterwards, when the static object in scratch()
// is destroyed.
BENCHMARK_MAIN();
