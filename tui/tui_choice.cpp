// The button choice dialog: a row (or a column) of push buttons laid out in
// a rectangle, one chosen by the user, optionally within a time limit.
#include "platform/machine/machine.h"
#include "tui/tui.h"
#include "tui/tui_list.h"

namespace {

// Whatever the way out, the list goes and the blink setting and the focus
// the machine was told of come back.
struct Dialog {
    tui_list list;
    int blink;
    int focus_top = machine::focus_top(), focus_bottom = machine::focus_bottom();
    Dialog() : blink(tui_set_blink(0)) { tui_list_init(&list); }
    ~Dialog()
    {
        tui_set_blink(blink);
        tui_list_free(&list);
        machine::set_focus_rows(focus_top, focus_bottom);
    }
};

} // namespace

int tui_choice(int top, int left, int bottom, int right, const char* const* labels, int escape, int32_t time_limit,
               int first_focus, int max_height, int max_width)
{
    Dialog d;
    int n = 0;
    if (labels)
        while (labels[n]) ++n;
    if (n == 0) return -1;

    int h = bottom - top + 1, w = right - left + 1;
    bool horizontal = w >= h;
    int bw = horizontal ? (w - 2 * n) / n : w;
    int bh = horizontal ? h : (h - n) / n;
    if (max_height > 0 && bh > max_height) bh = max_height;
    if (max_width > 0 && bw > max_width) bw = max_width;
    if (bw <= 0 || bh <= 0) return -1;
    int gap = 1;
    int spare = h - n - n * bh;
    if (spare > n) gap = spare / n + 1;

    int colour = tui_get_button_attr();
    // On a monochrome display an unset button colour would hide the buttons.
    if (colour == 0 && !tui_is_colour()) colour = 0x07;
    int a = tui_get_attr();
    int focus = ((a & 0x0F) << 4) | ((a >> 4) & 0x0F);

    for (int i = 0; i < n; ++i) {
        tui_button b(top, left, top + bh - 1, left + bw - 1, colour, focus, labels[i], tui_box_chars(9));
        // A button that cannot be had is left out; the others remain.
        tui_list_add(&d.list, b, 1, horizontal ? 1 : i + 1, i + 1);
    }
    if (horizontal) {
        if (!tui_list_layout_row(&d.list, 1, 'L', 0, top, left, bottom, right)) return -1;
    } else {
        int y = top;
        for (int i = 0; i < n; ++i) {
            if (!tui_list_layout_row(&d.list, i + 1, 'L', 0, y, left, y + bh - 1, right)) return -1;
            y += bh + gap;
        }
    }
    tui_list_hotkeys(&d.list, nullptr);
    tui_list_draw(&d.list);
    if (time_limit == -1) return 0;

    // A first focus that names no button leaves it on the first.
    tui_list_focus(&d.list,
                   first_focus >= 1 && first_focus <= n && tui_list_find(&d.list, first_focus) ? first_focus : 1);
    uint64_t start = machine::now_ms();
    for (;;) {
        int key;
        if (time_limit != 0) {
            uint64_t spent = machine::now_ms() - start;
            if (spent >= uint64_t(uint32_t(time_limit))) return 0;
            key = tui_wait_ms(uint32_t(time_limit) - uint32_t(spent));
            if (key < 0) return 0;
        } else {
            key = tui_getkey();
        }
        int id = tui_list_key(&d.list, key);
        if (id > 0) return id;
        if (key == TUI_KEY_ESC && escape) return 0;
        // No key can come any more: the question stays unanswered.
        if (machine::input_ended() && !machine::key_ready() && key == TUI_KEY_ESC) return 0;
    }
}
