// The control class family: the base control's geometry and the push
// button's drawing, focus look and press.
#include "tui/tui_butn.h"

#include <cstring>
#include <new>

#include "platform/machine/machine.h"
#include "tui/tui.h"
#include "tui/tui_local.h"
#include "ulib/mdebug.h"

namespace {
int button_shadow_default = 0;
}

namespace tui_in {
// Buttons built earlier keep the flag they took at construction, as this clears the default alone.
void reset_butn() { button_shadow_default = 0; }
} // namespace tui_in

// The value is reduced to 0 or 1, and the previous default is returned so a caller can put it back
// afterwards.
int tui_set_button_shadow(int on)
{
    int old = button_shadow_default;
    button_shadow_default = on ? 1 : 0;
    return old;
}

int tui_get_button_shadow() { return button_shadow_default; }

// ---------------------------------------------------------------- base control

tui_control::tui_control(int t, int l, int b, int r, int c, int fc)
    : top(int16_t(t)), left(int16_t(l)), bottom(int16_t(b)), right(int16_t(r)), colour(uint16_t(c)),
      focus_colour(uint16_t(fc))
{
}

void tui_control::destroy(int flags)
{
    top = left = bottom = right = 0;
    colour = focus_colour = 0;
    // The destructor call is virtual, so a button's own destructor runs here before the storage
    // goes back. Bit 0 therefore fits objects whose storage came from the tracked heap, as in
    // clone(), and the object must not be used afterwards.
    if (flags & 1) {
        this->~tui_control();
        MD_SET_SOURCE();
        mdebug_delete(this);
    }
}

void tui_control::move_to(int row, int col)
{
    // Height and width are derived from the edges, so they are taken before top and left change.
    // Rows 2 to 4 moved to row 10 give a height of 3 and a new bottom of 12.
    int h = height(), w = width();
    top = int16_t(row);
    left = int16_t(col);
    bottom = int16_t(row + h - 1);
    right = int16_t(col + w - 1);
}

void tui_control::move_by(int drow, int dcol) { move_to(top + drow, left + dcol); }

void tui_control::resize(int h, int w)
{
    bottom = int16_t(top + h - 1);
    right = int16_t(left + w - 1);
}

int tui_control::contains(int row, int col) const
{
    return row >= top && row <= bottom && col >= left && col <= right ? 1 : 0;
}

// ---------------------------------------------------------------- push button

namespace {

// Exactly 8 characters are read, so a given frame must hold at least that many. The caller owns
// the copy; null means no memory, and drawing then falls back to box style 0.
char* copy_frame(const char* frame)
{
    if (!frame) frame = tui_box_chars(0);
    char* f = static_cast<char*>(MD_ALLOC(9));
    if (!f) return nullptr;
    std::memcpy(f, frame, 8);
    f[8] = '\0';
    return f;
}

} // namespace

tui_button::tui_button(int t, int l, int b, int r, int c, int fc, const char* text, const char* frame_style)
    : tui_control(t, l, b, r, c, fc), label(text ? MD_STRDUP(text) : nullptr), frame(copy_frame(frame_style)),
      shadow(int16_t(button_shadow_default))
{
}

tui_button::tui_button(const tui_button& o)
    : tui_control(o), label(o.label ? MD_STRDUP(o.label) : nullptr), frame(o.frame ? copy_frame(o.frame) : nullptr),
      shadow(o.shadow), hotkey(o.hotkey)
{
}

tui_button::~tui_button()
{
    MD_FREE(label);
    MD_FREE(frame);
}

// Storage is taken first and the copy built in place, so that destroy(1) can run the destructor
// and free the block as separate steps. The copy owns its own label and frame, and starts out as
// not pressed.
tui_control* tui_button::clone() const
{
    void* p = MD_NEW(sizeof(tui_button));
    if (!p) return nullptr;
    return new (p) tui_button(*this);
}

void tui_button::destroy(int flags)
{
    MD_FREE(label);
    MD_FREE(frame);
    // With bit 0 set the base call runs the destructor, which frees both pointers again; clearing
    // them keeps the same blocks from being released twice.
    label = frame = nullptr;
    tui_control::destroy(flags);
}

void tui_button::set_hotkey(int index)
{
    // The Chinese display gives no room to mark a letter.
    if (tui_get_charset() == TUI_CS_936) return;
    hotkey = int16_t(index);
}

