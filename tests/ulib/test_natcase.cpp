// National casing in the active code page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/harness.h"
#include "platform/dos/dos.h"
#include "ulib/ul_natcase.h"

namespace {

std::string upper(std::string s) { return ul_natupper(s.data()); }
std::string lower(std::string s) { return ul_natlower(s.data()); }

// A DOS table of our own: identity except a few letters, two small letters
// sharing one capital, and one letter cased into the lower half.
int g_reads = 0;
bool g_fail = false;
bool fixture_table(int, unsigned char table[128])
{
    ++g_reads;
    if (g_fail) return false;
    for (int i = 0; i < 128; ++i) table[i] = static_cast<unsigned char>(0x80 + i);
    table[0x81 - 0x80] = 0x9A; // u diaeresis
    table[0x83 - 0x80] = 0xB7; // shares 0xB7 with 0x85 below
    table[0x85 - 0x80] = 0xB7;
    table[0xA0 - 0x80] = 'A'; // a acute to a plain capital A
    return true;
}

class NatCase : public station::Scratch {
protected:
    void SetUp() override
    {
        station::Scratch::SetUp();
        ASSERT_EQ(ul_set_active_codepage(437), 1);
        g_reads = 0;
        g_fail = false;
    }
    void TearDown() override
    {
        natcase_set_source(nullptr);
        station::Scratch::TearDown();
    }
};

TEST_F(NatCase, DosTablesOfTheLatinCodePagesBothWays)
{
    const struct {
        int cp;
        const char* small;
        const char* capital;
    } cases[] = {
        {437, "\x82\x84", "\x90\x8E"}, // e acute, a diaeresis
        {437, "\x81\x87\x86\xA4\x91\x94", "\x9A\x80\x8F\xA5\x92\x99"},
        {850, "\x82\x84\x81\x87\xA4", "\x90\x8E\x9A\x80\xA5"},
        {850, "\x85\xA0\x8A\xA2", "\xB7\xB5\xD4\xE0"}, // a grave, a acute, e grave, o acute
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        ASSERT_EQ(ul_set_active_codepage(c.cp), 1);
        std::string small = std::string("abc ") + c.small + " 12";
        std::string capital = std::string("ABC ") + c.capital + " 12";
        EXPECT_EQ(upper(small), capital);
        EXPECT_EQ(lower(capital), small);
    }
}

TEST_F(NatCase, GreekCapitalSigmaGoesBackToTheOrdinarySigma)
{
    ASSERT_EQ(ul_set_active_codepage(869), 1);
    // sigma and final sigma share the capital; alpha and omega as a check
    // that the rest of the page still goes both ways.
    EXPECT_EQ(upper("\xEC\xED\xD6\xFA"), "\xCF\xCF\xA4\xD5");
    EXPECT_EQ(lower("\xCF\xA4\xD5"), "\xEC\xD6\xFA");
}

TEST_F(NatCase, DoubleBytePagesAreLeftAlone)
{
    const std::string shift_jis = "\x82\xCD\x82\xA2 abc ABC";
    for (int cp : {932, 936}) {
        if (ul_set_active_codepage(cp) != 1) GTEST_SKIP() << "code page " << cp << " not available";
        EXPECT_EQ(upper(shift_jis), shift_jis);
        EXPECT_EQ(lower(shift_jis), shift_jis);
    }
}

TEST_F(NatCase, MapsFollowTheTableAndKeepAsciiLetters)
{
    natcase_set_source(fixture_table);
    EXPECT_EQ(upper("az\x81\x83\x85\xA0\xFF"), "AZ\x9A\xB7\xB7"
                                               "A\xFF");
    // 0xB7 goes back to the last small letter that has it as capital; a plain
    // A never turns into the accented small letter.
    EXPECT_EQ(lower("AZ\x9A\xB7"
                    "A\xFF"),
              "az\x81\x85"
              "a\xFF");
    // Bytes the table does not touch stay as they are.
    EXPECT_EQ(upper("\x01\x7F[`{"), "\x01\x7F[`{");
}

TEST_F(NatCase, BuildsOncePerCodePage)
{
    natcase_set_source(fixture_table);
    upper("abc");
    lower("ABC");
    EXPECT_EQ(g_reads, 1);
    ASSERT_EQ(ul_set_active_codepage(850), 1);
    upper("abc");
    EXPECT_EQ(g_reads, 2);
    upper("abc");
    EXPECT_EQ(g_reads, 2);
    ASSERT_EQ(ul_set_active_codepage(437), 1);
    lower("ABC");
    EXPECT_EQ(g_reads, 3);
}

TEST_F(NatCase, NothingToConvertReadsNoTable)
{
    natcase_set_source(fixture_table);
    EXPECT_EQ(ul_natupper(nullptr), nullptr);
    EXPECT_EQ(ul_natlower(nullptr), nullptr);
    char empty[] = "";
    EXPECT_EQ(ul_natupper(empty), empty);
    EXPECT_EQ(empty[0], '\0');
    EXPECT_EQ(g_reads, 0);
}

TEST_F(NatCase, AFailedTableLeavesTextsAloneAndIsTriedAgain)
{
    natcase_set_source(fixture_table);
    g_fail = true;
    EXPECT_EQ(upper("abc\x81"), "abc\x81");
    EXPECT_EQ(natcase_load(437), 0);
    EXPECT_EQ(g_reads, 2);
    g_fail = false;
    EXPECT_EQ(upper("abc\x81"), "ABC\x9A");
    EXPECT_EQ(g_reads, 3);
    EXPECT_EQ(natcase_load(437), 1);
    EXPECT_EQ(g_reads, 3);
    EXPECT_EQ(natcase_load(0), 0);
}

TEST_F(NatCase, ActiveCodePageCanBeReadAndSet)
{
    ASSERT_EQ(ul_set_active_codepage(850), 1);
    int system_cp = -1, active_cp = -1;
    EXPECT_EQ(ul_get_active_codepage(&system_cp, &active_cp), 850);
    EXPECT_EQ(active_cp, 850);
    EXPECT_GT(system_cp, 0);
    EXPECT_EQ(ul_get_active_codepage(nullptr, nullptr), 850);
    EXPECT_EQ(ul_set_active_codepage(12345), 0);
    EXPECT_EQ(ul_get_active_codepage(nullptr, nullptr), 850);
}

TEST_F(NatCase, DosTableOfAnUnknownCodePageIsRefused)
{
    unsigned char table[128];
    EXPECT_EQ(natcase_table(12345, table), 0);
    EXPECT_EQ(natcase_table(437, table), 1);
    EXPECT_EQ(table[0x82 - 0x80], 0x90);
}

} // namespace
