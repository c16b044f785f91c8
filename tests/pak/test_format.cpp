// Member header and package trailer at the byte level.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "pak/pak_format.h"
#include "support/child.h"
#include "support/harness.h"
#include "support/host_files.h"
#include "test_pak_support.h"

using namespace paktest;

namespace {

// A serialized header whose multi-byte fields have different bytes in each position, so a swapped
// byte order or a shifted field shows up. Marker and method are parameters because the tests for
// invalid headers need wrong ones.
Bytes header_bytes(uint8_t marker, uint8_t method)
{
    pak_member_header h;
    h.marker = marker;
    h.method = method;
    std::strcpy(h.name, "FRM.DBF");
    h.compressed_size = 0x01020304;
    h.date = 0x5A21;
    h.time = 0x6C0F;
    h.crc = 0xBB3D;
    h.size = 0xA0B0C0D0;
    Bytes b(PAK_HEADER_SIZE);
    pak_write_member_header(h, b.data());
    return b;
}

TEST(PakHeader, WritesAndReadsEveryField)
{
    const Bytes b = header_bytes(0x1A, 10);
    EXPECT_EQ(b[0], 0x1A);
    EXPECT_EQ(b[1], 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 2)), "FRM.DBF");
    // The name field takes 13 bytes from offset 2, so the compressed size starts at 15. It is
    // stored low byte first: 0x01020304 becomes 4, 3, 2, 1.
    EXPECT_EQ((Bytes(b.begin() + 15, b.begin() + 19)), (Bytes{4, 3, 2, 1}));
    pak_member_header h;
    ASSERT_EQ(pak_parse_member_header(b.data(), b.size(), &h), 0);
    EXPECT_STREQ(h.name, "FRM.DBF");
    EXPECT_EQ(h.compressed_size, 0x01020304u);
    EXPECT_EQ(h.date, 0x5A21);
    EXPECT_EQ(h.time, 0x6C0F);
    EXPECT_EQ(h.crc, 0xBB3D);
    EXPECT_EQ(h.size, 0xA0B0C0D0u);
}

TEST(PakHeader, InvalidHeaders)
{
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // One byte under PAK_HEADER_SIZE: the parser has to check the length before it reads the last
    // field.
    Bytes short_one = header_bytes(0x1A, 10);
    short_one.pop_back();
    Bytes unterminated = header_bytes(0x1A, 10);
    // Fills the whole name field, offsets 2 to 14, terminator included. The parser must end the
    // name itself, which the length of 12 below confirms.
    std::memset(unterminated.data() + 2, 'N', 13);
    const Case bad[] = {{"28 bytes", short_one},
                        {"marker", header_bytes(0x1B, 10)},
                        {"end of archive", header_bytes(0x1A, 0)},
                        {"nothing", {}}};
    for (const Case& c : bad) {
        pak_member_header h;
        EXPECT_EQ(pak_parse_member_header(c.bytes.data(), c.bytes.size(), &h), -1) << c.what;
    }
    // Another method is still a valid header; the name never runs past 12 characters.
    pak_member_header h;
    EXPECT_EQ(pak_parse_member_header(unterminated.data(), unterminated.size(), &h), 0);
    EXPECT_EQ(std::strlen(h.name), 12u);
    EXPECT_EQ(pak_parse_member_header(header_bytes(0x1A, 8).data(), PAK_HEADER_SIZE, &h), 0);
    EXPECT_EQ(h.method, 8);
}

// The buffer is sized from the target alone: 20 fixed bytes plus the target, so "X.DBF" gives 25.
Bytes trailer(int type, const std::string& target)
{
    Bytes t(pak_trailer_size(target.size()));
    pak_write_trailer(type, target.data(), target.size(), t.data());
    return t;
}

// A file of `before` filler bytes, the trailer, then `after` filler bytes.
Bytes file_with(const Bytes& tr, size_t before, size_t after)
{
    Bytes f(before, 0x33);
    f.insert(f.end(), tr.begin(), tr.end());
    f.insert(f.end(), after, 0x44);
    return f;
}

// Hands over only the tail of the file, as a reader would, along with the full size, from which
// the trailer's offset in the whole file is worked out. A file shorter than the window is passed
// whole, and an empty one as zero bytes.
int find(const Bytes& file, pak_trailer* t)
{
    const size_t n = std::min(file.size(), PAK_TRAILER_SEARCH);
    return pak_find_trailer(file.data() + file.size() - n, n, file.size(), t);
}

