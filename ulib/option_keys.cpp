// The accessors of the known option keys: each turns the text of one key
// into a number, a flag, a text or a group of numbers, with fixed defaults.
#include "ulib/option.h"

#include <cctype>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ulib/ul_state.h"
#include "ulib/ul_str.h"

namespace {

// Decimal integer: blanks, a sign, digits up to the first other character.
// Runs at 0 without digits and saturates at the limits of int rather than
// wrapping into a value nobody wrote.
bool scan_int(const char*& p, int& out, int base)
{
    const char* s = p;
    while (ul_iswhite(static_cast<unsigned char>(*s))) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    // The 0x is skipped only when a hexadecimal digit follows, so "0xF3" reads as 243, while "0x"
    // followed by anything else reads as 0 and leaves the scan standing on the x.
    if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && std::isxdigit(static_cast<unsigned char>(s[2])))
        s += 2;
    long long v = 0;
    bool any = false;
    for (;; ++s) {
        int c = static_cast<unsigned char>(*s);
        int d = std::isdigit(c) ? c - '0' : (base == 16 && std::isxdigit(c)) ? std::tolower(c) - 'a' + 10 : -1;
        if (d < 0) break;
        any = true;
        // Once v has passed INT_MAX it stops growing but the remaining digits are still consumed,
        // so v cannot overflow and the next value of a group starts after the whole number.
        // 99999999999 stops growing at its tenth digit and ends as INT_MAX.
        if (v <= INT_MAX) v = v * base + d;
    }
    // Without a digit neither p nor out is touched, so the caller's preset value stands.
    if (!any) return false;
    if (negative) v = -v;
    out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    p = s;
    return true;
}

// strtod skips the leading blanks itself; an end pointer that has not moved means that no number
// was there, and then p and out stay as they were.
bool scan_real(const char*& p, double& out)
{
    char* end = nullptr;
    double v = std::strtod(p, &end);
    if (end == p) return false;
    out = v;
    p = end;
    return true;
}

// scanf-style groups: one letter per value, d decimal, x hexadecimal, f real
// (each skips the blanks before it).  Stores each value as it is read and
// returns how many were read.
int scan(const char* text, const char* letters, void* const* outs)
{
    // outs needs one pointer per letter, to a double for f and to an int for d and x. The first
    // value that cannot be read ends the scan, and the outputs from there on keep what they held.
    const char* p = text;
    int n = 0;
    for (; letters[n]; ++n) {
        if (letters[n] == 'f') {
            double v;
            if (!scan_real(p, v)) break;
            *static_cast<double*>(outs[n]) = v;
        } else {
            int v;
            if (!scan_int(p, v, letters[n] == 'x' ? 16 : 10)) break;
            *static_cast<int*>(outs[n]) = v;
        }
    }
    return n;
}

int read_int(const char* text)
{
    int v = 0;
    scan_int(text, v, 10);
    return v;
}

double read_real(const char* text)
{
    double v = 0.0;
    scan_real(text, v);
    return v;
}

// The fallback stands for an absent key only. A key that is present without a number gives 0, so
// CILMODE with the value "abc" reads as 0 and not as 11.
int int_option(const char* key, int fallback)
{
    const char* v = OptionGet(key);
    return v ? read_int(v) : fallback;
}

// Only presence counts: a value of "0" or an empty one still gives 1.
int present(const char* key) { return OptionGet(key) ? 1 : 0; }

// The text is copied because the next look-up overwrites the buffer OptionGet returns. A null out
// just asks whether the key is present.
int text_option(const char* key, char* out)
{
    const char* v = OptionGet(key);
    if (out) std::snprintf(out, OPTION_TEXT_SIZE, "%s", v ? v : "");
    return v ? 1 : 0;
}

void put(int* out, int v)
{
    if (out) *out = v;
}
void put(double* out, double v)
{
    if (out) *out = v;
}

// Results that live for the whole run once looked up.
using ul_detail::CachedInt;
using ul_detail::CachedText;

