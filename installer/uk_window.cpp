#include "installer/uk_window.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ulib/ul_lang.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_natcase.h"
#include "ulib/ul_path.h"
#include "ulib/ul_str.h"

UkWindow uk_window;

namespace {

constexpr int kLogRows = 20;       // text rows of the log area
constexpr size_t kEventWidth = 78; // an event line is cut where the frame would cut it
constexpr int kEsc = 27;
constexpr const char* kProduct = "UNKALDERAN";
constexpr const char* kVersion = "@(#)UnKalderan ver. 4.7";

void stdout_print(const char* line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    // A run that dies leaves its log complete up to that moment.
    std::fflush(stdout);
}

int stdin_read_byte()
{
    int c = std::fgetc(stdin);
    return c == EOF ? -1 : c;
}

const WindowConsole kStandardConsole = {stdout_print, stdin_read_byte};
const WindowConsole* console = &kStandardConsole;

// The short names this module's lines use for the shared helpers.
constexpr auto& message = msg_text;
constexpr auto& trimmed = ul_trimmed;

// Every line of a text that may hold line ends of its own.
void print(const std::string& text)
{
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        console->print(line.c_str());
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// A key is any byte but a line end; an answer is taken from the first
// expected key of a line and the rest of that line is dropped, as the
// keyboard buffer is emptied after a question.
int read_key()
{
    for (;;) {
        int c = console->read_byte();
        if (c != '\n' && c != '\r') return c;
    }
}

void drop_line()
{
    for (int c = console->read_byte(); c != -1 && c != '\n'; c = console->read_byte()) {}
}

// "Press a key": one line of input, however long; nothing at the end of input.
void wait_key() { drop_line(); }

bool one_of(int key, const char* keys) { return key > 0 && keys && std::strchr(keys, key) != nullptr; }

// Esc aborts, a yes key continues; the end of the input aborts.
int ask_continue()
{
    std::string yes = lang_yes_keys();
    for (;;) {
        int key = read_key();
        if (key == -1) return 1;
        if (key == kEsc || one_of(key, yes.c_str())) {
            drop_line();
            return key == kEsc ? 1 : 0;
        }
    }
}

const char* box_kind(int mode)
{
    switch (mode) {
        case WIN_ERROR: return "error";
        case WIN_INFO: return "info";
        default: return "box";
    }
}

void count_event_line()
{
    if (++uk_window.event_lines > kLogRows) uk_window.event_lines = kLogRows;
}

} // namespace

const WindowConsole* window_set_console(const WindowConsole* next)
{
    const WindowConsole* previous = console;
    console = next ? next : &kStandardConsole;
    return previous;
}

int progress_window(int mode, int number, int wait, int ask, const char* text)
{
    UT_MSG(0, "progress_window(%d, %d, %d, %d, %s)", mode, number, wait, ask, text ? text : "");
    if (mode == WIN_CLOSE) {
        if (uk_window.open_windows > 0) --uk_window.open_windows;
        return 0;
    }
    if (mode == WIN_LOG) {
        if (!text) {
            uk_window.log_lines = 0;
            ++uk_window.open_windows;
            return 0;
        }
        if (uk_window.log_lines < kLogRows) ++uk_window.log_lines;
        print("[log " + std::to_string(number) + "] " + message(number) + text);
        return 0;
    }

    std::string first =
        mode == WIN_ERROR ? std::string(message(MSG_ERROR_PREFIX)) + " " + message(number) : message(number);
    if (text) first += text;
    print("[" + std::string(box_kind(mode)) + " " + std::to_string(number) + "] " + trimmed(first));
    int result = 0;
    if (ask) {
        print(std::string("[ask] ") + trimmed(message(MSG_ASK_LINE)) + " / " + trimmed(message(MSG_ASK_LINE2)));
        result = ask_continue();
        print(result ? "[answer] abort" : "[answer] continue");
    } else if (wait) {
        print(std::string("[wait] ") + trimmed(message(MSG_PRESS_KEY)));
        wait_key();
    } else {
        // Left open; the caller closes it with mode -1.
        ++uk_window.open_windows;
    }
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
    if (number < 0 || number >= msg_count()) return -1;
    if (callback) return callback(mode, number, wait, ask, format ? text : nullptr);

    print("");
    print(std::string(message(number)) + " " + (format ? text : ""));
    if (ask) {
        print("");
        print(" C=continue , A=abort  ? ");
        for (;;) {
            int key = read_key();
            if (key == -1) return 1;
            key = std::toupper(key);
            if (key == 'C' || key == 'A') {
                drop_line();
                return key == 'A' ? 1 : 0;
            }
        }
    }
    if (wait) {
        print("Press a Key to Continue");
        wait_key();
    }
    return 0;
}

void draw_title_bar(const char* title, const char* right)
{
    UT_MSG(0, "draw_title_bar(%s)", title ? title : "");
    char root[128];
    std::snprintf(root, sizeof root, "%s", data_dir());
    ul_natupper(root);
    set_data_dir(root);

    char left[128];
    std::snprintf(left, sizeof left, "%-30s", data_dir());
    char buf[160];
    std::string right_text;
    if (right) {
        std::snprintf(buf, sizeof buf, "%78s", right);
        right_text = trimmed(buf);
    } else {
        std::snprintf(buf, sizeof buf, "%30s", kProduct);
        const char* version = std::strchr(kVersion, ' ');
        right_text = trimmed(buf) + " " + (version ? version : "");
    }
    std::snprintf(buf, sizeof buf, "%-78s", title ? title : "");
    print("[title] " + std::string(left) + " " + trimmed(buf) + " | " + right_text);
}

int maint_event_line(int code, const char* text)
{
    count_event_line();
    static const char* const kSteps[] = {"PRUNING BRANCHES", "DELETING EXTRA FILES", "CREATING BRANCHES"};
    static const char* const kWords[] = {"CHECK", "DELETE", "KEEP", "NEW", "OLD"};
    const char* t = text ? text : "";
    std::string line;
    if (code >= 0 && code <= 2)
        line = std::string("{ ") + kSteps[code] + " }";
    else if (code >= 3 && code <= 7)
        line = std::string(kWords[code - 3]) + " " + t;
    else
        line = t;
    if (line.size() > kEventWidth) line.resize(kEventWidth);
    print("[maint " + std::to_string(code) + "] " + line);
    return 0;
}

int reindex_line(const char* text)
{
    count_event_line();
    print(std::string("[index] ") + (text ? text : ""));
    return 0;
}

int ask_replace(WindowCallback callback, const char* name)
{
    int shown =
        show_message(callback, WIN_INFO, MSG_REPLACE, 0, 0, " %s. %s", name ? name : "", message(MSG_REPLACE_QUESTION));
    std::string yes = lang_yes_keys(), no = lang_no_keys();
    int answer = 0;
    for (;;) {
        int key = read_key();
        if (key == -1) break; // nobody to ask: the existing file stays
        if (one_of(key, yes.c_str()) || one_of(key, no.c_str())) {
            drop_line();
            answer = one_of(key, yes.c_str()) ? 1 : 0;
            break;
        }
    }
    print(answer ? "[answer] replace" : "[answer] keep");
    if (callback && shown >= 0) callback(WIN_CLOSE, 0, 0, 0, nullptr);
    return answer;
}
