// Dates between the dBASE form and the displayed one, in DATEDOS order.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/harness.h"
#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "ulib/ul_date.h"
#include "ulib/ul_str.h"

namespace {

// Converts dates between the eight-digit dBASE form and the displayed form, and checks both
// against the letter order in the DATEDOS option. Each test sets VARIC through datedos and then
// calls the conversions directly. No reset stands between cases, so the tests rely on a changed
// option counting from the next call.
class Date : public station::Scratch {
protected:
    static void datedos(const char* value)
    {
        // Null leaves VARIC empty, which gives the default order DMY. The joined string is a
        // temporary that lives until putenv returns.
        dos::putenv(value ? (std::string("VARIC=DATEDOS ") + value).c_str() : "VARIC=");
    }
};

std::string two(int v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

TEST_F(Date, TodayInTheOrderOfTheOption)
{
    int y = 0, m = 0, d = 0;
    machine::today(y, m, d);
    ASSERT_GE(y, 1980);
    const std::string ys = std::to_string(y);
    const struct {
        const char* option;
        std::string text;
        const char* order;
    } cases[] = {
        {nullptr, two(d) + "-" + two(m) + "-" + ys, "DMY"}, {"ymd", ys + "-" + two(m) + "-" + two(d), "ymd"},
        {"MDY", two(m) + "-" + two(d) + "-" + ys, "MDY"},   {"DMX", two(d) + "-" + two(m) + "-**", "DMX"},
        {"DM", two(d) + "-" + two(m) + "-" + ys, "DMY"}, // not 3 letters: the default
        {"DMYD", two(d) + "-" + two(m) + "-" + ys, "DMY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option ? c.option : "(absent)");
        datedos(c.option);
        // Filled with marks so that an order left unwritten would show; three letters and the
        // terminator fit exactly.
        char order[4] = "???";
        int y2 = 0, m2 = 0, d2 = 0;
        std::string text = date_today(order);
        machine::today(y2, m2, d2);
        // The expected texts were built from the first reading, so a midnight in between would
        // make them stale.
        if (y2 != y || m2 != m || d2 != d) GTEST_SKIP() << "the date changed while testing";
        EXPECT_EQ(text, c.text);
        EXPECT_STREQ(order, c.order);
    }
    datedos(nullptr);
    EXPECT_NE(date_today(nullptr)[0], '\0'); // no order buffer is fine
}

TEST_F(Date, BothWaysInEachOrder)
{
    const struct {
        const char* option;
        const char* dbf;
        const char* shown;
        // Null where the shown text has lost its year, as 05-03-** has, and cannot be turned back.
        const char* back;
    } cases[] = {
        {nullptr, "19990305", "05-03-1999", "19990305"},    {"ymd", "19990305", "1999-03-05", "19990305"},
        {"MDY", "20241231", "12-31-2024", "20241231"},      {"DMX", "19990305", "05-03-**", nullptr},
        {nullptr, "  19990305 ", "05-03-1999", "19990305"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option ? c.option : "(absent)");
        datedos(c.option);
        EXPECT_STREQ(date_from_dbf(c.dbf), c.shown);
        if (c.back) {
            EXPECT_STREQ(date_to_dbf(c.shown), c.back);
        }
    }
}

TEST_F(Date, ToDbfReadsPiecesByTheOrder)
{
    // Each letter takes its piece and steps over one separator. DDD on 01-02-0304 reads 01, 02 and
    // 03, and the last one stays as the day.
    const struct {
        const char* option;
        const char* shown;
        const char* dbf;
    } cases[] = {
        {nullptr, "05/03/1999", "19990305"}, // any separator character
        {"DMX", "05-03-1999", "0305"},       // no Y: the year stays empty
        {"YYY", "1999-03-05", ""},           // the last Y reads past the end
        {"DDD", "01-02-0304", "03"},
    };
    for (const auto& c : cases) {
        datedos(c.option);
        EXPECT_STREQ(date_to_dbf(c.shown), c.dbf) << (c.option ? c.option : "(absent)") << " " << c.shown;
    }
}

TEST_F(Date, MalformedLengthsGiveEmptyTexts)
{
    datedos(nullptr);
    // Eight characters must remain after trimming, so eight blanks count as empty.
    for (const char* bad : {"990305", "1999030", "199903051", "", "        ", static_cast<const char*>(nullptr)})
        EXPECT_STREQ(date_from_dbf(bad), "") << (bad ? bad : "(null)");
    for (const char* bad : {"05-03-99", "05-03-19999", "", static_cast<const char*>(nullptr)})
        EXPECT_STREQ(date_to_dbf(bad), "") << (bad ? bad : "(null)");
}

TEST_F(Date, EachConversionKeepsItsOwnBuffer)
{
    datedos(nullptr);
    // Held across both conversions, which get padded arguments and must trim them without
    // overwriting this result.
    const char* held = ul_trim(" 19990305 ");
    EXPECT_STREQ(date_from_dbf(" 06-04-2000 "), "");
    EXPECT_STREQ(date_to_dbf(" 06-04-2000 "), "20000406");
    EXPECT_STREQ(held, "19990305");
    const char* shown = date_from_dbf("19990305");
    const char* stored = date_to_dbf("06-04-2000");
    const char* today = date_today(nullptr);
    EXPECT_STREQ(shown, "05-03-1999");
    EXPECT_STREQ(stored, "20000406");
    // Compares addresses, not texts: the results must not share storage.
    EXPECT_NE(today, shown);
}

} // namespace
