// Coder and decoder together: varied data, every chunking, and the
// dictionary states that only long streams reach.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "pak/pak_decode.h"
#include "support/child.h"
#include "support/harness.h"
#include "support/host_files.h"
#include "test_pak_support.h"
#include "pak/pak_encode.h"

using namespace paktest;

namespace {

// Packs byte strings with pak_encode and checks that the decoder gives the same bytes back.
// data_sets() builds the inputs once, and the parameterized suite walks them by index, sending one
// packed stream through decode_chunked under several buffer sizes. Further tests check through the
// coder's counters that long data reaches the rarer dictionary and layout states, and hold the
// packed size to limits. The last one drives two decoders by hand, in turns, with guard bytes
// behind their work areas. Tests that need fixture files begin with STATION_NEEDS_FIXTURES.
struct DataSet {
    std::string name;
    Bytes data;
    // The set is listed even without its file, so the number and names of the tests stay the same;
    // the test body checks this flag before it uses the data.
    bool from_fixtures = false; // empty when the checkout has no fixtures
};

Bytes several_megabytes()
{
    // Table rows with drifting numbers, with stretches of noise: several MB
    // that keep the dictionary recycling and the layout moving.
    Bytes b;
    const Bytes base = hostfs::read_bytes(station::fixture("BIG5000.DBF"));
    for (int copy = 0; copy < 6; ++copy) {
        Bytes part = base;
        // Copy 0 adds nothing and stays exact. Copy 2 raises bytes 2, 999, 1996 and so on by 2,
        // wrapping past 255, so later copies resemble the first without repeating it.
        for (size_t i = copy; i < part.size(); i += 997) part[i] = static_cast<uint8_t>(part[i] + copy);
        b.insert(b.end(), part.begin(), part.end());
        const Bytes noise = random_bytes(100000, 100 + copy);
        b.insert(b.end(), noise.begin(), noise.end());
    }
    return b;
}

const std::vector<DataSet>& data_sets()
{
    // A function-local static is built at the first call, so the suite's size, its test names and
    // the test bodies all see one list in one order. Indexes stay valid for the whole run.
    static const std::vector<DataSet> sets = [] {
        std::vector<DataSet> v;
        // With no data the decoder still has to report completion, while giving out nothing.
        v.push_back({"empty", {}});
        v.push_back({"one_byte", {0x00}});
        v.push_back({"one_marker", {0x90}});
        v.push_back({"run_of_A", Bytes(100000, 'A')});
        v.push_back({"run_of_marker", Bytes(5000, 0x90)});
        Bytes runs;
        for (int len = 1; len < 700; len += 3) runs.insert(runs.end(), len, static_cast<uint8_t>(len % 3 ? 0x90 : len));
        v.push_back({"runs_of_every_length", runs});
        Bytes all;
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 256; ++c) all.push_back(static_cast<uint8_t>(c));
        v.push_back({"every_byte_value", all});
        v.push_back({"random_short", random_bytes(300, 1)});
        v.push_back({"random_64k", random_bytes(65536, 2)});
        v.push_back({"switching", switching_data()});
        // gtest takes only letters, digits and underscores in these names, and they must be
        // unique: "BIG5000.DBF" becomes "BIG5000_dbf".
        for (const auto& n : dbf_fixtures())
            v.push_back({n.substr(0, n.find('.')) + "_dbf", hostfs::read_bytes(station::fixture(n)), true});
        v.push_back({"several_mb", several_megabytes(), true});
        return v;
    }();
    return sets;
}

TEST(PakRoundTrip, FixturesArePresent)
{
    STATION_NEEDS_FIXTURES();
    for (const auto& n : dbf_fixtures()) EXPECT_FALSE(hostfs::read_bytes(station::fixture(n)).empty()) << n;
}

class RoundTrip : public ::testing::TestWithParam<size_t> {};

