// Decoder behaviour on hand-made streams, and CRC-16.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "pak/pak_decode.h"
#include "support/child.h"
#include "support/harness.h"
#include "support/host_files.h"
#include "test_pak_support.h"

using namespace paktest;

namespace {

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(PakCrc16, MatchesArcCheckValuesAndChainsAcrossCalls)
{
    struct Case {
        std::string data;
        uint16_t crc;
    };
    const Case cases[] = {{"", 0x0000}, {"123456789", 0xBB3D}, {"A", 0x30C0}};
    for (const Case& c : cases) {
        const auto* p = reinterpret_cast<const unsigned char*>(c.data.data());
        EXPECT_EQ(crc16_update(0, c.data.size(), p), c.crc) << c.data;
        for (size_t split = 0; split <= c.data.size(); ++split)
            EXPECT_EQ(crc16_update(crc16_update(0, split, p), c.data.size() - split, p + split), c.crc) << c.data;
    }
}

// Bit by bit, straight from the polynomial.
uint16_t crc_by_bits(const Bytes& b)
{
    uint16_t crc = 0;
    for (uint8_t x : b) {
        crc ^= x;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

TEST(PakCrc16, AgreesWithTheBitwiseDefinitionAtEveryLength)
{
    const Bytes data = random_bytes(300, 9);
    for (size_t n = 0; n <= data.size(); n += (n < 40 ? 1 : 37)) {
        const Bytes part(data.begin(), data.begin() + n);
        EXPECT_EQ(crc16_update(0, part.size(), part.data()), crc_by_bits(part)) << n;
    }
}

TEST(PakDecoder, WorkSizes)
{
    EXPECT_EQ(pak_decoder_size(), 40214u);
    EXPECT_EQ(pak_coder_size(), 32789u);
}

// Literal-only flagged streams read the end code with the width that the
// assigned entries have reached: 1 bit up to one entry, 2 bits up to three.
struct StreamCase {
    const char* name;
    std::function<void(BitStream&)> build;
    Bytes expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class HandMadeStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(HandMadeStream, DecodesTheSameWholeAndByteByByte)
{
    BitStream s;
    GetParam().build(s);
    const auto whole = decode_chunked(s.bytes(), 1 << 15, 32767);
    EXPECT_TRUE(whole.complete);
    EXPECT_EQ(whole.out, GetParam().expected);
    const auto tiny = decode_chunked(s.bytes(), 1, 1);
    EXPECT_TRUE(tiny.complete);
    EXPECT_EQ(tiny.out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandMadeStream,
    ::testing::Values(
        StreamCase{"end_code_first", [](BitStream& s) { s.code(0, 1); }, {}},
        StreamCase{"flagged_literal", [](BitStream& s) { s.literal(0x41).code(0, 1); }, {0x41}},
        StreamCase{"run_of_five", [](BitStream& s) { s.literal(0x41).literal(0x90).literal(5).code(0, 2); },
                   text("AAAAA")},
        StreamCase{"run_count_one", [](BitStream& s) { s.literal(0x41).literal(0x90).literal(1).code(0, 2); },
                   text("A")},
        StreamCase{"escaped_marker", [](BitStream& s) { s.literal(0x90).literal(0).code(0, 1); }, {0x90}},
        StreamCase{"unassigned_code_is_ff", [](BitStream& s) { s.literal('A').code(1, 1).code(0, 1); }, {'A', 0xFF}},
        StreamCase{"dictionary_string", [](BitStream& s) { s.literal('A').literal('B').code(1, 1).code(0, 2); },
                   text("ABAB")},
        // Entry 1 is "A" marker; its marker pairs with the count of the next string.
        StreamCase{"marker_and_count_in_different_strings",
                   [](BitStream& s) { s.literal('A').literal(0x90).literal(3).code(1, 2).literal(2).code(0, 3); },
                   text("AAAAA")},
        StreamCase{"missing_end_code", [](BitStream& s) { s.literal('A').literal('B').literal('C'); }, text("ABC")}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(PakDecoder, EndCodeCompletesOnTheFirstCall)
{
    BitStream s;
    s.code(0, 1);
    const auto r = decode_chunked(s.bytes(), 16, 16);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.calls, 1u);
    EXPECT_TRUE(r.out.empty());
}

// The last input byte ends with a run count, and the run does not fit the
// output buffer: completion must wait until the whole run is written.
TEST(PakDecoder, LastChunkConsumedWithOutputPendingLosesNothing)
{
    BitStream s;
    for (char c : std::string("XYZWVA")) s.literal(static_cast<uint8_t>(c));
    s.literal(0x90).literal(200);
    ASSERT_EQ(s.bits() % 8, 0u) << "the fixture must end on a byte boundary";
    Bytes expected = text("XYZWV");
    expected.insert(expected.end(), 200, 'A');
    for (size_t out_chunk : {1u, 16u, 150u}) {
        const auto r = decode_chunked(s.bytes(), s.bytes().size(), out_chunk);
        EXPECT_TRUE(r.complete) << out_chunk;
        EXPECT_EQ(r.out, expected) << out_chunk;
    }
}

// Unassigned codes become prefixes: entry 6 -> 7 and then entry 7 -> 6 make a
// prefix loop, and code 7 walks it.  The expansion must end inside the
// string stack.
TEST(PakDecoder, PrefixLoopFromDamagedStreamEndsInsideTheStack)
{
    BitStream s;
    for (char c : std::string("abcde")) s.literal(static_cast<uint8_t>(c));
    s.code(7, 3).code(6, 3).literal('b').code(7, 3).code(0, 4);
    for (size_t out_chunk : {32767u, 1u}) {
        const auto r = decode_chunked(s.bytes(), 1 << 15, out_chunk, 1 << 20, 1 << 20);
        EXPECT_TRUE(r.complete);
        ASSERT_GT(r.out.size(), 8u);
        EXPECT_LE(r.out.size(), 8u + 7936u);
        EXPECT_EQ(Bytes(r.out.begin(), r.out.begin() + 8), (Bytes{'a', 'b', 'c', 'd', 'e', 0xFF, 0xFF, 'b'}));
    }
}

TEST(PakDecoder, CallAfterCompletionProducesNothing)
{
    BitStream s;
    s.literal('Q').code(0, 1);
    std::vector<uint16_t> work((pak_decoder_size() + 1) / 2);
    pak_start(work.data());
    unsigned char out[8];
    uint16_t inl = static_cast<uint16_t>(s.bytes().size()), outl = sizeof out;
    ASSERT_EQ(pak_decode(s.bytes().data(), &inl, out, &outl, work.data(), 1), 1);
    EXPECT_EQ(outl, 1);
    inl = static_cast<uint16_t>(s.bytes().size());
    outl = sizeof out;
    EXPECT_EQ(pak_decode(s.bytes().data(), &inl, out, &outl, work.data(), 1), 1);
    EXPECT_EQ(outl, 0);
}

} // namespace
