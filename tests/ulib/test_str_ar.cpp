// The owned, growable text array.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/harness.h"
#include "platform/dos/dos.h"
#include "support/host_files.h"
#include "ulib/str_ar.h"

namespace {

// Checks str_ar by changing an array and comparing its whole contents, copied out in order.
// Changing calls return 1 when done and 0 when refused, and a refusal leaves the contents as they
// were. Each text is a block of its own that the array owns; sorting rearranges these blocks, and
// moving an array hands them to another. The file tests write bytes on the host and read them back
// line by line through a DOS stream.
std::vector<std::string> texts(const str_ar& a)
{
    std::vector<std::string> out;
    for (int i = 0; i < a.count(); ++i) out.emplace_back(a.get(i));
    return out;
}

using Texts = std::vector<std::string>;

TEST(StrAr, GrowsInStepsOf32)
{
    str_ar a;
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.capacity(), 0);
    // The first 32 texts fill one step; the 33rd takes the capacity to 64.
    for (int i = 0; i < 33; ++i) ASSERT_EQ(a.add(0, 0, std::to_string(i).c_str()), 1);
    EXPECT_EQ(a.count(), 33);
    EXPECT_EQ(a.capacity(), 64);
    EXPECT_STREQ(a.get(0), "0");
    EXPECT_STREQ(a.get(32), "32");
    EXPECT_EQ(a.get(33), nullptr);
    EXPECT_EQ(a.get(-1), nullptr);
    // clear gives the capacity back as well, unlike remove, which keeps it.
    a.clear();
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.capacity(), 0);
    EXPECT_EQ(a.get(0), nullptr);
}

TEST(StrAr, AddTrimsByItsFlags)
{
    const struct {
        // The right flag comes before the left one, so 0, 1 turns "  X  " into "X  ".
        int trim_right, trim_left;
        const char* text;
        const char* stored;
    } cases[] = {
        {1, 1, "     ", ""},
        {0, 1, "  X  ", "X  "},
        {1, 0, "  X  ", "  X"},
        {0, 0, " \tX\r\n", " \tX\r\n"},
        {1, 1, "\t\v a b \f\r\n", "a b"},
        {1, 1, "", ""},
        {1, 1, "\xA0\xA0", "\xA0\xA0"}, // bytes of the code page are not blanks
    };
    for (const auto& c : cases) {
        str_ar a;
        ASSERT_EQ(a.add(c.trim_right, c.trim_left, c.text), 1);
        EXPECT_STREQ(a.get(0), c.stored) << '"' << c.text << "\" flags " << c.trim_right << c.trim_left;
    }
}

TEST(StrAr, KeepsItsOwnCopies)
{
    str_ar a;
    // A writable array lets the test overwrite the source afterwards; "XXXXX" is as long as
    // "first" and fits exactly.
    char source[] = "first";
    a.add(0, 0, source);
    a.insert(0, 0, source, 0);
    // replace takes the text first and the index last, and has no trim flags.
    a.replace(source, 1);
    std::strcpy(source, "XXXXX");
    EXPECT_EQ(texts(a), (Texts{"first", "first"}));
    EXPECT_NE(a.get(0), a.get(1));
}

TEST(StrAr, RefusesNullTextsAndBadIndices)
{
    str_ar a;
    EXPECT_EQ(a.add(0, 0, nullptr), 0);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.insert(0, 0, "x", 0), 0); // nothing to insert before
    a.add(0, 0, "a");
    a.add(0, 0, "b");
    EXPECT_EQ(a.insert(0, 0, "x", 2), 0); // at count: append with add instead
    EXPECT_EQ(a.insert(0, 0, "x", -1), 0);
    EXPECT_EQ(a.insert(0, 0, nullptr, 0), 0);
    EXPECT_EQ(a.replace("x", 2), 0);
    EXPECT_EQ(a.replace("x", -1), 0);
    EXPECT_EQ(a.replace(nullptr, 0), 0);
    EXPECT_EQ(a.remove(2), 0);
    EXPECT_EQ(a.remove(-1), 0);
    EXPECT_EQ(texts(a), (Texts{"a", "b"}));
}

