// What the registry shows the operator: the conflict dialog and the listing
// of the registered data sets.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "installer/uk_regist.h"
#include "tui/tui.h"
#include "ulib/str_ar.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_str.h"

namespace {

// The dialog's box, (1, 1, 16, 64) centred and two rows lower: 12 text rows
// inside a double frame, the buttons on the second row from the bottom.
constexpr int kDialogLines = 12;
// The listing: a header box on rows 4 to 6 and up to 15 lines below it, so
// that the list's frame ends on row 24.
constexpr int kListTop = 8, kListLeft = 3, kListWidth = 75, kListRowsMax = 15, kListRowsAuto = 11;

constexpr auto& message = msg_text;

void tap(const std::string& line)
{
    UT_MSG(0, "%s", line.c_str());
    const WindowConsole* c = window_set_console(nullptr);
    window_set_console(c);
    if (c && c->print) c->print(line.c_str());
}

// Text on one row that never scrolls, not even when it fills the row.
void write_at(int row, int col, int right, const std::string& text)
{
    int scroll = tui_set_autoscroll(0);
    tui_set_cursor(row, col);
    tui_puts_rect(row, col, row, right, text.c_str(), 0);
    tui_set_autoscroll(scroll);
}

// Trimmed, control bytes as blanks and cut to width, then centred between
// left and right on the row.
void write_centred(int row, int left, int right, const char* text, size_t width)
{
    std::string s = ul_trim(text);
    for (char& ch : s)
        if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
    if (s.size() > width && width > 0) {
        s.resize(width - 1);
        s += '~'; // more was there
    }
    int col = tui_center_col(s.c_str(), left, right);
    if (col < 0) return;
    write_at(row, col, right, s);
}

} // namespace

int conflict_dialog(int32_t old_id, int32_t new_id, const char* path, const char* new_dir)
{
    tui_push_state();
    tui_colour_scheme(TUI_MID_GREY_ON_DARK_BLUE, 1);
    const int focus = tui_set_focus_attr(tui_colour_scheme(TUI_RED_ON_BLACK, 0));
    const int button = tui_set_button_attr(tui_colour_scheme(TUI_BLACK_ON_LIGHT_GREY, 0));
    const int hotkey = tui_set_hotkey_attr(tui_colour_scheme(TUI_MID_GREY_ON_BLACK, 0));
    tui_beep_low();

    int top = 1, left = 1, bottom = 16, right = 64;
    tui_center_rect(&top, &left, &bottom, &right);
    top += 2;
    bottom += 2;
    const bool pushed = tui_push_window(top, left, bottom + 1, right + 2) == 0;
    tui_window(top, left, bottom, right, tui_box_chars(2));

    char lines[kDialogLines][256] = {};
    std::snprintf(lines[0], sizeof lines[0], "%s", message(36));
    std::snprintf(lines[2], sizeof lines[2], "%s <<%s>>", message(37), path ? path : "");
    std::snprintf(lines[3], sizeof lines[3], "%s%" PRId32 " %s", message(38), old_id, message(39));
    std::snprintf(lines[4], sizeof lines[4], "%s%" PRId32, message(40), new_id);
    std::snprintf(lines[6], sizeof lines[6], "%s <<%s>>", message(41), new_dir ? new_dir : "");
    std::snprintf(lines[7], sizeof lines[7], "%s <<%s>>", message(42), path ? path : "");
    std::snprintf(lines[8], sizeof lines[8], "%s", message(43));
    std::snprintf(lines[9], sizeof lines[9], "%s", message(44));
    // A line never reaches the frame: a long path is cut at the box's inner width.
    const size_t inner = size_t(right - left - 1);
    for (int i = 0; i < kDialogLines; ++i) {
        write_centred(top + 2 + i, left, right, lines[i], inner);
        if (lines[i][0]) tap(std::string("[dialog] ") + ul_trim(lines[i]));
    }

    static const char* const labels[] = {"Ok", "Replace", "Cancel", nullptr};
    const int answer = tui_choice(bottom - 2, left + 5, bottom - 2, right - 5, labels, 0, 0, 1, 0, 14);
    tap(std::string("[answer] ") + (answer >= 1 && answer <= 3 ? labels[answer - 1] : "none"));

    if (pushed) tui_pop_window();
    tui_set_focus_attr(focus);
    tui_set_button_attr(button);
    tui_set_hotkey_attr(hotkey);
    tui_pop_state();
    return answer;
}

void registry_list(int32_t dataid)
{
    UT_MSG(0, "registry_list(%" PRId32 ")", dataid);
    tui_push_state();
    // From column 3 on: the header's frame starts there.
    const bool pushed = tui_push_window(4, 3, 24, 79) == 0;
    // The header before the hint: the header box clears its inside by a
    // scroll, and a transcript taken there would report the hint first.
    tui_colour_scheme(TUI_MENU_DARK_BLUE, 1);
    tui_window(4, 3, 6, 76, tui_box_chars(1));
    write_centred(5, 1, 79, message(34), 72);
    tap(std::string("[list] ") + ul_trim(message(34)));
    tui_colour_scheme(TUI_MENU_SLATE_BLUE, 1);
    std::string hint = ul_trim(message(35));
    if (hint.size() > 79 - 52 + 1) hint.resize(79 - 52 + 1);
    write_at(22, 52, 79, hint);
    tui_colour_scheme(TUI_MENU_DARK_BLUE, 1);

    str_ar lines;
    const int marked = registry_lines(dataid, lines);
    if (marked >= 0) {
        for (int i = 0; i < lines.count(); ++i) tap(std::string("[list] ") + lines.get(i));
        tap(std::string("[list] ") + hint);
        const int rows = lines.count() > kListRowsAuto ? kListRowsMax : lines.count();
        int current = marked > 0 ? marked - 1 : 0;
        int first = 0;
        tui_menu_strings(kListTop, kListLeft, rows, 1, kListWidth, lines, nullptr, &current, &first, nullptr);
    }
    if (pushed) tui_pop_window();
    tui_pop_state();
}
