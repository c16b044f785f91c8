// What the cells show as Unicode: the active code page's characters, the
// glyphs a display shows at control codes, the user glyphs loaded into the
// character generator, and the double-byte pairs of 932 and 936.  Nothing of
// a cell ever reaches a terminal as a raw byte.
#include <iconv.h>

#include <cstring>
#include <map>

#include "platform/dos/dos.h"
#include "platform/machine/internal.h"

namespace machine {
namespace detail {

namespace {

// Code page 437 as the display shows it, control codes as their glyphs.
constexpr char16_t CP437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A,
    0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190,
    0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D,
    0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C,
    0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564,
    0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x0020,
};

// The control-code glyphs of a double-byte display: its frame pieces,
// arrows and shades, where the library's character sets put them.
struct Ctl {
    uint8_t code;
    char16_t u;
};
// Control codes not listed show as blanks, because build() clears the range before it applies the
// table.
constexpr Ctl CTL932[] = {
    {0x01, 0x250C}, {0x02, 0x2510}, {0x03, 0x2514}, {0x04, 0x2518}, {0x05, 0x2502}, {0x06, 0x2500}, {0x07, 0x2193},
    {0x0E, 0x2584}, {0x0F, 0x2580}, {0x10, 0x253C}, {0x14, 0x2593}, {0x15, 0x2534}, {0x16, 0x252C}, {0x17, 0x2524},
    {0x19, 0x251C}, {0x1A, 0x2591}, {0x1B, 0x2588}, {0x1C, 0x2191}, {0x1E, 0x2192}, {0x1F, 0x2190},
};
// Not interchangeable with the table for 932: code 0x19 is a down arrow here and a frame piece
// there.
constexpr Ctl CTL936[] = {
    {0x01, 0x250C}, {0x02, 0x2510}, {0x03, 0x2514}, {0x04, 0x2518}, {0x05, 0x2502}, {0x06, 0x2500}, {0x0E, 0x2584},
    {0x0F, 0x2580}, {0x10, 0x253C}, {0x11, 0x251C}, {0x14, 0x2593}, {0x15, 0x2534}, {0x16, 0x252C}, {0x17, 0x2524},
    {0x18, 0x2191}, {0x19, 0x2193}, {0x1A, 0x2192}, {0x1B, 0x2190}, {0x1E, 0x2591}, {0x1F, 0x2588},
};

// Null means that no converter is used; build() then keeps the upper half of code page 437.
const char* iconv_name(int cp)
{
    switch (cp) {
        case 850: return "IBM850";
        case 852: return "IBM852";
        case 865: return "IBM865";
        case 869: return "IBM869";
        case 932: return "CP932";
        case 936: return "GBK";
        default: return nullptr;
    }
}

// One character of `len` bytes through iconv; 0 when it does not decode.
char32_t decode(iconv_t cd, const uint8_t* bytes, size_t len)
{
    // len may be at most 4, the size of the input buffer; the callers pass 1 or 2. The output is
    // read in place as char32_t, which relies on a little-endian host.
    if (cd == iconv_t(-1)) return 0;
    char in[4];
    std::memcpy(in, bytes, len);
    char32_t out[4] = {};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = len, ol = sizeof out;
    // The descriptor is shared by all calls for a code page, so state left by an earlier failed
    // conversion is cleared first.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Success means that all input was used and exactly one character came out, leaving 12 of the
    // 16 output bytes. Half a pair or a sequence giving two characters is refused.
    if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0 || ol != sizeof out - sizeof(char32_t)) return 0;
    return out[0];
}

// Keeps control characters, DEL, the C1 range and the byte order mark out of the output. The 0
// that decode() returns for a failure is refused here as well.
bool printable(char32_t u) { return u >= 0x20 && !(u >= 0x7F && u < 0xA0) && u != 0xFEFF && u < 0x110000; }

// Caches for the life of the process, keyed by code page. Map entries stay in place when others
// are added, so references handed out by codepage_map() remain valid.
struct Maps {
    std::map<int, CodePageMap> by_cp;
    std::map<int, iconv_t> cd;
    ~Maps()
    {
        for (auto& entry : cd)
            if (entry.second != iconv_t(-1)) iconv_close(entry.second);
    }
};

Maps& maps()
{
    static Maps m;
    return m;
}

iconv_t decoder(int cp)
{
    Maps& m = maps();
    auto it = m.cd.find(cp);
    if (it != m.cd.end()) return it->second;
    const char* name = iconv_name(cp);
    iconv_t cd = name ? iconv_open("UTF-32LE", name) : iconv_t(-1);
    // A failed open is stored too, so an unsupported code page is tried once and not again for
    // every character.
    m.cd[cp] = cd;
    return cd;
}

CodePageMap build(int cp)
{
    CodePageMap m;
    m.cp = cp;
    // Code page 437 is the base for every page; the steps below replace only what differs.
    for (int i = 0; i < 256; ++i) m.single[i] = CP437[i];
    m.single[0xFF] = 0x20;
    std::memset(m.lead, 0, sizeof m.lead);
    iconv_t cd = decoder(cp);
    if (cp == 932 || cp == 936) {
        m.dbcs = true;
        // Lead bytes keep this question mark, which shows when one stands without a usable
        // partner. The other bytes are overwritten in the loop below.
        for (int i = 0x80; i < 0x100; ++i) m.single[i] = '?';
        const Ctl* b = cp == 932 ? std::begin(CTL932) : std::begin(CTL936);
        const Ctl* e = cp == 932 ? std::end(CTL932) : std::end(CTL936);
        for (int i = 1; i < 0x20; ++i) m.single[i] = 0x20;
        for (const Ctl* c = b; c != e; ++c) m.single[c->code] = c->u;
        for (int i = 0x80; i < 0x100; ++i) {
            // The gap in 932 holds its single-byte katakana: 0xB1 decodes alone to U+FF71 there,
            // but begins a pair in 936.
            bool lead = cp == 932 ? ((i >= 0x81 && i <= 0x9F) || (i >= 0xE0 && i <= 0xFC)) : (i >= 0x81 && i <= 0xFE);
            m.lead[i] = lead;
            if (!lead) {
                uint8_t byte = uint8_t(i);
                char32_t u = decode(cd, &byte, 1);
                m.single[i] = printable(u) ? u : 0x20;
            }
        }
        m.single[0x7F] = 0x2302;
        return m;
    }
    // The loop stops before 0xFF, which stays blank. A byte that does not decode keeps its 437
    // character.
    if (cd != iconv_t(-1))
        for (int i = 0x80; i < 0xFF; ++i) {
            uint8_t byte = uint8_t(i);
            char32_t u = decode(cd, &byte, 1);
            if (printable(u)) m.single[i] = u;
        }
    return m;
}

} // namespace

