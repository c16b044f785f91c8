// Key names, the key-script reader and the script's progress as the
// program reads keys.
#include "platform/machine/keyscript.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/dos/changer.h"
#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/internal.h"

namespace machine {

namespace {

// Turns a text script into a list of items, then plays them to the program as key presses, waits,
// screen checks, diskette actions and dumps. Text goes from load_key_script through parse, which
// cuts it into lines, to parse_line, which cuts each line into tokens and these into items. The
// finished list lands in the shared State, and script_step works through it from script_pos,
// putting keys into the same State's key queue. item_due holds the deadline of the item in
// progress and must be 0 when an item starts. A failure moves script_pos to the end, so nothing
// further is played.
struct Named {
    const char* name;
    uint8_t ch, scan;
};

// Keys with a name, in the form the BIOS hands them out (grey keys with
// character 0, never 0xE0).
constexpr Named NAMED[] = {
    {"Enter", 0x0D, 0x1C},      {"Esc", 0x1B, 0x01},        {"Tab", 0x09, 0x0F},
    {"Backspace", 0x08, 0x0E},  {"Space", 0x20, 0x39},      {"Up", 0, 0x48},
    {"Down", 0, 0x50},          {"Left", 0, 0x4B},          {"Right", 0, 0x4D},
    {"Home", 0, 0x47},          {"End", 0, 0x4F},           {"PgUp", 0, 0x49},
    {"PgDn", 0, 0x51},          {"Ins", 0, 0x52},           {"Del", 0, 0x53},
    {"Shift-Tab", 0, 0x0F},     {"Ctrl-Left", 0, 0x73},     {"Ctrl-Right", 0, 0x74},
    {"Ctrl-End", 0, 0x75},      {"Ctrl-PgDn", 0, 0x76},     {"Ctrl-Home", 0, 0x77},
    {"Ctrl-PgUp", 0, 0x84},     {"Ctrl-Up", 0, 0x8D},       {"Ctrl-Down", 0, 0x91},
    {"Ctrl-Ins", 0, 0x92},      {"Ctrl-Del", 0, 0x93},      {"Ctrl-Tab", 0, 0x94},
    {"Alt-Home", 0, 0x97},      {"Alt-Up", 0, 0x98},        {"Alt-PgUp", 0, 0x99},
    {"Alt-Left", 0, 0x9B},      {"Alt-Right", 0, 0x9D},     {"Alt-End", 0, 0x9F},
    {"Alt-Down", 0, 0xA0},      {"Alt-PgDn", 0, 0xA1},      {"Alt-Ins", 0, 0xA2},
    {"Alt-Del", 0, 0xA3},       {"Alt-Enter", 0, 0x1C},     {"Alt-Esc", 0, 0x01},
    {"Alt-Backspace", 0, 0x0E}, {"Ctrl-Enter", 0x0A, 0x1C}, {"Ctrl-Backspace", 0x7F, 0x0E},
    {"Alt--", 0, 0x82},         {"Alt-=", 0, 0x83},
};

// Scan codes of the US layout by character (unshifted and shifted share).
uint8_t scan_of_char(uint8_t c)
{
    // The rows and their shifted partners run in parallel, so one index names the same key in
    // both. Scan codes rise by one along a row from its entry in first: 'r' and 'R' sit at index 3
    // of the second row, giving 0x10 + 3 = 0x13.
    static const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    static const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
    static const uint8_t first[] = {0x02, 0x10, 0x1E, 0x2B};
    if (c == ' ') return 0x39;
    // The inner loop stops at the terminating zero before comparing it, so character 0 matches no
    // key and ends up with scan code 0.
    for (int r = 0; r < 4; ++r)
        for (int i = 0; rows[r][i]; ++i)
            if (rows[r][i] == char(c) || shifted[r][i] == char(c)) return uint8_t(first[r] + i);
    // These four control characters get the scan codes of Enter, Esc, Tab and Backspace, the same
    // pairs NAMED holds, so key_name finds their names again.
    if (c == 0x0D) return 0x1C;
    if (c == 0x1B) return 0x01;
    if (c == 0x09) return 0x0F;
    if (c == 0x08) return 0x0E;
    return 0;
}

// Compares without regard to case. The casts to unsigned char matter because tolower is undefined
// for negative values, which a plain char above 0x7F can have.
bool iequal(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// F1..F12 with their Shift, Ctrl and Alt forms.
bool function_key(const std::string& name, Key& out)
{
    static const char* prefixes[] = {"", "Shift-", "Ctrl-", "Alt-"};
    // Scan codes of F1 in each form, in the order of prefixes. F11 and F12 do not follow F10
    // directly, hence their own table. key_name holds the same three tables and must be changed
    // along with these.
    static const uint8_t base10[] = {0x3B, 0x54, 0x5E, 0x68};
    static const uint8_t base11[] = {0x85, 0x87, 0x89, 0x8B};
    // The empty prefix fits every name, so the test for 'F' does the sorting. "Ctrl-F3" fails it
    // at p = 0, matches at p = 2 and gives 0x5E + 3 - 1 = 0x60.
    for (int p = 0; p < 4; ++p) {
        size_t pl = std::strlen(prefixes[p]);
        // At least two characters must follow the prefix, which makes reading rest[0] and num[0]
        // below valid.
        if (name.size() <= pl + 1 || !iequal(name.substr(0, pl), prefixes[p])) continue;
        std::string rest = name.substr(pl);
        if (rest[0] != 'F' && rest[0] != 'f') continue;
        std::string num = rest.substr(1);
        // One or two digits without a leading zero, so "F0" and "F01" stay unknown and atoi cannot
        // overflow. F13 to F99 pass here but fit neither range below.
        if (num.empty() || num.size() > 2 || !std::isdigit(static_cast<unsigned char>(num[0])) ||
            (num.size() == 2 && !std::isdigit(static_cast<unsigned char>(num[1]))) || num[0] == '0')
            continue;
        int n = std::atoi(num.c_str());
        if (n >= 1 && n <= 10) {
            out = Key{0, uint8_t(base10[p] + n - 1)};
            return true;
        }
        if (n == 11 || n == 12) {
            out = Key{0, uint8_t(base11[p] + n - 11)};
            return true;
        }
    }
    return false;
}

} // namespace

Key key_of_char(uint8_t ch) { return Key{ch, scan_of_char(ch)}; }

bool key_by_name(const std::string& name, Key& out)
{
    // A single byte must be printable ASCII and keeps its case: "R" gives character 0x52. Space
    // lies outside the range and has to be written by name or in quotes.
    if (name.size() == 1) {
        unsigned char c = static_cast<unsigned char>(name[0]);
        if (c < 0x21 || c > 0x7E) return false;
        out = key_of_char(c);
        return true;
    }
    // Names match in full and in any case. out is written only on success, here and in
    // function_key, so a caller's key survives an unknown name.
    for (const Named& n : NAMED)
        if (iequal(name, n.name)) {
            out = Key{n.ch, n.scan};
            return true;
        }
    if (function_key(name, out)) return true;
    // Ctrl- and Alt- with a letter, Alt- with a digit.
    if (name.size() == 6 && (iequal(name.substr(0, 5), "Ctrl-"))) {
        // Letters count from 1, whatever their case: Ctrl-C is character 3 with the scan code of
        // 'c', 0x2E. The scan code is what keeps Ctrl-M (0x0D, 0x32) apart from Enter (0x0D,
        // 0x1C).
        unsigned char c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(name[5])));
        if (c >= 'a' && c <= 'z') {
            out = Key{uint8_t(c - 'a' + 1), scan_of_char(c)};
            return true;
        }
    }
    if (name.size() == 5 && iequal(name.substr(0, 4), "Alt-")) {
        // Alt combinations carry character 0, so the scan code alone identifies them. Digits have
        // a range of their own, in which Alt-3 is 0x78 + 2 = 0x7A and Alt-0 comes after Alt-9.
        unsigned char c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(name[4])));
        if (c >= 'a' && c <= 'z') {
            out = Key{0, scan_of_char(c)};
            return true;
        }
        if (c >= '1' && c <= '9') {
            out = Key{0, uint8_t(0x78 + c - '1')};
            return true;
        }
        if (c == '0') {
            out = Key{0, 0x81};
            return true;
        }
    }
    return false;
}

