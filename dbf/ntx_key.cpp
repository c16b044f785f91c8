#include "dbf/ntx_key.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace dbf {

namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                             1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// Lays out the digits of the rounded value (digits * 10^-dec, no leading
// zeros, "0" or "" for zero) as STR() does: right-aligned, at least one
// digit before the point, asterisks when it does not fit.
void lay_out(const char* digits, int nd, bool neg, int width, int dec, char* out)
{
    while (nd > 0 && digits[0] == '0') {
        ++digits;
        --nd;
    }
    if (nd == 0) neg = false; // a value that rounds to zero shows no sign
    int shown = std::max(nd, dec + 1);
    int len = shown + (dec ? 1 : 0) + (neg ? 1 : 0);
    if (len > width) {
        std::memset(out, '*', size_t(width));
        return;
    }
    char* p = out + width;
    int i = nd;
    for (int k = 0; k < dec; ++k) *--p = i > 0 ? digits[--i] : '0';
    if (dec) *--p = '.';
    if (i == 0) *--p = '0';
    while (i > 0) *--p = digits[--i];
    if (neg) *--p = '-';
    while (p > out) *--p = ' ';
}

// The rounding that the other software of the stations applies, which
// the keys of their indexes must match: the value is first taken to 16
// significant digits (correctly rounded; all a double holds reliably),
// and that decimal number is rounded half away from zero.  So 2.675
// (2.67499999999999982...) becomes 2.675000000000000 and then 2.68, and
// 0.815 (0.81499999999999994...) stays 0.8149999999999999 and gives 0.81;
// 3.26 / 4 is the same double as 0.815.  Where the wanted decimals reach
// past those 16 digits (large values, many decimals), the digits are the
// exact expansion of the double, correctly rounded, an exact half away
// from zero.
//
// Writes the digits of |v| rounded to dec decimals into buf (room for 400);
// returns their count.
int rounded_digits(double a, int dec, char* buf)
{
    char sci[32];
    auto rs = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific, 15);
    // d.ddddddddddddddde[+-]x
    char sig[16];
    sig[0] = sci[0];
    std::memcpy(sig + 1, sci + 2, 15);
    int e10 = 0;
    std::from_chars(sci + 18 + (sci[18] == '+' ? 1 : 0), rs.ptr, e10);
    int keep = e10 + 1 + dec; // digits of sig at or above the rounding point
    if (keep < 16) {
        if (keep < 0) return 0;
        bool up = sig[keep] >= '5';
        int n = 0;
        buf[n++] = '0'; // room for a carry out of the first digit
        for (int i = 0; i < keep; ++i) buf[n++] = sig[i];
        for (int i = n - 1; up && i >= 0; --i) {
            if (buf[i] == '9') {
                buf[i] = '0';
            } else {
                ++buf[i];
                up = false;
            }
        }
        return n;
    }
    // The exact expansion.  A double ends its expansion at the place of its
    // lowest bit; when that is just past the wanted decimals, it is an
    // exact half there (its last digit is a 5), which goes up.
    int e2 = 0;
    double m = std::frexp(a, &e2);
    uint64_t mi = uint64_t(std::ldexp(m, 53));
    int frac_digits = 0;
    if (mi) {
        int low = e2 - 53 + __builtin_ctzll(mi);
        frac_digits = low < 0 ? -low : 0;
    }
    bool tie = frac_digits == dec + 1;
    char fixed[400];
    auto rf = std::to_chars(fixed, fixed + sizeof fixed, a, std::chars_format::fixed, tie ? dec + 1 : dec);
    if (rf.ec != std::errc()) return -1;
    int n = 0;
    buf[n++] = '0';
    for (const char* c = fixed; c < rf.ptr; ++c)
        if (*c != '.') buf[n++] = *c;
    if (tie) {
        --n; // the 5
        for (int i = n - 1; i >= 0; --i) {
            if (buf[i] == '9') {
                buf[i] = '0';
            } else {
                ++buf[i];
                break;
            }
        }
    }
    return n;
}

} // namespace