char32_t CodePageMap::pair(uint8_t l, uint8_t t) const
{
    // A result of 0 tells the caller to show the two bytes as separate cells. The trail byte is
    // not checked here; the converter decides. In 932, 0x82 0xA0 gives U+3042.
    if (!dbcs || !lead[l]) return 0;
    uint8_t b[2] = {l, t};
    char32_t u = decode(decoder(cp), b, 2);
    return printable(u) ? u : 0;
}

const CodePageMap& codepage_map()
{
    // Asked on every call, so a changed code page takes effect at once, while each page is built
    // only on its first use.
    int cp = dos::get_codepage();
    Maps& m = maps();
    auto it = m.by_cp.find(cp);
    if (it == m.by_cp.end()) it = m.by_cp.emplace(cp, build(cp)).first;
    return it->second;
}

// Expects a code point below 0x110000. U+2502 takes the three-byte branch and becomes E2 94 82.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

char32_t cell_char(uint8_t ch)
{
    // A loaded glyph wins over the code page, since programs redraw character codes as frames or
    // blocks. When its shape is not recognised, the cell falls back to the character its code
    // normally has.
    if (const Glyph* g = loaded_glyph(ch)) {
        uint8_t meaning = glyph_meaning(*g);
        // The meaning is a code of page 437 whatever page is active, so it is looked up in that
        // table and not in the active map.
        if (meaning) return CP437[meaning];
    }
    return codepage_map().single[ch];
}