std::string key_name(Key k)
{
    // Both character and scan code must agree, otherwise Ctrl-I would be reported as Tab.
    for (const Named& n : NAMED)
        if (n.ch == k.ch && n.scan == k.scan) return n.name;
    if (k.ch == 0) {
        static const char* prefixes[] = {"", "Shift-", "Ctrl-", "Alt-"};
        static const uint8_t base10[] = {0x3B, 0x54, 0x5E, 0x68};
        static const uint8_t base11[] = {0x85, 0x87, 0x89, 0x8B};
        for (int p = 0; p < 4; ++p) {
            // Reverses function_key: character 0 with scan 0x5F falls into the third range and
            // becomes "Ctrl-F2", since 0x5F - 0x5E + 1 = 2.
            if (k.scan >= base10[p] && k.scan < base10[p] + 10)
                return std::string(prefixes[p]) + "F" + std::to_string(k.scan - base10[p] + 1);
            if (k.scan >= base11[p] && k.scan < base11[p] + 2)
                return std::string(prefixes[p]) + "F" + std::to_string(k.scan - base11[p] + 11);
        }
        if (k.scan >= 0x78 && k.scan <= 0x80) return "Alt-" + std::string(1, char('1' + k.scan - 0x78));
        if (k.scan == 0x81) return "Alt-0";
        // Letters lie in keyboard order, not alphabetical order, so the scan code is found by
        // trying all 26 instead of by arithmetic.
        for (char c = 'a'; c <= 'z'; ++c)
            if (scan_of_char(uint8_t(c)) == k.scan) return "Alt-" + std::string(1, char(c - 'a' + 'A'));
    }
    // The scan code must belong to the letter as well; a control character paired with a different
    // one falls through to the hex form.
    if (k.ch >= 1 && k.ch <= 26 && k.scan == scan_of_char(uint8_t('a' + k.ch - 1)))
        return "Ctrl-" + std::string(1, char('A' + k.ch - 1));
    if (k.ch > 0x20 && k.ch < 0x7F) return std::string(1, char(k.ch));
    // Upper-half bytes are returned as UTF-8, so such a name can be longer than one byte although
    // it stands for one key.
    if (k.ch >= 0x80) {
        std::string s;
        detail::append_utf8(s, detail::cell_char(k.ch));
        return s;
    }
    // Reached by control characters and by character 0 with scan codes that none of the tests
    // above recognise.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", unsigned(k.word()));
    return buf;
}

