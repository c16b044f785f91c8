#include "dbf/ntx_key.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace dbf {

namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                             1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// Writes STR(v, width, dec) into out (width bytes).  Values that fit in a
// 64-bit scaled integer take the exact integer path; binary fractions just
// below a half (2.675 is 2.67499...) are nudged so that they round as the
// decimal text a person typed.
void str_into(double v, int width, int dec, char* out)
{
    if (width <= 0) return;
    if (dec < 0) dec = 0;
    if (dec > 0 && dec > width - 2) dec = width > 2 ? width - 2 : 0;
    if (!std::isfinite(v)) {
        std::memset(out, '*', size_t(width));
        return;
    }
    bool neg = v < 0;
    double a = neg ? -v : v;
    if (dec <= 18 && a * kPow10[dec] < 9.0e15) {
        double x = a * kPow10[dec];
        uint64_t r = uint64_t(std::floor(x + 0.5 + x * 4e-16));
        if (r == 0) neg = false;
        char digits[24];
        int nd = 0;
        do {
            digits[nd++] = char('0' + r % 10);
            r /= 10;
        } while (r);
        while (nd <= dec) digits[nd++] = '0'; // at least one digit before the point
        int len = nd + (dec ? 1 : 0) + (neg ? 1 : 0);
        if (len > width) {
            std::memset(out, '*', size_t(width));
            return;
        }
        char* p = out + width;
        for (int i = 0; i < dec; ++i) *--p = digits[i];
        if (dec) *--p = '.';
        for (int i = dec; i < nd; ++i) *--p = digits[i];
        if (neg) *--p = '-';
        while (p > out) *--p = ' ';
        return;
    }
    char buf[400];
    int n = std::snprintf(buf, sizeof buf, "%.*f", dec, v);
    if (n <= 0 || n > width) {
        std::memset(out, '*', size_t(width));
        return;
    }
    std::memset(out, ' ', size_t(width - n));
    std::memcpy(out + (width - n), buf, size_t(n));
}

} // namespace

std::string str_number(double v, int width, int dec)
{
    if (width <= 0) return {};
    std::string s(size_t(width), ' ');
    str_into(v, width, dec, s.data());
    return s;
}

void str_to_numeric_key(char* text, int width)
{
    bool neg = false;
    for (int i = 0; i < width; ++i)
        if (text[i] == '-') {
            neg = true;
            break;
        }
    for (int i = 0; i < width; ++i) {
        char& c = text[i];
        if (neg) {
            if (c == ' ' || c == '-')
                c = ',';
            else if (c >= '0' && c <= '9')
                c = char(0x5C - c);
        } else if (c == ' ') {
            c = '0';
        }
    }
}

void numeric_key_into(double v, int width, int dec, char* out)
{
    str_into(v, width, dec, out);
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