std::string row_utf8(const Cell* row, int count)
{
    const CodePageMap& m = codepage_map();
    std::string out;
    for (int c = 0; c < count; ++c) {
        uint8_t ch = row[c].ch;
        // A lead byte in the last column has no partner and is shown alone. When a pair does not
        // decode, only the lead byte is used up, and the next cell may start a pair of its own.
        if (m.dbcs && m.lead[ch] && c + 1 < count) {
            char32_t u = m.pair(ch, row[c + 1].ch);
            if (u) {
                append_utf8(out, u);
                // Two cells give one character here, so positions in the result need not match
                // screen columns.
                ++c;
                continue;
            }
        }
        append_utf8(out, cell_char(ch));
    }
    return out;
}

// The reverse of the single-byte map for a given page, which need not be the active one. 0 means
// no byte: in 437, U+2502 gives 0xB3, but U+263A gives 0 because codes below 0x20 are not
// searched.
uint8_t byte_of(char32_t c, int cp)
{
    if (c >= 0x20 && c < 0x7F) return uint8_t(c);
    static std::map<int, std::map<char32_t, uint8_t>> reverse;
    auto it = reverse.find(cp);
    if (it == reverse.end()) {
        std::map<char32_t, uint8_t> r;
        CodePageMap m = build(cp);
        // Running downwards lets the lowest byte win when two show the same character. Lead bytes
        // are left out because their map entry is only a placeholder.
        for (int i = 0xFE; i >= 0x80; --i)
            if (!m.lead[i]) r[m.single[i]] = uint8_t(i);
        it = reverse.emplace(cp, std::move(r)).first;
    }
    auto f = it->second.find(c);
    return f == it->second.end() ? 0 : f->second;
}

std::string row_text(int row)
{
    // A row off the screen reads as blanks, so callers need no range check.
    if (row < 0 || row >= ROWS) return std::string(COLS, ' ');
    return row_utf8(cells() + row * COLS, COLS);
}

bool screen_contains(const std::string& text)
{
    if (text.empty()) return true;
    // Rows are searched one by one, so text that wraps onto the next row is not found. The text is
    // compared as UTF-8.
    for (int r = 0; r < ROWS; ++r)
        if (row_text(r).find(text) != std::string::npos) return true;
    return false;
}

} // namespace detail

std::string row_text(int row) { return detail::row_text(row); }
bool screen_contains(const std::string& text) { return detail::screen_contains(text); }

// ---- what a loaded glyph draws ----------------------------------------------

namespace {

// The frame characters of code page 437 by the strokes leaving the cell:
// up, down, left, right; 1 single, 2 double.
struct Frame {
    uint8_t code, up, down, left, right;
};
// The entry for 0xC9 has double strokes down and right, which makes it the upper left corner of a
// double frame.
constexpr Frame FRAMES[] = {
    {0xB3, 1, 1, 0, 0}, {0xB4, 1, 1, 1, 0}, {0xB5, 1, 1, 2, 0}, {0xB6, 2, 2, 1, 0}, {0xB7, 0, 2, 1, 0},
    {0xB8, 0, 1, 2, 0}, {0xB9, 2, 2, 2, 0}, {0xBA, 2, 2, 0, 0}, {0xBB, 0, 2, 2, 0}, {0xBC, 2, 0, 2, 0},
    {0xBD, 2, 0, 1, 0}, {0xBE, 1, 0, 2, 0}, {0xBF, 0, 1, 1, 0}, {0xC0, 1, 0, 0, 1}, {0xC1, 1, 0, 1, 1},
    {0xC2, 0, 1, 1, 1}, {0xC3, 1, 1, 0, 1}, {0xC4, 0, 0, 1, 1}, {0xC5, 1, 1, 1, 1}, {0xC6, 1, 1, 0, 2},
    {0xC7, 2, 2, 0, 1}, {0xC8, 2, 0, 0, 2}, {0xC9, 0, 2, 0, 2}, {0xCA, 2, 0, 2, 2}, {0xCB, 0, 2, 2, 2},
    {0xCC, 2, 2, 0, 2}, {0xCD, 0, 0, 2, 2}, {0xCE, 2, 2, 2, 2}, {0xCF, 1, 0, 2, 2}, {0xD0, 2, 0, 1, 1},
    {0xD1, 0, 1, 2, 2}, {0xD2, 0, 2, 1, 1}, {0xD3, 2, 0, 0, 1}, {0xD4, 1, 0, 0, 2}, {0xD5, 0, 1, 0, 2},
    {0xD6, 0, 2, 0, 1}, {0xD7, 2, 2, 1, 1}, {0xD8, 1, 1, 2, 2}, {0xD9, 1, 0, 1, 0}, {0xDA, 0, 1, 0, 1},
};

// Number of separate runs among 8 flags.
int runs(const bool* set, int n)
{
    // A stroke several pixels thick counts once: flags 0 1 1 0 0 1 0 0 give 2. For rows, n is the
    // glyph's height instead of 8.
    int count = 0;
    for (int i = 0; i < n; ++i)
        if (set[i] && (i == 0 || !set[i - 1])) ++count;
    return count;
}

} // namespace

