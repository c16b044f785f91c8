// The menu engine: items shown as a grid of columns inside a frame, the
// current item moved by the cursor keys, chosen with Enter.
#include <cstdarg>
#include <algorithm>
#include <cstring>

#include "platform/machine/machine.h"
#include "tui/tui.h"
#include "tui/tui_local.h"
#include "ulib/mdebug.h"
#include "ulib/str_ar.h"

using tui_in::clamp;

namespace {

struct Menu {
    const tui_menu_item* items;
    int n;
    int top, left, rows, cols, width;
    int cur, first;

    int page() const { return rows * cols; }
    // An item without a callback is enabled. The callback is asked again at each test, so an
    // item's state can change while the menu is open.
    bool enabled(int i) const { return i >= 0 && i < n && (!items[i].enabled || items[i].enabled()); }
    int first_enabled() const
    {
        for (int i = 0; i < n; ++i)
            if (enabled(i)) return i;
        return -1;
    }
    int last_enabled() const
    {
        for (int i = n - 1; i >= 0; --i)
            if (enabled(i)) return i;
        return -1;
    }
    // The nearest enabled item from target in direction dir (then the other
    // way); before the first or past the last item, the first or last
    // enabled one.
    int nearest(int target, int dir) const
    {
        if (target < 0) return first_enabled();
        if (target >= n) return last_enabled();
        // With item 4 of 0..4 disabled, Down from 3 finds nothing ahead and the second loop
        // returns 3, so the current item stays.
        for (int i = target; i >= 0 && i < n; i += dir)
            if (enabled(i)) return i;
        for (int i = target; i >= 0 && i < n; i -= dir)
            if (enabled(i)) return i;
        return cur;
    }

    void draw_cell(int i) const
    {
        int colours[4];
        tui_get_menu_colours(&colours[0], &colours[1], &colours[2], &colours[3]);
        int k = i - first;
        int row = top + 1 + k % rows, col = left + 1 + width * (k / rows);
        char text[machine::COLS + 1];
        int len = 0, a = colours[2];
        if (i < n) {
            // An item longer than its cell is cut, never written past it,
            // and a '~' in its last column says that more was there.
            size_t whole = std::strlen(items[i].text);
            while (whole > 0 && items[i].text[whole - 1] == ' ') --whole;
            size_t l = std::min<size_t>(whole, machine::COLS);
            std::memcpy(text, items[i].text, l);
            text[l] = '\0';
            len = tui_cut_string(text, width - 1);
            if (len > 0 && whole > size_t(len)) text[len - 1] = '~';
            a = i == cur ? colours[1] : enabled(i) ? colours[0] : colours[3];
            if (i == cur) machine::set_focus_rows(row, row);
        }
        for (int c = 0; c < width; ++c) {
            int ch = c >= 1 && c - 1 < len ? (unsigned char)text[c - 1] : ' ';
            tui_in::put_cell(row, col + c, ch, a);
        }
    }

    void draw_page() const
    {
        // Indexes past the last item are drawn too, as blanks, to wipe what a fuller page left
        // there.
        for (int i = first; i < first + page(); ++i) draw_cell(i);
    }

