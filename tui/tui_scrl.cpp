// Scrolling and blanking rectangles, and clearing the whole screen.
#include "platform/machine/machine.h"
#include "tui/tui.h"
#include "tui/tui_local.h"

using namespace tui_in;

void tui_scroll_rect(int top, int left, int bottom, int right, int lines)
{
    Rect r = order_clamp(top, left, bottom, right);
    if (lines >= 0)
        machine::scroll_up(lines, uint8_t(attr), r.top, r.left, r.bottom, r.right);
    else
        machine::scroll_down(-lines, uint8_t(attr), r.top, r.left, r.bottom, r.right);
}

void tui_clear_rect(int top, int left, int bottom, int right)
{
    Rect r = order_clamp(top, left, bottom, right);
    machine::scroll_up(0, uint8_t(attr), r.top, r.left, r.bottom, r.right);
    tui_set_cursor(r.top, r.left);
}

int tui_clear_screen(int colour)
{
    // The machine has the two text modes only; the graphics modes of the
    // display cards are not there to be cleared.
    int mode = machine::video_mode();
    if ((mode != 3 && mode != 7) || colour < 0 || colour > 255) return 0;
    int old = tui_set_attr(colour);
    tui_scroll_rect(0, 0, machine::ROWS - 1, machine::COLS - 1, 0);
    tui_set_attr(old);
    return 1;
}
