// What the modules of the text UI library share among themselves: the
// process-wide switches, the rectangle rules and the cell access that honours
// the output mode.  Not for callers of the library.
#pragma once

#include <cstdint>

namespace tui_in {

// ---- state (defined beside the module that owns it) ----
extern int bios_output; // tui_save
extern int autoscroll;  // tui_puts
extern int charset;     // tui_cset
extern int dbcs;        // tui_cset
extern int attr;        // tui_prim
extern int shadow;      // tui_prim
extern int video_buffer;

struct Rect {
    int top, left, bottom, right;
    int height() const { return bottom - top + 1; }
    int width() const { return right - left + 1; }
};

// Corners put in order, then rows clamped to 0..24 and columns to 0..79.
Rect order_clamp(int top, int left, int bottom, int right);
inline int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// One cell through the output mode: the video BIOS at the cursor (which
// then goes back where it was) or the cell itself.  Off-screen cells are
// dropped / read as a blank in 0x07.
void put_cell(int row, int col, int ch, int attr);
void get_cell(int row, int col, int& ch, int& attr);
// A run of count cells on one row has changed in the text buffer: tells a
// double-byte video BIOS (only while writing straight into the buffer).
void dbcs_refresh(int row, int col, int count);

// The cursor's look as it is now (also one never set through the library),
// to be put back exactly after a field has shown its own.
struct CursorLook {
    uint8_t start, end;
    int code;
};
CursorLook cursor_look();
void set_cursor_look(const CursorLook& look);

// 1 when the byte starts a double-byte character in the active set.
bool is_lead(unsigned char b);

// Per-module resets behind tui_reset.
void reset_cset();
void reset_prim();
void reset_puts();
void reset_push();
void reset_keys();
void reset_colr();
void reset_time();
void reset_butn();

} // namespace tui_in