void str_number_into(double v, int width, int dec, char* out)
{
    if (width <= 0) return;
    if (dec < 0) dec = 0;
    if (dec > 0 && dec > width - 2) dec = width > 2 ? width - 2 : 0;
    // Nothing wider than the widest field can fit; no digits are made for it.
    if (!std::isfinite(v) || std::fabs(v) >= 1e256) {
        std::memset(out, '*', size_t(width));
        return;
    }
    const double a = std::fabs(v);
    const bool neg = std::signbit(v);
    // Most values lie far from a half at the rounding point: then every
    // reading of the value rounds the same way, and the scaled value,
    // rounded as a double, gives the digits exactly.  The margin covers the
    // error of the product and of the 16-digit step together.
    if (dec <= 18) {
        double x = a * kPow10[dec];
        if (x < 4.0e15) {
            double fl = std::floor(x);
            double frac = x - fl;
            if (std::fabs(frac - 0.5) > x * 4e-15 + 1e-300) {
                uint64_t r = uint64_t(fl) + (frac < 0.5 ? 0 : 1);
                char rev[24]; // least significant first
                int nd = 0;
                do {
                    rev[nd++] = char('0' + r % 10);
                    r /= 10;
                } while (r);
                bool minus = neg && !(nd == 1 && rev[0] == '0');
                while (nd <= dec) rev[nd++] = '0';
                int len = nd + (dec ? 1 : 0) + (minus ? 1 : 0);
                if (len > width) {
                    std::memset(out, '*', size_t(width));
                    return;
                }
                char* p = out + width;
                for (int i = 0; i < dec; ++i) *--p = rev[i];
                if (dec) *--p = '.';
                for (int i = dec; i < nd; ++i) *--p = rev[i];
                if (minus) *--p = '-';
                while (p > out) *--p = ' ';
                return;
            }
        }
    }
    char digits[400];
    int nd = rounded_digits(a, dec, digits);
    if (nd < 0) {
        std::memset(out, '*', size_t(width));
        return;
    }
    lay_out(digits, nd, neg, width, dec, out);
}

std::string str_number(double v, int width, int dec)
{
    if (width <= 0) return {};
    std::string s(size_t(width), ' ');
    str_number_into(v, width, dec, s.data());
    return s;
}

void str_to_numeric_key(char* text, int width)
{
    if (!std::memchr(text, '-', size_t(width))) {
        for (int i = 0; i < width; ++i)
            if (text[i] == ' ') text[i] = '0';
        return;
    }
    for (int i = 0; i < width; ++i) {
        char& c = text[i];
        if (c == ' ' || c == '-')
            c = ',';
        else if (c >= '0' && c <= '9')
            c = char(0x5C - c);
    }
}

void numeric_key_into(double v, int width, int dec, char* out)
{
    str_number_into(v, width, dec, out);
    str_to_numeric_key(out, width);
}

std::string numeric_key(double v, int width, int dec)
{
    if (width <= 0) return {};
    std::string s(size_t(width), ' ');
    numeric_key_into(v, width, dec, s.data());
    return s;
}

std::string char_key(std::string_view text, int key_size)
{
    if (key_size <= 0) return {};
    std::string s(size_t(key_size), ' ');
    std::memcpy(s.data(), text.data(), text.size() < s.size() ? text.size() : s.size());
    return s;
}

double numeric_key_value(std::string_view key)
{
    if (key.empty()) return 0;
    bool neg = key[0] == ',';
    double v = 0, scale = 0;
    for (char c : key) {
        unsigned char d;
        if (c == '.') {
            scale = 1;
            continue;
        }
        if (neg) {
            if (c < 0x23 || c > 0x2C) return 0;
            d = static_cast<unsigned char>(0x5C - c - '0');
        } else {
            if (c < '0' || c > '9') return 0;
            d = static_cast<unsigned char>(c - '0');
        }
        v = v * 10 + d;
        if (scale) scale *= 10;
    }
    if (scale) v /= scale;
    return neg ? -v : v;
}

std::string display_key(std::string_view key, char type, int dec)
{
    if (type == 'N') {
        bool neg = !key.empty() && key[0] == ',';
        std::string s(key);
        if (neg) {
            // ',' is both a blank and the digit 0: the digits start after the
            // leading run, and a zero before the point is written back.
            size_t i = 0;
            while (i < s.size() && s[i] == ',') ++i;
            size_t point = s.find('.');
            if (point != std::string::npos && i > point) i = point; // -0.xx
            if (point != std::string::npos && i == point && i > 0) --i;
            if (point == std::string::npos && i == s.size() && i > 0) --i;
            for (size_t j = 0; j < s.size(); ++j) {
                char& c = s[j];
                if (j < i)
                    c = ' ';
                else if (c >= 0x23 && c <= 0x2C)
                    c = char(0x5C - c);
            }
            if (i > 0) s[i - 1] = '-';
            return s;
        }
        // Leading zeros back to blanks, keeping one digit before the point.
        size_t point = s.find('.');
        size_t stop = (point == std::string::npos ? s.size() : point);
        if (stop > 0) --stop;
        for (size_t j = 0; j < stop && s[j] == '0'; ++j) s[j] = ' ';
        (void)dec;
        return s;
    }
    if (type == 'D' && key.size() == 8) {
        std::string s;
        s.reserve(10);
        s.append(key.substr(0, 4)).push_back('.');
        s.append(key.substr(4, 2)).push_back('.');
        s.append(key.substr(6, 2));
        return s;
    }
    return std::string(key);
}

} // namespace dbf