TEST(PakTrailer, WrittenTrailerIsFound)
{
    const Bytes tr = trailer(3, "<DATADIR>\\PROD1\\FRM.DBF");
    EXPECT_EQ((Bytes(tr.begin(), tr.begin() + 8)), (Bytes{0xFE, 2, 1, 0, 0, 0, 0, 0}));
    // The length counts the text from offset 16: three type digits, one separating byte and the 23
    // characters of the target, 27 in all.
    EXPECT_EQ(tr[12], 4 + 23);
    EXPECT_EQ(std::string(tr.begin() + 16, tr.begin() + 19), "003");
    const Bytes f = file_with(tr, 500, 0);
    pak_trailer t;
    ASSERT_EQ(find(f, &t), 1);
    EXPECT_EQ(t.type, 3);
    EXPECT_STREQ(t.target, "<DATADIR>\\PROD1\\FRM.DBF");
    // The file has 543 bytes, so the window starts at 444 and the trailer lies 56 bytes into it.
    // The offset must still count from the start of the file.
    EXPECT_EQ(t.offset, 500u);
}

TEST(PakTrailer, SearchWindowIsTheLast99Bytes)
{
    const Bytes tr = trailer(1, "X.DBF"); // 25 bytes
    struct Case {
        size_t after; // bytes after the trailer
        int found;
    };
    // The trailer's first byte at 99 bytes from the end is found, at 100 not.
    const Case cases[] = {{0, 1}, {50, 1}, {99 - 25, 1}, {100 - 25, 0}, {200, 0}};
    for (const Case& c : cases) {
        pak_trailer t;
        EXPECT_EQ(find(file_with(tr, 300, c.after), &t), c.found) << c.after;
    }
    // The longest target a writer may store still puts the trailer in the window.
    const std::string longest(PAK_TARGET_WRITABLE, 'T');
    pak_trailer t;
    // With 20 fixed bytes and a window of 99, a target of 79 characters just fits. One more, in
    // the last check, puts the first tag byte outside the window.
    ASSERT_EQ(find(file_with(trailer(1, longest), 10, 0), &t), 1);
    EXPECT_EQ(std::string(t.target), longest);
    EXPECT_EQ(find(file_with(trailer(1, longest + "T"), 10, 0), &t), 0);
}

TEST(PakTrailer, UnusualContent)
{
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit; // applied to a trailer for "AB.DBF" at the end of a file
        int found;
        int type;
        std::string target;
    };
    // The text starts at offset 16 and the target at 20, so zeroing byte 22 leaves "AB". A type of
    // "0x1" stops at the letter and reads as 0. Length 0x85 is negative as a signed byte and gives
    // an empty target, while 90, far over the real 10, is cut at the end of the file.
    const Case cases[] = {
        {"blank before the type", [](Bytes& b) { b[16] = ' '; }, 1, 1, "AB.DBF"},
        {"letter inside the type", [](Bytes& b) { b[17] = 'x'; }, 1, 0, "AB.DBF"},
        {"no digits", [](Bytes& b) { b[16] = b[17] = b[18] = 'z'; }, 1, 0, "AB.DBF"},
        {"zero byte in the text", [](Bytes& b) { b[22] = 0; }, 1, 1, "AB"},
        {"negative length", [](Bytes& b) { b[12] = 0x85; }, 1, 1, ""},
        {"length past the end", [](Bytes& b) { b[12] = 90; }, 1, 1, "AB.DBF"},
        {"tag byte altered", [](Bytes& b) { b[3] = 1; }, 0, 0, ""},
    };
    for (const Case& c : cases) {
        Bytes tr = trailer(1, "AB.DBF");
        c.edit(tr);
        pak_trailer t;
        ASSERT_EQ(find(file_with(tr, 40, 0), &t), c.found) << c.what;
        // Without a trailer there are no fields to compare.
        if (!c.found) continue;
        EXPECT_EQ(t.type, c.type) << c.what;
        EXPECT_EQ(std::string(t.target), c.target) << c.what;
    }
}

TEST(PakTrailer, IncompleteTagAtTheVeryEndAndShortFiles)
{
    pak_trailer t;
    const Bytes cut{0x20, 0xFE, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00}; // one tag byte missing
    EXPECT_EQ(find(cut, &t), 0);
    const Bytes tiny = trailer(2, "T");
    // Here the trailer is the whole file, 21 bytes and less than the window, so the search has to
    // accept a match at its very first byte.
    ASSERT_EQ(find(tiny, &t), 1);
    EXPECT_EQ(t.type, 2);
    EXPECT_EQ(t.offset, 0u);
    EXPECT_EQ(find(Bytes{}, &t), 0);
}

} // namespace
