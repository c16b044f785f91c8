// Printing text at the cursor into a rectangle: wrapping at the right edge,
// line ends, scrolling at the bottom, double-byte characters kept whole.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/machine/machine.h"
#include "tui/tui.h"
#include "tui/tui_local.h"

namespace tui_in {

int autoscroll = 1;

void reset_puts()
{
    autoscroll = 1;
    bios_output = 1;
}

} // namespace tui_in

using namespace tui_in;

int tui_set_autoscroll(int on)
{
    int old = autoscroll;
    autoscroll = on ? 1 : 0;
    return old;
}

int tui_get_autoscroll() { return autoscroll; }

void tui_puts_rect(int top, int left, int bottom, int right, const char* text, int marks)
{
    if (!text) return;
    Rect r = order_clamp(top, left, bottom, right);
    int row = tui_get_cursor_row(), col = tui_get_cursor_col();
    if (row < r.top || row > r.bottom || col < r.left || col > r.right) return;
    const bool pairs = dbcs == 2 && charset != TUI_CS_437;
    bool second = false; // the next byte ends a double-byte character
    size_t i = 0;
    // Moves to the next line; false when printing has to stop at the bottom.
    auto next_line = [&]() {
        if (row == r.bottom) {
            if (!autoscroll) return false;
            tui_scroll_rect(r.top, r.left, r.bottom, r.right, 1);
        } else {
            ++row;
        }
        col = r.left;
        return true;
    };
    while (text[i]) {
        unsigned char b = (unsigned char)text[i];
        int cls = 0;
        if (pairs) cls = second ? 2 : (is_lead(b) && text[i + 1]) ? 1 : 0;
        if (b != '\r' && b != '\n') {
            if (!marks && cls == 1 && col == r.right) {
                put_cell(row, col, ' ', attr);
                if (r.left != r.right) {
                    // The whole character goes to the next line.
                    if (!next_line()) break;
                    continue;
                }
                // In a single column it can never fit: the blank stands for
                // both of its bytes.
                ++i;
                b = (unsigned char)text[i];
                cls = 0;
            } else {
                int ch = b;
                if (marks && cls == 1 && col == r.right) ch = '<';
                if (marks && cls == 2 && col == r.left) ch = '>';
                put_cell(row, col, ch, attr);
            }
        }
        second = cls == 1;
        if (b == '\r') {
            col = r.left;
        } else if (col != r.right && b != '\n') {
            ++col;
        } else {
            if (b == '\n') {
                for (int c = col; c <= r.right; ++c) put_cell(row, c, ' ', attr);
            } else {
                // A line exactly as wide as the rectangle ends here: its own
                // line end (CR LF too) makes no empty line after it.
                size_t j = i + 1;
                while (text[j] == '\r') ++j;
                if (text[j] == '\n') i = j;
            }
            if (!next_line()) break;
        }
        ++i;
    }
    tui_set_cursor(row, col);
}

void tui_puts_screen(const char* text) { tui_puts_rect(0, 0, machine::ROWS - 1, machine::COLS - 1, text, 0); }

void tui_putc_screen(int ch)
{
    char s[2] = {char(ch), '\0'};
    tui_puts_screen(s);
}

void tui_putc_rect(int top, int left, int bottom, int right, int ch)
{
    char s[2] = {char(ch), '\0'};
    tui_puts_rect(top, left, bottom, right, s, 0);
}

int tui_printf(const char* format, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    tui_puts_screen(buf);
    return n < 0 ? 0 : n < int(sizeof buf) ? n : int(sizeof buf) - 1;
}

int tui_printf_rect(int top, int left, int bottom, int right, const char* format, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    tui_puts_rect(top, left, bottom, right, buf, 0);
    return n < 0 ? 0 : n < int(sizeof buf) ? n : int(sizeof buf) - 1;
}

int tui_center_col(const char* text, int left, int right)
{
    if (!text || left < 0 || right >= machine::COLS || right < left) return -1;
    int span = right - left + 1;
    int len = int(strnlen(text, size_t(span) + 1));
    if (len > span) return -1;
    return left + (span - len) / 2;
}

int tui_center_rect(int* top, int* left, int* bottom, int* right)
{
    if (!top || !left || !bottom || !right) return -1;
    int t = *top, l = *left, b = *bottom, r = *right;
    if (t < 0 || l < 0 || b >= machine::ROWS || r >= machine::COLS || b < t || r < l) return -1;
    int nt = (t - b + machine::ROWS - 1) / 2, nl = (l - r + machine::COLS - 1) / 2;
    *top = nt;
    *left = nl;
    *bottom = nt + (b - t);
    *right = nl + (r - l);
    return 0;
}
