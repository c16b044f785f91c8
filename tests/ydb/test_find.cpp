// File search lists: normalised patterns, full paths, recursion order, the
// second list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "support/station_fixture.h"
#include "ulib/ul_find.h"

using station::Station;

namespace {

// Checks the two file search lists on a small tree on drive C:. The first call of a search builds
// the list and returns the completed pattern, not a match; the matches come from the next
// function, which drain calls until it returns null. Both lists outlive a test, so TearDown frees
// them.
std::vector<std::string> drain(const char* (*next)())
{
    std::vector<std::string> out;
    while (const char* p = next()) out.push_back(p);
    return out;
}

class Find : public ::testing::Test {
protected:
    Station st;

    void SetUp() override
    {
        st.mkdir("C:\\_TEMPO_");
        st.file("C:\\_TEMPO_\\001.PAK");
        st.file("C:\\_TEMPO_\\002.PAK");
        st.file("C:\\_TEMPO_\\CLRST1.DBF");
        st.mkdir("C:\\_TEMPO_\\X.PAK"); // a directory whose name matches
        st.mkdir("C:\\A\\SUB\\DEEPER");
        st.file("C:\\A\\X.DBF");
        st.file("C:\\A\\SUB\\Y.DBF");
        st.file("C:\\A\\SUB\\DEEPER\\Z.DBF");
        st.file("C:\\A\\SUB\\NOTE.TXT");
    }
    void TearDown() override
    {
        ul_find_free();
        ul_find2_free();
    }
};

TEST_F(Find, PatternsAreCompletedAndUpperCased)
{
    // Patterns without a full path are completed from this directory, which is why "C:" becomes
    // C:\_TEMPO_\*.*.
    ASSERT_EQ(dos::chdir("C:\\_TEMPO_"), 0);
    struct Case {
        // A missing name becomes "*" and a missing extension ".*", while ".." is resolved:
        // C:\A\SUB\..\X ends as C:\A\X.*.
        const char* pattern;
        const char* searched;
    } cases[] = {
        {"*.pak", "C:\\_TEMPO_\\*.PAK"},     {"c:\\a\\*.dbf", "C:\\A\\*.DBF"}, {"C:\\A\\", "C:\\A\\*.*"},
        {"C:\\A\\SUB\\..\\X", "C:\\A\\X.*"}, {"..\\A\\*.DBF", "C:\\A\\*.DBF"}, {"C:", "C:\\_TEMPO_\\*.*"},
        {"\\A\\.DBF", "C:\\A\\*.DBF"},
    };
    for (const Case& c : cases) {
        const char* got = ul_find_first(c.pattern, 0);
        ASSERT_NE(got, nullptr) << c.pattern;
        EXPECT_STREQ(got, c.searched) << c.pattern;
    }
    EXPECT_EQ(ul_find_first(nullptr, 0), nullptr);
    EXPECT_EQ(ul_find_first("", 0), nullptr);
    // The last pattern of the table matches X.DBF, so null here shows that a refused search leaves
    // no earlier list behind.
    EXPECT_EQ(ul_find_next(), nullptr);
}

TEST_F(Find, MatchesComeAsFullPathsWithoutDirectories)
{
    ASSERT_EQ(dos::chdir("C:\\_TEMPO_"), 0);
    st.file("C:\\_TEMPO_\\003.PAK");
    ASSERT_EQ(dos::set_attr("C:\\_TEMPO_\\003.PAK", dos::A_HIDDEN), 0);
    ASSERT_NE(ul_find_first("*.pak", 0), nullptr);
    // The hidden file counts and the directory X.PAK does not.
    EXPECT_EQ(ul_find_count(), 3);
    auto got = drain(ul_find_next);
    // Sorting keeps the test independent of the order within one directory.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"C:\\_TEMPO_\\001.PAK", "C:\\_TEMPO_\\002.PAK", "C:\\_TEMPO_\\003.PAK"}));
    EXPECT_EQ(ul_find_count(), 0); // released at the end
}

TEST_F(Find, RecursiveSearchListsADirectoryBeforeItsSubdirectories)
{
    ASSERT_NE(ul_find_first("C:\\A\\*.DBF", 1), nullptr);
    // Here the order is the point, so the result is compared unsorted.
    EXPECT_EQ(drain(ul_find_next),
              (std::vector<std::string>{"C:\\A\\X.DBF", "C:\\A\\SUB\\Y.DBF", "C:\\A\\SUB\\DEEPER\\Z.DBF"}));
    ASSERT_NE(ul_find_first("C:\\A\\*.DBF", 0), nullptr);
    EXPECT_EQ(drain(ul_find_next), (std::vector<std::string>{"C:\\A\\X.DBF"}));
    ASSERT_NE(ul_find_first("C:\\NONE\\*.*", 1), nullptr); // nothing there is no failure
    EXPECT_EQ(ul_find_next(), nullptr);
}

TEST_F(Find, TwoListsRunSideBySide)
{
    ASSERT_NE(ul_find_first("C:\\_TEMPO_\\*.PAK", 0), nullptr);
    const char* first = ul_find_next();
    ASSERT_NE(first, nullptr);
    // The copy keeps the characters, so the later comparison notices if the second search
    // overwrites what first points to.
    std::string kept = first;
    ASSERT_NE(ul_find2_first("C:\\A\\*.DBF", 1), nullptr);
    EXPECT_EQ(ul_find2_count(), 3);
    EXPECT_EQ(kept, first); // the first list is untouched
    // Two .PAK files match, so one is left after the first call and the call after this one
    // returns null.
    EXPECT_NE(ul_find_next(), nullptr);
    EXPECT_EQ(ul_find_next(), nullptr);
    EXPECT_EQ(drain(ul_find2_next).size(), 3u);

    // a new search replaces the list of the same kind only
    ASSERT_NE(ul_find_first("C:\\_TEMPO_\\*.DBF", 0), nullptr);
    ASSERT_NE(ul_find2_first("C:\\A\\X.DBF", 0), nullptr);
    ASSERT_NE(ul_find_first("C:\\_TEMPO_\\*.PAK", 0), nullptr);
    // Only X.DBF matched the second search, and the first list has been replaced since; a count of
    // 1 shows the second was left alone.
    EXPECT_EQ(ul_find2_count(), 1);
    EXPECT_EQ(ul_find_free(), 0);
    EXPECT_EQ(ul_find_count(), 0);
    EXPECT_EQ(ul_find_next(), nullptr);
}

} // namespace
