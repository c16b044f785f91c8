// Package coder and decoder throughput.  Decoding goes through 32767-byte
// input and output buffers, as the installer reads packages; the figure is
// decoded output per second, without and with the CRC-16 the installer keeps.
//
// BM_ExtractVsUnar takes whole processes: `kpak extract` of a package of a
// 9.5 MB table (the fixture table eighteen times) against the independent
// unarchiver `unar` (Debian package unar) writing the same file, each into a
// folder of its own, in turns in the same run.  unar_vs_kpak is the ratio of
// their best times; the target is at least 4.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pak/pak_decode.h"
#include "pak/pak_encode.h"
#include "pak/pak_writer.h"
#include "support/scratch.h"
#include "support/child.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the fixture once and keeps it for the whole run. A file that cannot be opened gives an
// empty vector and no error here, which is why the benchmarks test for empty() before they use it.
const Bytes& dbf_data()
{
    static const Bytes data = [] {
        std::ifstream f(std::string(STATION_FIXTURES_DIR) + "/dbf-ntx/BIG5000.DBF", std::ios::binary);
        // The extra parentheses round the first iterator keep this from being parsed as the
        // declaration of a function.
        Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Four copies make a table of about 2 MB, the size of a large update table.
        Bytes out;
        for (int i = 0; i < 4; ++i) out.insert(out.end(), b.begin(), b.end());
        return out;
    }();
    return data;
}

// Two MiB (2,097,152 bytes) from a fixed seed. Random bytes have next to no repeats for a coder to
// use, so this is the opposite case to the table.
const Bytes& random_data()
{
    static const Bytes data = [] {
        std::mt19937 rng(42);
        Bytes b(2 << 20);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        return b;
    }();
    return data;
}

