// Key encoding: byte order of the encoded keys must be the order of the values.
#include "dbf/ntx_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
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
        {7, 3, 5, "***"}, // the decimals never give way to make it fit
        {3.142, 4, 3, "****"},      {3.142, 5, 3, "3.142"},
    };
    for (const Case& c : cases) EXPECT_EQ(dbf::str_number(c.v, c.w, c.d), c.want) << c.v;
}

// Every digit as the exact value of the double gives it, for every width a
// field may have (up to 20) and values up to 10^18: no digit lost to the
// scaling once the scaled value passes 2^53.
TEST(NtxKey, StrGivesTheExactDigitsOfLargeValues)
{
    struct Case {
        double v;
        int w, d;
        const char* want;
    };
    const Case cases[] = {
        {5000000000000000, 16, 0, "5000000000000000"},
        {1234567890123456, 16, 0, "1234567890123456"},
        {9457300924.5027, 20, 4, "     9457300924.5027"},
        {123456789012.3456, 20, 4, "   123456789012.3456"},
        {-4301638791.5, 20, 4, "    -4301638791.5000"},
        {100000000000000, 20, 4, "100000000000000.0000"},
        {500000000000.0001, 20, 4, "   500000000000.0001"},
        {9007199254740991, 20, 2, " 9007199254740991.00"},
        {123456789012345678.0, 19, 0, " 123456789012345680"}, // the double's own digits
        {1e18, 20, 0, " 1000000000000000000"},
        {999999999999999999.0, 19, 0, "1000000000000000000"}, // that text is the double 10^18
        {-1e18, 20, 0, "-1000000000000000000"},
        {1e18, 18, 0, "******************"},
        {0.1, 19, 17, "0.10000000000000001"},                 // decimals past the 16 digits: the exact expansion
        {2251799813685248.5, 18, 0, "  2251799813685249"},    // an exact half, away from zero
        {1000000000000000.25, 20, 1, "  1000000000000000.3"}, // the same, after the point
        {-1000000000000000.25, 20, 1, " -1000000000000000.3"},
        {2.5, 3, 0, "  3"},
        {-2.5, 3, 0, " -3"},
        {0.5, 3, 0, "  1"},
        {0.49999999999999994, 3, 0, "  0"},
        {9.9999999999999995, 20, 15, "  10.000000000000000"},
        {99999.99999999999, 12, 5, "100000.00000"},
        {1e-20, 20, 15, "   0.000000000000000"},
        {-1e-20, 8, 2, "    0.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(dbf::str_number(c.v, c.w, c.d), c.want) << c.v << " " << c.w << "." << c.d;
}

// Numbers at a decimal half, as the indexes of other software show them.
// 2.675 is stored as 2.67499999999999982... and rounds up; 0.815 is stored
// as 0.81499999999999994..., which the ten-fold step leaves at
// 8.149999999999999 and which rounds down; 0.9415 (just above its half)
// becomes 9.4149999999999991 and rounds down too.
TEST(NtxKey, StrRoundsAtAHalfAsTheIndexesOfOtherSoftware)
{
    struct Case {
        double v;
        int w, d;
        const char* want;
    };
    const Case cases[] = {
        {0.815, 8, 2, "    0.81"},
        {3.26 / 4, 8, 2, "    0.81"},
        {2.675, 8, 2, "    2.68"},
        {1.005, 8, 2, "    1.01"},
        {-8.195, 8, 2, "   -8.20"},
        {0.045, 8, 2, "    0.05"},
        {-19.7 / 4, 8, 2, "   -4.93"},
        {0.125, 8, 2, "    0.13"},
        {-0.005, 8, 2, "   -0.01"},
        {-0.005 / 4, 8, 2, "    0.00"},
        {1.005 / 4, 8, 2, "    0.25"},
        {1234567.125 / 4, 13, 2, "    308641.78"},
        {999999.999, 8, 2, "********"},
        {-42.5, 10, 0, "       -43"},
        {9457300924.5027, 22, 3, "        9457300924.503"},
        {9462.015, 10, 2, "   9462.02"},
        {72653.15, 10, 1, "   72653.2"},
        {66.5315, 10, 3, "    66.532"},
        {-90.2665, 10, 3, "   -90.267"},
        {0.9415, 8, 3, "   0.941"},
        {0.8805, 8, 3, "   0.881"},
        {-0.955, 8, 2, "   -0.95"},
        {0.95, 8, 1, "     1.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(dbf::str_number(c.v, c.w, c.d), c.want) << c.v;
}

// The same rule worked out another way for many values: the C library's
// exact decimal expansion, the 0.8 added and the rounding done on the text.
TEST(NtxKey, StrAgreesWithTheRuleOnRandomValues)
{
    auto round_text = [](std::string digits, size_t keep) { // digits only, rounds at keep
        bool up = keep < digits.size() && digits[keep] >= '5';
        digits.resize(std::min(keep, digits.size()));
        digits.insert(digits.begin(), '0');
        for (size_t i = digits.size(); up && i-- > 0;) {
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                ++digits[i];
                up = false;
            }
        }
        return digits;
    };
    auto exponent = [](double a) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.20e", a);
        return std::atoi(std::strchr(buf, 'e') + 1);
    };
    auto expect = [&](double v, int w, int d) {
        double a = std::fabs(v);
        int e10 = a == 0 ? 0 : exponent(a);
        long keep = long(e10) + 1 + d;
        double m = a;
        int shift = 0;
        if (keep <= 15)
            for (; e10 + shift < 0; ++shift) m *= 10;
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.80f", m); // exact for these magnitudes
        std::string all;
        for (const char* c = buf; *c; ++c)
            if (*c != '.') all += *c;
        size_t int_len = size_t(std::strchr(buf, '.') - buf);
        if (keep <= 15 && a != 0) {
            size_t at = int_len + size_t(16 - exponent(m)) - 1; // the 17th significant digit
            all.insert(all.begin(), '0');
            ++int_len;
            ++at;
            for (int add = 8; add; --at) {
                int s = all[at] - '0' + add;
                all[at] = char('0' + s % 10);
                add = s / 10;
            }
        }
        long cut = long(int_len) + d - shift;
        std::string digits = cut < 0 ? "0" : round_text(all, size_t(cut));
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
        bool neg = v < 0 && !digits.empty();
        while (digits.size() < size_t(d) + 1) digits.insert(digits.begin(), '0');
        std::string text = digits;
        if (d) text.insert(text.size() - size_t(d), ".");
        if (neg) text.insert(text.begin(), '-');
        if (text.size() > size_t(w)) return std::string(size_t(w), '*');
        return std::string(size_t(w) - text.size(), ' ') + text;
    };
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<int> digits_before(0, 18), decimals(0, 15);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int i = 0; i < 20000; ++i) {
        int d = decimals(rng);
        double v = unit(rng) * std::pow(10.0, digits_before(rng));
        // Half the values sit on a decimal half, the hard case.
        if (i % 2) v = (std::trunc(v * std::pow(10.0, d)) + 0.5) / std::pow(10.0, d);
        int w = 20;
        ASSERT_EQ(dbf::str_number(v, w, d), expect(v, w, d)) << std::setprecision(17) << v << " " << w << "." << d;
    }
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