namespace script {

namespace {

// A piece of a script line. Whether it was quoted has to be kept, because "wait" in quotes is text
// to type while a bare wait is a command.
struct Token {
    std::string text;
    bool quoted;
};

// Decodes UTF-8 into bytes of code page cp; false on bad UTF-8 or a
// character the code page does not have (bad names the first such).
bool to_codepage(const std::string& utf8, int cp, std::string& out, std::string& bad)
{
    out.clear();
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        char32_t u;
        int len;
        // The lead byte gives the length and its own payload bits; each following byte adds six
        // more. For C3 A9, 0x03 is shifted up by six and joined with 0x29, giving U+00E9.
        if (c < 0x80) {
            u = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            u = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            u = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            u = c & 0x07;
            len = 4;
        } else {
            bad = "a byte that is not UTF-8";
            return false;
        }
        // Must come before the loop below, which would otherwise read past the end of the string.
        if (i + size_t(len) > utf8.size()) {
            bad = "a cut UTF-8 character";
            return false;
        }
        for (int k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(utf8[i + size_t(k)]);
            if ((d & 0xC0) != 0x80) {
                bad = "a byte that is not UTF-8";
                return false;
            }
            u = u << 6 | (d & 0x3F);
        }
        // Byte 0 means "no such character". Control characters are refused on purpose of this
        // rule, so Enter or Tab must be given as key names and cannot be hidden inside a quoted
        // text.
        uint8_t b = u < 0x20 || u == 0x7F ? 0 : (u < 0x7F ? uint8_t(u) : detail::byte_of(u, cp));
        if (!b) {
            bad = "'" + utf8.substr(i, size_t(len)) + "', which code page " + std::to_string(cp) + " does not have";
            if (u < 0x20 || u == 0x7F) bad = "a control character";
            return false;
        }
        out += char(b);
        i += size_t(len);
    }
    return true;
}

bool tokenize(const std::string& line, std::vector<Token>& out, std::string& error)
{
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // A carriage return counts as a blank, so script files with CR LF line ends read the same
        // as those with LF.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // Starts a comment only where a new token could begin; inside a bare word '#' is an
        // ordinary character.
        if (c == '#') break;
        if (c == '"') {
            std::string text;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i];
                if (d == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    text += line[i + 1];
                    i += 2;
                    continue;
                }
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                text += d;
                ++i;
            }
            if (!closed) {
                error = "a quoted text without its closing quote";
                return false;
            }
            out.push_back(Token{text, true});
            continue;
        }
        // The character here is neither blank, quote nor '#', so the word has at least one
        // character and the outer loop always advances. A quote ends the word too: Enter"abc"
        // makes two tokens.
        size_t b = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '"') ++i;
        out.push_back(Token{line.substr(b, i - b), false});
    }
    return true;
}

