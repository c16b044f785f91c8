#include "platform/machine/term_render.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/machine/internal.h"

namespace machine::term {

namespace {

// Widens 6-bit colour parts to 8 bits so that 63 becomes a full 255; 42 becomes 170, which is
// 0xAA.
uint32_t rgb_of(Rgb c)
{
    auto up = [](uint8_t v) { return uint32_t(v & 63) * 255 / 63; };
    return up(c.r) << 16 | up(c.g) << 8 | up(c.b);
}

// A squared, weighted distance, good only for comparing. Its largest value, 9 * 255 * 255, fits an
// int.
int dist(uint32_t a, uint32_t b)
{
    int dr = int(a >> 16 & 255) - int(b >> 16 & 255);
    int dg = int(a >> 8 & 255) - int(b >> 8 & 255);
    int db = int(a & 255) - int(b & 255);
    // the eye weighs green most, blue least
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

// The ANSI colours as a VGA-like terminal shows them.
constexpr uint32_t ANSI[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
                               0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};

// The characters a terminal is expected to draw two columns wide. frame() pads the others when
// they stand for a double-byte pair.
bool wide(char32_t u)
{
    return (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0x303E) || (u >= 0x3041 && u <= 0x33FF) ||
           (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xA000 && u <= 0xA4CF) ||
           (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) ||
           (u >= 0xFF00 && u <= 0xFF60) || (u >= 0xFFE0 && u <= 0xFFE6);
}

// What a terminal without UTF-8 can show instead.
char ascii_of(char32_t u)
{
    // Corners and junctions of line drawing all become '+', shades and blocks '#'. The result is
    // one column for every input, which frame() counts on.
    if (u >= 0x20 && u < 0x7F) return char(u);
    if (u >= 0x2500 && u <= 0x257F) {
        if (u == 0x2500 || u == 0x2550) return '-';
        if (u == 0x2502 || u == 0x2551) return '|';
        return '+';
    }
    if (u >= 0x2580 && u <= 0x25A0) return '#';
    if (u == 0xA0) return ' ';
    return '?';
}

} // namespace

// A value of DOS_SCREEN_COLORS that is not listed is ignored and the next source decides. Fewer
// than 16 colours, or an unknown count, ends at eight.
Depth choose_depth(int terminfo_colors)
{
    if (const char* f = std::getenv("DOS_SCREEN_COLORS")) {
        if (!std::strcmp(f, "true") || !std::strcmp(f, "truecolor") || !std::strcmp(f, "24bit"))
            return Depth::truecolor;
        if (!std::strcmp(f, "256")) return Depth::c256;
        if (!std::strcmp(f, "16")) return Depth::c16;
        if (!std::strcmp(f, "8")) return Depth::c8;
    }
    if (const char* ct = std::getenv("COLORTERM"))
        if (!std::strcmp(ct, "truecolor") || !std::strcmp(ct, "24bit")) return Depth::truecolor;
    if (terminfo_colors >= 256) return Depth::c256;
    if (terminfo_colors >= 16) return Depth::c16;
    return Depth::c8;
}

bool choose_utf8()
{
    if (const char* a = std::getenv("DOS_SCREEN_ASCII"); a && !std::strcmp(a, "1")) return false;
    // The first variable that is set and not empty decides alone, in the order in which the C
    // library ranks them.
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        const char* dot = std::strchr(v, '.');
        // A locale without a character set, such as "en_US", counts as UTF-8; only "C" and "POSIX"
        // do not.
        if (!dot) return std::strcmp(v, "C") != 0 && std::strcmp(v, "POSIX") != 0;
        std::string cs(dot + 1);
        // Cuts off a modifier: "de_DE.ISO-8859-1@euro" leaves "ISO-8859-1", which means no UTF-8.
        cs = cs.substr(0, cs.find('@'));
        return !strcasecmp(cs.c_str(), "UTF-8") || !strcasecmp(cs.c_str(), "utf8");
    }
    return true; // nothing said: today's terminals take UTF-8
}

// Finds the best entry of the 6 x 6 x 6 colour cube and the best of the 24 greys, and takes the
// closer; a tie goes to the cube. For 0x808080 the cube offers 135 in each part, but grey step
// (128 - 8 + 5) / 10 = 12 is exactly 128, so the result is 244. Entries 0 to 15 are never chosen,
// as terminals let users redefine them.
int nearest_256(uint32_t rgb)
{
    static const int levels[6] = {0, 95, 135, 175, 215, 255};
    auto level = [&](int v) {
        int best = 0;
        for (int i = 1; i < 6; ++i)
            if (std::abs(levels[i] - v) < std::abs(levels[best] - v)) best = i;
        return best;
    };
    int r = level(int(rgb >> 16 & 255)), g = level(int(rgb >> 8 & 255)), b = level(int(rgb & 255));
    uint32_t cube = uint32_t(levels[r]) << 16 | uint32_t(levels[g]) << 8 | uint32_t(levels[b]);
    int cube_index = 16 + 36 * r + 6 * g + b;
    int avg = (int(rgb >> 16 & 255) + int(rgb >> 8 & 255) + int(rgb & 255)) / 3;
    int gi = avg < 8 ? 0 : (avg > 238 ? 23 : (avg - 8 + 5) / 10);
    if (gi > 23) gi = 23;
    int gv = 8 + 10 * gi;
    uint32_t grey = uint32_t(gv) << 16 | uint32_t(gv) << 8 | uint32_t(gv);
    return dist(rgb, grey) < dist(rgb, cube) ? 232 + gi : cube_index;
}

int nearest_16(uint32_t rgb, int count)
{
    int best = 0;
    // On a tie the lower number stays. A count of 8 limits the choice to the dark half of the
    // table.
    for (int i = 1; i < count; ++i)
        if (dist(rgb, ANSI[i]) < dist(rgb, ANSI[best])) best = i;
    return best;
}

// Gives bare parameters without the ESC [ and the final m, so that style_to() can join several
// with semicolons.
std::string sgr_colour(Depth d, uint32_t rgb, bool background)
{
    char buf[32];
    switch (d) {
        case Depth::truecolor:
            std::snprintf(buf, sizeof buf, "%d;2;%u;%u;%u", background ? 48 : 38, rgb >> 16 & 255, rgb >> 8 & 255,
                          rgb & 255);
            break;
        case Depth::c256: std::snprintf(buf, sizeof buf, "%d;5;%d", background ? 48 : 38, nearest_256(rgb)); break;
        case Depth::c16: {
            int n = nearest_16(rgb, 16);
            // Numbers below 8 use the 30 or 40 range and bright ones 90 or 100: bright blue, 12,
            // is 94 as a foreground and 104 as a background.
            std::snprintf(buf, sizeof buf, "%d", (n < 8 ? (background ? 40 : 30) : (background ? 100 : 90)) + (n & 7));
            break;
        }
        case Depth::c8: {
            // Eight colours: a bright foreground is the bold form of its colour.
            int n = nearest_16(rgb, background ? 8 : 16);
            if (!background && n >= 8)
                std::snprintf(buf, sizeof buf, "1;%d", 30 + (n & 7));
            else
                std::snprintf(buf, sizeof buf, "%d", (background ? 40 : 30) + (n & 7));
            break;
        }
    }
    return buf;
}

// Forgets all that is known of the terminal. A default Shown has a text value that no cell can
// have, so every cell differs in the next frame.
void Renderer::invalidate(bool clear_first)
{
    for (Shown& s : shown_) s = Shown{};
    // A clear already asked for stays due, even if a later call passes false.
    clear_ = clear_ || clear_first;
    pen_known_ = false;
    at_row_ = at_col_ = -1;
    cursor_shown_ = -1;
    shape_shown_ = -1;
}

void Renderer::set_view(int top, int rows, bool mark)
{
    if (rows >= ROWS) {
        top = 0;
        rows = ROWS;
        mark = false;
    }
    if (top == top_ && rows == rows_ && mark == mark_) return;
    if (top != top_ || rows != rows_) invalidate(rows > rows_);
    top_ = top;
    rows_ = rows;
    mark_ = mark;
}

// With 8 or 16 terminal colours, several colours of the screen fall on one
// terminal colour, and what tells a focused button, a hot key or a pressed
// button from its neighbours can vanish.  So, over the cells of the frame:
//   - backgrounds take terminal colours in the order of the cells they
//     cover, each its nearest; one that covers little (buttons, bars,
//     highlights) and finds its nearest taken by another takes the nearest
//     colour still free, and where none is free it is shown reversed (large
//     areas share: their frames tell them apart);
//   - a character whose colour falls on its background's gets the nearest
//     other colour;
//   - on a small area, a character colour that falls on the terminal colour
//     of a more common one on the same background is shown bold.
void Renderer::plan_few_colours(const Cell* all)
{
    constexpr int SMALL = 3 * COLS;
    const int bg_count = depth_ == Depth::c8 ? 8 : 16;
    int cells_of[256] = {};
    for (int i = 0; i < ROWS * COLS; ++i) ++cells_of[all[i].attr];
    auto fg_of = [&](int a) { return rgb_[a & 15]; };
    auto bg_index = [&](int a) { return blink_ ? (a >> 4 & 7) : (a >> 4 & 15); };
    auto bg_of = [&](int a) { return rgb_[bg_index(a)]; };
    auto distance = [](uint32_t x, uint32_t y) {
        int dr = int(x >> 16 & 255) - int(y >> 16 & 255), dg = int(x >> 8 & 255) - int(y >> 8 & 255),
            db = int(x & 255) - int(y & 255);
        return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
    };

    // The real background colours of the screen (by attribute colour, those
    // of one RGB together) and the cells each covers.
    int cover[16] = {};
    for (int a = 0; a < 256; ++a)
        if (cells_of[a])
            for (int i = 0; i < 16; ++i)
                if (rgb_[i] == bg_of(a)) {
                    cover[i] += cells_of[a];
                    break;
                }
    int order[16];
    for (int i = 0; i < 16; ++i) order[i] = i;
    std::stable_sort(order, order + 16, [&](int x, int y) { return cover[x] > cover[y]; });
    int term_of[16];
    bool reversed_bg[16] = {}, taken[16] = {};
    for (int k = 0; k < 16; ++k) {
        int i = order[k];
        term_of[i] = nearest_16(rgb_[i], bg_count);
        if (!cover[i]) continue;
        if (taken[term_of[i]] && cover[i] <= SMALL) {
            int best = -1, free_term = -1;
            for (int t = 0; t < bg_count; ++t)
                if (!taken[t] && (best < 0 || distance(rgb_[i], ANSI[t]) < best)) {
                    best = distance(rgb_[i], ANSI[t]);
                    free_term = t;
                }
            if (free_term >= 0)
                term_of[i] = free_term;
            else
                reversed_bg[i] = true;
        }
        taken[term_of[i]] = true;
    }
    int bg_term[256];
    bool reversed[256] = {};
    for (int a = 0; a < 256; ++a) {
        int i = 0;
        while (i < 15 && rgb_[i] != bg_of(a)) ++i;
        bg_term[a] = term_of[i];
        reversed[a] = reversed_bg[i];
    }
    // Characters: never in their background's colour unless they are so.
    int fg_term[256];
    for (int a = 0; a < 256; ++a) {
        int f = nearest_16(fg_of(a), 16);
        if (f == bg_term[a] && fg_of(a) != bg_of(a)) {
            int best = -1;
            for (int i = 0; i < 16; ++i) {
                if (i == bg_term[a]) continue;
                int d = distance(fg_of(a), ANSI[i]);
                if (best < 0 || d < best) {
                    best = d;
                    f = i;
                }
            }
        }
        fg_term[a] = f;
    }
    bool bold[256] = {};
    for (int a = 0; a < 256; ++a) {
        if (!cells_of[a] || cells_of[a] > SMALL) continue;
        for (int b = 0; b < 256 && !bold[a]; ++b)
            bold[a] = cells_of[b] > cells_of[a] && bg_term[b] == bg_term[a] && reversed[b] == reversed[a] &&
                      fg_term[b] == fg_term[a] && fg_of(b) != fg_of(a);
    }
    for (int a = 0; a < 256; ++a) {
        int f = fg_term[a];
        if (bold[a] && f < 8) f += 8;
        plan_fg_[a] = ANSI[f];
        plan_bg_[a] = ANSI[bg_term[a]];
        plan_style_[a] = reversed[a] ? 4 : 0;
    }
}

void Renderer::cell_look(const Cell& c, Shown& s) const
{
    uint8_t a = c.attr;
    s.style = 0;
    if (mono_) {
        // The monochrome display: grey on black, bright, underline, reverse.
        uint32_t grey = 0xAAAAAA, bright = 0xFFFFFF;
        if ((a & 0x77) == 0x70) {
            s.fg = 0;
            s.bg = grey;
        } else if ((a & 0x77) == 0) {
            s.fg = s.bg = 0;
        } else {
            s.fg = a & 8 ? bright : grey;
            s.bg = 0;
            if ((a & 7) == 1) s.style |= 2;
        }
        if (!blink_ && (a & 0x80) && s.bg == 0 && s.fg != 0) s.bg = 0x555555;
        return;
    }
    if (planned_) {
        s.fg = plan_fg_[a];
        s.bg = plan_bg_[a];
        s.style = plan_style_[a];
        return;
    }
    int fg = a & 15, bg = a >> 4 & 15;
    // With blinking on, bit 7 blinks; it is shown steadily, as its lit phase.
    if (blink_) bg &= 7;
    s.fg = rgb_[fg];
    s.bg = rgb_[bg];
}

void Renderer::style_to(std::string& out, const Shown& s)
{
    if (pen_known_ && pen_.fg == s.fg && pen_.bg == s.bg && pen_.style == s.style) return;
    std::string p;
    if (!pen_known_ || pen_.style != s.style || depth_ == Depth::c8) {
        p = "0";
        if (s.style & 2) p += ";4";
        if (s.style & 4) p += ";7";
        p += ";" + sgr_colour(depth_, s.fg, false);
        p += ";" + sgr_colour(depth_, s.bg, true);
    } else {
        if (pen_.fg != s.fg) p = sgr_colour(depth_, s.fg, false);
        if (pen_.bg != s.bg) p += (p.empty() ? "" : ";") + sgr_colour(depth_, s.bg, true);
    }
    out += "\x1b[" + p + "m";
    pen_ = s;
    pen_known_ = true;
}

int Renderer::frame(std::string& out)
{
    using namespace detail;
    if (clear_) {
        out += "\x1b[0m\x1b[H\x1b[2J";
        pen_known_ = false;
        at_row_ = at_col_ = -1;
        clear_ = false;
    }
    const Cell* all = cells();
    const CodePageMap& m = codepage_map();
    // What stays the same for the whole frame: colours and characters.
    mono_ = video_mode() == 7;
    blink_ = blink();
    for (int i = 0; i < 16; ++i) rgb_[i] = rgb_of(colour_of(i));
    planned_ = !mono_ && (depth_ == Depth::c8 || depth_ == Depth::c16);
    if (planned_) plan_few_colours(all);
    char32_t chars[256];
    for (int i = 0; i < 256; ++i) {
        char32_t u = m.single[i];
        if (const Glyph* g = loaded_glyph(uint8_t(i)); g && glyph_meaning(*g)) u = cell_char(uint8_t(i));
        if (u < 0x20 || (u >= 0x7F && u < 0xA0)) u = '?';
        chars[i] = u;
    }
    int written = 0;
    bool hid = false;
    // The edge row beside the hidden one, whose last cell becomes the mark.
    int mark_row = !mark_ ? -1 : (top_ > 0 ? top_ : top_ + rows_ - 1);
    for (int r = top_; r < top_ + rows_; ++r) {
        const int tr = r - top_; // the terminal's row
        const Cell* row = all + r * COLS;
        Shown want[COLS];
        int width[COLS];
        for (int c = 0; c < COLS; ++c) {
            width[c] = 1;
            cell_look(row[c], want[c]);
            char32_t u = 0;
            if (m.dbcs && m.lead[row[c].ch] && c + 1 < COLS && (u = m.pair(row[c].ch, row[c + 1].ch)) != 0) {
                want[c].text = u;
                width[c] = 2;
                ++c;
                cell_look(row[c], want[c]);
                want[c].text = 0;
                want[c].fg = want[c - 1].fg;
                want[c].bg = want[c - 1].bg;
                width[c] = 0;
                continue;
            }
            want[c].text = chars[row[c].ch];
        }
        if (r == mark_row) {
            if (width[COLS - 1] == 0) want[COLS - 2].text = ' ', width[COLS - 2] = 1;
            Shown& mark = want[COLS - 1];
            mark.text = utf8_ ? (top_ > 0 ? U'\u25B2' : U'\u25BC') : (top_ > 0 ? U'^' : U'v');
            mark.fg = 0x000000;
            mark.bg = 0xFFFF55;
            mark.style = 0;
            width[COLS - 1] = 1;
        }
        if (tr == rows_ - 1 && !notice_.empty()) {
            // Characters of the notice (ASCII), right-aligned before the mark.
            int end = mark_row == r ? COLS - 1 : COLS;
            int n = std::min<int>(int(notice_.size()), end);
            int start = end - n;
            if (start > 0 && width[start] == 0) --start; // never half of a wide character
            for (int c = start; c < end; ++c) {
                Shown& cell = want[c];
                int i = c - (end - n);
                cell.text = i >= 0 ? char32_t(static_cast<unsigned char>(notice_[size_t(i)])) : U' ';
                cell.fg = 0x000000;
                cell.bg = 0xFFFF55;
                cell.style = 0;
                width[c] = 1;
            }
            if (end < COLS && width[end] == 0) width[end] = 1, want[end].text = ' ';
        }
        bool dirty[COLS];
        for (int c = 0; c < COLS; ++c) dirty[c] = !(want[c] == shown_[r * COLS + c]);
        // Half of a wide character never changes alone.
        for (int c = 0; c < COLS; ++c) {
            if (!dirty[c]) continue;
            const Shown& old = shown_[r * COLS + c];
            if (old.text == 0 && c > 0) dirty[c - 1] = true;
            if (c + 1 < COLS && shown_[r * COLS + c + 1].text == 0) dirty[c + 1] = true;
        }
        for (int c = COLS - 1; c > 0; --c)
            if (dirty[c] && width[c] == 0) dirty[c - 1] = true;
        for (int c = 0; c < COLS; ++c) {
            if (!dirty[c]) continue;
            if (width[c] == 0) {
                // the right half alone: its lead is redrawn with it
                continue;
            }
            if (!hid) {
                if (cursor_shown_ != 0) out += "\x1b[?25l";
                cursor_shown_ = 0;
                hid = true;
            }
            // A short gap of cells in the present colours is written again
            // rather than jumped over: fewer bytes than a cursor move.
            if (at_row_ == tr && at_col_ < c && c - at_col_ <= 4 && pen_known_) {
                bool plain = true;
                for (int g = at_col_; g < c && plain; ++g) {
                    const Shown& w = want[g];
                    plain =
                        width[g] == 1 && w.fg == pen_.fg && w.bg == pen_.bg && w.style == pen_.style && w.text < 0x80;
                }
                if (plain)
                    for (int g = at_col_; g < c; ++g) {
                        out += char(want[g].text);
                        shown_[r * COLS + g] = want[g];
                    }
                at_col_ = plain ? c : at_col_;
            }
            if (at_row_ != tr || at_col_ != c) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", tr + 1, c + 1);
                out += buf;
            }
            style_to(out, want[c]);
            char32_t u = want[c].text;
            if (utf8_) {
                append_utf8(out, u);
                if (width[c] == 2 && !wide(u)) out += ' ';
            } else {
                out += ascii_of(u);
                if (width[c] == 2) out += ' ';
            }
            shown_[r * COLS + c] = want[c];
            if (width[c] == 2) shown_[r * COLS + c + 1] = want[c + 1];
            at_row_ = tr;
            at_col_ = c + width[c];
            written += width[c];
            if (at_col_ >= COLS) at_row_ = at_col_ = -1; // the terminal may keep it at the margin
            if (width[c] == 2) ++c;
        }
    }
    const int crow = cursor_row() - top_;
    bool visible = cursor_visible() && crow >= 0 && crow < rows_;
    if (visible) {
        if (cursor_row_ != crow || cursor_col_ != cursor_col() || at_row_ != crow || at_col_ != cursor_col()) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", crow + 1, cursor_col() + 1);
            out += buf;
            at_row_ = crow;
            at_col_ = cursor_col();
        }
        // A cursor starting in the upper half of the cell is a block.
        int shape = cursor_start() < 4 ? 2 : 4;
        if (shapes_ && shape != shape_shown_) {
            out += shape == 2 ? "\x1b[2 q" : "\x1b[4 q";
            shape_shown_ = shape;
        }
        if (cursor_shown_ != 1) {
            out += "\x1b[?25h";
            cursor_shown_ = 1;
        }
    } else if (cursor_shown_ != 0) {
        out += "\x1b[?25l";
        cursor_shown_ = 0;
    }
    cursor_row_ = crow;
    cursor_col_ = cursor_col();
    return written;
}

void Renderer::too_small(std::string& out, int cols, int rows)
{
    char buf[120];
    std::snprintf(buf, sizeof buf, "Enlarge the terminal to at least 80 x 24 (now %d x %d).", cols, rows);
    std::string text = buf;
    if (cols > 0 && int(text.size()) > cols) text.resize(size_t(cols));
    out += "\x1b[0m\x1b[H\x1b[2J" + text;
    invalidate(true);
}

} // namespace machine::term
