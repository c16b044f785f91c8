// A small reader for the dates people type: "2026-12-19", "12/19/2026",
// "19 Dec 2026 14:30", "yesterday", "2 days ago", "fortnight", "last friday",
// "third day", times with am/pm and a zone ("UTC", "CET", "+0100").
#include "archiver/t_getdat.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Turns a typed date into seconds since 1970. tar_get_date scans the text once from left to right,
// looks each word up in WORDS through find_word, and collects a calendar date, a time of day, a
// zone, a weekday and a sum of relative seconds. A plain number is held back until the next word
// or number shows whether it is a day, a year, an hour or a count. Only after the scan are the
// parts put together: first the date and time, then the step to the weekday, then the relative
// seconds.
struct Word {
    const char* text;
    int kind; // 1 month, 2 weekday, 3 unit (seconds), 4 ordinal, 5 zone (minutes east), 6 day word
    // Read according to kind: months from 1, weekdays from 0 for Sunday as in tm_wday, ordinals as
    // a count with -1 for "last", and day words as an offset in seconds.
    long long value;
};

// The texts must be in lower case, since tar_get_date lowers a word before the lookup. Months and
// years have a fixed length here: "1 month ago" goes back 2592000 seconds, whatever the calendar
// says.
const Word WORDS[] = {
    {"january", 1, 1},
    {"february", 1, 2},
    {"march", 1, 3},
    {"april", 1, 4},
    {"may", 1, 5},
    {"june", 1, 6},
    {"july", 1, 7},
    {"august", 1, 8},
    {"september", 1, 9},
    {"sept", 1, 9},
    {"october", 1, 10},
    {"november", 1, 11},
    {"december", 1, 12},
    {"sunday", 2, 0},
    {"monday", 2, 1},
    {"tuesday", 2, 2},
    {"tues", 2, 2},
    {"wednesday", 2, 3},
    {"wednes", 2, 3},
    {"thursday", 2, 4},
    {"thur", 2, 4},
    {"thurs", 2, 4},
    {"friday", 2, 5},
    {"saturday", 2, 6},
    {"year", 3, 365 * 86400LL},
    {"month", 3, 30 * 86400LL},
    {"fortnight", 3, 14 * 86400LL},
    {"week", 3, 7 * 86400LL},
    {"day", 3, 86400},
    {"hour", 3, 3600},
    {"minute", 3, 60},
    {"min", 3, 60},
    {"second", 3, 1},
    {"sec", 3, 1},
    {"last", 4, -1},
    {"this", 4, 0},
    {"next", 4, 1},
    {"first", 4, 1},
    {"third", 4, 3},
    {"fourth", 4, 4},
    {"fifth", 4, 5},
    {"sixth", 4, 6},
    {"seventh", 4, 7},
    {"eighth", 4, 8},
    {"ninth", 4, 9},
    {"tenth", 4, 10},
    {"eleventh", 4, 11},
    {"twelfth", 4, 12},
    {"gmt", 5, 0},
    {"ut", 5, 0},
    {"utc", 5, 0},
    {"z", 5, 0},
    {"wet", 5, 0},
    {"bst", 5, 60},
    {"cet", 5, 60},
    {"met", 5, 60},
    {"mewt", 5, 60},
    {"cest", 5, 120},
    {"mest", 5, 120},
    {"eet", 5, 120},
    {"est", 5, -300},
    {"edt", 5, -240},
    {"cst", 5, -360},
    {"cdt", 5, -300},
    {"mst", 5, -420},
    {"mdt", 5, -360},
    {"pst", 5, -480},
    {"pdt", 5, -420},
    {"today", 6, 0},
    {"now", 6, 0},
    {"tomorrow", 6, 86400},
    {"yesterday", 6, -86400},
};

const Word* find_word(const std::string& w)
{
    std::string t = w;
    // "this" must keep its "s", or the lookup would be for "thi". "tues" comes down to "tue" and
    // is found by its three letters.
    if (t.size() > 1 && t.back() == 's' && t != "this" && t != "cst" && t != "est" && t != "mst" && t != "pst" &&
        t != "cest" && t != "mest" && t != "bst")
        t.pop_back(); // plurals: "days", "minutes"
    for (const Word& wd : WORDS) {
        if (t == wd.text) return &wd;
        // three-letter forms of months and weekdays
        if ((wd.kind == 1 || wd.kind == 2) && t.size() == 3 && std::strncmp(wd.text, t.c_str(), 3) == 0) return &wd;
    }
    if (w == "this" || w == "cst") return nullptr;
    return nullptr;
}

} // namespace