void tui_button::set_label(const char* text)
{
    // The old label goes before the new text is copied, so text must not be the pointer
    // get_label() returned. The screen is left alone until the next draw.
    MD_FREE(label);
    label = text ? MD_STRDUP(text) : nullptr;
}

void tui_button::draw_label(int a)
{
    if (!label) return;
    const char* f = frame ? frame : tui_box_chars(0);
    // A visible side in the frame costs the label one column at each end: a button from column 10
    // to 19 then has 11 to 18, 8 columns, for its text.
    bool edges = f[3] != ' ' || f[7] != ' ';
    int il = left + (edges ? 1 : 0), ir = right - (edges ? 1 : 0);
    if (ir < il) return;
    char text[machine::COLS + 1];
    size_t n = strnlen(label, machine::COLS);
    std::memcpy(text, label, n);
    text[n] = '\0';
    int len = tui_cut_string(text, ir - il + 1);
    // A hot key beyond the cut text is dropped for good, not just for this drawing: index 6 with 5
    // characters left becomes -1, and get_hotkey() reports that from then on.
    if (hotkey >= len) hotkey = -1;
    int row = (top + bottom) / 2;
    int col = tui_center_col(text, il < 0 ? 0 : il, ir > machine::COLS - 1 ? machine::COLS - 1 : ir);
    if (col < 0) col = il;
    // The letter keeps the label's background and takes the hot key's foreground. With a label of
    // 0x07 and a hot key of 0x70 this gives 0x00, which the test below turns into 0x0F.
    int hot = (a & 0xF0) | (tui_get_hotkey_attr() & 0x0F);
    // A hot-key colour that matches the label's background would hide the
    // letter (monochrome shows every label black on black or grey on grey
    // here): the letter is then marked by intensity instead.
    if ((hot & 0x0F) == ((hot >> 4) & 0x0F)) hot = a ^ 0x08;
    for (int i = 0; i < len; ++i) tui_in::put_cell(row, col + i, (unsigned char)text[i], i == hotkey ? hot : a);
}

void tui_button::draw_in(int a)
{
    // The frame call takes no attribute of its own, so the current one is switched for the drawing
    // and put back at the end.
    int old = tui_set_attr(a);
    tui_fill_rect(top, left, bottom, right, ' ', a);
    tui_frame(top, left, bottom, right, frame ? frame : tui_box_chars(0));
    draw_label(a);
    tui_set_attr(old);
}

void tui_button::draw() { draw_in(colour); }

void tui_button::draw_selected()
{
    int a = (colour & 0xF0) | (focus_colour & 0x0F);
    draw_in(a);
    // A character of -1 recolours the cells and keeps what they show, so the hot-key letter loses
    // its separate colour here.
    tui_fill_rect(top, left, bottom, right, -1, a);
}

// The frame is recoloured but not drawn, so draw() must have put the button on the screen before.
// The end markers come last because they overwrite the outer cells of the row.
void tui_button::draw_focus()
{
    machine::set_focus_rows(top, bottom);
    tui_fill_rect(top, left, bottom, right, -1, focus_colour);
    draw_label(focus_colour);
    if (top == bottom && label && shadow) {
        tui_in::put_cell(top, left, tui_xlat(174), focus_colour);
        tui_in::put_cell(top, right, tui_xlat(175), focus_colour);
    }
}

void tui_button::press()
{
    pressed_look();
    tui_delay(51);
    released_look();
    tui_delay(50);
}

void tui_button::pressed_look()
{
    // The saved area takes in the column the button moves into; at the
    // right edge of the screen the button stays where it is.
    int r = right < machine::COLS - 1 ? right + 1 : right;
    // If the screen cannot be saved, nothing moves and pushed stays false, which makes the later
    // released_look() do nothing.
    if (tui_push_window(top, left, bottom, r) != 0) return;
    shifted = right < machine::COLS - 1;
    if (shifted) move_by(0, 1);
    draw();
    draw_focus();
    pushed = true;
}

void tui_button::released_look()
{
    // The coordinates go back by the same column they were moved, and the pop restores the cells.
    // The window saved by pressed_look() must be the topmost one at this point.
    if (!pushed) return;
    if (shifted) move_by(0, -1);
    shifted = pushed = false;
    tui_pop_window();
}