// "500", "500ms", "2s", "1.5s": milliseconds, at most a day.
bool duration(const std::string& t, uint32_t& ms)
{
    size_t i = 0;
    uint64_t whole = 0, frac = 0, frac_div = 1;
    // A leading digit is required, which refuses signs and forms such as ".5s".
    if (t.empty() || !std::isdigit(static_cast<unsigned char>(t[0]))) return false;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
        whole = whole * 10 + uint64_t(t[i] - '0');
        // Checked after each digit, so a long row of digits is refused before whole can overflow.
        if (whole > 86400000) return false;
        ++i;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
            // Three decimals reach down to a millisecond; further digits are read but ignored.
            // "1.2345s" gives frac 234 over 1000, hence 1234 ms.
            if (frac_div < 1000) {
                frac = frac * 10 + uint64_t(t[i] - '0');
                frac_div *= 10;
            }
            ++i;
        }
    }
    std::string unit = t.substr(i);
    uint64_t v;
    // Without "s" the number is in milliseconds and a fraction is dropped.
    if (unit.empty() || unit == "ms") {
        v = whole;
    } else if (unit == "s") {
        v = whole * 1000 + frac * 1000 / frac_div;
    } else {
        return false;
    }
    // The first limit was applied before the factor of 1000. "86401s" passes that one and is
    // caught here, which also keeps the value within uint32_t.
    if (v > 86400000) return false;
    ms = uint32_t(v);
    return true;
}

