// Everything the tool shows: the title bar, the log area and the boxes, all
// through disk_dialog and its table of texts.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disktool/kaltar.h"
#include "platform/dos/dos.h"
#include "tui/tui.h"
#include "ulib/ul_path.h"
#include "ulib/ul_str.h"

namespace {

struct Entry {
    const char* line[2];
};

// The position is the number that callers pass, often as a bare literal, so new entries must not
// shift old ones. box() also takes entry 3 as the prefix of error boxes and entries 5 and 22 as
// key lines.
const Entry kTexts[KT_TEXTS] = {
    {{"Please insert diskette number", "Press ESC to abort or a key to continue"}},
    {{"Check file:", nullptr}},
    {{"Copied:", nullptr}},
    {{"ERROR :", nullptr}},
    {{"Press Y to continue.", nullptr}},
    {{"Press a key to continue.", nullptr}},
    {{"Press ESC to abort.", nullptr}},
    {{"diskette protected by writing", nullptr}},
    {{"drive NOT ready", nullptr}},
    {{"diskette NOT formatted", nullptr}},
    {{"on diskette", nullptr}},
    {{"Delete file on diskette", "... please wait ..."}},
    {{"file NOT deleted", nullptr}},
    {{" ", nullptr}},
    {{"Extract :", nullptr}},
    {{"Please insert diskette number", nullptr}},
    {{"Delete temporary files", "... please wait ..."}},
    {{"Writing diskette", nullptr}},
    {{"PROCEDURE INTERRUPTED BY THE USER", nullptr}},
    {{"directory", nullptr}},
    {{"Files Check terminated !!", nullptr}},
    {{"Files Extraction terminated !!", nullptr}},
    {{"Press a key to continue, or ESC to abort.", nullptr}},
    {{"Invalid Diskette !!!", nullptr}},
};

constexpr int kExtraMax = 1024;       // formatted extra text
constexpr int kBoxRowsMax = 16;       // rows a wrapped box text takes at most
constexpr const char* kGoesOn = "  "; // in front of a log line that goes on from the one above

// Control characters (line ends inside archiver texts, tabs) would move the
// cursor or show as glyphs: on the screen they are blanks.
void blank_controls(std::string& s)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
    // blanked too.
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
}

constexpr auto& trimmed = ul_trimmed;

// Cuts a text to a width of the screen; a double-byte character that would
// be split at the cut goes as a whole.
void clip(std::string& s, size_t width)
{
    if (s.size() <= width) return;
    std::string buf = s;
    // The cut returns the length to keep; the bytes are then copied back from buf, the writable
    // copy it worked on.
    s.resize(size_t(tui_cut_string(buf.data(), int(width))));
    s.assign(buf.c_str(), s.size());
}

// Cuts a text into pieces of at most `width` columns, at a blank where one
// is near the end, so that nothing of a long text is lost.
std::vector<std::string> wrap(const std::string& text, size_t width)
{
    std::vector<std::string> out;
    std::string rest = text;
    while (rest.size() > width) {
        std::string head = rest;
        clip(head, width);
        size_t cut = head.size();
        size_t blank = head.rfind(' ');
        if (blank != std::string::npos && blank >= width / 2 && rest[cut] != ' ') cut = blank;
        if (cut == 0) cut = head.size() ? head.size() : 1;
        out.push_back(rest.substr(0, cut));
        size_t next = rest.find_first_not_of(' ', cut);
        rest = next == std::string::npos ? "" : rest.substr(next);
    }
    if (!rest.empty() || out.empty()) out.push_back(rest);
    return out;
}

// Writes text at a position in the current attribute, never past `right`.
void put_at(int row, int col, int right, const std::string& text)
{
    // `right` is the last usable column, hence the + 1 in the width below. Beyond it the
    // difference could go negative and turn into a huge size_t.
    if (col > right) return;
    std::string t = text;
    clip(t, size_t(right - col + 1));
    tui_set_cursor(row, col);
    tui_puts_rect(row, col, row, right, t.c_str(), 0);
}

