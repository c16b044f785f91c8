// Screen primitives: cursor, current attribute, filled and recoloured
// rectangles, frames, windows with their shadows, colour or monochrome.
#include "platform/machine/machine.h"
#include "tui/tui.h"
#include "tui/tui_local.h"

namespace tui_in {

int attr = 0;
// -1 means no shadow; 0 is a real one, a full shadow recoloured to attribute 0.
int shadow = 0;
int video_buffer = 0;

namespace {
int cursor_shape = 0;
uint16_t equipment = 0;
} // namespace

// Swaps before it clamps, so the result is ordered and on the screen: rows 5 to -3 become -3 to 5,
// then 0 to 5. A rectangle wholly outside shrinks to the nearest edge, never to nothing.
Rect order_clamp(int top, int left, int bottom, int right)
{
    if (top > bottom) {
        int t = top;
        top = bottom;
        bottom = t;
    }
    if (left > right) {
        int t = left;
        left = right;
        right = t;
    }
    return Rect{clamp(top, 0, machine::ROWS - 1), clamp(left, 0, machine::COLS - 1),
                clamp(bottom, 0, machine::ROWS - 1), clamp(right, 0, machine::COLS - 1)};
}

CursorLook cursor_look() { return CursorLook{machine::cursor_start(), machine::cursor_end(), cursor_shape}; }

// Can put back shape code 0, the state before a shape was chosen, which tui_set_cursor_shape would
// refuse.
void set_cursor_look(const CursorLook& look)
{
    machine::set_cursor_type(look.start, look.end);
    cursor_shape = look.code;
}

void reset_prim()
{
    attr = 0;
    shadow = 0;
    video_buffer = 0;
    cursor_shape = 0;
    equipment = 0;
}

} // namespace tui_in

using namespace tui_in;

void tui_set_cursor(int row, int col) { machine::set_cursor(row, col); }
int tui_get_cursor_row() { return machine::cursor_row(); }
int tui_get_cursor_col() { return machine::cursor_col(); }

int tui_set_cursor_shape(int code)
{
    static const uint8_t lines[3][2] = {{0x20, 0x20}, {3, 7}, {6, 7}};
    if (code < 1 || code > 3) return cursor_shape;
    machine::set_cursor_type(lines[code - 1][0], lines[code - 1][1]);
    int old = cursor_shape;
    cursor_shape = code;
    return old;
}

int tui_get_cursor_shape() { return cursor_shape; }

int tui_set_attr(int a)
{
    int old = attr;
    attr = a;
    return old;
}

int tui_get_attr() { return attr; }

void tui_clear_window(int top, int left, int bottom, int right, int a)
{
    // A scroll by 0 lines blanks the whole area. The corners skip order_clamp, so the caller must
    // pass them ordered and on the screen.
    machine::scroll_up(0, uint8_t(a), top, left, bottom, right);
    tui_set_cursor(top, left);
}

// A value of -1 for ch or a keeps that half of each cell: with ch -1 and a 0x70, an 'A' in 0x07
// becomes an 'A' in 0x70. tui_window recolours its full shadow this way.
void tui_fill_rect(int top, int left, int bottom, int right, int ch, int a)
{
    Rect r = order_clamp(top, left, bottom, right);
    if (!bios_output) {
        for (int row = r.top; row <= r.bottom; ++row) {
            for (int col = r.left; col <= r.right; ++col) {
                machine::Cell c = machine::cell(row, col);
                machine::set_cell(row, col, ch == -1 ? c.ch : uint8_t(ch), a == -1 ? c.attr : uint8_t(a));
            }
            dbcs_refresh(row, r.left, r.width());
        }
        return;
    }
    int crow = tui_get_cursor_row(), ccol = tui_get_cursor_col();
    // The loop moves the cursor, changes its shape and hands each cell's attribute to tui_put_char
    // through attr, so all three are put back at the end.
    int old_attr = attr;
    CursorLook look = cursor_look();
    tui_set_cursor_shape(1);
    for (int row = r.top; row <= r.bottom; ++row)
        for (int col = r.left; col <= r.right; ++col) {
            tui_set_cursor(row, col);
            int cch = ch, cattr = a;
            if (ch == -1 || a == -1) tui_read_cell(row, col, ch == -1 ? &cch : nullptr, a == -1 ? &cattr : nullptr);
            attr = cattr;
            tui_put_char(cch);
        }
    set_cursor_look(look);
    tui_set_cursor(crow, ccol);
    attr = old_attr;
}

int tui_set_shadow(int a)
{
    int old = shadow;
    if (a != -1 && tui_get_dbcs() == 2) a |= TUI_HALF_SHADOW;
    shadow = a;
    return old;
}

int tui_get_shadow() { return shadow; }

namespace {

// One frame cell in the current attribute, without moving the cursor.
void frame_cell(int row, int col, char ch)
{
    if (!bios_output) {
        machine::set_cell(row, col, uint8_t(ch), uint8_t(attr));
        dbcs_refresh(row, col, 1);
    } else {
        tui_set_cursor(row, col);
        tui_put_char(static_cast<unsigned char>(ch));
    }
}

void half_shadow_cell(int row, int col, int block, int colour)
{
    int a = 0;
    tui_read_cell(row, col, nullptr, &a);
    // The background of the cell stays and the shadow colour becomes the foreground of the block:
    // 0x1F with colour 8 gives 0x18.
    int na = (a & 0xF0) | colour;
    int ch = tui_xlat(block);
    if (!bios_output) {
        machine::set_cell(row, col, uint8_t(ch), uint8_t(na));
    } else {
        tui_set_cursor(row, col);
        tui_put_char(ch);
        // tui_put_char wrote the block in attr; the cursor is still on the cell, so its attribute
        // can be corrected in place.
        tui_set_cell_attr(na);
    }
}

} // namespace

