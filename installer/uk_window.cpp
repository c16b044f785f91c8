#include "installer/uk_window.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "tui/tui.h"
#include "ulib/ul_lang.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_natcase.h"
#include "ulib/ul_path.h"
#include "ulib/ul_str.h"

UkWindow uk_window;

namespace {

// The log area: frame rows 3 to 24, text rows 4 to 23 inside columns 1 to 78.
constexpr int kLogTop = 3, kLogBottom = 24, kLogLeft = 0, kLogRight = 79;
constexpr int kLogRows = 20;
constexpr int kTextTop = 4, kTextBottom = 23, kTextLeft = 1, kTextRight = 78;
constexpr int kLogColumn = 2;

// A box and the row and two columns pushed beside it stay on the screen up
// to a text of 74 columns; longer first lines wrap onto at most three rows.
constexpr size_t kBoxText = 74;
constexpr int kBoxLines = 3;
// The title bar's texts between its frame columns 1 and 78.
constexpr size_t kTitleText = 76;

constexpr int kEsc = 27;
constexpr const char* kProduct = "UNKALDERAN";
constexpr const char* kVersion = "@(#)UnKalderan ver. 4.7";

const WindowConsole* console = nullptr;

// The short names this module's lines use for the shared helpers.
constexpr auto& message = msg_text;
constexpr auto& trimmed = ul_trimmed;

// Every line shown also goes to the debug trace, so that a technician can
// read what the operator was shown, and to the follower when one is set.
void tap(const std::string& line)
{
    UT_MSG(0, "%s", line.c_str());
    if (console && console->print) console->print(line.c_str());
}

// A text for one screen row: line ends and other control bytes become
// blanks (a line end would blank the rest of the row, frame included).
std::string one_row(const std::string& s)
{
    std::string out = s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return out;
}

std::string cut(std::string s, size_t width)
{
    if (s.size() > width) s.resize(width);
    return s;
}

// Lines of at most width columns, broken at the last blank where there is
// one; at most max_lines, the rest cut.
std::vector<std::string> wrap(const std::string& text, size_t width, int max_lines)
{
    std::vector<std::string> lines;
    std::string rest = text;
    while (rest.size() > width && int(lines.size()) < max_lines - 1) {
        size_t at = rest.rfind(' ', width);
        if (at == std::string::npos || at == 0) at = width;
        lines.push_back(trimmed(rest.substr(0, at)));
        rest = trimmed(rest.substr(at));
    }
    lines.push_back(cut(rest, width));
    return lines;
}

// A key answers only as a whole code: an extended key (0x100 and above)
// never stands for the character of its low byte.
bool key_in(int key, const char* keys)
{
    if (key <= 0 || key > 0xFF || !keys) return false;
    for (const char* p = keys; *p; ++p)
        if (static_cast<unsigned char>(*p) == key) return true;
    return false;
}

// The keyboard and the key script are both used up: a question then takes
// its safe answer instead of waiting for a key that cannot come.
bool no_more_keys() { return machine::input_ended() && !tui_keypressed(); }

// Text on one row from col, cut at right; the row never scrolls, not even
// when the text fills it to the last column.
void write_at(int row, int col, int right, const std::string& text)
{
    int scroll = tui_set_autoscroll(0);
    tui_set_cursor(row, col);
    tui_puts_rect(row, col, row, right, text.c_str(), 0);
    tui_set_autoscroll(scroll);
}

void write_centred(int row, int left, int right, const std::string& text)
{
    int col = tui_center_col(text.c_str(), left, right);
    if (col >= 0) write_at(row, col, right, text);
}

// One row of the log area, cut at its right frame.  The rest of the row is
// blanked in the area's attribute, so that nothing of an earlier line
// written there shows beside it.
void write_log_row(int row, int col, const std::string& text, int area_attr)
{
    std::string line = one_row(text);
    if (line.size() > size_t(kTextRight - col + 1)) line.resize(size_t(kTextRight - col + 1));
    write_at(row, col, kTextRight, line);
    const int end = col + int(line.size());
    if (end <= kTextRight) tui_fill_rect(row, end, row, kTextRight, ' ', area_attr);
}

// Row of the next maintenance or rebuild line; past the 20th the area
// scrolls and the line takes the bottom row.
int next_event_row()
{
    if (++uk_window.event_lines > kLogRows) {
        uk_window.event_lines = kLogRows;
        tui_scroll_rect(kTextTop, kTextLeft, kTextBottom, kTextRight, 1);
    }
    return kLogTop + uk_window.event_lines;
}

const char* box_kind(int mode)
{
    switch (mode) {
        case WIN_ERROR: return "error";
        case WIN_INFO: return "info";
        default: return "box";
    }
}

int open_log_area()
{
    uk_window.log_lines = 0;
    tui_colour_scheme(TUI_MENU_SLATE_BLUE, 1);
    tui_frame(kLogTop, kLogLeft, kLogBottom, kLogRight, tui_box_chars(1));
    // Closing the area with mode -1 brings back the empty frame.
    if (tui_push_window(kLogTop, kLogLeft, kLogBottom + 1, kLogRight + 2) == 0) ++uk_window.open_windows;
    return 0;
}

int log_line(int number, const char* text)
{
    std::string line = one_row(std::string(message(number)) + text);
    int row;
    if (uk_window.log_lines < kLogRows) {
        row = kTextTop + uk_window.log_lines++;
    } else {
        tui_scroll_rect(kTextTop, kTextLeft, kTextBottom, kTextRight, 1);
        row = kTextBottom;
    }
    write_log_row(row, kLogColumn, line, tui_get_attr());
    tap("[log " + std::to_string(number) + "] " + line);
    return 0;
}

int box(int mode, int number, int wait, int ask, const char* text)
{
    std::string first;
    if (mode == 0) {
        tui_colour_scheme(TUI_WHITE_ON_RED, 1);
        tui_beep_low();
        first = std::string(message(1)) + " " + message(number);
    } else {
        if (mode == 1) tui_colour_scheme(TUI_MENU_LIGHT_BLUE, 1);
        first = message(number);
    }
    if (text) first += text;
    // A line end inside the text starts a row of its own; the ones at its
    // end are trimmed away with the blanks.
    first = trimmed(first);
    std::vector<std::string> lines;
    for (size_t start = 0;;) {
        size_t end = first.find('\n', start);
        std::string part = trimmed(one_row(first.substr(start, end == std::string::npos ? end : end - start)));
        for (const std::string& l : wrap(part, kBoxText, kBoxLines))
            if (int(lines.size()) < kBoxLines) lines.push_back(l);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::string shown;
    for (const std::string& l : lines) shown += (shown.empty() ? "" : " / ") + l;
    tap("[" + std::string(box_kind(mode)) + " " + std::to_string(number) + "] " + shown);

    const std::string question = cut(trimmed(one_row(message(2))), kBoxText);
    const std::string question2 = cut(trimmed(one_row(message(4))), kBoxText);
    const std::string press = cut(trimmed(one_row(message(3))), kBoxText);
    size_t width = 0;
    for (const std::string& l : lines) width = std::max(width, l.size());
    if (ask) width = std::max({width, question.size(), question2.size()});
    if (wait) width = std::max(width, press.size());

    const int extra = int(lines.size()) - 1;
    int top = 1, left = 1, bottom = 5 + extra, right = int(width) + 4;
    if (ask) bottom += 4;
    if (wait) bottom += 2;
    tui_center_rect(&top, &left, &bottom, &right);
    const bool pushed = tui_push_window(top, left, bottom + 1, right + 2) == 0;
    tui_window(top, left, bottom, right, tui_box_chars(2));
    for (size_t i = 0; i < lines.size(); ++i) write_centred(top + 2 + int(i), left, right, lines[i]);

    int result = 0;
    if (ask) {
        write_centred(top + 4 + extra, left, right, question);
        write_centred(top + 6 + extra, left, right, question2);
        tap("[ask] " + question + " / " + question2);
        const char* yes = lang_yes_keys();
        tui_flushkeys();
        for (;;) {
            int key = tui_getkey();
            if (key == kEsc) {
                result = 1;
                break;
            }
            if (key_in(key, yes)) break;
            if (no_more_keys()) {
                result = 1;
                break;
            }
        }
        tui_flushkeys();
        tap(result ? "[answer] abort" : "[answer] continue");
        if (pushed) tui_pop_window();
    } else if (wait) {
        write_centred(top + 4 + extra, left, right, press);
        tap("[wait] " + press);
        tui_flushkeys();
        tui_getkey();
        if (pushed) tui_pop_window();
    } else if (pushed) {
        // Left open; the caller closes it with mode -1.
        ++uk_window.open_windows;
    }
    return result;
}

} // namespace

const WindowConsole* window_set_console(const WindowConsole* next)
{
    const WindowConsole* previous = console;
    console = next;
    return previous;
}

int progress_window(int mode, int number, int wait, int ask, const char* text)
{
    UT_MSG(0, "progress_window(%d, %d, %d, %d, %s)", mode, number, wait, ask, text ? text : "");
    if (mode == WIN_CLOSE) {
        if (tui_pop_window() == 0 && uk_window.open_windows > 0) --uk_window.open_windows;
        return 0;
    }
    tui_push_state();
    int result = 0;
    if (mode == WIN_LOG)
        result = text ? log_line(number, text) : open_log_area();
    else
        result = box(mode, number, wait, ask, text);
    tui_pop_state();
    return result;
}

int show_message(WindowCallback callback, int mode, int number, int wait, int ask, const char* format, ...)
{
    char text[256];
    if (format) {
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
    }
    if (!msg_table || number < 0 || number >= msg_count()) return -1;
    if (callback) return callback(mode, number, wait, ask, format ? text : nullptr);

    // The plain form, on the text screen as it is.
    std::string line = std::string("\n") + message(number) + " " + (format ? text : "");
    tui_puts_screen(line.c_str());
    tap(trimmed(line));
    if (ask) {
        tui_puts_screen("\n\n C=continue , A=abort  ? ");
        for (;;) {
            tui_flushkeys();
            int key = tui_getkey();
            if (key > 0 && key <= 0xFF) key = std::toupper(key);
            if (key == 'A' || key == 'C') return key == 'A' ? 1 : 0;
            if (no_more_keys()) return 1;
        }
    }
    if (wait) {
        tui_puts_screen("\nPress a Key to Continue");
        tui_flushkeys();
        tui_getkey();
    }
    return 0;
}

void draw_title_bar(const char* title, const char* right)
{
    UT_MSG(0, "draw_title_bar(%s)", title ? title : "");
    int shadow = tui_set_shadow(-1);
    char root[128];
    std::snprintf(root, sizeof root, "%s", data_dir());
    ul_natupper(root);
    set_data_dir(root);

    char buf[160];
    std::snprintf(buf, sizeof buf, "%-30s", data_dir());
    const std::string left = cut(one_row(buf), kTitleText);
    std::string right_text;
    if (right) {
        std::snprintf(buf, sizeof buf, "%78s", right);
        right_text = trimmed(one_row(buf));
    } else {
        std::snprintf(buf, sizeof buf, "%30s", kProduct);
        const char* version = std::strchr(kVersion, ' ');
        right_text = trimmed(buf) + " " + (version ? version : "");
    }
    right_text = cut(right_text, kTitleText);
    std::snprintf(buf, sizeof buf, "%-78s", title ? title : "");
    const std::string middle = " " + cut(trimmed(one_row(buf)), kTitleText) + " ";

    tui_window(0, 0, 2, 79, tui_box_chars(1));
    write_at(1, 2, 77, left);
    write_at(1, 78 - int(right_text.size()), 77, right_text);
    write_centred(1, 0, 79, middle);
    tui_set_shadow(shadow);
    tap("[title] " + left + middle + "| " + right_text);
}

int maint_event_line(int code, const char* text)
{
    static const char* const kSteps[] = {"PRUNING BRANCHES", "DELETING EXTRA FILES", "CREATING BRANCHES"};
    static const char* const kWords[] = {"CHECK", "DELETE", "KEEP", "NEW", "OLD"};
    int enabled = 0, current = 0, empty = 0, disabled = 0;
    tui_get_menu_colours(&enabled, &current, &empty, &disabled);
    const int row = next_event_row();
    const int area = tui_get_attr();
    tui_push_state();
    const char* t = text ? text : "";
    std::string line;
    if (code >= 0 && code <= 2) {
        tui_colour_scheme(TUI_WHITE_ON_BLACK, 1);
        line = std::string("{ ") + kSteps[code] + " }";
    } else {
        tui_set_attr(code == 3 || code == 4 || code == 6 ? current : enabled);
        line = code >= 3 && code <= 7 ? std::string(kWords[code - 3]) + " " + t : std::string(t);
    }
    write_log_row(row, kTextLeft, line, area);
    tui_pop_state();
    tap("[maint " + std::to_string(code) + "] " + cut(one_row(line), size_t(kTextRight - kTextLeft + 1)));
    return 0;
}

int reindex_line(const char* text)
{
    int enabled = 0, current = 0, empty = 0, disabled = 0;
    tui_get_menu_colours(&enabled, &current, &empty, &disabled);
    const int row = next_event_row();
    const int area = tui_get_attr();
    tui_push_state();
    const char* t = text ? text : "";
    if (t[0] == '{')
        tui_colour_scheme(TUI_WHITE_ON_BLACK, 1);
    else
        tui_set_attr(t[0] == '[' ? current : enabled);
    write_log_row(row, kTextLeft, t, area);
    tui_pop_state();
    tap(std::string("[index] ") + t);
    return 0;
}

int ask_replace(WindowCallback callback, const char* name)
{
    int shown =
        show_message(callback, WIN_INFO, MSG_REPLACE, 0, 0, " %s. %s", name ? name : "", message(MSG_REPLACE_QUESTION));
    const char* yes = lang_yes_keys();
    const char* no = lang_no_keys();
    int answer = 0;
    tui_flushkeys();
    for (;;) {
        int key = tui_getkey();
        if (key_in(key, yes) || key_in(key, no)) {
            tui_putc_screen(key);
            answer = key_in(key, yes) ? 1 : 0;
            break;
        }
        if (no_more_keys()) break; // nobody to ask: the existing file stays
    }
    tap(answer ? "[answer] replace" : "[answer] keep");
    if (callback && shown >= 0) callback(WIN_CLOSE, 0, 0, 0, nullptr);
    return answer;
}
