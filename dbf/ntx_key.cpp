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
constexpr double kNegPow10[] = {1e0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7, 1e-8,
                                1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15, 1e-16};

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

// Decimal digits of a double, exact: its integer digits, then frac digits
// after the point (frac at least min_frac).  Returns the count of integer
// digits, or -1 when the buffer cannot hold them.
int exact_digits(double a, int min_frac, char* buf, int cap, int& frac)
{
    int e2 = 0;
    double m = std::frexp(a, &e2);
    uint64_t mi = uint64_t(std::ldexp(m, 53));
    int need = 0;
    if (mi) {
        int low = e2 - 53 + __builtin_ctzll(mi);
        need = low < 0 ? -low : 0;
    }
    frac = std::max(need, min_frac);
    char tmp[1200];
    auto rf = std::to_chars(tmp, tmp + sizeof tmp, a, std::chars_format::fixed, frac);
    if (rf.ec != std::errc()) return -1;
    int n = 0, ints = -1;
    for (const char* c = tmp; c < rf.ptr; ++c) {
        if (*c == '.') {
            ints = n;
            continue;
        }
        if (n >= cap) return -1;
        buf[n++] = *c;
    }
    return ints < 0 ? n : ints;
}

// The power of ten of the first significant digit of a (> 0).
int decimal_exponent(double a)
{
    char sci[40];
    auto rs = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific, 20);
    const char* e = static_cast<const char*>(std::memchr(sci, 'e', size_t(rs.ptr - sci)));
    int e10 = 0;
    if (e) std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), rs.ptr, e10);
    return e10;
}

// Rounds the digit string d (n digits, the last frac of them decimals) at
// keep decimals, half away from zero; writes the digits of the result into
// buf after a '0' kept for a carry and returns their count.
int round_digit_string(const char* d, int n, int frac, int keep, char* buf)
{
    int cut = n - frac + keep; // digits kept
    int out = 0;
    buf[out++] = '0';
    if (cut < 0) return out;
    for (int i = 0; i < cut; ++i) buf[out++] = i < n ? d[i] : '0';
    if (cut < n && d[cut] >= '5') {
        for (int i = out - 1; i >= 0; --i) {
            if (buf[i] == '9') {
                buf[i] = '0';
            } else {
                ++buf[i];
                break;
            }
        }
    }
    return out;
}

// The rounding of the other software of the stations, which the keys of
// their indexes and the numbers in their tables must match, as their own
// listings show it for every value, on a half or not:
//   a value below 1 is first brought to [1, 10) by multiplying it by ten,
//   one step at a time, in double arithmetic (so 0.9415 becomes
//   9.4149999999999991, below its half, and 0.8805 becomes 8.805 exactly);
//   that number, exactly as the double holds it, plus 0.8 in the place of
//   its 16th significant digit, is rounded half away from zero.
// So 2.675 (2.67499999999999982...) gives 2.68 and 0.815 gives 0.81, 0.955
// gives 0.95 while 0.95 gives 1.0, and 9462.015 (9462.01499999999942...)
// gives 9462.02.  Where the wanted decimals reach to 16 significant digits
// or past them (large values, many decimals), the exact expansion of the
// double is rounded half away from zero: 123456789012.3456 keeps its 6.
//
// Writes the digits of |v| rounded to dec decimals into buf (room for 1200);
// returns their count.
int rounded_digits(double a, int dec, char* buf)
{
    if (a == 0) {
        buf[0] = '0';
        return 1;
    }
    int e10 = decimal_exponent(a);
    char d[1200];
    int frac = 0;
    if (e10 + 1 + dec <= 15) {
        double m = a;
        int shift = 0;
        if (e10 < 0) {
            for (int i = 0; i < -e10; ++i) m *= 10.0;
            shift = -e10;
        }
        int em = decimal_exponent(m);
        int keep = dec - shift; // decimals of m that are kept
        int fpos = 16 - em;     // decimal place of m's 17th significant digit
        int ints = exact_digits(m, std::max(fpos, 1), d, int(sizeof d), frac);
        if (ints >= 0) {
            int n = ints + frac;
            // Add 8 at that place; a carry out of the first digit needs room.
            std::memmove(d + 1, d, size_t(n));
            d[0] = '0';
            ++n;
            int i = n - frac + fpos - 1;
            int add = 8;
            for (; i >= 0 && add; --i) {
                int v = d[i] - '0' + add;
                d[i] = char('0' + v % 10);
                add = v / 10;
            }
            return round_digit_string(d, n, frac, keep, buf);
        }
    }
    int ints = exact_digits(a, 0, d, int(sizeof d), frac);
    if (ints < 0) return -1;
    return round_digit_string(d, ints + frac, frac, dec, buf);
}
} // namespace

void str_number_into(double v, int width, int dec, char* out)
{
    if (width <= 0) return;
    if (dec < 0) dec = 0;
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
    // error of the product, the steps that bring a small value to [1, 10)
    // and the 0.8 added at the 17th digit together.
    if (dec <= 18) {
        double x = a * kPow10[dec];
        if (x < 4.0e15) {
            double fl = std::floor(x);
            double frac = x - fl;
            if (std::fabs(frac - 0.5) > x * 6e-15 + 1e-300) {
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
    char digits[1200];
    int nd = rounded_digits(a, dec, digits);
    if (nd < 0) {
        std::memset(out, '*', size_t(width));
        return;
    }
    lay_out(digits, nd, neg, width, dec, out);
}

// ROUND() of the other software, as its listings show it for every value:
// with p = 10^dec and i the count of digits before the point less one
// (0 for any value below 1), |v| * p * 10 + 5 + 10^(i + dec - 14), in
// double arithmetic step by step, divided by 10 and cut to a whole number,
// then divided by p.  The last term lifts a value a little below a half
// over it, by about one unit of its 15th digit.
double round_number(double v, int dec)
{
    if (v == 0 || !std::isfinite(v) || dec < 0 || dec > 18) return v;
    const double a = std::fabs(v);
    int i = int(std::log10(a)); // toward zero, as that software counts
    int prec = i + dec;
    if (prec < -1) return 0;
    if (prec > 14) return v; // no digit of the double lies there
    volatile double t = a * kPow10[dec];
    t = t * 10.0;
    t = t + 5.0;
    t = t + kNegPow10[14 - prec];
    double r = std::floor(t / 10.0) / kPow10[dec];
    return v < 0 ? -r : r;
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
