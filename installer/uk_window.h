// What the installer shows the operator: numbered messages of msgunpak.dat in
// error, information and question boxes, the log area with one line per
// handled file, the lines of the tree maintenance and of the index rebuild,
// the replace question and the title bar, all on the text screen.
//
// Keys come from the keyboard (or the key script).  Once no key can come any
// more a wait ends at once and a question takes its safe answer (abort; keep
// the existing file), so that an unattended run never hangs.
//
// Text that could leave its box or row is kept inside: a box's first line
// wraps onto at most three rows of 74 columns, log, maintenance and rebuild
// lines are cut at the right frame, and line ends inside a text become
// blanks.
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

// A follower of everything the window shows: print receives each box text,
// log line, maintenance and rebuild line, question and answer as one plain
// line ("[error 24] ...", "[log 27] ...", "[maint 3] ...", "[index] ...",
// "[answer] keep"), also what scrolls away or is closed before anyone looks.
// None is set by default; the debug trace receives the same lines.
struct WindowConsole {
    void (*print)(const char* line);
};
// Returns the previous one; null sets none.
const WindowConsole* window_set_console(const WindowConsole* console);
