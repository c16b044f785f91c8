// Character sets: the translation of code page 437 line and block graphics
// for the code page on the display, the double-byte ranges of the Japanese
// and Chinese code pages, and the frame styles drawn with them.
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "tui/tui.h"
#include "tui/tui_local.h"
#include "ulib/ul_msg.h"

namespace tui_in {

int charset = TUI_CS_OTHER;
int dbcs = 1;

namespace {

unsigned char table[256];
unsigned char trail_min = 0xFF;
unsigned char lo1 = 0xFF, hi1 = 0xFF, lo2 = 0xFF, hi2 = 0xFF;

const char pristine[9][9] = {
    "        ",
    "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3",
    "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA",
    "\xD5\xCD\xB8\xB3\xBE\xCD\xD4\xB3",
    "\xD6\xC4\xB7\xBA\xBD\xC4\xD3\xBA",
    "\xC4\xC4\xC4\x20\xC4\xC4\xC4\x20",
    "\xCD\xCD\xCD\x20\xCD\xCD\xCD\x20",
    "\xB3\x20\xB3\xB3\xB3\x20\xB3\xB3",
    "\xBA\x20\xBA\xBA\xBA\x20\xBA\xBA",
};
char working[9][9];
bool frames_translated = false;

void identity()
{
    for (int i = 0; i < 256; ++i) table[i] = (unsigned char)i;
}

void set_range(int lo, int hi, unsigned char v)
{
    for (int i = lo; i <= hi; ++i) table[i] = v;
}

// The code page 932 set: what the display shows at the control codes
// stands in for the frame and block characters of code page 437.
void builtin_932()
{
    identity();
    set_range(0x01, 0x03, ' ');
    table[0x04] = '+';
    set_range(0x05, 0x0F, ' ');
    table[0x10] = 0x1E;
    table[0x11] = 0x1F;
    set_range(0x13, 0x17, ' ');
    table[0x18] = 0x1C;
    table[0x19] = 0x07;
    table[0x1A] = 0x1E;
    table[0x1B] = 0x1F;
    set_range(0x1C, 0x1D, ' ');
    table[0x1E] = 0x1C;
    table[0x1F] = 0x07;
    set_range(0x7F, 0x9C, ' ');
    table[0x9D] = 0x5C;
    set_range(0x9E, 0xAD, ' ');
    table[0xAE] = '<';
    table[0xAF] = '>';
    set_range(0xB0, 0xB1, 0x1A);
    table[0xB2] = 0x14;
    table[0xB3] = 0x05;
    set_range(0xB4, 0xB6, 0x17);
    set_range(0xB7, 0xB8, 0x02);
    table[0xB9] = 0x17;
    table[0xBA] = 0x05;
    table[0xBB] = 0x02;
    set_range(0xBC, 0xBE, 0x04);
    table[0xBF] = 0x02;
    table[0xC0] = 0x03;
    table[0xC1] = 0x15;
    table[0xC2] = 0x16;
    table[0xC3] = 0x19;
    table[0xC4] = 0x06;
    table[0xC5] = 0x10;
    set_range(0xC6, 0xC7, 0x19);
    table[0xC8] = 0x03;
    table[0xC9] = 0x01;
    table[0xCA] = 0x15;
    table[0xCB] = 0x16;
    table[0xCC] = 0x19;
    table[0xCD] = 0x06;
    table[0xCE] = 0x10;
    set_range(0xCF, 0xD0, 0x15);
    set_range(0xD1, 0xD2, 0x16);
    set_range(0xD3, 0xD4, 0x03);
    set_range(0xD5, 0xD6, 0x01);
    set_range(0xD7, 0xD8, 0x10);
    table[0xD9] = 0x04;
    table[0xDA] = 0x01;
    table[0xDB] = 0x1B;
    table[0xDC] = 0x0E;
    set_range(0xDD, 0xDE, ' ');
    table[0xDF] = 0x0F;
    set_range(0xE0, 0xFD, ' ');
    table[0xFE] = '#';
    table[0xFF] = ' ';
    trail_min = 0x40;
    lo1 = 0x80;
    hi1 = 0xA0;
    lo2 = 0xDF;
    hi2 = 0xFD;
}

void builtin_936()
{
    builtin_932();
    table[0x10] = 0x1A;
    table[0x11] = 0x1B;
    for (int i = 0x18; i <= 0x1B; ++i) table[i] = (unsigned char)i;
    table[0x1E] = 0x18;
    table[0x1F] = 0x19;
    for (int i = 0x7F; i <= 0xA0; ++i) table[i] = (unsigned char)i;
    set_range(0xA1, 0xAD, ' ');
    set_range(0xB0, 0xB1, 0x1E);
    table[0xC3] = table[0xC6] = table[0xC7] = table[0xCC] = 0x11;
    table[0xDB] = 0x1F;
    trail_min = 0xA1;
    lo1 = lo2 = 0xA0;
    hi1 = hi2 = 0xFF;
}

// CODEPAGE.BIN comes from the current directory, which may be the update
// medium: only a file of exactly its size is taken, anything else leaves the
// built-in set in place.
bool read_codepage_bin(int mode)
{
    int h = dos::open("CODEPAGE.BIN", dos::OPEN_RDONLY | dos::OPEN_BINARY);
    if (h < 0) return false;
    unsigned char buf[262];
    int total = 0;
    while (total < int(sizeof buf)) {
        int n = dos::read(h, buf + total, unsigned(sizeof buf - total));
        if (n <= 0) break;
        total += n;
    }
    dos::close(h);
    if (total != 261) {
        UT_MSG(0, "tui_set_charset() : CODEPAGE.BIN is not %d bytes long, mode %d keeps its own set", 261, mode);
        return false;
    }
    std::memcpy(table, buf, 256);
    trail_min = buf[256];
    lo1 = buf[257];
    hi1 = buf[258];
    lo2 = buf[259];
    hi2 = buf[260];
    return true;
}

} // namespace

bool is_lead(unsigned char b) { return (lo1 < b && b < hi1) || (lo2 < b && b < hi2); }

void reset_cset()
{
    charset = TUI_CS_OTHER;
    dbcs = 1;
    identity();
    trail_min = lo1 = hi1 = lo2 = hi2 = 0xFF;
    frames_translated = false;
}

} // namespace tui_in