TEST(StrAr, InsertReplaceRemoveKeepTheOrder)
{
    str_ar a;
    for (const char* t : {"a", "b", "c"}) a.add(0, 0, t);
    EXPECT_EQ(a.insert(1, 1, "  x  ", 0), 1);
    EXPECT_EQ(texts(a), (Texts{"x", "a", "b", "c"}));
    // Insertion puts the text in front of the entry at the index, here "c" at 3.
    EXPECT_EQ(a.insert(0, 0, "y", 3), 1);
    EXPECT_EQ(texts(a), (Texts{"x", "a", "b", "y", "c"}));
    EXPECT_EQ(a.replace("B", 2), 1);
    EXPECT_EQ(texts(a), (Texts{"x", "a", "B", "y", "c"}));
    EXPECT_EQ(a.remove(0), 1);
    // Removing "x" moved the others down by one, so index 3 now means "c".
    EXPECT_EQ(a.remove(3), 1);
    EXPECT_EQ(texts(a), (Texts{"a", "B", "y"}));
    // The freed slot lies at the new count and must read as null, not as the removed text.
    EXPECT_EQ(a.get(3), nullptr);
}

TEST(StrAr, RemovingTheOnlyTextKeepsTheCapacity)
{
    str_ar a;
    a.add(0, 0, "only");
    EXPECT_EQ(a.remove(0), 1);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(a.capacity(), 32);
    EXPECT_EQ(a.add(0, 0, "again"), 1);
    EXPECT_EQ(a.capacity(), 32);
}

TEST(StrAr, InsertingAcrossAStepGrowsTheArray)
{
    str_ar a;
    for (int i = 0; i < 32; ++i) a.add(0, 0, std::to_string(i).c_str());
    // The array is full at 32, so room must be made before the entries move up; "31" then ends at
    // index 32.
    EXPECT_EQ(a.insert(0, 0, "front", 0), 1);
    EXPECT_EQ(a.count(), 33);
    EXPECT_EQ(a.capacity(), 64);
    EXPECT_STREQ(a.get(0), "front");
    EXPECT_STREQ(a.get(32), "31");
}

TEST(StrAr, StopsWhereTheSixteenBitCountWouldOverflow)
{
    str_ar a;
    // The limit of 40000 ends the loop even if add were never to refuse.
    int added = 0;
    while (added < 40000 && a.add(0, 0, "") == 1) ++added;
    // 32767 % 32 is 31, which gives 32736, or 1023 steps of 32. One more step would be 32768, too
    // large for a signed 16-bit count.
    EXPECT_EQ(added, INT16_MAX - INT16_MAX % 32); // the last whole step
    EXPECT_EQ(a.count(), added);
    EXPECT_EQ(a.capacity(), added);
    EXPECT_STREQ(a.get(added - 1), "");
}

TEST(StrAr, SortsByExactBytes)
{
    const struct {
        Texts in, out;
    } cases[] = {
        {{"B", "a", "A"}, {"A", "B", "a"}},
        {{"\x82", "z", "Z"}, {"Z", "z", "\x82"}}, // bytes above 0x7F come last
        {{"ab", "a", "", "abc"}, {"", "a", "ab", "abc"}},
        {{}, {}},
        {{"one"}, {"one"}},
    };
    for (const auto& c : cases) {
        str_ar a;
        for (const auto& t : c.in) a.add(0, 0, t.c_str());
        // Bytes compare as unsigned values, so 0x82 follows 'z' (0x7A), and a text comes before
        // longer ones that begin with it.
        a.sort();
        EXPECT_EQ(texts(a), c.out);
    }
}