// Recognises a glyph by its pixels and returns the matching code of page 437, or 0 for none.
// Blocks are tried first, then frame strokes, then shades. Expects at most 32 rows, the size of
// the row arrays.
uint8_t glyph_meaning(const Glyph& g)
{
    int h = int(g.rows.size());
    if (h < 8) return 0;
    // Bit 7 of a row is the leftmost pixel, column 0.
    auto px = [&](int r, int c) { return (g.rows[size_t(r)] >> (7 - c) & 1) != 0; };
    int total = 0, top = 0, bottom = 0, left = 0, right = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < 8; ++c)
            if (px(r, c)) {
                ++total;
                (r < h / 2 ? top : bottom)++;
                (c < 4 ? left : right)++;
            }
    int all = 8 * h, half = all / 2;
    // Solid blocks must be tested before strokes: a filled lower half has one run down, left and
    // right, and would otherwise be taken for the frame piece 0xC2. With 16 rows, all is 128 and
    // half is 64.
    if (total == all) return 0xDB;
    if (top == 0 && bottom == half) return 0xDC;
    if (bottom == 0 && top == half) return 0xDF;
    if (right == 0 && left == half) return 0xDD;
    if (left == 0 && right == half) return 0xDE;

    // Strokes: columns lit over the whole upper or lower part, rows lit over
    // the whole left or right part.
    bool up[8], down[8], west[32], east[32];
    // The four rows around the middle are left out, because the strokes of a junction meet there
    // and may have gaps. With 16 rows the upper part is rows 0 to 5 and the lower part rows 10 to
    // 15.
    int mid = h / 2;
    for (int c = 0; c < 8; ++c) {
        up[c] = down[c] = true;
        for (int r = 0; r < mid - 2; ++r) up[c] = up[c] && px(r, c);
        for (int r = mid + 2; r < h; ++r) down[c] = down[c] && px(r, c);
    }
    for (int r = 0; r < h; ++r) {
        // Columns 3 and 4 are not asked for, so a thin vertical line in the centre does not count
        // as a stroke to the side.
        west[r] = px(r, 0) && px(r, 1) && px(r, 2);
        east[r] = px(r, 5) && px(r, 6) && px(r, 7);
    }
    // The number of runs tells single from double lines. Rows of 0x36 light columns 2, 3, 5 and 6,
    // giving two runs up and down and none to the sides, which is 0xBA.
    int u = runs(up, 8), d = runs(down, 8), l = runs(west, h), rr = runs(east, h);
    if (u <= 2 && d <= 2 && l <= 2 && rr <= 2 && (u + d + l + rr) > 0)
        for (const Frame& f : FRAMES)
            if (f.up == u && f.down == d && f.left == l && f.right == rr) return f.code;

    // Shades: lit pixels spread over every row.
    int lit_rows = 0;
    for (int r = 0; r < h; ++r)
        if (g.rows[size_t(r)]) ++lit_rows;
    // One blank row is tolerated. Letters usually leave more rows empty, which keeps them from
    // passing as shades.
    if (lit_rows >= h - 1) {
        double density = double(total) / all;
        // Rows alternating 0x55 and 0xAA light half the pixels and give 0xB1; a quarter gives 0xB0
        // and three quarters 0xB2.
        if (density > 0.15 && density <= 0.4) return 0xB0;
        if (density > 0.4 && density <= 0.6) return 0xB1;
        if (density > 0.6 && density < 0.95) return 0xB2;
    }
    return 0;
}

} // namespace machine