using namespace tui_in;

namespace {
struct IdentityAtStart {
    IdentityAtStart() { identity(); }
} identity_at_start;
} // namespace

int tui_set_charset(int mode)
{
    int old = charset;
    charset = mode;
    identity();
    if (mode != TUI_CS_437 && !read_codepage_bin(mode)) {
        if (mode == TUI_CS_932) builtin_932();
        if (mode == TUI_CS_936) builtin_936();
    }
    dbcs = (lo1 == 0xFF && lo2 == 0xFF) ? 1 : 2;
    frames_translated = false; // translated again on their next use
    return old;
}

int tui_get_charset() { return charset; }

int tui_set_dbcs(int v)
{
    int old = dbcs;
    dbcs = v;
    return old;
}

int tui_get_dbcs() { return dbcs; }

int tui_xlat(int ch)
{
    if (charset == TUI_CS_437) return ch;
    if (ch < 0 || ch > 255) return ' ';
    return table[ch];
}

const char* tui_xlat_string(const char* text)
{
    static char copy[256];
    copy[0] = '\0';
    if (!text) return copy;
    size_t n = strnlen(text, 255);
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    if (charset != TUI_CS_437)
        for (size_t i = 0; i < n; ++i) copy[i] = char(table[(unsigned char)copy[i]]);
    return copy;
}

int tui_char_class(const char* text, int index)
{
    if (!text || index < 0 || dbcs != 2 || charset == TUI_CS_437) return 0;
    for (int i = 0; text[i]; ++i) {
        // A lead byte right before the end of the text has no second byte:
        // it counts as a single character.
        if (is_lead((unsigned char)text[i]) && text[i + 1]) {
            if (i == index) return 1;
            if (i + 1 == index) return 2;
            ++i;
        } else if (i == index) {
            return 0;
        }
        if (i >= index) return 0;
    }
    return 0;
}