// `out` is written only on success. A word not in the table, a stray character or a number that
// fits nowhere makes the whole text fail.
bool tar_get_date(const char* text, long long now, long long& out)
{
    if (!text) return false;
    time_t tn = time_t(now);
    struct tm base;
    ::localtime_r(&tn, &base);
    // Parts the text leaves out come from the local date of `now`, so "12/19" means this year; a
    // missing time of day becomes midnight.
    int year = base.tm_year + 1900, month = base.tm_mon + 1, day = base.tm_mday;
    int hour = 0, minute = 0, second = 0;
    bool have_date = false, have_time = false, have_zone = false;
    int zone_min = 0;
    long long relative = 0;
    int weekday = -1, weekday_ord = 0;
    long long pending_number = 0;
    bool have_number = false;
    int sign = 1;

    std::string s(text);
    size_t i = 0;
    // Settles a number that no word has claimed: 1000 and up is a year, 1 to 31 a day, anything
    // else an error. In "Dec 19 2026" the arrival of 2026 settles 19 as the day, and the call
    // after the scan settles 2026 as the year.
    auto flush_number_as_year_or_day = [&]() {
        if (!have_number) return true;
        have_number = false;
        if (pending_number >= 1000) {
            year = int(pending_number);
            have_date = true;
        } else if (pending_number >= 1 && pending_number <= 31) {
            day = int(pending_number);
            have_date = true;
        } else {
            return false;
        }
        return true;
    };
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c) || c == ',') {
            ++i;
            continue;
        }
        if (std::isdigit(c) || ((c == '+' || c == '-') && i + 1 < s.size() && std::isdigit((unsigned char)s[i + 1]))) {
            int sg = 1;
            if (c == '+' || c == '-') {
                sg = c == '-' ? -1 : 1;
                ++i;
            }
            size_t b = i;
            while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
            std::string num = s.substr(b, i - b);
            // Nine digits at most keep the number within an int for the casts below.
            if (num.size() > 9) return false;
            long long v = std::atoll(num.c_str());
            if (i < s.size() && (s[i] == '-' || s[i] == '/') && sg == 1) {
                // a date: y-m-d, y/m/d or m/d/y
                char sep = s[i++];
                size_t b2 = i;
                while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
                if (i == b2) return false;
                long long v2 = std::atoll(s.substr(b2, i - b2).c_str());
                long long v3 = -1;
                if (i < s.size() && s[i] == sep) {
                    size_t b3 = ++i;
                    while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
                    if (i == b3) return false;
                    v3 = std::atoll(s.substr(b3, i - b3).c_str());
                }
                // Four digits in front mean year first, and "2026-12" without a day is taken as
                // the 1st. Otherwise the month leads, as in "12/19/2026".
                if (num.size() == 4) {
                    year = int(v);
                    month = int(v2);
                    day = int(v3 < 0 ? 1 : v3);
                } else {
                    month = int(v);
                    day = int(v2);
                    // Short years run from 1970 to 2069: 26 gives 2026 and 85 gives 1985.
                    if (v3 >= 0) year = int(v3 < 70 ? v3 + 2000 : v3 < 100 ? v3 + 1900 : v3);
                }
                if (month < 1 || month > 12 || day < 1 || day > 31) return false;
                have_date = true;
                continue;
            }
            if (i < s.size() && s[i] == ':' && sg == 1) {
                ++i;
                size_t b2 = i;
                while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
                if (i == b2) return false;
                hour = int(v);
                minute = std::atoi(s.substr(b2, i - b2).c_str());
                second = 0;
                if (i < s.size() && s[i] == ':') {
                    size_t b3 = ++i;
                    while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
                    if (i == b3) return false;
                    second = std::atoi(s.substr(b3, i - b3).c_str());
                }
                if (hour > 23 || minute > 59 || second > 59) return false;
                have_time = true;
                continue;
            }
            if (sg != 1 || c == '+') {
                if (num.size() == 4 && !have_number) {
                    // a numeric zone: +0100
                    zone_min = sg * int(v / 100 * 60 + v % 100);
                    have_zone = true;
                    continue;
                }
            }
            if (!flush_number_as_year_or_day()) return false;
            pending_number = v * sg;
            have_number = true;
            sign = sg;
            continue;
        }
        if (std::isalpha(c)) {
            size_t b = i;
            while (i < s.size() && (std::isalpha((unsigned char)s[i]) || s[i] == '.')) ++i;
            std::string w;
            for (size_t k = b; k < i; ++k)
                if (s[k] != '.') w += char(std::tolower((unsigned char)s[k]));
            if (w == "am" || w == "pm") {
                // In "2 pm" the waiting number is the hour. After "2:30" the time is already
                // known, so a waiting number is left alone to become the day or year.
                if (have_number && !have_time) {
                    hour = int(pending_number);
                    minute = second = 0;
                    have_number = false;
                    have_time = true;
                }
                if (!have_time || hour < 1 || hour > 12) return false;
                // 12 counts as 0 before the afternoon is added: 12 am is hour 0 and 12 pm is hour
                // 12.
                if (hour == 12) hour = 0;
                if (w == "pm") hour += 12;
                continue;
            }
            if (w == "ago") {
                // Turns round everything added up so far, so "2 days 3 hours ago" goes back by
                // both; units that come later still count forward.
                relative = -relative;
                continue;
            }
            const Word* wd = find_word(w);
            if (!wd) return false;
            switch (wd->kind) {
                case 1:
                    month = int(wd->value);
                    if (have_number) {
                        day = int(pending_number);
                        have_number = false;
                    }
                    have_date = true;
                    break;
                case 2:
                    weekday = int(wd->value);
                    if (have_number) {
                        weekday_ord = int(pending_number);
                        have_number = false;
                    } else if (!weekday_ord) {
                        weekday_ord = 1;
                    }
                    break;
                case 3: {
                    // A unit without a number counts once: "fortnight" is 14 days ahead.
                    long long n = have_number ? pending_number : 1;
                    have_number = false;
                    relative += n * wd->value;
                    break;
                }
                case 4:
                    // Ordinals wait like typed numbers, so "third day" adds 3 days and "last week"
                    // takes off 7.
                    pending_number = wd->value;
                    have_number = true;
                    break;
                case 5:
                    zone_min = int(wd->value);
                    have_zone = true;
                    break;
                case 6: relative += wd->value; break;
            }
            continue;
        }
        return false;
    }
    (void)sign;
    if (!flush_number_as_year_or_day()) return false;
    if (year < 1970 || year > 2099) return false;
    struct tm tmv {};
    tmv.tm_year = year - 1900;
    tmv.tm_mon = month - 1;
    tmv.tm_mday = day;
    tmv.tm_hour = have_time ? hour : 0;
    tmv.tm_min = have_time ? minute : 0;
    tmv.tm_sec = have_time ? second : 0;
    // Leaves it to mktime to find out whether summer time applies on that date.
    tmv.tm_isdst = -1;
    long long t;
    if (have_zone) {
        // timegm reads the fields as UTC, so the minutes east come off: 14:30 at +0100 is 13:30
        // UTC.
        t = (long long)::timegm(&tmv) - zone_min * 60LL;
    } else {
        t = (long long)::mktime(&tmv);
    }
    // A date, a time or a weekday in the text moves the starting point away from `now`: "14:30
    // yesterday" is today's 14:30 less 86400 seconds.
    if (!have_date && !have_time && weekday < 0 && relative != 0) {
        t = now; // "2 days ago" counts from now
    } else if (!have_date && !have_time && weekday < 0) {
        // "today", "tomorrow": from the start of the day
    }
    if (weekday >= 0) {
        time_t tt = time_t(t);
        struct tm w;
        ::localtime_r(&tt, &w);
        // Days to the next such weekday, 0 if the date already falls on it. From a Wednesday,
        // "friday" is (5 - 3 + 7) % 7 = 2 days ahead, "third friday" 2 + 14 = 16, and "last
        // friday" 2 - 7 = -5. "this friday" has ordinal 0 and stays at 2.
        int ahead = (weekday - w.tm_wday + 7) % 7;
        if (weekday_ord > 0)
            ahead += 7 * (weekday_ord - 1);
        else if (weekday_ord < 0)
            ahead -= 7;
        t += ahead * 86400LL;
    }
    out = t + relative;
    return true;
}
