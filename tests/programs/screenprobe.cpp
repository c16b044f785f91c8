// A small program on the text machine for the machine's own tests and for
// trying the presenters by hand: a framed window, a log of the keys read
// (scrolling), and a few keys that do things:
//   Esc  end            c  run "PROBE.EXE child" (drive C:) sharing the screen
//   w    wait 300 ms    b  toggle the break switch (Ctrl-C ignored or not)
//   t    a tone         a  abort (the terminal must come back all the same)
//   p    palette: colour 1 becomes orange, blink off
//   l    long work: 40 steps of 50 ms with no key read or wait between
//   o    a window over the log until the next key, then the log again
//   f    the focus (as a UI library tells it) to the bottom row, again: to
//        the top row
// "screenprobe child" draws a line of its own, reads one key, shows it, ends.
// PROBE_TIMEOUT=ms limits each key wait; a wait without a key ends the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <chrono>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/machine/keyscript.h"
#include "platform/machine/machine.h"
#include "platform/machine/speaker.h"

namespace {

using namespace machine;

void text(int row, int col, const std::string& s, uint8_t attr)
{
    for (size_t i = 0; i < s.size(); ++i) set_cell(row, col + int(i), uint8_t(s[i]), attr);
}

void frame(int top, int left, int bottom, int right, uint8_t attr)
{
    for (int c = left + 1; c < right; ++c) {
        set_cell(top, c, 0xCD, attr);
        set_cell(bottom, c, 0xCD, attr);
    }
    for (int r = top + 1; r < bottom; ++r) {
        set_cell(r, left, 0xBA, attr);
        set_cell(r, right, 0xBA, attr);
        for (int c = left + 1; c < right; ++c) set_cell(r, c, ' ', attr);
    }
    set_cell(top, left, 0xC9, attr);
    set_cell(top, right, 0xBB, attr);
    set_cell(bottom, left, 0xC8, attr);
    set_cell(bottom, right, 0xBC, attr);
}

int log_row = 4;

void log_line(const std::string& s)
{
    if (log_row > 17) {
        scroll_up(1, 0x1F, 4, 2, 17, 77);
        log_row = 17;
    }
    text(log_row++, 3, s.substr(0, 74), 0x1F);
}

int child()
{
    std::string err = start_presenter();
    if (!err.empty()) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 2;
    }
    text(20, 3, "Child here: press a key", 0x4E);
    Key k;
    if (read_key(k, 10000))
        text(21, 3, "Child read " + key_name(k), 0x4E);
    else
        text(21, 3, "Child read no key", 0x4E);
    stop_presenter();
    return 7;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && !std::strcmp(argv[1], "child")) return child();
    std::string err = start_presenter();
    if (!err.empty()) {
        std::fprintf(stderr, "screenprobe: %s\n", err.c_str());
        return 2;
    }
    int timeout = WAIT_FOREVER;
    if (const char* t = std::getenv("PROBE_TIMEOUT")) timeout = std::atoi(t);
    clear_screen(0x07);
    frame(2, 1, 18, 78, 0x1F);
    text(2, 30, " Screen probe ", 0x1E);
    text(0, 0, "Keys: Esc end, c child, w wait, b break, t tone, a abort, p palette, l long work", 0x70);
    text(23, 0, "Box \xDA\xC4\xBF \xB0\xB1\xB2\xDB  accents \x82\x85\x87  control \x01\x02\x1B", 0x0A);
    text(24, 0, "Blink:", 0x07);
    text(24, 7, "blinking", 0x8C);
    set_cursor_type(0x20, 0);
    for (;;) {
        Key k;
        if (!read_key(k, timeout)) {
            log_line("no key: the end");
            break;
        }
        log_line("Key " + key_name(k) + "  (code " + std::to_string(k.code()) + ")");
        if (k.ch == 0x1B) break;
        if (k.ch == 'c') {
            int code = dos::system("PROBE.EXE child");
            log_line("child ended with " + std::to_string(code));
        } else if (k.ch == 'w') {
            delay_ms(300);
            log_line("waited 300 ms");
        } else if (k.ch == 'b') {
            set_break_ignored(!break_ignored());
            log_line(std::string("Ctrl-C is ") + (break_ignored() ? "ignored" : "an end"));
        } else if (k.ch == 't') {
            beep(880, 2);
        } else if (k.ch == 'a') {
            std::abort();
        } else if (k.ch == 'l') {
            for (int step = 1; step <= 40; ++step) {
                text(20, 3, "Working, step " + std::to_string(step) + " of 40 ", 0x2F);
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // busy, as an index rebuild is
            }
            log_line("long work done");
        } else if (k.ch == 'o') {
            Cell saved[5][30];
            for (int r = 0; r < 5; ++r)
                for (int c = 0; c < 30; ++c) saved[r][c] = cell(5 + r, 10 + c);
            frame(5, 10, 9, 39, 0x4F);
            text(7, 12, "A window over the log", 0x4F);
            Key any;
            read_key(any, timeout);
            for (int r = 0; r < 5; ++r)
                for (int c = 0; c < 30; ++c) set_cell(5 + r, 10 + c, saved[r][c]);
        } else if (k.ch == 'f') {
            const int row = focus_top() == ROWS - 1 ? 0 : ROWS - 1;
            set_focus_rows(row, row);
            log_line("focus on row " + std::to_string(focus_top()));
        } else if (k.ch == 'p') {
            set_dac(palette_register(1), 63, 32, 0);
            set_blink(false);
            log_line("colour 1 is orange, blink off");
        }
    }
    stop_presenter();
    return 0;
}
