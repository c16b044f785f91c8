// Trimming, comparing and cutting texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ulib/ul_str.h"

namespace {

// Runs the text helpers over tables of inputs and expected results, including null, empty and
// overlong texts and bytes above 0x7F. Trimming and cutting return pointers into a buffer that
// belongs to the function called, so a result must be used or copied before that function runs
// again. ul_copyline and ul_slashes write to memory of the caller instead. Later tests cover what
// the tables cannot show: separate buffers, the cut at the buffer size, and results fed back as
// input.
struct MatchCase {
    const char* a;
    const char* b;
    int mode;
    // The result is 0 for equal and -1 for different, with no ordering: "abcd" against "abc" gives
    // -1 just as "abc" against "abcd" does.
    int expected;
};

TEST(StrMatch, TrimsBothTextsAndFoldsOnlyAsciiCaseInMode1)
{
    const MatchCase cases[] = {
        {"  abc  ", "ABC", 1, 0},
        {"  abc  ", "ABC", 0, -1},
        {"abc", "ABC", 2, -1},        // only mode 1 folds case
        {"\t\r\n x \v\f", "x", 0, 0}, // all six white-space characters
        {"a b", "a  b", 0, -1},       // inner blanks count
        {"abc", "abcd", 1, -1},
        {"abcd", "abc", 1, -1},
        {"", "   ", 0, 0},
        {nullptr, "", 0, 0},
        {nullptr, "x", 1, -1},
        {"\x82", "\x90", 1, -1},  // accented letters are not ASCII
        {"[", "{", 1, -1},        // neighbours of the letters stay apart
        {"\xA0x", "\xA0X", 1, 0}, // 0xA0 is a letter in the code page, not a blank
    };
    for (const auto& c : cases)
        EXPECT_EQ(str_match(c.a, c.b, c.mode), c.expected)
            << '"' << (c.a ? c.a : "(null)") << "\" vs \"" << c.b << "\" mode " << c.mode;
}

struct TrimCase {
    const char* text;
    const char* trim;
    const char* ltrim;
    const char* rtrim;
};

TEST(Trim, RemovesWhiteSpaceAtTheRightEnds)
{
    const TrimCase cases[] = {
        {"  a b  ", "a b", "a b  ", "  a b"},
        {"\t\n\v\f\r x\r\n", "x", "x\r\n", "\t\n\v\f\r x"},
        {"", "", "", ""},
        {"   ", "", "", ""},
        {"x", "x", "x", "x"},
        {"\xA0\xFFz\xA0", "\xA0\xFFz\xA0", "\xA0\xFFz\xA0", "\xA0\xFFz\xA0"},
        {nullptr, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_STREQ(ul_trim(c.text), c.trim);
        EXPECT_STREQ(ul_ltrim(c.text), c.ltrim);
        EXPECT_STREQ(ul_rtrim(c.text), c.rtrim);
        // ul_trimmed is tried with real texts only. EXPECT_EQ needs a string object from it, since
        // two char pointers would be compared by address.
        if (c.text) {
            EXPECT_EQ(ul_trimmed(c.text), c.trim);
        }
    }
}

TEST(Trim, EachFunctionKeepsItsOwnBuffer)
{
    // All four results are fetched before the first check; with one shared buffer, t would already
    // read "four".
    const char* t = ul_trim(" one ");
    const char* l = ul_ltrim(" two ");
    const char* r = ul_rtrim(" three ");
    const char* s = ul_substr("four", 0, 4);
    EXPECT_STREQ(t, "one");
    EXPECT_STREQ(l, "two ");
    EXPECT_STREQ(r, " three");
    EXPECT_STREQ(s, "four");
}

TEST(Trim, OverlongTextIsCutToTheBuffer)
{
    std::string longer(400, 'x');
    // One byte of the buffer goes to the terminator, so 255 of the 400 characters remain.
    EXPECT_EQ(std::strlen(ul_trim(longer.c_str())), UL_STR_BUFSIZE - 1);
    EXPECT_EQ(std::strlen(ul_ltrim(longer.c_str())), UL_STR_BUFSIZE - 1);
    EXPECT_EQ(std::strlen(ul_rtrim(longer.c_str())), UL_STR_BUFSIZE - 1);
    // Leading blanks are skipped before the cut, so they cost no room.
    std::string padded = std::string(300, ' ') + "abc" + std::string(300, ' ');
    // The 300 leading blanks are skipped, "abc" and 252 blanks fill the buffer, and those blanks
    // are then trimmed.
    EXPECT_STREQ(ul_trim(padded.c_str()), "abc");
    EXPECT_STREQ(ul_ltrim(padded.c_str()), ("abc" + std::string(252, ' ')).c_str());
    // Leading blanks count here: the first 255 characters are all blanks, so "abc" is cut off and
    // trimming leaves nothing.
    EXPECT_STREQ(ul_rtrim(padded.c_str()), "");
}

TEST(IsBlank, NullAndWhiteSpaceOnlyAreBlank)
{
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {nullptr, 1}, {"", 1}, {" \t\r\n\v\f", 1}, {" x ", 0}, {"\xFF", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ul_isblank(c.text), c.expected) << (c.text ? c.text : "(null)");
}

TEST(Substr, CutsInsideTheTextOnly)
{
    const struct {
        const char* text;
        // start counts from 0 and length is a maximum: from 1 for 5 in "ABC" gives the two
        // characters that are there. A negative value, or a start at or past the end, gives an
        // empty text.
        int start, length;
        const char* expected;
    } cases[] = {
        {"ABC", 3, 2, ""}, {"ABC", 1, 5, "BC"}, {"ABC", 0, 2, "AB"}, {"ABC", 2, 1, "C"}, {"ABC", 0, 0, ""},
        {"ABC", 9, 1, ""}, {"ABC", -1, 2, ""},  {"ABC", 1, -1, ""},  {"", 0, 1, ""},     {nullptr, 0, 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ul_substr(c.text, c.start, c.length), c.expected)
            << (c.text ? c.text : "(null)") << " from " << c.start << " for " << c.length;
    std::string longer(400, 'y');
    // From 10 there are 390 characters, fewer than the 1000 asked for but still more than the
    // buffer holds.
    EXPECT_EQ(std::strlen(ul_substr(longer.c_str(), 10, 1000)), UL_STR_BUFSIZE - 1);
}

TEST(CopyLine, StopsAtTheFirstLineEnd)
{
    const struct {
        const char* source;
        const char* expected;
    } cases[] = {
        {"abc\r\ndef", "abc"}, {"abc\ndef", "abc"}, {"abc\rdef", "abc"}, {"\nabc", ""}, {"abc", "abc"}, {"", ""},
    };
    for (const auto& c : cases) {
        char dest[16];
        // The '#' filling makes a missing terminator show up as extra characters.
        std::memset(dest, '#', sizeof dest);
        EXPECT_EQ(ul_copyline(c.source, dest), 0);
        EXPECT_STREQ(dest, c.expected);
    }
}

TEST(CopyLine, SizedFormNeverWritesPastTheDestination)
{
    char dest[8];
    std::memset(dest, '#', sizeof dest);
    ul_copyline("abcdefghij\n", dest, 4);
    EXPECT_STREQ(dest, "abc");
    // With a size of 4, three characters and the terminator use dest[0] to dest[3], so this is the
    // first byte that must stay untouched.
    EXPECT_EQ(dest[4], '#');
    ul_copyline("ab\ncd", dest, sizeof dest);
    EXPECT_STREQ(dest, "ab");
    ul_copyline(nullptr, dest, sizeof dest);
    EXPECT_STREQ(dest, "");
}

TEST(Slashes, ConvertsInPlaceByMode)
{
    const struct {
        const char* text;
        // Mode 0 turns every separator into '/', mode 1 into '\', and mode 2 changes nothing.
        int mode;
        const char* expected;
    } cases[] = {
        {"C:\\VIDUZ\\P1", 0, "C:/VIDUZ/P1"},
        {"a/b/c", 1, "a\\b\\c"},
        {"a/b\\c", 0, "a/b/c"},
        {"a/b\\c", 1, "a\\b\\c"},
        {"a/b\\c", 2, "a/b\\c"},
        {"", 1, ""},
    };
    for (const auto& c : cases) {
        char buf[32];
        // The conversion writes into its argument, so the literal is copied to a writable buffer
        // first.
        std::strcpy(buf, c.text);
        EXPECT_EQ(ul_slashes(buf, c.mode), buf);
        EXPECT_STREQ(buf, c.expected);
    }
    EXPECT_EQ(ul_slashes(nullptr, 0), nullptr);
}

} // namespace

namespace {

// Callers chain the helpers, feeding one a result of its own or a result they
// still hold to another.
TEST(Trim, HelpersTakeTheirOwnResultsAsInput)
{
    // The inner result lies in the very buffer the outer call fills, so source and destination
    // overlap.
    EXPECT_STREQ(ul_trim(ul_trim("  x y  ")), "x y");
    EXPECT_STREQ(ul_ltrim(ul_ltrim("   x  ")), "x  ");
    EXPECT_STREQ(ul_rtrim(ul_rtrim("  x   ")), "  x");
    // The inner call leaves "bcdef"; three characters from position 1 are "cde", moved towards the
    // front of the same buffer.
    EXPECT_STREQ(ul_substr(ul_substr("abcdef", 1, 5), 1, 3), "cde");
    EXPECT_STREQ(ul_substr(ul_substr("abcdef", 1, 5), 9, 3), "");
}

} // namespace
