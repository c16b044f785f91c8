// Cell output in both modes, and saving and restoring the cells of a
// rectangle under a window.
#include <cstddef>
#include <cstring>

#include "platform/machine/machine.h"
#include "tui/tui.h"
#include "tui/tui_local.h"
#include "ulib/mdebug.h"
#include "ulib/ul_msg.h"

namespace tui_in {

int bios_output = 1;

// Leaves the cursor where it was in both modes and takes the attribute as an argument, so attr is
// not touched.
void put_cell(int row, int col, int ch, int a)
{
    if (!bios_output) {
        machine::set_cell(row, col, uint8_t(ch), uint8_t(a));
        return;
    }
    int crow = machine::cursor_row(), ccol = machine::cursor_col();
    machine::set_cursor(row, col);
    machine::write_at_cursor(uint8_t(ch), uint8_t(a), 1);
    machine::set_cursor(crow, ccol);
}

void get_cell(int row, int col, int& ch, int& a)
{
    machine::Cell c;
    if (!bios_output) {
        c = machine::cell(row, col);
    } else {
        int crow = machine::cursor_row(), ccol = machine::cursor_col();
        machine::set_cursor(row, col);
        c = machine::read_at_cursor();
        machine::set_cursor(crow, ccol);
    }
    ch = c.ch;
    a = c.attr;
}

void dbcs_refresh(int row, int col, int count)
{
    // Only the virtual buffer of a double-byte video BIOS needs telling.
    if (bios_output || count <= 0) return;
    if (video_buffer == 0 || video_buffer == 0xB800 || video_buffer == 0xB000) return;
    // The position counts cells, not bytes: at 80 columns, row 2, column 5 is 165.
    machine::dbcs_update(row * machine::COLS + col, count);
}

} // namespace tui_in

using namespace tui_in;

int tui_set_bios_output(int on)
{
    int old = bios_output;
    bios_output = on ? 1 : 0;
    return old;
}

int tui_get_bios_output() { return bios_output; }

// Either pointer may be null when only one half of the cell is wanted.
void tui_read_cell(int row, int col, int* ch, int* a)
{
    int c = ' ', at = 7;
    get_cell(row, col, c, at);
    if (ch) *ch = c;
    if (a) *a = at;
}

void tui_put_char(int ch) { machine::write_at_cursor(uint8_t(ch), uint8_t(attr), 1); }

void tui_put_chars(int ch, int count)
{
    if (count > 0) machine::write_at_cursor(uint8_t(ch), uint8_t(attr), count);
}

// The cursor must already be on the cell, as tui_put_char leaves it; the character is read back
// and rewritten unchanged.
void tui_set_cell_attr(int a)
{
    machine::Cell c = machine::read_at_cursor();
    machine::write_at_cursor(c.ch, uint8_t(a), 1);
}

namespace {

// A saved rectangle carries the rectangle it was taken from (after the
// widening of the double-byte set), so that restoring never depends on the
// caller passing the same corners again.
struct Saved {
    int16_t top, left, bottom, right;
    // First of width times height words, row by row, with the attribute in the high byte: 'A' in
    // 0x1F is 0x1F41.
    uint16_t cells[1];
};

// Adds a column on each side that has one, so a double-byte character cut by the edge is saved
// whole: columns 10 to 20 become 9 to 21, columns 0 to 20 become 0 to 21.
Rect widened(const Rect& r)
{
    Rect w = r;
    if (charset == TUI_CS_936) {
        if (w.left >= 1) --w.left;
        if (w.right < machine::COLS - 1) ++w.right;
    }
    return w;
}

} // namespace

