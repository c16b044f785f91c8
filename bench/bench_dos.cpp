// Writes on a drive with a capacity against the same writes on a plain drive.
//
// An update writes thousands of package-sized files; on a drive with a
// capacity each write must know the bytes in use.  BM_PackageWrites writes
// 3000 files of 20 KB (in the installer's 32767-byte pieces) into a station
// tree that already holds 2000 files, once on a plain drive and once on a
// drive with a capacity, in the same iteration, and reports both times and
// their ratio.  The target: the capacity costs no more than a small factor,
// not a walk of the whole tree per write.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 3000;
constexpr int kExisting = 2000;
constexpr unsigned kFileSize = 20000;
constexpr unsigned kPiece = 32767;

// A station-like tree: kExisting files in 20 directories.
fs::path make_tree()
{
    fs::path base = station::make_scratch_folder("bench-dos-");
    for (int i = 0; i < kExisting; ++i) {
        fs::path dir = base / "VIDUZ" / ("P" + std::to_string(i % 20));
        fs::create_directories(dir);
        std::ofstream(dir / ("T" + std::to_string(i) + ".DBF"), std::ios::binary) << std::string(3000, 'd');
    }
    fs::create_directories(base / "VIDUZ" / "NEW");
    return base;
}

double write_files(const fs::path& base, uint64_t capacity)
{
    dos::reset();
    dos::map_drive('C', base.string(), capacity);
    const std::string data(kFileSize, 'p');
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFiles; ++i) {
        std::string name = "C:\\VIDUZ\\NEW\\F" + std::to_string(i) + ".DBF";
        int h = dos::open(name.c_str(), dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC);
        for (unsigned done = 0; done < kFileSize; done += kPiece) {
            unsigned n = std::min(kPiece, kFileSize - done);
            if (dos::write(h, data.data() + done, n) != int(n)) std::abort();
        }
        dos::close(h);
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int i = 0; i < kFiles; ++i) fs::remove(base / "VIDUZ" / "NEW" / ("F" + std::to_string(i) + ".DBF"));
    return s;
}

void BM_PackageWrites(benchmark::State& state)
{
    const fs::path base = make_tree();
    double plain = 0, capped = 0;
    for (auto _ : state) {
        plain = write_files(base, 0);
        capped = write_files(base, uint64_t(1) << 32);
        state.SetIterationTime(capped);
    }
    state.counters["plain_s"] = plain;
    state.counters["capacity_s"] = capped;
    state.counters["capacity_vs_plain"] = capped / plain;
    dos::reset();
    fs::remove_all(base);
}
BENCHMARK(BM_PackageWrites)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
