// A 1.44 MB diskette image against a directory diskette of the same size.
//
// A diskette of a set is written as kaltar1 writes it (the kit's small
// files, then the archive volume in 10240-byte records to the diskette's
// end), read back in records, and emptied.  BM_DisketteImage does that work
// once on a directory diskette (drive B: of 1457664 bytes) and once on a
// 1.44 MB FAT12 image, in the same iteration, and reports both times and
// their ratio.  The target: the image within 1.5 times the directory.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/dos/dos.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned kRecord = 10240;
constexpr int kKit = 8;
constexpr unsigned kKitFile = 3000;

void fill(const char* path, const std::string& data, unsigned piece, unsigned max_bytes)
{
    int h = dos::open(path, dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC);
    if (h < 0) std::abort();
    for (unsigned done = 0; done + piece <= max_bytes; done += piece)
        if (dos::write(h, data.data(), piece) != int(piece)) break; // the diskette is full
    if (dos::close(h) != 0) std::abort();
}

uint64_t drain(const char* path)
{
    int h = dos::open(path, dos::OPEN_RDONLY);
    if (h < 0) std::abort();
    static char buf[kRecord];
    uint64_t total = 0;
    int n;
    while ((n = dos::read(h, buf, sizeof buf)) > 0) total += uint64_t(n);
    dos::close(h);
    return total;
}

// One diskette written full, read back and emptied; the seconds it took.
double one_diskette()
{
    const std::string data(kRecord, 'v');
    auto start = std::chrono::steady_clock::now();
    uint64_t read = 0;
    for (int i = 0; i < kKit; ++i) fill(("B:\\KIT" + std::to_string(i) + ".DAT").c_str(), data, kKitFile, kKitFile);
    fill("B:\\VARIC.TAR", data, kRecord, 1u << 30);
    for (int i = 0; i < kKit; ++i) read += drain(("B:\\KIT" + std::to_string(i) + ".DAT").c_str());
    read += drain("B:\\VARIC.TAR");
    for (int i = 0; i < kKit; ++i) dos::remove(("B:\\KIT" + std::to_string(i) + ".DAT").c_str());
    dos::remove("B:\\VARIC.TAR");
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (read < 1400000) std::abort(); // the diskette was not filled
    return s;
}

void BM_DisketteImage(benchmark::State& state)
{
    fs::path base = station::make_scratch_folder("bench-image-");
    fs::create_directories(base / "DISK");
    const std::string img = (base / "DISK.IMG").string();
    if (dos::format_image(img, 1440) != 0) std::abort();
    double dir = 0, image = 0;
    for (auto _ : state) {
        dos::reset();
        dos::map_drive('B', (base / "DISK").string(), 1457664);
        dir = one_diskette();
        dos::map_image('B', img);
        image = one_diskette();
        state.SetIterationTime(image);
    }
    state.counters["directory_s"] = dir;
    state.counters["image_s"] = image;
    state.counters["image_vs_directory"] = image / dir;
    dos::reset();
    fs::remove_all(base);
}
BENCHMARK(BM_DisketteImage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
