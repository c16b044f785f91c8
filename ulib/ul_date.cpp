#include "ulib/ul_date.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/machine/clock.h"
#include "ulib/option.h"
#include "ulib/ul_state.h"
#include "ulib/ul_str.h"
#include "platform/ascii.h"

namespace {

// This module's part of the library's state.
auto& g_today = ul_detail::g_state.date.today;
auto& g_from_dbf = ul_detail::g_state.date.from_dbf;
auto& g_to_dbf = ul_detail::g_state.date.to_dbf;

void put(char (&buf)[DATE_BUFSIZE], const std::string& text)
{
    // Cuts at 127 characters, which leaves room for the terminator.
    size_t n = text.size() < DATE_BUFSIZE - 1 ? text.size() : DATE_BUFSIZE - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

std::string number(const char* format, int value)
{
    char piece[16];
    std::snprintf(piece, sizeof piece, format, static_cast<unsigned>(value));
    return piece;
}

} // namespace

char* date_today(char* order)
{
    int year = 0, month = 0, day = 0;
    machine::today(year, month, day);
    const char* datedos = OptionGet("DATEDOS");
    if (!datedos || std::strlen(datedos) != 3) {
        put(g_today, number("%02u", day) + "-" + number("%02u", month) + "-" + number("%u", year));
        if (order) std::memcpy(order, "DMY", 3);
        return g_today;
    }
    char letters[3];
    std::memcpy(letters, datedos, 3); // the option buffer is shared: copy before anything else
    std::string text;
    for (int i = 0; i < 3; ++i) {
        if (i) text += "-";
        switch (ascii::upper(static_cast<unsigned char>(letters[i]))) {
            case 'D': text += number("%02u", day); break;
            case 'M': text += number("%02u", month); break;
            case 'Y': text += number("%u", year); break;
            default: text += "**"; break;
        }
    }
    put(g_today, text);
    if (order) std::memcpy(order, letters, 3);
    return g_today;
}

char* date_from_dbf(const char* dbf_date)
{
    g_from_dbf[0] = '\0';
    std::string date = ul_trimmed(dbf_date ? dbf_date : "");
    if (date.size() != 8) return g_from_dbf;
    char order[3];
    date_today(order);
    std::string text;
    for (int i = 0; i < 3; ++i) {
        if (i) text += "-";
        switch (ascii::upper(static_cast<unsigned char>(order[i]))) {
            case 'D': text += date.substr(6, 2); break;
            case 'M': text += date.substr(4, 2); break;
            case 'Y': text += date.substr(0, 4); break;
            default: text += "**"; break;
        }
    }
    put(g_from_dbf, text);
    return g_from_dbf;
}

char* date_to_dbf(const char* display_date)
{
    g_to_dbf[0] = '\0';
    std::string date = ul_trimmed(display_date ? display_date : "");
    if (date.size() != 10) return g_to_dbf;
    char order[3];
    date_today(order);
    std::string year, month, day;
    size_t pos = 0;
    // An order that names a letter twice reads past its share of the text:
    // substr stops at the end, so such a piece is only shorter.
    auto take = [&](size_t n) {
        std::string piece = pos < date.size() ? date.substr(pos, n) : std::string();
        pos += n;
        return piece;
    };
    for (int i = 0; i < 3; ++i) {
        switch (ascii::upper(static_cast<unsigned char>(order[i]))) {
            case 'D': day = take(2); break;
            case 'M': month = take(2); break;
            case 'Y': year = take(4); break;
            default: break;
        }
        ++pos; // the separator
    }
    put(g_to_dbf, year + month + day);
    return g_to_dbf;
}
