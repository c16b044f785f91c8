// Key encoding: byte order of the encoded keys must be the order of the values.
#include "dbf/ntx_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(NtxKey, StrFormatsAsDbaseDoes)
{
    struct Case {
        double v;
        int w, d;
        const char* want;
    };
    const Case cases[] = {
        {-47, 10, 0, "       -47"}, {-3.75, 10, 2, "     -3.75"}, {0, 5, 0, "    0"},
        {0.5, 6, 2, "  0.50"},      {2.675, 6, 2, "  2.68"}, // the decimal text rounds up, not its binary neighbour
        {-0.004, 6, 2, "  0.00"},                            // no minus sign on a zero
        {123456, 5, 0, "*****"},                             // does not fit
        {-1234, 5, 0, "-1234"},     {-12345, 5, 0, "*****"},      {1e300, 12, 2, "************"},
        {7, 3, 5, "7.0"}, // decimals give way to the digits before the point
    };
    for (const Case& c : cases) EXPECT_EQ(dbf::str_number(c.v, c.w, c.d), c.want) << c.v;
}

TEST(NtxKey, NumericKeysAsStored)
{
    struct Case {
        double v;
        int w, d;
        const char* key;
    };
    const Case cases[] = {
        {-47, 10, 0, ",,,,,,,,(%"}, {-3.75, 10, 2, ",,,,,,).%'"}, {44, 5, 0, "00044"},
        {0, 10, 2, "0000000.00"},   {1012, 10, 0, "0000001012"},  {-0.5, 10, 2, ",,,,,,,.',"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        std::string k = dbf::numeric_key(c.v, c.w, c.d);
        EXPECT_EQ(k, c.key);
        EXPECT_DOUBLE_EQ(dbf::numeric_key_value(k), c.v);
        EXPECT_EQ(dbf::display_key(k, 'N', c.d), dbf::str_number(c.v, c.w, c.d));
    }
}

// Sorting values and sorting their keys as bytes give one order, for
// negatives, zero and positives, with and without decimals; the shown key
// is STR() of the value.
TEST(NtxKey, ByteOrderIsValueOrder)
{
    std::mt19937 rng(7);
    struct Case {
        int w, d;
        double lim;
    };
    for (auto [w, d, lim] : {Case{10, 0, 99999999}, Case{10, 2, 99999}, Case{6, 3, 9.9}}) {
        std::vector<double> vals = {0, -0.0, 1, -1};
        std::uniform_real_distribution<double> dist(-lim, lim);
        for (int i = 0; i < 2000; ++i) {
            double v = dist(rng);
            double p = std::pow(10, d);
            vals.push_back(std::round(v * p) / p);
        }
        std::sort(vals.begin(), vals.end());
        for (size_t i = 1; i < vals.size(); ++i) {
            std::string a = dbf::numeric_key(vals[i - 1], w, d), b = dbf::numeric_key(vals[i], w, d);
            ASSERT_LE(a, b) << vals[i - 1] << " " << vals[i];
            if (vals[i - 1] < vals[i]) {
                ASSERT_LT(a, b) << vals[i - 1] << " " << vals[i];
            }
            ASSERT_EQ(dbf::display_key(b, 'N', d), dbf::str_number(vals[i], w, d));
        }
    }
}

TEST(NtxKey, CharacterAndDateKeys)
{
    EXPECT_EQ(dbf::char_key("AB", 5), "AB   ");
    EXPECT_EQ(dbf::char_key("ABCDEFG", 3), "ABC");
    EXPECT_EQ(dbf::display_key("19900101", 'D', 0), "1990.01.01");
    EXPECT_EQ(dbf::display_key("        ", 'D', 0), "    .  .  ");
    EXPECT_EQ(dbf::display_key("JONES  86", 'C', 0), "JONES  86");
}

} // namespace