TEST(StrAr, SortKeepsEqualTextsInTheirOrder)
{
    std::mt19937 rng(7);
    str_ar a;
    std::vector<std::pair<std::string, const char*>> expected;
    for (int i = 0; i < 300; ++i) {
        // One or two copies of one of four letters allow just 8 different texts, so 300 entries
        // are full of duplicates.
        std::string t(1 + rng() % 2, static_cast<char>('a' + rng() % 4));
        a.add(0, 0, t.c_str());
        // The address identifies the entry among equal texts. It has to stay valid while the array
        // grows, so growth may move the table but not the texts.
        expected.emplace_back(t, a.get(i));
    }
    a.sort();
    // stable_sort compares the text alone, which keeps equal ones in the order they were added,
    // the order required of sort.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    ASSERT_EQ(a.count(), 300);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(a.get(i), expected[i].second) << "position " << i; // same block: moved, not copied
        EXPECT_EQ(a.get(i), expected[i].first);
    }
}

TEST(StrAr, MovingHandsOverTheTexts)
{
    str_ar a;
    a.add(0, 0, "kept");
    str_ar b(std::move(a));
    // The source stays usable after the move and counts as empty.
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(texts(b), (Texts{"kept"}));
    str_ar c;
    c.add(0, 0, "dropped");
    c = std::move(b);
    EXPECT_EQ(texts(c), (Texts{"kept"}));
}

// A C: drive on a fresh host directory for the file tests.
class StrArFile : public station::Scratch {
protected:
    void SetUp() override
    {
        station::Scratch::SetUp();
        dir_ = folder('C').string();
    }
    void write(const std::string& bytes) { hostfs::write(dir_ + "/LINES.TXT", bytes); }
    // Every read_line result and the entries it left.
    std::pair<std::vector<int>, Texts> read_all(const char* mode, int trim_right = 0, int trim_left = 0)
    {
        dos::Stream* f = dos::fopen("C:\\LINES.TXT", mode);
        EXPECT_NE(f, nullptr);
        // ASSERT_NE works only in functions that return void, so a failed open is reported and
        // left by hand.
        if (!f) return {};
        str_ar a;
        std::vector<int> results;
        // The 20 calls bound a read that never reports the end; a longer file would need a higher
        // limit.
        for (int i = 0; i < 20; ++i) {
            int r = a.read_line(trim_right, trim_left, f);
            results.push_back(r);
            // The closing 0 is recorded before the loop ends, so results has one entry more than
            // there are lines.
            if (!r) break;
        }
        dos::fclose(f);
        return {results, texts(a)};
    }
    std::string dir_;
};

TEST_F(StrArFile, ReadsLinesAndTheLastWithoutLineEnd)
{
    write("one\r\ntwo\n\nthree");
    // Both modes must give the same lines, so the CR may not survive in binary mode either.
    for (const char* mode : {"r", "rb"}) {
        auto [results, lines] = read_all(mode);
        EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 0})) << mode;
        EXPECT_EQ(lines, (Texts{"one", "two", "", "three"})) << mode;
    }
}

TEST_F(StrArFile, LongLinesArriveInPiecesOf126)
{
    std::string line(300, 'L');
    write(line + "\nnext\n");
    auto [results, lines] = read_all("r");
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 0}));
    // 300 characters make pieces of 126, 126 and 48. The line end after the last piece adds no
    // empty entry.
    EXPECT_EQ(lines, (Texts{line.substr(0, 126), line.substr(126, 126), line.substr(252), "next"}));
}

TEST_F(StrArFile, PassesTheTrimFlagsOn)
{
    write("  a  \r\n\t\n");
    auto [results, lines] = read_all("r", 1, 1);
    // A line that trims to nothing is still stored and returns 1; 0 is kept for the end of the
    // file.
    EXPECT_EQ(results, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(lines, (Texts{"a", ""}));
}

TEST_F(StrArFile, EmptyFileAndNoFileGiveNothing)
{
    write("");
    auto [results, lines] = read_all("r");
    EXPECT_EQ(results, (std::vector<int>{0}));
    EXPECT_TRUE(lines.empty());
    str_ar a;
    EXPECT_EQ(a.read_line(0, 0, nullptr), 0);
}

} // namespace
