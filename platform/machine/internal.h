// What the parts of the machine share: its state and the presenter
// interface.  Not for the programs: they use machine.h.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/keyscript.h"
#include "platform/machine/machine.h"

namespace machine::detail {

// Why a presenter is asked to bring its picture up to date.
enum class Point { key_wait, key_poll, delay, long_work, scroll, window, child, end };

class Presenter {
public:
    virtual ~Presenter() = default;
    virtual PresenterKind kind() const = 0;
    // "" when started, else why not.
    virtual std::string start() = 0;
    virtual void stop() = 0;
    virtual void update(Point why) = 0;
    // Reads what input is there now, without waiting, and pushes its keys.
    virtual void poll_input() = 0;
    // Waits up to host_ms (-1: no limit) for input and pushes its keys;
    // returns at the first key, at the limit or when the input ends.
    virtual void wait_input(int32_t host_ms) = 0;
    // No key can come from this presenter any more.
    virtual bool input_ended() = 0;
    virtual void suspend() = 0;
    virtual void resume() = 0;
    // A window of the screen was scrolled by lines (1..height-1 moves rows,
    // the window's height blanks it); called after the cells moved, with
    // the corners ordered and clamped.  The update before it was made.
    virtual void scrolled(int /*lines*/, bool /*up*/, int /*top*/, int /*left*/, int /*bottom*/, int /*right*/) {}
    // A rectangle's cells were kept by the program, or were put back (after
    // the cells were written; the update before it was made); corners
    // ordered and clamped.
    virtual void rect_saved(int /*top*/, int /*left*/, int /*bottom*/, int /*right*/) {}
    virtual void rect_restored(int /*top*/, int /*left*/, int /*bottom*/, int /*right*/) {}
    // The program took a key, or found none.
    virtual void key_taken(Key) {}
    virtual void no_key() {}
    virtual void tone() {}
};

std::unique_ptr<Presenter> make_terminal();
std::unique_ptr<Presenter> make_headless();

struct QueuedKey {
    Key key;
    bool from_person;       // terminal, standard input or script: Ctrl-C acts
    bool from_line = false; // a line of standard input: it answers one question
};

struct State {
    Cell cells[ROWS * COLS];
    int cur_row = 0, cur_col = 0;
    uint8_t cur_start = 6, cur_end = 7;
    int mode = 3;
    bool mono = false;
    bool blink = true;
    uint8_t palette[16];
    Rgb dac[256];
    std::vector<Glyph> glyphs;
    int glyph_loads = 0;
    int dbcs_updates = 0;
    std::deque<QueuedKey> keys;
    uint16_t shift = 0;
    bool break_ignored = false;
    int focus_top = -1, focus_bottom = -1; // rows of the UI library's focus, -1 none
    // Bumped by every change that a presenter or a dump would show.
    uint64_t generation = 1;
    uint32_t writes = 0;

    // Key script
    std::vector<script::Item> script;
    size_t script_pos = 0;
    uint64_t item_due = 0; // wait/expect: machine time the item ends, 0 = not started
    bool script_failed = false;
    std::string script_error;

    // Presenter and dumps
    std::unique_ptr<Presenter> presenter;
    std::string dump_path;
    uint64_t dumped_generation = 0;
    int dumps = 0;
    bool stopping = false;

    // Shared with a child program
    std::string child_state_path;        // set in a child: where the state goes back
    std::string child_state_path_parent; // set while a child runs: where it comes back
};

State& st();
inline void touched() { ++st().generation; }
void note_write(); // a cell was written: the rate-limited repaint during long work

void point(Point why); // presenter update (and dump at key waits)
void write_dump(const std::string& title);

// The active code page's characters as Unicode (control codes as their
// glyphs; 0x00 and 0xFF blank), for the presenters and dumps.
struct CodePageMap {
    int cp = 437;
    char32_t single[256];
    bool dbcs = false;
    bool lead[256];
    // A double-byte pair as one wide character; 0 when it decodes to none.
    char32_t pair(uint8_t lead, uint8_t trail) const;
};
const CodePageMap& codepage_map();
void append_utf8(std::string& out, char32_t c);
// Row text as UTF-8, pairs decoded, loaded glyphs shown as what they draw.
std::string row_utf8(const Cell* row, int count);
// Unicode of one cell's character (single-byte view, loaded glyphs applied).
char32_t cell_char(uint8_t ch);
// Unicode to a byte of the active code page; 0 when it has none.
uint8_t byte_of(char32_t c, int cp);

// Pending end requested by a signal or by Ctrl-C; acted on at the next
// machine call.
void check_end();
void request_end(int sig); // async-signal-safe
// SIGINT (unless the break switch is on), SIGTERM, SIGHUP and SIGQUIT ask for
// the orderly end; wake is called from the handler (async-signal-safe) so a
// wait notices.  Without a machine call within 5 s, last_resort runs and the
// process ends.
void install_end_signals(void (*wake)(), void (*last_resort)());
void remove_end_signals();
[[noreturn]] void end_now(int sig);

// The key-script runtime: moves the script on as far as it can go now and
// returns the machine time at which it can go on (0: nothing to wait for,
// UINT64_MAX: nothing left).
uint64_t script_step();

// DOS_MACHINE_STATE names the machine a parent handed over: it is loaded,
// and written back at exit.
void inherit_from_parent();
std::string save_state();
bool load_state(const std::string& bytes);

} // namespace machine::detail
