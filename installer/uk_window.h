// What the installer shows the operator: numbered messages of msgunpak.dat in
// error, information and question boxes, the log area with one line per
// handled file, the lines of the tree maintenance and of the index rebuild,
// the replace question and the title bar.
//
// Until the text screen is there, every box and line is written as one plain
// line to a console (standard output by default), with the same message
// numbers and modes, and keys are read from standard input.  At the end of
// the input a wait ends at once and a question takes its safe answer (abort;
// keep the existing file), so that an unattended run never hangs.
#pragma once

#include <cstdint>

#include "installer/uk_messages.h"

// The window callback through which every step shows a message, in one of
// the modes WIN_* (any other is a box in the current colours).  With the ask flag the result is 1 abort, 0 continue.
using WindowCallback = int (*)(int mode, int number, int wait, int ask, const char* text);

int progress_window(int mode, int number, int wait, int ask, const char* text);

// -1 when the number has no message (nothing is shown); with the ask flag
// 1 abort, 0 continue; otherwise 0.  Without a callback the message goes to
// the console in its plain form ("C=continue , A=abort").
int show_message(WindowCallback callback, int mode, int number, int wait, int ask, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// Upper-cases the data root for the rest of the run and shows it with the
// title and the right-hand text (the product and version when null).
void draw_title_bar(const char* title, const char* right);

// Event callback of the tree maintenance and callback of the index rebuild;
// both answer 0 (go on).
int maint_event_line(int code, const char* text);
int reindex_line(const char* text);

// 1 replace, 0 keep.
int ask_replace(WindowCallback callback, const char* name);

// ---------------------------------------------------------------- state
struct UkWindow {
    int log_lines = 0;    // lines of the log area since it was opened
    int event_lines = 0;  // lines of maint_event_line and reindex_line; callers set it to 0
    int open_windows = 0; // boxes and log areas not yet closed with mode -1
};
extern UkWindow uk_window;

// Where the lines go and where keys come from.  print receives one line
// without its line end; read_byte returns the next byte of input, or -1 at
// its end.
struct WindowConsole {
    void (*print)(const char* line);
    int (*read_byte)();
};
// Returns the previous console; null restores standard output and input.
const WindowConsole* window_set_console(const WindowConsole* console);