int tui_screen_class(int row, int left, int col)
{
    if (col < left || left < 0 || col >= machine::COLS) return 0;
    // One cell past the column too, so that a lead byte there is seen with
    // its second byte.
    char line[machine::COLS + 2];
    int n = 0;
    int last = col + 1 < machine::COLS ? col + 1 : col;
    for (int c = left; c <= last; ++c) {
        int ch = ' ';
        tui_read_cell(row, c, &ch, nullptr);
        line[n++] = ch ? char(ch) : ' ';
    }
    line[n] = '\0';
    return tui_char_class(line, col - left);
}

int tui_cut_string(char* text, int length)
{
    if (!text) return 0;
    if (length < 0) length = 0;
    int n = int(strnlen(text, size_t(length)));
    if (n > 0 && tui_char_class(text, n - 1) == 1) text[n - 1] = ' ';
    text[n] = '\0';
    return n;
}

const char* tui_box_chars(int style)
{
    if (!frames_translated) {
        for (int s = 0; s < 9; ++s)
            for (int i = 0; i < 9; ++i)
                working[s][i] =
                    i < 8 && charset != TUI_CS_437 ? char(table[(unsigned char)pristine[s][i]]) : pristine[s][i];
        frames_translated = true;
    }
    if (style < 1 || style > 8) style = 0;
    return working[style];
}

namespace {

// 16-line patterns of the block, shade and double-line frame characters,
// loaded where the double-byte code pages show control codes.
struct Pattern {
    unsigned char code;
    uint8_t rows[16];
};

constexpr uint8_t F = 0xFF, V = 0x6C, N = 0x00;

const Pattern patterns[] = {
    {219, {F, F, F, F, F, F, F, F, F, F, F, F, F, F, F, F}},
    {220, {N, N, N, N, N, N, N, N, F, F, F, F, F, F, F, F}},
    {223, {F, F, F, F, F, F, F, F, N, N, N, N, N, N, N, N}},
    {177, {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}},
    {178, {0xEE, 0x77, 0xBB, 0xDD, 0xEE, 0x77, 0xBB, 0xDD, 0xEE, 0x77, 0xBB, 0xDD, 0xEE, 0x77, 0xBB, 0xDD}},
    // Double lines: verticals at pixels 1-2 and 4-5, horizontals on rows 5 and 7.
    {185, {V, V, V, V, V, 0xEC, 0x0C, 0xEC, V, V, V, V, V, V, V, V}}, // right T
    {186, {V, V, V, V, V, V, V, V, V, V, V, V, V, V, V, V}},          // vertical
    {187, {N, N, N, N, N, 0xFC, 0x0C, 0xEC, V, V, V, V, V, V, V, V}}, // top right
    {188, {V, V, V, V, V, 0xEC, 0x0C, 0xFC, N, N, N, N, N, N, N, N}}, // bottom right
    {200, {V, V, V, V, V, 0x6F, 0x60, 0x7F, N, N, N, N, N, N, N, N}}, // bottom left
    {201, {N, N, N, N, N, 0x7F, 0x60, 0x6F, V, V, V, V, V, V, V, V}}, // top left
    {202, {V, V, V, V, V, 0xEF, N, F, N, N, N, N, N, N, N, N}},       // bottom T
    {203, {N, N, N, N, N, F, N, 0xEF, V, V, V, V, V, V, V, V}},       // top T
    {204, {V, V, V, V, V, 0x6F, 0x60, 0x6F, V, V, V, V, V, V, V, V}}, // left T
    {205, {N, N, N, N, N, F, N, F, N, N, N, N, N, N, N, N}},          // horizontal
    {206, {V, V, V, V, V, 0xEF, N, 0xEF, V, V, V, V, V, V, V, V}},    // cross
};

} // namespace

void tui_load_glyphs()
{
    if (charset != TUI_CS_932 && charset != TUI_CS_936) return;
    for (const Pattern& p : patterns) {
        bool block = p.code == 219 || p.code == 220 || p.code == 223;
        if (!block && charset != TUI_CS_936) continue;
        machine::load_glyph(uint8_t(tui_xlat(p.code)), p.rows, 16);
    }
}

void tui_unload_glyphs() { machine::restore_glyphs(); }