void log_row(const std::string& line)
{
    int row;
    if (kt.log_lines < KT_LOG_ROWS) {
        row = KT_LOG_TOP + kt.log_lines;
        ++kt.log_lines;
    } else {
        tui_scroll_rect(KT_LOG_TOP, 1, KT_LOG_TOP + KT_LOG_ROWS - 1, 78, 1);
        row = KT_LOG_TOP + KT_LOG_ROWS - 1;
    }
    put_at(row, KT_LOG_COL, KT_LOG_COL + KT_LOG_WIDTH - 1, line);
}

// One log entry: as many lines as its text needs, the ones after the first
// indented.
void log_line(const std::string& composed)
{
    std::string line = composed;
    blank_controls(line);
    std::string first = wrap(line, KT_LOG_WIDTH)[0];
    log_row(first);
    size_t next = line.find_first_not_of(' ', first.size());
    if (next == std::string::npos) return;
    for (const std::string& r : wrap(line.substr(next), KT_LOG_WIDTH - std::strlen(kGoesOn))) log_row(kGoesOn + r);
}

void box(int mode, int number, int key_line, const std::string& extra)
{
    const TuiScheme scheme = mode == DLG_ERROR  ? TUI_WHITE_ON_RED
                             : mode == DLG_INFO ? TUI_MENU_LIGHT_BLUE
                                                : TUI_LIGHT_GREY_ON_DARK_BLUE;
    tui_colour_scheme(scheme, 1);
    if (mode == DLG_ERROR) tui_beep_low();

    // Each line of the entry, the first with the extra text, wrapped onto
    // as many rows as it needs; a row between the lines.
    std::vector<std::string> lines[2];
    int count = 0;
    for (int k = 0; k < 2; ++k) {
        const char* t = kTexts[number].line[k];
        if (!t) break;
        std::string l = t;
        if (k == 0) {
            // Entry 3 is the prefix itself: an error box on it shows it once.
            if (mode == DLG_ERROR && number != 3) l = std::string(kTexts[3].line[0]) + " " + l;
            l += extra;
        }
        blank_controls(l);
        l = trimmed(l);
        lines[count] = wrap(l, KT_BOX_TEXT_MAX);
        if (lines[count].size() > size_t(kBoxRowsMax)) lines[count].resize(kBoxRowsMax);
        ++count;
    }
    size_t width = 0;
    int text_rows = 0;
    for (int k = 0; k < count; ++k) {
        for (const std::string& l : lines[k]) width = std::max(width, l.size());
        text_rows += int(lines[k].size()) + 1;
    }
    const char* keys = key_line == KEY_ESC_HINT ? kTexts[22].line[0]
                       : key_line == KEY_WAIT   ? kTexts[5].line[0]
                                                : nullptr;
    if (keys) width = std::max(width, std::strlen(keys));
    int w = int(width) + 4;
    int h = text_rows + 3 + (keys ? 2 : 0);
    int top = 0, left = 0, bottom = h - 1, right = w - 1;
    tui_center_rect(&top, &left, &bottom, &right);
    // One row and two columns more: the shadow's room.
    tui_push_window(top, left, std::min(bottom + 1, 24), std::min(right + 2, 79));
    tui_window(top, left, bottom, right, tui_box_chars(2));
    int row = top + 2;
    for (int k = 0; k < count; ++k) {
        for (const std::string& l : lines[k]) {
            int col = tui_center_col(l.c_str(), left, right);
            put_at(row++, col < 0 ? left + 2 : col, right - 1, l);
        }
        ++row;
    }
    if (keys) {
        int col = tui_center_col(keys, left, right);
        put_at(row, col < 0 ? left + 2 : col, right - 1, keys);
        if (key_line == KEY_WAIT) {
            tui_flushkeys();
            tui_getkey();
            tui_pop_window();
        }
    }
}

} // namespace

// Gives "" instead of null for a number out of range or a missing second line, so the result can
// be used as a string directly.
const char* kt_text(int number, int line)
{
    if (number < 0 || number >= KT_TEXTS || line < 0 || line > 1) return "";
    const char* t = kTexts[number].line[line];
    return t ? t : "";
}