// This module's part of the library's state.
ul_detail::OptionState& g_option = ul_detail::g_state.option;
CachedInt &g_debug = g_option.debug, &g_keyboard = g_option.keyboard, &g_lab = g_option.lab, &g_money = g_option.money,
          &g_prnmode = g_option.prnmode, &g_rgbmode = g_option.rgbmode;
CachedText &g_language = g_option.language, &g_datadir = g_option.datadir, &g_localdir = g_option.localdir;

} // namespace

void OptionForgetCached()
{
    // A cache added above must also be listed here, or its old result survives the reset.
    for (CachedInt* c : {&g_debug, &g_keyboard, &g_lab, &g_money, &g_prnmode, &g_rgbmode}) *c = CachedInt{};
    for (CachedText* c : {&g_language, &g_datadir, &g_localdir}) *c = CachedText{};
}

int OptionDebug()
{
    return g_debug.get([] { return present("DEBUG"); });
}
const char* OptionLanguage() { return g_language.get("LANGUAGE", "ENGLISH"); }
const char* OptionDataDir() { return g_datadir.get("DATADIR", "C:\\VIDUZ"); }
const char* OptionLocalDir() { return g_localdir.get("LOCALDIR", "C:\\LOCAL\\"); }

const char* OptionDateDos()
{
    auto& order = g_option.date_order;
    const char* v = OptionGet("DATEDOS");
    std::snprintf(order, sizeof order, "%s", v ? v : "DMY");
    return order;
}

const char* OptionPathList()
{
    auto& list = g_option.path_list;
    const char* v = OptionGet("PATHLIST");
    if (!v) return nullptr;
    std::snprintf(list, sizeof list, "%s", v);
    return list;
}

int OptionCilMode() { return int_option("CILMODE", 11); }

int OptionDchKey()
{
    int v = int_option("DCHKEY", 0);
    // A value out of range falls back to 0 and is not clamped: 5 gives 0, not 3.
    return v < 0 || v > 3 ? 0 : v;
}

int OptionDispMachine(int* type, double* p1, double* p2, double* p3, int* p4)
{
    int t = 0, i = 0;
    double a = 0.0, b = 0.0, c = 0.0;
    int result = 0;
    if (const char* v = OptionGet("DISPMACHINE")) {
        void* one[] = {&t};
        if (scan(v, "d", one) == 1) {
            if (t >= 0) {
                result = 1;
            } else {
                // A negative type needs the whole group, so the text is scanned again from its
                // start. "3" is accepted on the first pass alone, "-1 0.5 0.5 0.5 7" on this one.
                void* all[] = {&t, &a, &b, &c, &i};
                if (scan(v, "dfffd", all) == 5) result = 1;
            }
        }
        // A scan that broke off has already stored its first values; they are cleared so that a
        // refused text leaves nothing behind.
        if (!result) t = 0, a = b = c = 0.0, i = 0;
    }
    put(type, t);
    put(p1, a);
    put(p2, b);
    put(p3, c);
    put(p4, i);
    return result;
}

int OptionEscape() { return int_option("ESCAPE", 0); }
int OptionKeyboard()
{
    return g_keyboard.get([] { return present("KEYBOARD"); });
}

int OptionKeys(int* k1, int* k2, int* k3, int* k4)
{
    int k[4] = {2, 2, 2, 1};
    int result = 0;
    if (const char* v = OptionGet("KEYS")) {
        // Read into a separate array so that an incomplete group cannot mix with the defaults: "5
        // 6" still gives 2, 2, 2, 1.
        int r[4];
        void* outs[] = {&r[0], &r[1], &r[2], &r[3]};
        if (scan(v, "dddd", outs) == 4) {
            std::memcpy(k, r, sizeof k);
            if (k[3] > 0) k[3] = 1;
            result = 1;
        }
    }
    put(k1, k[0]);
    put(k2, k[1]);
    put(k3, k[2]);
    put(k4, k[3]);
    return result;
}