bool parse_line(const std::string& line, int number, int cp, std::vector<Item>& out, std::string& error)
{
    std::vector<Token> toks;
    if (!tokenize(line, toks, error)) return false;
    for (size_t i = 0; i < toks.size(); ++i) {
        const Token& t = toks[i];
        // Built anew for each token, so no time, text or number carries over from the item before.
        Item item{};
        item.line = number;
        if (t.quoted) {
            std::string bytes, bad;
            if (!to_codepage(t.text, cp, bytes, bad)) {
                error = "text \"" + t.text + "\" holds " + bad;
                return false;
            }
            // A quoted text where an item is expected becomes one key item per code page byte, so
            // "Hi" adds two items. An empty text adds none.
            for (char c : bytes) {
                item.op = Op::key;
                item.key = key_of_char(static_cast<unsigned char>(c));
                out.push_back(item);
            }
            continue;
        }
        // Fetches a command's argument and moves i past it; otherwise the loop would read the
        // argument again as an item. The pointer stays valid because toks no longer grows.
        auto next = [&](const char* what) -> const Token* {
            if (i + 1 >= toks.size()) {
                error = "'" + t.text + "' needs " + what;
                return nullptr;
            }
            return &toks[++i];
        };
        if (iequal(t.text, "wait")) {
            const Token* a = next("a time, as in 'wait 500' or 'wait 2s'");
            if (!a) return false;
            if (a->quoted || !duration(a->text, item.ms)) {
                error = "'" + a->text + "' is no time for 'wait' (500, 500ms or 2s, at most a day)";
                return false;
            }
            item.op = Op::wait;
            out.push_back(item);
        } else if (iequal(t.text, "expect")) {
            const Token* a = next("a quoted text");
            if (!a) return false;
            if (!a->quoted || a->text.empty()) {
                error = "'expect' needs a quoted, non-empty text";
                return false;
            }
            item.op = Op::expect;
            // The text stays in UTF-8. The conversion below is done only for its verdict, so a
            // text the code page cannot express is refused at loading instead of running into the
            // time limit.
            item.text = a->text;
            item.ms = 10000;
            std::string bytes, bad;
            if (!to_codepage(a->text, cp, bytes, bad)) {
                error = "text \"" + a->text + "\" holds " + bad;
                return false;
            }
            // A bare token starting with a digit is taken as the time limit, so the 5 in 'expect
            // "Ready" 5' means 5 ms. To press the key 5 right after an expect, write it in quotes.
            if (i + 1 < toks.size() && !toks[i + 1].quoted && !toks[i + 1].text.empty() &&
                std::isdigit(static_cast<unsigned char>(toks[i + 1].text[0]))) {
                if (!duration(toks[i + 1].text, item.ms)) {
                    error = "'" + toks[i + 1].text + "' is no time limit for 'expect'";
                    return false;
                }
                ++i;
            }
            out.push_back(item);
        } else if (iequal(t.text, "insert")) {
            const Token* a = next("a diskette number 1..99");
            if (!a) return false;
            int n = 0;
            // Anything but one or two bare digits leaves n at 0, which the range check then
            // refuses together with a real 0.
            bool digits = !a->quoted && !a->text.empty() && a->text.size() <= 2;
            for (char c : a->text) digits = digits && std::isdigit(static_cast<unsigned char>(c));
            if (digits) n = std::atoi(a->text.c_str());
            if (n < 1 || n > 99) {
                error = "'" + a->text + "' is no diskette number (1..99)";
                return false;
            }
            item.op = Op::insert;
            item.number = n;
            out.push_back(item);
        } else if (iequal(t.text, "eject")) {
            item.op = Op::eject;
            out.push_back(item);
        } else if (iequal(t.text, "protect")) {
            const Token* a = next("'on' or 'off'");
            if (!a) return false;
            if (!a->quoted && iequal(a->text, "on")) {
                item.number = 1;
            } else if (!a->quoted && iequal(a->text, "off")) {
                item.number = 0;
            } else {
                error = "'protect' takes 'on' or 'off', not '" + a->text + "'";
                return false;
            }
            item.op = Op::protect;
            out.push_back(item);
        } else if (iequal(t.text, "dump")) {
            item.op = Op::dump;
            // the rest of the line is the label
            std::string label;
            // Tokens are joined with single blanks, so quotes and runs of blanks are lost, and a
            // trailing comment has already been dropped by tokenize.
            for (size_t k = i + 1; k < toks.size(); ++k) label += (label.empty() ? "" : " ") + toks[k].text;
            item.text = label;
            out.push_back(item);
            // The label has used up the line; going on would read its words as key names.
            break;
        } else {
            // The last resort for a bare word, so a misspelt command is reported as an unknown key
            // name.
            if (!key_by_name(t.text, item.key)) {
                error = "unknown key name '" + t.text + "'";
                return false;
            }
            item.op = Op::key;
            out.push_back(item);
        }
    }
    return true;
}

} // namespace

bool parse(const std::string& text, int cp, std::vector<Item>& out, std::string& error)
{
    out.clear();
    size_t b = 0;
    int number = 0;
    // The test includes text.size() so that a last line without a newline is read. An empty text
    // is one empty line and gives a valid script without items.
    while (b <= text.size()) {
        size_t e = text.find('\n', b);
        if (e == std::string::npos) e = text.size();
        ++number;
        std::string why;
        if (!parse_line(text.substr(b, e - b), number, cp, out, why)) {
            error = "line " + std::to_string(number) + ": " + why;
            // Lines before the bad one have already added items; they are removed so that no half
            // script is left.
            out.clear();
            return false;
        }
        b = e + 1;
    }
    return true;
}

} // namespace script

namespace {

// Inline scripts end lines at ';' too, outside quotes.
std::string inline_lines(const std::string& s)
{
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Copies an escaped character together with its backslash, so \" does not end the quoted
        // state. tokenize resolves the escape later.
        if (quoted && c == '\\' && i + 1 < s.size()) {
            out += c;
            out += s[++i];
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted) c = '\n';
        // The comment is removed here because a quote inside it would switch the quoted state and
        // hide the ';' that follows.
        if (c == '#' && !quoted) {
            // a comment runs to the end of the inline line
            while (i + 1 < s.size() && s[i + 1] != ';' && s[i + 1] != '\n') ++i;
            continue;
        }
        out += c;
    }
    return out;
}

} // namespace