void* tui_save_rect(int top, int left, int bottom, int right)
{
    Rect req = order_clamp(top, left, bottom, right);
    Rect r = widened(req);
    size_t n = size_t(r.width()) * size_t(r.height());
    // The cells follow the corners in one block; 3 rows of 4 columns take 24 bytes for them. The
    // caller owns the block until tui_restore_rect frees it, and null means nothing was saved.
    auto* s = static_cast<Saved*>(mdebug_alloc(offsetof(Saved, cells) + n * sizeof(uint16_t), "tui_save", 69));
    if (!s) return nullptr;
    s->top = int16_t(r.top);
    s->left = int16_t(r.left);
    s->bottom = int16_t(r.bottom);
    s->right = int16_t(r.right);
    // Reading through the BIOS moves the cursor from cell to cell; it goes back after the loop.
    int crow = machine::cursor_row(), ccol = machine::cursor_col();
    uint16_t* out = s->cells;
    for (int row = r.top; row <= r.bottom; ++row)
        for (int col = r.left; col <= r.right; ++col) {
            if (bios_output) {
                machine::set_cursor(row, col);
                machine::Cell c = machine::read_at_cursor();
                *out++ = uint16_t(c.attr << 8 | c.ch);
            } else {
                *out++ = machine::read_word(row, col);
            }
        }
    if (bios_output) machine::set_cursor(crow, ccol);
    machine::rect_saved(r.top, r.left, r.bottom, r.right);
    if (!bios_output && (r.left != req.left || r.right != req.right)) {
        // A double-byte character crossing the requested edge would come
        // back as half a character: blank both columns on that side.
        for (int row = r.top; row <= r.bottom; ++row) {
            uint16_t* line = s->cells + size_t(row - r.top) * size_t(r.width());
            // line[0] is the added column and line[1] the requested one; the mask keeps the
            // attribute, so 0x1F41 becomes 0x1F20.
            if (r.left < req.left && tui_screen_class(row, 0, req.left) == 2)
                for (int i = 0; i < 2; ++i) line[i] = uint16_t((line[i] & 0xFF00) | ' ');
            // With columns 10 to 20 asked and 9 to 21 saved, the width is 13 and entries 11 and 12
            // are columns 20 and 21.
            if (r.right > req.right && tui_screen_class(row, 0, req.right) == 1)
                for (int i = r.width() - 2; i < r.width(); ++i) line[i] = uint16_t((line[i] & 0xFF00) | ' ');
        }
    }
    return s;
}

// Puts the cells back where they were saved from, using the corners in the block; the ones passed
// in serve only the comparison and its message. The block is freed at the end, so it can be
// restored once.
void tui_restore_rect(int top, int left, int bottom, int right, void* buffer)
{
    if (!buffer) return;
    auto* s = static_cast<Saved*>(buffer);
    Rect r{s->top, s->left, s->bottom, s->right};
    // widened uses the character set chosen now, so a change since the save can also make the
    // corners differ and bring the message.
    Rect asked = widened(order_clamp(top, left, bottom, right));
    if (asked.top != r.top || asked.left != r.left || asked.bottom != r.bottom || asked.right != r.right)
        UT_MSG(0, "tui_restore_rect() : (%d,%d,%d,%d) asked, the saved (%d,%d,%d,%d) restored", top, left, bottom,
               right, r.top, r.left, r.bottom, r.right);
    const uint16_t* in = s->cells;
    machine::rect_restoring(r.top, r.left, r.bottom, r.right);
    if (bios_output) {
        int crow = machine::cursor_row(), ccol = machine::cursor_col();
        for (int row = r.top; row <= r.bottom; ++row)
            for (int col = r.left; col <= r.right; ++col) {
                uint16_t w = *in++;
                machine::set_cursor(row, col);
                machine::write_at_cursor(uint8_t(w & 0xFF), uint8_t(w >> 8), 1);
                if (col == machine::COLS - 1) {
                    // A double-byte BIOS repaints the last column only after
                    // its neighbour has been written again.
                    machine::set_cursor(row, col - 1);
                    // The neighbour may lie outside the saved rectangle, so it is read from the
                    // screen, not taken from the buffer.
                    machine::Cell c = machine::read_at_cursor();
                    machine::write_at_cursor(c.ch, c.attr, 1);
                    machine::set_cursor(row, col);
                    machine::write_at_cursor(uint8_t(w & 0xFF), uint8_t(w >> 8), 1);
                }
            }
        machine::set_cursor(crow, ccol);
    } else {
        for (int row = r.top; row <= r.bottom; ++row) {
            for (int col = r.left; col <= r.right; ++col) machine::write_word(row, col, *in++);
            // The row is written first and then announced as one run.
            dbcs_refresh(row, r.left, r.width());
        }
    }
    machine::rect_restored(r.top, r.left, r.bottom, r.right);
    mdebug_free(buffer, "tui_save", 436);
}