int OptionLab()
{
    return g_lab.get([] { return present("LAB"); });
}
int OptionColPrinter() { return present("COLPRINTER"); }
int OptionPrnMode()
{
    return g_prnmode.get([] { return int_option("PRNMODE", 0); });
}
int OptionRgbMode()
{
    return g_rgbmode.get([] { return int_option("RGBMODE", 0); });
}

int OptionSpectro(int* a, int* b, int* c, int* d)
{
    int s[4] = {1, 0, 0xF3, 15};
    int result = 0;
    if (const char* v = OptionGet("SPECTRO")) {
        int r[4];
        void* outs[] = {&r[0], &r[1], &r[2], &r[3]};
        // The third value is hexadecimal with or without 0x. Text after the fourth value is
        // ignored, so a five-value entry is accepted here as well.
        if (scan(v, "ddxd", outs) == 4) {
            std::memcpy(s, r, sizeof s);
            result = 1;
        }
    }
    put(a, s[0]);
    put(b, s[1]);
    put(c, s[2]);
    put(d, s[3]);
    return result;
}

int OptionSpectro5(int* a, int* b, int* c, int* d, int* e)
{
    int s[5] = {4, 1, 0xF3, 10, 15};
    int result = 0;
    if (const char* v = OptionGet("SPECTRO")) {
        int r[5] = {0, 0, 0, 0, 15};
        void* outs[] = {&r[0], &r[1], &r[2], &r[3], &r[4]};
        int n = scan(v, "ddxdd", outs);
        if (n == 4) r[4] = 15;
        // With four values the fifth is 15: "2 1 F3 8" gives 2, 1, 243, 8, 15.
        if (n >= 4) {
            std::memcpy(s, r, sizeof s);
            result = 1;
        }
    }
    put(a, s[0]);
    put(b, s[1]);
    put(c, s[2]);
    put(d, s[3]);
    put(e, s[4]);
    return result;
}

int OptionSwitchMode() { return int_option("SWITCHMODE", 0); }
int OptionSystems() { return int_option("SYSTEMS", 0); }
int OptionRecipes(char* text) { return text_option("RECIPES", text); }

int OptionDeMax(double* value)
{
    const char* v = OptionGet("DEMAX");
    // A DEMAX without a readable number gives 0.0 and still returns 1.
    put(value, v ? read_real(v) : 10.0);
    return v ? 1 : 0;
}

int OptionLabel(char* text) { return text_option("LABEL", text); }
int OptionCustom(char* text) { return text_option("CUSTOM", text); }

int OptionAddress(char* line1, char* line2, char* line3)
{
    int any = text_option("ADDRESS1", line1);
    // The results are joined with |= and not ||, so all three keys are looked up and each buffer
    // is filled even when an earlier line was found.
    any |= text_option("ADDRESS2", line2);
    any |= text_option("ADDRESS3", line3);
    return any;
}

int OptionLabelMode() { return int_option("LABELMODE", 0); }
int OptionDchGray(char* text) { return text_option("DCHGRAY", text); }
int OptionDchPrn(char* text) { return text_option("DCHPRN", text); }
int OptionMoney()
{
    return g_money.get([] { return present("MONEY"); });
}
int OptionTxtPrinter(char* text) { return text_option("TXTPRINTER", text); }
int OptionBoxType() { return present("BOXTYPE"); }
int OptionMonCal(char* text) { return text_option("MONCAL", text); }

const float* OptionGrayEdge()
{
    float& edge = g_option.gray_edge;
    const char* v = OptionGet("GRAYEDGE");
    edge = v ? static_cast<float>(read_real(v)) : -1.0f;
    return &edge;
}

int OptionPrnCol(int* a, int* b, int* c)
{
    // Scanned straight over the defaults, so a partial group keeps what it read: "5" gives 5, 1, 0
    // and returns 0.
    int s[3] = {0, 1, 0};
    int n = 0;
    if (const char* v = OptionGet("PRNCOL")) {
        void* outs[] = {&s[0], &s[1], &s[2]};
        n = scan(v, "ddd", outs);
    }
    put(a, s[0]);
    put(b, s[1]);
    put(c, s[2]);
    return n == 3 ? 1 : 0;
}
