// Name look-ups in one directory of 1,000 to 100,000 entries.
//
// Every DOS call finds the host entry of each name of its path; a new name is
// one that no entry has.  BM_OneDirectory fills a directory of the given size
// through the machine (one create per file, as an extraction does), then looks
// every file up by a name whose host entry has another case, looks up as many
// names that are not there, and renames a tenth of the files.  It reports the
// time per file of each step; per_file_vs_1000 is the time per file of the
// whole against the same at 1,000 entries, taken in the same run: the target
// is that it does not grow with the directory (about 1).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

struct PerFile {
    double create = 0, lookup = 0, miss = 0, rename = 0;
    double heap_per_file = 0;
    double total() const { return create + lookup + miss + rename; }
};

double since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Bytes the heap holds, the large blocks it maps apart included.
double heap_in_use()
{
    struct mallinfo2 m = ::mallinfo2();
    return double(m.uordblks) + double(m.hblkhd);
}

std::string name_of(const char* stem, int i)
{
    char b[16];
    std::snprintf(b, sizeof b, "%s%06d.DAT", stem, i);
    return b;
}

PerFile one_directory(int n)
{
    fs::path base = station::make_scratch_folder("bench-names-");
    fs::create_directories(base / "BIG");
    // A tenth of the entries come in lower case from behind the machine, so
    // that their look-up cannot be answered by the exact name.
    for (int i = 0; i < n / 10; ++i) {
        std::string s = name_of("l", i);
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        std::ofstream(base / "BIG" / s) << "x";
    }
    dos::reset();
    dos::map_drive('C', base.string(), 0);
    PerFile r;
    const double heap_before = heap_in_use();
    auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < n - n / 10; ++i) {
        std::string p = "C:\\BIG\\" + name_of("F", i);
        int h = dos::open(p.c_str(), dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC);
        if (h < 0 || dos::write(h, "data", 4) != 4) std::abort();
        dos::close(h);
    }
    r.create = since(t) / (n - n / 10);
    r.heap_per_file = (heap_in_use() - heap_before) / n;
    t = std::chrono::steady_clock::now();
    for (int i = 0; i < n / 10; ++i)
        if (dos::access(("C:\\BIG\\" + name_of("L", i)).c_str(), 0) != 0) std::abort();
    r.lookup = since(t) / (n / 10);
    t = std::chrono::steady_clock::now();
    for (int i = 0; i < n / 10; ++i)
        if (dos::access(("C:\\BIG\\" + name_of("M", i)).c_str(), 0) == 0) std::abort();
    r.miss = since(t) / (n / 10);
    t = std::chrono::steady_clock::now();
    for (int i = 0; i < n / 10; ++i)
        if (dos::rename(("C:\\BIG\\" + name_of("F", i)).c_str(), ("C:\\BIG\\" + name_of("R", i)).c_str()) != 0)
            std::abort();
    r.rename = since(t) / (n / 10);
    dos::reset();
    fs::remove_all(base);
    return r;
}

void BM_OneDirectory(benchmark::State& state)
{
    const int n = int(state.range(0));
    PerFile base, here;
    for (auto _ : state) {
        // The smallest directory is measured best of three: it is the baseline.
        base = one_directory(1000);
        for (int k = 0; k < 2; ++k) {
            PerFile again = one_directory(1000);
            if (again.total() < base.total()) base = again;
        }
        auto t = std::chrono::steady_clock::now();
        here = n == 1000 ? base : one_directory(n);
        state.SetIterationTime(since(t));
    }
    state.counters["create_us"] = here.create * 1e6;
    state.counters["lookup_us"] = here.lookup * 1e6;
    state.counters["miss_us"] = here.miss * 1e6;
    state.counters["rename_us"] = here.rename * 1e6;
    state.counters["heap_B_per_file"] = here.heap_per_file;
    state.counters["per_file_vs_1000"] = here.total() / base.total();
}
BENCHMARK(BM_OneDirectory)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
