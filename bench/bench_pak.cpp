// Package coder and decoder throughput.  Decoding goes through 32767-byte
// input and output buffers, as the installer reads packages; the figure is
// decoded output per second, without and with the CRC-16 the installer keeps.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pak/pak_decode.h"
#include "pak/pak_encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The file is read once, on the first call, and later calls return the same vector. A file that
// cannot be opened gives an empty vector, not an exception, so each caller tests for empty before
// its timing loop.
const Bytes& dbf_data()
{
    static const Bytes data = [] {
        std::ifstream f(std::string(STATION_FIXTURES_DIR) + "/dbf-ntx/BIG5000.DBF", std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Four copies make a table of about 2 MB, the size of a large update table.
        Bytes out;
        for (int i = 0; i < 4; ++i) out.insert(out.end(), b.begin(), b.end());
        return out;
    }();
    return data;
}

// The fixed seed gives the same 2097152 bytes on every run, so figures from different runs can be
// compared.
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

void decode(benchmark::State& state, const Bytes& data, bool with_crc)
{
    // Returning here also keeps the ratio below from dividing by zero.
    if (data.empty()) {
        state.SkipWithError("no input data (the interop fixtures: set STATION_FIXTURES_DIR)");
        return;
    }
    const Bytes packed = pak_encode(data.data(), data.size());
    // The byte size is rounded up to whole 16-bit words: 5 bytes would take 3 words.
    std::vector<uint16_t> work((pak_decoder_size() + 1) / 2);
    Bytes out(32767);
    std::size_t produced = 0;
    for (auto _ : state) {
        // Every iteration decodes the stream from its start, so the decoder state left by the
        // previous one must be set up afresh.
        pak_start(work.data());
        std::size_t pos = 0;
        produced = 0;
        uint16_t crc = 0;
        for (int done = 0; !done;) {
            const std::size_t chunk = std::min<std::size_t>(32767, packed.size() - pos);
            uint16_t inl = static_cast<uint16_t>(chunk), outl = 32767;
            // Both lengths go in as the room available and come back as the bytes used. Input not
            // consumed is offered again, since pos moves only by inl. The last argument says that
            // this chunk reaches the end: with 40000 packed bytes, the first call offers 32767 and
            // false; if it takes them all, the next offers 7233 and true.
            done = pak_decode(packed.data() + pos, &inl, out.data(), &outl, work.data(), pos + chunk == packed.size());
            pos += inl;
            // The CRC must take these outl bytes now, as the next call reuses the buffer.
            if (with_crc) crc = crc16_update(crc, outl, out.data());
            produced += outl;
        }
        benchmark::DoNotOptimize(crc);
    }
    // produced restarts with each iteration, so this checks the last one.
    if (produced != data.size()) state.SkipWithError("decoded size differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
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
    // The time includes allocating and freeing the returned vector.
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
    // One call covers the whole table, while decode passes the CRC pieces of at most 32767 bytes.
    for (auto _ : state) benchmark::DoNotOptimize(crc16_update(0, data.size(), data.data()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

} // namespace

BENCHMARK(BM_DecodeDbf)->Unit(benchmark::kMillisecond);
// Set against BM_DecodeDbf, the extra time is the cost of the CRC.
BENCHMARK(BM_DecodeDbfWithCrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeDbf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc16)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