int disk_dialog(int mode, int text, int key_line, const char* format, ...)
{
    if (mode == DLG_CLOSE) {
        tui_pop_window();
        return 0;
    }
    if (text < 0 || text >= KT_TEXTS) return 0;
    char extra[kExtraMax] = "";
    if (format) {
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(extra, sizeof extra, format, ap);
        va_end(ap);
    }
    tui_push_state();
    if (mode == DLG_LOG) {
        log_line(std::string(kTexts[text].line[0]) + extra);
    } else {
        box(mode, text, key_line, extra);
    }
    tui_pop_state();
    return 0;
}

void kt_usage_screen(const std::string& unknown)
{
    std::vector<std::string> lines;
    if (!unknown.empty()) {
        lines.push_back("KALTAR: Unknown option \"" + unknown + "\"");
        lines.push_back("");
    }
    std::string text = kt_usage_text();
    for (size_t b = 0; b < text.size();) {
        size_t e = text.find('\n', b);
        if (e == std::string::npos) e = text.size();
        if (e > b) lines.push_back(text.substr(b, e - b));
        b = e + 1;
    }
    lines.push_back("");
    lines.push_back(kTexts[5].line[0]);
    tui_screen_start(0);
    tui_set_blink(0);
    tui_push_state();
    tui_set_attr(7);
    tui_clear_screen(7);
    int top = std::max(0, (25 - int(lines.size())) / 2);
    for (size_t i = 0; i < lines.size() && top + int(i) < 25; ++i) {
        std::string l = lines[i];
        clip(l, 80);
        int col = std::max(0, (80 - int(l.size())) / 2);
        put_at(top + int(i), col, 79, l);
    }
    tui_set_cursor(24, 0);
    tui_flushkeys();
    tui_getkey();
    tui_pop_state();
    tui_clear_screen(7);
    tui_screen_stop(1);
}

void kt_draw_screen()
{
    tui_push_state();
    tui_colour_scheme(TUI_BLACK_ON_LIGHT_BLUE, 1);
    int shadow = tui_set_shadow(-1);
    tui_window(0, 0, 2, 79, tui_box_chars(1));

    // "ver. 4.7": the version string from its first blank on, trimmed.
    std::string version = trimmed(std::strchr(KT_VERSION, ' '));
    const char* product = kt.mode == KT_EXTRACT ? "UNKALDERAN" : "KALDERAN";
    char buf[128];
    if (kt.mode != KT_EXTRACT) {
        std::string root = data_dir();
        for (char& c : root) c = char(std::toupper(static_cast<unsigned char>(c)));
        std::snprintf(buf, sizeof buf, "%-30s", root.c_str());
        std::string r = buf;
        clip(r, 30);
        put_at(1, 2, 77, r);
    }
    std::snprintf(buf, sizeof buf, "%s %s", product, version.c_str());
    std::string right = trimmed(buf);
    put_at(1, 78 - int(right.size()), 77, right);

    std::string title;
    switch (kt.mode) {
        case KT_CREATE:
            title =
                kt.dir_mode ? std::string("DIRECTORY C:\\DISKINST\\") + kt.set_name + " CREATION" : "DISKETTE CREATION";
            break;
        case KT_VERIFY: title = "DISKETTE VERIFY"; break;
        default: title = kt.dir_mode ? "DIRECTORY EXTRACTION" : "DISKETTE EXTRACTION"; break;
    }
    title = " " + title + " ";
    clip(title, 78);
    int col = tui_center_col(title.c_str(), 0, 79);
    put_at(1, col < 0 ? 1 : col, 78, title);
    tui_set_shadow(shadow);
    tui_pop_state();

    tui_colour_scheme(TUI_MENU_SLATE_BLUE, 1);
    shadow = tui_set_shadow(-1);
    tui_window(3, 0, 24, 79, tui_box_chars(1));
    tui_set_shadow(shadow);
}