// Packs the data once outside the timing, then decodes the whole package on every pass. The loop
// hands over input piece by piece and moves on by what the decoder reports as used.
void decode(benchmark::State& state, const Bytes& data, bool with_crc)
{
    if (data.empty()) {
        state.SkipWithError("no input data (the interop fixtures: set STATION_FIXTURES_DIR)");
        return;
    }
    const Bytes packed = pak_encode(data.data(), data.size());
    // The decoder gives its size in bytes and the vector counts 16-bit words, so an odd size is
    // rounded up: 4097 bytes take 2049 words.
    std::vector<uint16_t> work((pak_decoder_size() + 1) / 2);
    Bytes out(32767);
    std::size_t produced = 0;
    for (auto _ : state) {
        // The work area carries the decoder's state from call to call, so it has to be set up
        // again before each pass.
        pak_start(work.data());
        std::size_t pos = 0;
        produced = 0;
        uint16_t crc = 0;
        for (int done = 0; !done;) {
            const std::size_t chunk = std::min<std::size_t>(32767, packed.size() - pos);
            // Both lengths go in as the room available and come back as the amounts used. If the
            // output fills first, inl can come back below chunk, and the rest is offered again
            // because pos moves by inl only.
            uint16_t inl = static_cast<uint16_t>(chunk), outl = 32767;
            // The last argument tells the decoder whether this piece reaches the end of the
            // package. With 70,000 packed bytes, all taken each time, the pieces are 32767, 32767
            // and 4466, and only the third sets it.
            done = pak_decode(packed.data() + pos, &inl, out.data(), &outl, work.data(), pos + chunk == packed.size());
            pos += inl;
            if (with_crc) crc = crc16_update(crc, outl, out.data());
            produced += outl;
        }
        benchmark::DoNotOptimize(crc);
    }
    // The count starts again on each pass, so this checks the last one.
    if (produced != data.size()) state.SkipWithError("decoded size differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    // Packed size over plain size: 0.25 means that the package is a quarter of the data, and a
    // value above 1 that it grew.
    state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(data.size());
}

void BM_DecodeDbf(benchmark::State& state) { decode(state, dbf_data(), false); }
void BM_DecodeDbfWithCrc(benchmark::State& state) { decode(state, dbf_data(), true); }
void BM_DecodeRandom(benchmark::State& state) { decode(state, random_data(), false); }

void encode(benchmark::State& state, const Bytes& data)
{
    if (data.empty()) {
        state.SkipWithError("no input data (the interop fixtures: set STATION_FIXTURES_DIR)");
        return;
    }
    // The vector that comes back is allocated and freed within the pass, so that cost is included.
    // The rate counts input bytes, not packed ones.
    for (auto _ : state) benchmark::DoNotOptimize(pak_encode(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_EncodeDbf(benchmark::State& state) { encode(state, dbf_data()); }
void BM_EncodeRandom(benchmark::State& state) { encode(state, random_data()); }

void BM_Crc16(benchmark::State& state)
{
    const Bytes& data = dbf_data();
    if (data.empty()) {
        state.SkipWithError("no input data (the interop fixtures: set STATION_FIXTURES_DIR)");
        return;
    }
    // The sum is taken over the table in a single call, where decode() feeds it at most one output
    // buffer at a time.
    for (auto _ : state) benchmark::DoNotOptimize(crc16_update(0, data.size(), data.data()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

namespace fs = std::filesystem;

// Runs a program with its output to /dev/null; wall time in seconds, or -1.
double timed(const std::vector<std::string>& argv)
{
    station::Child child;
    child.argv = argv;
    child.keep_output = false;
    const station::ChildResult r = station::run_child(child);
    // A program that fails may stop early, so its time is replaced by -1 and cannot win as the
    // best time.
    return r.exit_code == 0 ? r.seconds : -1;
}

void BM_ExtractVsUnar(benchmark::State& state)
{
    // Goes up two levels from this executable, so /b/bench/bench_pak looks for /b/tools/kpak and
    // the extractor comes from the same build tree.
    const fs::path kpak = fs::canonical("/proc/self/exe").parent_path().parent_path() / "tools" / "kpak";
    const char* unar = "/usr/bin/unar";
    std::ifstream f(std::string(STATION_FIXTURES_DIR) + "/dbf-ntx/BIG5000.DBF", std::ios::binary);
    const Bytes one((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (one.empty() || !fs::exists(kpak) || !fs::exists(unar)) {
        state.SkipWithError("needs the fixtures, tools/kpak and unar (Debian package unar)");
        return;
    }
    Bytes table;
    for (int i = 0; i < 18; ++i) table.insert(table.end(), one.begin(), one.end());
    const fs::path dir = station::make_scratch_folder("bench-pak-");
    pak_package_spec spec;
    spec.name = "BIG.DBF";
    pak_dos_datetime(std::time(nullptr), &spec.date, &spec.time);
    spec.target = "<DATADIR>\\BIG.DBF";
    Bytes pak;
    std::string error;
    // The package is built in this process before any timing starts.
    if (!pak_build_package(table.data(), table.size(), spec, &pak, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const fs::path package = dir / "BIG.PAK";
    // The stream is a temporary and closes at the end of the statement, so the package is complete
    // on the host before a child process reads it.
    std::ofstream(package, std::ios::binary)
        .write(reinterpret_cast<const char*>(pak.data()), std::streamsize(pak.size()));
    // Starting values far above a real run, so that the first round replaces them.
    double ours = 1e9, theirs = 1e9;
    for (auto _ : state) {
        for (int round = 0; round < 10; ++round) {
            // Each round starts without the files of the one before. Folder k is made here because
            // kpak is given the path of a file to write, while unar is given only the folder.
            fs::remove_all(dir / "k");
            fs::remove_all(dir / "u");
            fs::create_directories(dir / "k");
            const double k =
                timed({kpak.string(), "extract", package.string(), "-o", (dir / "k" / "BIG.DBF").string()});
            const double u = timed({unar, "-q", "-o", (dir / "u").string(), package.string()});
            if (k < 0 || u < 0) {
                state.SkipWithError("a program failed");
                break;
            }
            // The best of ten rounds is kept for each program, as other load on the machine can
            // only lengthen a run.
            ours = std::min(ours, k);
            theirs = std::min(theirs, u);
        }
        // The time reported for the benchmark is kpak's best alone; unar's appears only in the
        // counters.
        state.SetIterationTime(ours);
    }
    std::error_code ec;
    // Checks what the last round left behind. With an error code, file_size returns the largest
    // possible value for a missing file, so that also counts as a wrong size.
    if (fs::file_size(dir / "k" / "BIG.DBF", ec) != table.size() ||
        fs::file_size(dir / "u" / "BIG.DBF", ec) != table.size())
        state.SkipWithError("the programs wrote files of another size");
    state.counters["table_mb"] = double(table.size()) / 1e6;
    state.counters["kpak_ms"] = ours * 1e3;
    state.counters["unar_ms"] = theirs * 1e3;
    // Above 1 means kpak was faster: 200 ms for unar against 50 ms for kpak gives 4.
    state.counters["unar_vs_kpak"] = theirs / ours;
    fs::remove_all(dir);
}

} // namespace

// One iteration is enough because the ten rounds are inside it, and manual time makes the library
// take the figure set there.
BENCHMARK(BM_ExtractVsUnar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DecodeDbf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDbfWithCrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeDbf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc16)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
