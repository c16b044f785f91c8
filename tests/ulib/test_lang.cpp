// The language table, the current language and its yes/no words and keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "platform/dos/dos.h"
#include "ulib/ul_lang.h"
#include "ulib/ul_str.h"

namespace {

// Checks looking up a language by name, choosing the current one, and the yes/no answers that
// follow from it. The current language outlives a single test, so the fixture blanks it before and
// after. A blank choice is settled at the next query from the LANGUAGE option in VARIC and then
// stays until lang_set is called again.
class Lang : public station::Scratch {
protected:
    void SetUp() override
    {
        station::Scratch::SetUp();
        // Emptied before the language is blanked, so that no LANGUAGE option can decide the next
        // query.
        dos::putenv("VARIC=");
        lang_set(""); // nothing decided yet, as at the start of a run
    }
    void TearDown() override
    {
        // Keeps this test's choice from reaching whatever runs next in the process.
        lang_set("");
        station::Scratch::TearDown();
    }
};

TEST_F(Lang, TableRowsWordsAndKeys)
{
    // The order of the rows counts: a row's position is the index expected for its name. Words and
    // keys are compared as raw bytes.
    const struct {
        const char* name;
        const char* yes;
        const char* no;
        const char* yes_keys;
        const char* no_keys;
    } rows[] = {
        {"ENGLISH", "Yes", "No", "Yy", "Nn"},
        {"ITALIAN", "Si", "No", "Ss", "Nn"},
        {"SWEDISH", "Ja", "Nej", "Jj", "Nn"},
        {"GERMAN", "Ja", "Nein", "Jj", "Nn"},
        {"FRENCH", "Oui", "Non", "Oo", "Nn"},
        {"PORTUGAL", "Sim", "N\x84o", "Ss", "Nn"},
        {"DANISH", "Ja", "Nej", "Jj", "Nn"},
        {"SPANISH", "Si", "No", "Ss", "Nn"},
        {"DUTCH", "Ja", "Nee", "Jj", "Nn"},
        {"NORWAY", "Ja", "Nei", "Jj", "Nn"},
        {"GREEK", "\xB8\xD6\xE3", "\xBE\xF4\xE3", "\xB8\xE7", "\xBE\xE9"},
        {"JAPANESE", "\x82\xCD\x82\xA2", "\x82\xA2\x82\xA2\x82\xA6", "Yy", "Nn"},
        {"ICELAND", "J\xA0", "Nei", "Jj", "Nn"},
        {"CHINESE", "Yes", "No", "Yy", "Nn"},
        {"FINNISH", "Kyll\x84", "Ei", "Kk", "Ee"},
    };
    std::vector<std::string> listed;
    for (const char* n = lang_first(); n; n = lang_next()) listed.emplace_back(n);
    // Asking again after the end must keep giving null.
    EXPECT_EQ(lang_next(), nullptr);
    // Must stop here on a mismatch, because the loop below indexes both lists by the same number.
    ASSERT_EQ(listed.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(listed[i], r.name);
        EXPECT_EQ(lang_index(r.name), static_cast<int>(i));
        ASSERT_EQ(lang_set(r.name), 1);
        EXPECT_STREQ(lang_current(), r.name);
        EXPECT_EQ(lang_current_index(), static_cast<int>(i));
        const char* const* words = lang_yes_no();
        EXPECT_STREQ(words[0], r.yes);
        EXPECT_STREQ(words[1], r.no);
        EXPECT_EQ(words[2], nullptr);
        EXPECT_STREQ(lang_yes_keys(), r.yes_keys);
        EXPECT_STREQ(lang_no_keys(), r.no_keys);
    }
    EXPECT_STREQ(lang_first(), "ENGLISH"); // starts over
}

TEST_F(Lang, IndexTrimsCutsAndIgnoresCase)
{
    // PORTUGUESE is cut to PORTUGUE, which is not PORTUGAL. ENGLISHX has just eight characters, so
    // its X still counts, and a shorter beginning such as ENGLIS does not match either.
    const struct {
        const char* name;
        int index;
    } cases[] = {
        {"italian", 1},     {"  Greek \t", 10},  {"PORTUGAL", 5},
        {"PORTUGUESE", -1}, {"JAPANESEXYZ", 11}, // only the first 8 characters count
        {"ENGLISHX", -1},   {"ENGLIS", -1},      {"", -1},
        {"   ", -1},        {nullptr, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(lang_index(c.name), c.index) << (c.name ? c.name : "(null)");
}

TEST_F(Lang, LooksUpWithoutTouchingTheCallersTrimResult)
{
    // The lookups below have to trim and cut names of their own; this result must survive that,
    // even when it is itself the argument.
    const char* held = ul_trim("  held  ");
    EXPECT_EQ(lang_index("  greek "), 10);
    EXPECT_EQ(lang_set(held), 0);
    EXPECT_STREQ(held, "held");
}

TEST_F(Lang, SetSpellsTheNameAsTheTableDoes)
{
    EXPECT_EQ(lang_set("italian"), 1);
    // A known name takes the table's capitals, while an unknown one keeps the case it was given
    // in.
    EXPECT_STREQ(lang_current(), "ITALIAN");
    EXPECT_STREQ(lang_yes_keys(), "Ss");
}

TEST_F(Lang, UnknownNameStaysCurrentWithEnglishAnswers)
{
    EXPECT_EQ(lang_set("PORTUGUESE"), 0);
    // The unknown name is kept, cut to eight characters. Its index is -1, yet the answers come
    // from the English row.
    EXPECT_STREQ(lang_current(), "PORTUGUE");
    EXPECT_EQ(lang_current_index(), -1);
    EXPECT_STREQ(lang_yes_keys(), "Yy");
    EXPECT_STREQ(lang_no_keys(), "Nn");
    EXPECT_STREQ(lang_yes_no()[0], "Yes");
    EXPECT_STREQ(lang_yes_no()[1], "No");
    std::string longer(300, 'Q');
    EXPECT_EQ(lang_set(longer.c_str()), 0);
    EXPECT_STREQ(lang_current(), "QQQQQQQQ");
    // Null returns 0 like an unknown name but leaves the choice open instead of storing a name.
    EXPECT_EQ(lang_set(nullptr), 0);
    EXPECT_EQ(lang_current_index(), 0); // blank again: decided afresh, ENGLISH
}

TEST_F(Lang, FirstUseTakesOptionLanguage)
{
    const struct {
        const char* varic;
        const char* current;
        int index;
    } cases[] = {
        {nullptr, "ENGLISH", 0},
        {"VARIC=LANGUAGE german", "GERMAN", 3},
        {"VARIC=LANGUAGE Klingonese", "Klingone", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        dos::putenv(c.varic ? c.varic : "VARIC=");
        // Without this the language settled in the previous case would stay and the new option
        // would go unread.
        lang_set("");
        EXPECT_STREQ(lang_current(), c.current);
        EXPECT_EQ(lang_current_index(), c.index);
    }
    // Decided once: a later change of the option does not count.
    dos::putenv("VARIC=LANGUAGE ITALIAN");
    // This is the language of the last case above, so a case added after it changes the value
    // expected here.
    EXPECT_STREQ(lang_current(), "Klingone");
}

} // namespace