TEST_P(RoundTrip, EveryChunkingGivesTheOriginalBytes)
{
    const DataSet& ds = data_sets()[GetParam()];
    if (ds.from_fixtures) STATION_NEEDS_FIXTURES();
    const Bytes packed = pak_encode(ds.data.data(), ds.data.size());
    struct Chunking {
        size_t in, out;
    };
    // Sizes have to fit the 16-bit lengths that decode_chunked passes. With one byte in, codes are
    // split across calls; with one byte out, the decoder has to pause in the middle of what a code
    // expands to.
    const Chunking chunkings[] = {{32767, 32767}, {1, 32767}, {32767, 1}, {1, 1}, {7, 13}, {3, 4096}};
    for (const Chunking& c : chunkings) {
        // The limit is one above the expected size. At 300 expected bytes, a limit of 300 would
        // stop the loop before a further call that only reports completion; 301 allows it and
        // still halts a decoder that produces too much.
        const auto r = decode_chunked(packed, c.in, c.out, ds.data.size() + 1);
        EXPECT_TRUE(r.complete) << ds.name << " in " << c.in << " out " << c.out;
        EXPECT_TRUE(r.out == ds.data) << ds.name << " in " << c.in << " out " << c.out << ": " << r.out.size()
                                      << " bytes instead of " << ds.data.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Data, RoundTrip, ::testing::Range<size_t>(0, data_sets().size()),
                         [](const auto& tp) { return data_sets()[tp.param].name; });

TEST(PakCoder, LongStreamsSwitchLayoutBothWaysAndRecycleTheDictionary)
{
    const Bytes data = switching_data();
    pak_encode_stats st;
    const Bytes packed = pak_encode(data.data(), data.size(), &st);
    // Without these counters the comparison below could pass on a stream that stayed in one layout
    // and never refilled its dictionary.
    EXPECT_GT(st.to_unflagged, 0u);
    EXPECT_GT(st.to_flagged, 0u);
    EXPECT_GT(st.recycled, 0u);
    EXPECT_EQ(decode_chunked(packed, 32767, 32767).out, data);
}

TEST(PakCoder, CompressesTablesWell)
{
    STATION_NEEDS_FIXTURES();
    const Bytes data = hostfs::read_bytes(station::fixture("BIG5000.DBF"));
    ASSERT_FALSE(data.empty());
    const Bytes packed = pak_encode(data.data(), data.size());
    // Whole-number form of "under 30 percent": 1000000 bytes must pack into fewer than 300000.
    EXPECT_LT(packed.size() * 10, data.size() * 3) << packed.size() << " of " << data.size();
    // Noise must not blow up by more than the flag bits and a little slack.
    const Bytes noise = random_bytes(100000, 3);
    // A flagged literal takes 9 bits for 8, so 100000 bytes of pure literals come to 112500. The
    // limit of 115000 leaves 2500 for the rest.
    EXPECT_LT(pak_encode(noise.data(), noise.size()).size(), noise.size() * 115 / 100);
}

// The decoder keeps its state in the work area only: it never writes past
// the area's size, and two members decode interleaved without interfering.
TEST(PakDecoder, StaysInsideItsWorkAreaAndKeepsNoOtherState)
{
    STATION_NEEDS_FIXTURES();
    const Bytes a = hostfs::read_bytes(station::fixture("BIG5000.DBF"));
    const Bytes b = switching_data();
    const Bytes pa = pak_encode(a.data(), a.size());
    const Bytes pb = pak_encode(b.data(), b.size());

    const size_t size = pak_decoder_size();
    const size_t guard = 256;
    // The size is in bytes but the elements have two, so the extra element covers an odd sum: 1001
    // + 256 = 1257 bytes gives 629 elements, or 1258 bytes.
    auto wa = std::make_unique<uint16_t[]>((size + guard) / 2 + 1);
    auto wb = std::make_unique<uint16_t[]>((size + guard) / 2 + 1);
    auto* ga = reinterpret_cast<uint8_t*>(wa.get()) + size;
    auto* gb = reinterpret_cast<uint8_t*>(wb.get()) + size;
    // The two guards hold different patterns, so bytes copied from one area's guard to the other's
    // would show too.
    std::memset(ga, 0xA5, guard);
    std::memset(gb, 0x5A, guard);
    pak_start(wa.get());
    pak_start(wb.get());

    Bytes oa, ob;
    size_t ia = 0, ib = 0;
    bool da = false, db = false;
    unsigned char buf[777];
    // Offers at most 1000 bytes, then moves pos by what was really consumed. The output buffer is
    // shared by both decoders, so its bytes are saved before the other one runs.
    auto step = [&buf](const Bytes& in, size_t& pos, void* work, Bytes& out) {
        const size_t chunk = std::min<size_t>(1000, in.size() - pos);
        uint16_t inl = static_cast<uint16_t>(chunk), outl = sizeof buf;
        const int done = pak_decode(in.data() + pos, &inl, buf, &outl, work, pos + chunk == in.size());
        pos += inl;
        out.insert(out.end(), buf, buf + outl);
        return done == 1;
    };
    // A finished decoder is not called again; the longer stream goes on alone.
    while (!da || !db) {
        if (!da) da = step(pa, ia, wa.get(), oa);
        if (!db) db = step(pb, ib, wb.get(), ob);
    }
    EXPECT_TRUE(oa == a);
    EXPECT_TRUE(ob == b);
    for (size_t i = 0; i < guard; ++i) {
        ASSERT_EQ(ga[i], 0xA5) << "work area overrun at " << i;
        ASSERT_EQ(gb[i], 0x5A) << "work area overrun at " << i;
    }
}

} // namespace