    // Brings the current item onto the shown page, a page at a time; true
    // when the page changed.
    bool follow()
    {
        // With 10 cells a page, cur 23 moves first from 0 to 20; from first 3, cur 1 gives 0, not
        // -7.
        int before = first;
        while (cur >= first + page()) first += page();
        while (cur < first) first = first - page() < 0 ? 0 : first - page();
        return first != before;
    }
};

int run_menu(int top, int left, int rows, int columns, int width, const tui_menu_item* items, int* current, int* first,
             tui_menu_event_fn event)
{
    if (!items) return 0;
    Menu m{};
    m.items = items;
    while (items[m.n].text) ++m.n;
    if (m.n == 0 || m.first_enabled() < 0) return 0;

    m.cur = clamp(current ? *current : 0, 0, m.n - 1);
    m.first = clamp(first ? *first : 0, 0, m.n - 1);
    if (!m.enabled(m.cur)) m.cur = m.cur > m.last_enabled() ? m.nearest(m.cur, -1) : m.nearest(m.cur, 1);

    // The grid always has a cell and always fits the screen with its frame.
    m.rows = clamp(rows, 1, machine::ROWS - 2);
    m.width = clamp(width, 1, machine::COLS - 2);
    m.cols = clamp(columns, 1, (machine::COLS - 2) / m.width);
    m.top = top == -1 ? (machine::ROWS - (m.rows + 2)) / 2 : clamp(top, 0, machine::ROWS - 3);
    m.left = left == -1 ? (machine::COLS - (m.cols * m.width + 2)) / 2 : clamp(left, 0, machine::COLS - 3);
    if (m.top + m.rows + 1 > machine::ROWS - 1) m.rows = machine::ROWS - 2 - m.top;
    if (m.left + m.cols * m.width + 1 > machine::COLS - 1) {
        m.cols = (machine::COLS - 2 - m.left) / m.width;
        if (m.cols < 1) {
            m.cols = 1;
            m.width = machine::COLS - 2 - m.left;
        }
    }
    int bottom = m.top + m.rows + 1, right = m.left + m.cols * m.width + 1;

    const int focus_top = machine::focus_top(), focus_bottom = machine::focus_bottom();
    void* saved = tui_get_menu_save() ? tui_save_rect(m.top, m.left, bottom + 1, right + 2) : nullptr;
    int colours[4];
    tui_get_menu_colours(&colours[0], &colours[1], &colours[2], &colours[3]);
    int old_attr = tui_set_attr(colours[2]);
    tui_open_window(m.top, m.left, bottom, right, tui_box_chars(1));
    tui_set_attr(old_attr);
    m.follow();
    m.draw_page();

    int result = 0;
    for (;;) {
        int key = tui_getkey();
        if (key == TUI_KEY_ENTER || key == TUI_KEY_ESC) {
            result = key == TUI_KEY_ENTER ? 1 : 0;
            if (!event || event(key, m.cur)) break;
            // No key can come any more: the menu cannot wait for another.
            if (key == TUI_KEY_ESC && machine::input_ended() && !tui_keypressed()) break;
            continue;
        }
        int step = m.cols == 1 ? m.page() : m.rows;
        int to;
        switch (key) {
            case TUI_KEY_HOME:
            case TUI_KEY_CTRL_PGUP: to = m.first_enabled(); break;
            case TUI_KEY_END:
            case TUI_KEY_CTRL_PGDN: to = m.last_enabled(); break;
            case TUI_KEY_UP: to = m.nearest(m.cur - 1, -1); break;
            case TUI_KEY_DOWN: to = m.nearest(m.cur + 1, 1); break;
            case TUI_KEY_PGUP: to = m.nearest(m.cur - m.page(), -1); break;
            case TUI_KEY_PGDN: to = m.nearest(m.cur + m.page(), 1); break;
            case TUI_KEY_LEFT: to = m.nearest(m.cur - step, -1); break;
            case TUI_KEY_RIGHT: to = m.nearest(m.cur + step, 1); break;
            default: continue;
        }
        int old = m.cur;
        m.cur = to;
        if (m.follow()) {
            m.draw_page();
        } else {
            m.draw_cell(old);
            m.draw_cell(m.cur);
        }
        if (event && event(key, m.cur)) {
            result = 0;
            break;
        }
    }
    if (saved) tui_restore_rect(m.top, m.left, bottom + 1, right + 2, saved);
    machine::set_focus_rows(focus_top, focus_bottom);
    if (current) *current = m.cur;
    if (first) *first = m.first;
    return result;
}

} // namespace

int tui_menu(int top, int left, int rows, int columns, int width, const tui_menu_item* items, int* current, int* first,
             tui_menu_event_fn event)
{
    return run_menu(top, left, rows, columns, width, items, current, first, event);
}

int tui_menu_strings(int top, int left, int rows, int columns, int width, const str_ar& texts, int (*const* enabled)(),
                     int* current, int* first, tui_menu_event_fn event)
{
    int n = texts.count();
    auto* items = MD_ALLOC_ARRAY(tui_menu_item, size_t(n) + 1);
    if (!items) return 0;
    // The items only point at the strings, so freeing the array leaves those alone; a null enabled
    // table leaves the items without callbacks.
    for (int i = 0; i < n; ++i) items[i] = tui_menu_item{texts.get(i), enabled ? enabled[i] : nullptr};
    int r = run_menu(top, left, rows, columns, width, items, current, first, event);
    MD_FREE(items);
    return r;
}

int tui_menu_texts(int top, int left, int rows, int columns, int width, int* current, int* first,
                   tui_menu_event_fn event, ...)
{
    va_list ap;
    va_start(ap, event);
    int n = 0;
    while (va_arg(ap, const char*)) ++n;
    va_end(ap);
    auto* items = MD_ALLOC_ARRAY(tui_menu_item, size_t(n) + 1);
    if (!items) return 0;
    // The arguments are walked twice, first to count up to the closing null, then to fill; a
    // va_list cannot be rewound, so it is started again.
    va_start(ap, event);
    for (int i = 0; i < n; ++i) items[i].text = va_arg(ap, const char*);
    va_end(ap);
    int r = run_menu(top, left, rows, columns, width, items, current, first, event);
    MD_FREE(items);
    return r;
}
