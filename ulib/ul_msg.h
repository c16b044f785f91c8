// The installer's message table and the debug trace of every module.
//
// The message file (msgunpak.dat) holds one operator text per line, in the
// station's language; the line number from 0 is the message number.
//
// UT_MSG is the developer's and service technician's trace: it prints
// nothing at all unless option DEBUG is set.  Then a text goes to the file
// named by the environment variable MSGFILE, else (with DBGRAF set) one line
// to DBGRAF.LOG in the current directory, else to the top five rows of the
// screen.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- messages
// One entry per line of the message file, then a null entry; null until a
// message file has been loaded.  A number at or beyond the line count has no
// text; msg_text looks a number up safely.
extern char** const& msg_table;

// Loads the message file (text mode, lines read in pieces of at most 127
// characters, each piece one message with surrounding white space removed).
// Returns 1 on success; 0 when the file cannot be opened (after printing
// "\n ERROR <path> not FOUND !!!\n" on standard output); -1 when memory runs
// out (the caller reports it).  A loaded table is replaced.
int msg_load(const char* path);
// Number of messages of the loaded table (0 when none is loaded).
int msg_count();
// The text of a message; "" when no table is loaded or the number has none.
const char* msg_text(int number);
// Releases every message text and the table; msg_table is null afterwards.
void msg_release();

// ---------------------------------------------------------------- trace
// wait: on the screen, wait for a key after the text.  Never fails its caller.
void UT_MSG(int wait, const char* format, ...) __attribute__((format(printf, 2, 3)));
// 1 when option DEBUG exists; looked up once per run, at the first call of
// UT_MSG, trace_enabled or trace_stop.
int trace_enabled();
// 1 when DEBUG is "STOP" (any case, blanks around ignored): every text on the
// screen then waits for a key.
int trace_stop();
// Forgets the looked-up DEBUG state so that the next call looks again, as at
// the start of a new run (test programs that run several runs in a process).
void trace_reset();

// Where the screen sink writes.  The text UI installs its own (top rows of its
// screen, keyboard wait); until then texts go to standard output and a wait
// for a key returns at once.
struct TraceScreen {
    void (*clear_top)();             // blank rows 0..4 in light grey on black, cursor home
    void (*home)();                  // cursor to row 0, column 0
    void (*print)(const char* text); // at the cursor, line ends as on the console
    void (*wait_key)();              // read one key without echo
    void (*clear_line)();            // blank row 0 in light grey on black
};
// Returns the previous sink; null restores the default.
const TraceScreen* trace_set_screen(const TraceScreen* screen);
// The sink in use, the console's until the text UI installs its own.
const TraceScreen* trace_screen();

// ---------------------------------------------------------------- helpers
// Writes the first 80 characters of text and a line end to the file, opening
// it for appending (append 1) or afresh (otherwise) and closing it again, so
// that the log survives a crash.  Silently does nothing when either text is
// null or the file cannot be opened.
void log_line(const char* text, const char* file, int append);
// Sounds the speaker at hz for a number of BIOS ticks (about 55 ms each) and
// returns when the tone has ended.
void beep(uint16_t hz, uint16_t ticks);
// Stores the BIOS tick count (ticks since midnight) and returns its low byte.
unsigned char bios_ticks(uint32_t* ticks);