// style holds eight characters, clockwise from the top left corner: 0, 2, 4 and 6 are corners, 1,
// 3, 5 and 7 the sides between them.
void tui_frame(int top, int left, int bottom, int right, const char* style)
{
    if (!style) return;
    Rect r = order_clamp(top, left, bottom, right);
    int crow = tui_get_cursor_row(), ccol = tui_get_cursor_col();
    frame_cell(r.top, r.left, style[0]);
    frame_cell(r.top, r.right, style[2]);
    frame_cell(r.bottom, r.left, style[6]);
    frame_cell(r.bottom, r.right, style[4]);
    // Narrower frames have no cell between the corners. Columns 10 to 14 give width 5 and a run of
    // 3, columns 11 to 13.
    if (r.width() >= 3) {
        for (int pass = 0; pass < 2; ++pass) {
            int row = pass ? r.bottom : r.top;
            char ch = pass ? style[5] : style[1];
            if (!bios_output) {
                for (int col = r.left + 1; col < r.right; ++col)
                    machine::set_cell(row, col, uint8_t(ch), uint8_t(attr));
                dbcs_refresh(row, r.left + 1, r.width() - 2);
            } else {
                tui_set_cursor(row, r.left + 1);
                tui_put_chars(static_cast<unsigned char>(ch), r.width() - 2);
            }
        }
    }
    for (int row = r.top + 1; row < r.bottom; ++row) {
        frame_cell(row, r.left, style[7]);
        frame_cell(row, r.right, style[3]);
    }
    if (bios_output) tui_set_cursor(crow, ccol);
}

void tui_window(int top, int left, int bottom, int right, const char* style)
{
    // Callers pass an ordered rectangle, but a window drawn half off the
    // screen must not reach past it either: every cell is kept on the screen.
    Rect r = order_clamp(top, left, bottom, right);
    // Under three rows or columns there is no inside, so the area is only blanked, without a
    // frame.
    if (r.bottom - r.top < 2 || r.right - r.left < 2) {
        tui_clear_rect(r.top, r.left, r.bottom, r.right);
    } else {
        // The inside first: the clear is a scroll, and a transcript taken
        // before it must see the screen as it was, not a frame standing
        // over the text it is about to blank.
        tui_clear_rect(r.top + 1, r.left + 1, r.bottom - 1, r.right - 1);
        tui_frame(r.top, r.left, r.bottom, r.right, style);
    }
    // This test comes first: -1 has every bit set and would pass as a half shadow.
    if (shadow == -1) return;
    if (!(shadow & TUI_HALF_SHADOW)) {
        int a = shadow & 0xFF;
        // For rows 5 to 10 and columns 20 to 40 this recolours row 11, columns 22 to 42, then rows
        // 6 to 10, columns 41 to 42. Without the edge tests order_clamp would pull the shadow back
        // onto the window itself.
        if (r.bottom + 1 < machine::ROWS) tui_fill_rect(r.bottom + 1, r.left + 2, r.bottom + 1, r.right + 2, -1, a);
        if (r.right + 1 < machine::COLS) tui_fill_rect(r.top + 1, r.right + 1, r.bottom, r.right + 2, -1, a);
        return;
    }
    int colour = (shadow >> 4) & 0x0F;
    int crow = tui_get_cursor_row(), ccol = tui_get_cursor_col();
    if (r.bottom + 1 < machine::ROWS) {
        // half_shadow_cell does not clamp, so the row has to stop at the last screen column here.
        int last = r.right + 1 < machine::COLS ? r.right + 1 : machine::COLS - 1;
        for (int col = r.left + 1; col <= last; ++col) half_shadow_cell(r.bottom + 1, col, 0xDF, colour);
        if (!bios_output) dbcs_refresh(r.bottom + 1, r.left + 1, last - r.left);
    }
    if (r.right + 1 < machine::COLS) {
        for (int row = r.top; row <= r.bottom; ++row) {
            half_shadow_cell(row, r.right + 1, row == r.top ? 0xDC : 0xDB, colour);
            if (!bios_output) dbcs_refresh(row, r.right + 1, 1);
        }
    }
    if (bios_output) tui_set_cursor(crow, ccol);
}

// tui_window leaves the cursor at the first inside cell, or the top left corner of a tiny window;
// this variant puts it back.
void tui_open_window(int top, int left, int bottom, int right, const char* style)
{
    int crow = tui_get_cursor_row(), ccol = tui_get_cursor_col();
    Rect r = order_clamp(top, left, bottom, right);
    tui_window(r.top, r.left, r.bottom, r.right, style);
    tui_set_cursor(crow, ccol);
}

int tui_is_colour()
{
    if (equipment == 0) equipment = machine::equipment_word();
    // Both bits set mean a monochrome display: 0x30 gives 0, 0x20 gives 1.
    return (equipment & 0x30) == 0x30 ? 0 : 1;
}

int tui_video_segment() { return video_buffer; }
