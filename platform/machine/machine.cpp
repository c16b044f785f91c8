// The text screen, its registers and the video BIOS services on it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/internal.h"

namespace machine {

namespace detail {

namespace {

// The 64 colours of the text modes: bits 0-2 add 2/3 of blue, green, red,
// bits 3-5 another 1/3.
Rgb standard_dac(int reg)
{
    // Only the low six bits count, so the 256 registers hold the 64 colours four times over:
    // register 64 is black again, like register 0.
    int i = reg & 63;
    auto comp = [&](int primary, int secondary) {
        // A component is 0, 21, 42 or 63, so it stays within the DAC's six bits. Register 0x14 has
        // bits 2 and 4 set: red 42, green 21, blue 0, which is brown.
        return uint8_t((i >> primary & 1) * 42 + (i >> secondary & 1) * 21);
    };
    return Rgb{comp(2, 5), comp(1, 4), comp(0, 3)};
}

// Colour 6 goes to register 0x14, since register 6 would give dark yellow (42, 42, 0). Colours 8
// to 15 have bits 3-5 set, which adds 21 to each component of colours 0 to 7.
constexpr uint8_t STANDARD_PALETTE[16] = {0, 1, 2, 3, 4, 5, 0x14, 7, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// Runs both for a new state and for reset(). It must work through s and not call st(), whose
// static is still being initialized the first time. The presenter, the dump fields and the child
// paths are left as they are.
void power_up(State& s)
{
    for (Cell& c : s.cells) c = Cell{};
    s.cur_row = s.cur_col = 0;
    s.cur_start = 6;
    s.cur_end = 7;
    const char* mono = std::getenv("DOS_MONO");
    s.mono = mono && std::strcmp(mono, "1") == 0;
    s.mode = s.mono ? 7 : 3;
    s.blink = true;
    std::memcpy(s.palette, STANDARD_PALETTE, 16);
    for (int r = 0; r < 256; ++r) s.dac[r] = standard_dac(r);
    s.glyphs.clear();
    s.glyph_loads = 0;
    s.dbcs_updates = 0;
    s.keys.clear();
    s.shift = 0;
    s.break_ignored = false;
    s.focus_top = s.focus_bottom = -1;
    s.script.clear();
    s.script_pos = 0;
    s.item_due = 0;
    s.script_failed = false;
    s.script_error.clear();
    // Counted on, not set back to 1, so a reset also shows as a change to whoever remembers an
    // earlier generation.
    ++s.generation;
}

State* make_state()
{
    State* s = new State;
    power_up(*s);
    return s;
}

} // namespace

State& st()
{
    static State* s = make_state();
    // A child takes over its parent's machine at its first use of it.
    static bool inherited = false;
    if (!inherited) {
        // Set before the call, so that a use of st() while the parent's state is being loaded
        // returns the state instead of starting the load again.
        inherited = true;
        inherit_from_parent();
    }
    return *s;
}

void note_write()
{
    State& s = st();
    touched();
    check_end();
    // Every 16th call repaints. A whole run from write_run counts as one call, whatever its
    // length.
    if ((++s.writes & 15) == 0 && s.presenter) s.presenter->update(Point::long_work);
}

} // namespace detail

using namespace detail;

namespace {

bool on_screen(int row, int col) { return row >= 0 && row < ROWS && col >= 0 && col < COLS; }

// Ordering comes first, then each corner is clamped by itself, so the result always has at least
// one cell: a rectangle wholly below the screen becomes part of the last row, not nothing.
void order_clamp(int& top, int& left, int& bottom, int& right)
{
    if (top > bottom) std::swap(top, bottom);
    if (left > right) std::swap(left, right);
    top = std::clamp(top, 0, ROWS - 1);
    bottom = std::clamp(bottom, 0, ROWS - 1);
    left = std::clamp(left, 0, COLS - 1);
    right = std::clamp(right, 0, COLS - 1);
}

} // namespace

Cell cell(int row, int col)
{
    if (!on_screen(row, col)) return Cell{};
    return st().cells[row * COLS + col];
}

void set_cell(int row, int col, Cell c)
{
    if (!on_screen(row, col)) return;
    st().cells[row * COLS + col] = c;
    note_write();
}

void set_cell(int row, int col, uint8_t ch, uint8_t attr) { set_cell(row, col, Cell{ch, attr}); }

uint16_t read_word(int row, int col)
{
    Cell c = cell(row, col);
    // The character is the low byte and the attribute the high one: 'A' (0x41) in attribute 0x07
    // reads as 0x0741.
    return uint16_t(c.attr << 8 | c.ch);
}

void write_word(int row, int col, uint16_t word) { set_cell(row, col, Cell{uint8_t(word & 0xFF), uint8_t(word >> 8)}); }

const Cell* cells() { return st().cells; }

void clear_screen(uint8_t attr)
{
    for (Cell& c : st().cells) c = Cell{0x20, attr};
    touched();
}

int video_mode() { return st().mode; }

void set_video_mode(int mode)
{
    // Any other mode is ignored and leaves the screen as it was. An accepted one clears the cells,
    // homes the cursor and drops loaded glyphs, but keeps the palette, DAC and blink setting.
    if (mode != 3 && mode != 7) return;
    State& s = st();
    s.mode = mode;
    clear_screen(0x07);
    s.cur_row = s.cur_col = 0;
    s.cur_start = 6;
    s.cur_end = 7;
    restore_glyphs();
}

void set_cursor(int row, int col)
{
    State& s = st();
    // Kept as a byte and not clamped, so -1 becomes 255. Off the screen the cursor is invisible,
    // write_run does nothing and read_at_cursor returns a default cell.
    s.cur_row = row & 0xFF;
    s.cur_col = col & 0xFF;
    touched();
}

int cursor_row() { return st().cur_row; }
int cursor_col() { return st().cur_col; }

void set_cursor_type(uint8_t start, uint8_t end)
{
    State& s = st();
    s.cur_start = start;
    s.cur_end = end;
    touched();
}

uint8_t cursor_start() { return st().cur_start; }
uint8_t cursor_end() { return st().cur_end; }
bool cursor_visible() { return (st().cur_start & 0x20) == 0 && on_screen(st().cur_row, st().cur_col); }

void set_focus_rows(int top, int bottom)
{
    State& s = st();
    // Afterwards either both rows are -1 or 0 <= top <= bottom < ROWS holds. A bottom above top
    // shrinks the focus to the single row top.
    if (top < 0 || top >= ROWS) {
        s.focus_top = s.focus_bottom = -1;
        return;
    }
    s.focus_top = top;
    s.focus_bottom = bottom < top ? top : bottom >= ROWS ? ROWS - 1 : bottom;
}

int focus_top() { return st().focus_top; }
int focus_bottom() { return st().focus_bottom; }

namespace {

void scroll(int lines, uint8_t attr, int top, int left, int bottom, int right, bool up)
{
    order_clamp(top, left, bottom, right);
    State& s = st();
    // The presenter must see the old cells before they move, because scrolled() describes a change
    // relative to that picture.
    if (s.presenter) s.presenter->update(Point::scroll);
    int height = bottom - top + 1;
    if (lines <= 0 || lines >= height) lines = height;
    // Rows are filled starting at the edge the text moves towards, so each source row is read
    // before it is overwritten. Scrolling rows 5 to 9 up by 2 copies 7 to 5, 8 to 6 and 9 to 7,
    // then blanks 8 and 9.
    for (int i = 0; i < height; ++i) {
        int row = up ? top + i : bottom - i;
        int from = up ? row + lines : row - lines;
        bool inside = up ? from <= bottom : from >= top;
        for (int col = left; col <= right; ++col)
            s.cells[row * COLS + col] = inside ? s.cells[from * COLS + col] : Cell{0x20, attr};
    }
    touched();
    if (s.presenter) s.presenter->scrolled(lines, up, top, left, bottom, right);
}

} // namespace

void rect_saved(int top, int left, int bottom, int right)
{
    order_clamp(top, left, bottom, right);
    if (State& s = st(); s.presenter) {
        s.presenter->update(Point::window);
        s.presenter->rect_saved(top, left, bottom, right);
    }
}

// To be called before the cells are put back, with rect_restored() after them; the update here
// shows the picture as it was before the restore.
void rect_restoring(int, int, int, int)
{
    if (State& s = st(); s.presenter) s.presenter->update(Point::window);
}

void rect_restored(int top, int left, int bottom, int right)
{
    order_clamp(top, left, bottom, right);
    if (State& s = st(); s.presenter) s.presenter->rect_restored(top, left, bottom, right);
}

void scroll_up(int lines, uint8_t attr, int top, int left, int bottom, int right)
{
    scroll(lines, attr, top, left, bottom, right, true);
}

void scroll_down(int lines, uint8_t attr, int top, int left, int bottom, int right)
{
    scroll(lines, attr, top, left, bottom, right, false);
}

Cell read_at_cursor() { return cell(st().cur_row, st().cur_col); }

namespace {

// The run goes on into the following rows and stops at the end of the screen; the cursor does not
// move. A null attr keeps each cell's own attribute.
void write_run(uint8_t ch, const uint8_t* attr, int count)
{
    State& s = st();
    if (count <= 0 || !on_screen(s.cur_row, s.cur_col)) return;
    int start = s.cur_row * COLS + s.cur_col;
    int end = std::min(ROWS * COLS, start + count);
    for (int i = start; i < end; ++i) {
        s.cells[i].ch = ch;
        if (attr) s.cells[i].attr = *attr;
    }
    note_write();
}

} // namespace

void write_at_cursor(uint8_t ch, uint8_t attr, int count) { write_run(ch, &attr, count); }
void write_char_at_cursor(uint8_t ch, int count) { write_run(ch, nullptr, count); }

void set_blink(bool on)
{
    st().blink = on;
    touched();
}

bool blink() { return st().blink; }

void set_palette_register(int index, uint8_t value)
{
    if (index < 0 || index > 15) return;
    st().palette[index] = value & 0x3F;
    touched();
}

uint8_t palette_register(int index) { return index < 0 || index > 15 ? 0 : st().palette[index]; }

void set_dac(int reg, uint8_t r, uint8_t g, uint8_t b)
{
    if (reg < 0 || reg > 255) return;
    // Higher bits are cut off, not clamped: 64 becomes 0.
    st().dac[reg] = Rgb{uint8_t(r & 63), uint8_t(g & 63), uint8_t(b & 63)};
    touched();
}

Rgb dac(int reg) { return reg < 0 || reg > 255 ? Rgb{0, 0, 0} : st().dac[reg]; }

// Two lookups: the palette register names a DAC register, which holds the colour. With the
// standard tables, 6 gives 0x14 and then (42, 21, 0).
Rgb colour_of(int attribute_colour) { return dac(palette_register(attribute_colour & 15)); }

void load_glyph(uint8_t code, const uint8_t* rows, int height)
{
    if (!rows || height <= 0) return;
    height = std::min(height, 32);
    State& s = st();
    Glyph g{code, std::vector<uint8_t>(rows, rows + height)};
    auto it = std::find_if(s.glyphs.begin(), s.glyphs.end(), [&](const Glyph& x) { return x.code == code; });
    // Keeps at most one glyph per code. Erasing and appending can move the others, so a pointer
    // from loaded_glyph() must not be held across a load or a restore.
    if (it != s.glyphs.end()) s.glyphs.erase(it);
    s.glyphs.push_back(std::move(g));
    ++s.glyph_loads;
    touched();
}

void restore_glyphs()
{
    st().glyphs.clear();
    touched();
}

const std::vector<Glyph>& loaded_glyphs() { return st().glyphs; }

const Glyph* loaded_glyph(uint8_t code)
{
    for (const Glyph& g : st().glyphs)
        if (g.code == code) return &g;
    return nullptr;
}

int glyph_loads() { return st().glyph_loads; }

uint16_t dbcs_video_buffer(uint16_t seg)
{
    int cp = dos::get_codepage();
    return cp == 932 || cp == 936 ? 0xE000 : seg;
}

void dbcs_update(int, int count)
{
    if (count > 0) ++st().dbcs_updates;
}

int dbcs_updates() { return st().dbcs_updates; }

uint16_t equipment_word()
{
    // one diskette drive, a coprocessor, and the initial video mode
    return uint16_t(0x0003 | (st().mono ? 0x30 : 0x20));
}

bool monochrome() { return st().mono; }

void set_monochrome(bool mono)
{
    st().mono = mono;
    set_video_mode(mono ? 7 : 3);
}

uint64_t now_ms() { return ms_now(); }

void delay_ms(uint32_t ms) { sleep_ms(ms); }

void reset()
{
    State& s = st();
    power_up(s);
}

} // namespace machine