std::string load_key_script(const std::string& text)
{
    std::string source;
    std::string where = "DOS_KEYS";
    if (!text.empty() && text[0] == '@') {
        // File text skips inline_lines, so a bare ';' in a file is a key and not a line end.
        std::ifstream f(text.substr(1), std::ios::binary);
        if (!f) return "key script " + text.substr(1) + ": cannot be read";
        std::ostringstream ss;
        ss << f.rdbuf();
        source = ss.str();
        where = "key script " + text.substr(1);
    } else {
        source = inline_lines(text);
    }
    std::vector<script::Item> items;
    std::string error;
    // Parsing fills a local list, so a refused script leaves the current one running. The code
    // page is the one active now; a later change does not alter keys already converted.
    if (!script::parse(source, dos::get_codepage(), items, error)) return where + ", " + error;
    detail::State& s = detail::st();
    s.script = std::move(items);
    s.script_pos = 0;
    // A deadline left from the previous script would otherwise cut short or stretch the first wait
    // of the new one.
    s.item_due = 0;
    s.script_failed = false;
    s.script_error.clear();
    return "";
}

// Drops the remaining items only. Keys already queued and the record of a failure stay as they
// are.
void clear_key_script()
{
    detail::State& s = detail::st();
    s.script.clear();
    s.script_pos = 0;
    s.item_due = 0;
}

bool key_script_active()
{
    detail::State& s = detail::st();
    // Also false after a failure, since fail_script moves the position to the end.
    return s.script_pos < s.script.size();
}

int key_script_line()
{
    detail::State& s = detail::st();
    return s.script_pos < s.script.size() ? s.script[s.script_pos].line : 0;
}

bool key_script_failed() { return detail::st().script_failed; }
std::string key_script_error() { return detail::st().script_error; }

namespace detail {

namespace {

// Records the failure, shows the screen on stderr, writes a dump and ends the script. The items
// stay in the list; only the position moves, so the caller's reference to the current item remains
// valid.
void fail_script(const std::string& why)
{
    State& s = st();
    s.script_failed = true;
    s.script_error = why;
    std::string shown;
    for (int r = 0; r < ROWS; ++r) shown += "  |" + row_text(r) + "|\n";
    std::fprintf(stderr, "%s\nThe screen shows:\n%s", why.c_str(), shown.c_str());
    std::fflush(stderr);
    write_dump(why);
    s.script_pos = s.script.size();
    s.item_due = 0;
}

} // namespace

// Runs items until one has to wait. Returns the time at which a wait or expect falls due, or 0
// when no deadline is pending: a key is queued, the script is finished or it failed.
uint64_t script_step()
{
    State& s = st();
    while (s.script_pos < s.script.size()) {
        const script::Item& it = s.script[s.script_pos];
        uint64_t now = ms_now();
        switch (it.op) {
            case script::Op::key:
                // One key at a time: the next waits until the program took this one.
                if (!s.keys.empty()) return 0;
                s.keys.push_back(QueuedKey{it.key, true});
                // The return skips the common step at the bottom, so the position moves here.
                // item_due is still 0, because a key item never sets it.
                ++s.script_pos;
                return 0;
            case script::Op::wait:
                // The first visit sets the deadline and later visits keep it. Reached at 1000,
                // 'wait 500' returns 1500 until that time has come.
                if (!s.item_due) s.item_due = now + it.ms;
                if (now < s.item_due) return s.item_due;
                break;
            case script::Op::expect:
                // The screen is looked at before the clock, so a text that is already there costs
                // no time and one that appears just at the deadline still counts.
                if (screen_contains(it.text)) break;
                if (!s.item_due) s.item_due = now + it.ms;
                if (now < s.item_due) return s.item_due;
                fail_script("key script line " + std::to_string(it.line) + ": \"" + it.text +
                            "\" was not on the screen within " + std::to_string(it.ms) + " ms");
                return 0;
            case script::Op::insert:
            case script::Op::eject:
            case script::Op::protect:
                if (!dos::changer::active()) {
                    fail_script("key script line " + std::to_string(it.line) +
                                ": drive A: is no diskette changer (DOS_DRIVE_A_CHANGER)");
                    return 0;
                }
                if (it.op == script::Op::insert) dos::changer::insert(it.number);
                if (it.op == script::Op::eject) dos::changer::eject();
                if (it.op == script::Op::protect) dos::changer::set_write_protect(it.number != 0);
                break;
            case script::Op::dump:
                write_dump("key script line " + std::to_string(it.line) + (it.text.empty() ? "" : ": " + it.text));
                break;
        }
        ++s.script_pos;
        // Without this the next wait or expect would find an expired deadline and end at once.
        s.item_due = 0;
    }
    return 0;
}

} // namespace detail

} // namespace machine
