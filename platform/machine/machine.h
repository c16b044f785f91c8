// The PC text machine the programs draw on and read keys from: a VGA text
// screen of 80 x 25 cells, its cursor, palette registers, DAC, blink and
// character generator, the BIOS keyboard, and the presenters that show the
// screen on a real terminal or write it as a plain transcript.
//
// The machine is process-wide and exists from the first call; nothing is
// shown until a presenter is started.  Everything here works the same with or
// without a presenter, so tests drive the machine in memory and read its
// cells, registers and recorded tones and glyph loads back.
//
// Rules that hold for every call:
//   - Cells outside the 80 x 25 screen do not exist: writes there are
//     dropped and reads give a blank in attribute 0x07.  Rectangles handed to
//     the BIOS services are ordered and clamped to the screen first.
//   - The keyboard never hands out character 0xE0 for the grey keys of the
//     enhanced keyboard: every key without a character comes as character 0
//     and its scan code, so that a key code is char, or 0x100 + scan when the
//     char is 0.
//   - Every time the program reads or polls a key, waits, sleeps, starts a
//     child program or ends, the presenter brings the screen it shows up to
//     date (a poll at most every 20 ms); during long work without such
//     calls the terminal is repainted at most every 50 ms, on cell writes.
//
// Presenters (chosen by start_presenter):
//   terminal  on a terminal (standard input and output are terminals, TERM is
//             known and DOS_SCREEN is not "headless").  The screen is decoded
//             through the active code page to Unicode, colours go attribute ->
//             palette register -> DAC -> RGB, keys come from the terminal's
//             escape sequences.  The terminal is restored on every way out.
//   headless  elsewhere (pipes, CI, DOS_SCREEN=headless): keys come from the
//             key script, then from standard input (each byte a key, a line
//             end the Enter key; one line at a time, taken only when no key
//             waits, so that a line answers one question), and once both are
//             exhausted a key read reports "no key" so the program takes its
//             safe answer.  A plain transcript of the screen goes to standard
//             output: at every key read or poll, wait, child start and end
//             (not during long work), before every scroll, and before a
//             rectangle is kept or put back (rect_saved, rect_restoring),
//             each row is cut into pieces at frame and block characters and
//             at runs of three or more blanks; a piece is new unless
//               - its cells show, at the same columns of its row, text
//                 already reported there, and where that text went on
//                 beside it, blanks do not stand now (the visible part
//                 of a line a window covers, whatever its length, or a line
//                 coming back from under a window).  Each row remembers what
//                 was reported on it until other text is reported there or
//                 a scroll moves it; what a kept rectangle remembered comes
//                 back when it is put back;
//               - it is that text with the characters of the keys read since
//                 the last point after it (an answer echoed after its
//                 question, already written as its keys);
//               - it is on a row of the previous transcript point (a scroll
//                 since then moves those rows with it), or is the start or
//                 end (four characters or more) of a piece there (a window
//                 now covers the rest), or is a piece coming back whole from
//                 under a window that had covered part of it, unless its
//                 row's text was cut short by blanks (the row was written
//                 again);
//             the new pieces of a row are written as one line, separated by
//             two blanks.  Every key the program reads is written as "> NAME"
//             (the key-script name of the key), and a read that finds no key
//             as "> (no key)".  Lines scrolling up in a log area, a box's
//             texts, a question and its answer thus appear once each, in
//             screen order.
//
// Environment:
//   DOS_SCREEN=terminal|headless  force a presenter
//   DOS_SCREEN_COLORS=true|256|16|8  force the terminal's colour depth
//                     (default: COLORTERM truecolor/24bit, else the terminfo
//                     colour count)
//   DOS_SCREEN_DUMP=FILE   append a screen dump (text, attributes, cursor,
//                     palette, blink) at every key wait whose screen differs
//                     from the last dump, on every "dump" of the key script
//                     and at the end
//   DOS_KEYS=SCRIPT or @FILE   the key script (syntax in keyscript.h)
//   DOS_MONO=1        monochrome display (video mode 7, equipment word)
//   DOS_CLOCK_SPEED=N|virtual  see clock.h
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace machine {

constexpr int ROWS = 25;
constexpr int COLS = 80;

struct Cell {
    uint8_t ch = 0x20;
    uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

// ---- Cells (the text buffer, by row and column) ----------------------------

Cell cell(int row, int col);             // blank / 0x07 outside the screen
void set_cell(int row, int col, Cell c); // dropped outside the screen
void set_cell(int row, int col, uint8_t ch, uint8_t attr);
uint16_t read_word(int row, int col); // attr << 8 | ch, as in the text buffer
void write_word(int row, int col, uint16_t word);
const Cell* cells();                    // ROWS * COLS cells, row by row
void clear_screen(uint8_t attr = 0x07); // blanks every cell

// ---- Video BIOS (interrupt 0x10) -------------------------------------------

// AH=0x0F / AH=0: video mode 3 (colour) or 7 (monochrome).  Setting a mode
// clears the screen, homes the cursor and restores the display's glyphs.
int video_mode();
void set_video_mode(int mode); // only 3 and 7 are accepted

// AH=2 / AH=3: the cursor position on page 0.  It is stored as given (0..255
// each, as the BIOS keeps bytes); a cursor off the screen is not shown and
// writes at it are dropped.
void set_cursor(int row, int col);
int cursor_row();
int cursor_col();

// AH=1: cursor start and end line; bit 5 of start hides the cursor.
void set_cursor_type(uint8_t start, uint8_t end);
uint8_t cursor_start();
uint8_t cursor_end();
bool cursor_visible();

// The rows of the control the user works on, as the UI library knows them
// (the focused button, the current item of a menu); top -1 (or off the
// screen) for none, bottom clamped to top..24.  Nothing is drawn for it: a
// terminal one row short keeps these rows in view where the cursor does
// not say where to look.  Power-up: none.
void set_focus_rows(int top, int bottom);
int focus_top(); // -1: none
int focus_bottom();

// AH=6 / AH=7: scroll the window up or down by lines, filling with blanks in
// attr; lines 0, or lines at least the window's height, blanks the window.
// The corners are ordered and clamped to the screen.
void scroll_up(int lines, uint8_t attr, int top, int left, int bottom, int right);
void scroll_down(int lines, uint8_t attr, int top, int left, int bottom, int right);

// A program that keeps the cells of a rectangle, to put them back when the
// window it opens there closes, says so at the save and around the restore
// (the corners as the cells were read and written, ordered and clamped).
// The cells are the program's to save and write; the headless transcript
// learns from this what comes back from under a window and takes a point
// before it goes (see the transcript rule above).
void rect_saved(int top, int left, int bottom, int right);
void rect_restoring(int top, int left, int bottom, int right); // before the cells go back
void rect_restored(int top, int left, int bottom, int right);  // after

// AH=8: character and attribute at the cursor (blank / 0x07 off the screen).
Cell read_at_cursor();
// AH=9: write ch in attr count times from the cursor on, row after row; the
// cursor does not move and cells past the end of the screen are dropped.
void write_at_cursor(uint8_t ch, uint8_t attr, int count);
// AH=0x0A: the same, keeping each cell's attribute.
void write_char_at_cursor(uint8_t ch, int count);

// AX=0x1003: bit 7 of the attribute blinks (true) or selects the bright
// backgrounds 8..15 (false).  On at power-up.
void set_blink(bool on);
bool blink();

// AX=0x1000 / AX=0x1007: the 16 palette registers (6 bits each), which name
// the DAC register an attribute colour shows.  Power-up: 0 1 2 3 4 5 0x14 7
// 0x38..0x3F.  Numbers outside 0..15 are ignored (read gives 0).
void set_palette_register(int index, uint8_t value);
uint8_t palette_register(int index);

// AX=0x1010 / AX=0x1015: the 256 DAC registers, 6 bits per component (values
// above 63 keep their low 6 bits).  Power-up: the 64 colours of the standard
// text-mode table, repeated across the 256 registers.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};
void set_dac(int reg, uint8_t r, uint8_t g, uint8_t b);
Rgb dac(int reg);
// The 6-bit colour that attribute colour 0..15 shows (palette, then DAC).
Rgb colour_of(int attribute_colour);

// AX=0x1100 (and AX=0x1110): user glyphs loaded into the character
// generator, each a pattern of `height` rows of 8 pixels (bit 7 left).
// AX=0x1104 / a mode set puts the display's own glyphs back.
struct Glyph {
    uint8_t code;
    std::vector<uint8_t> rows;
};
void load_glyph(uint8_t code, const uint8_t* rows, int height);
void restore_glyphs();
const std::vector<Glyph>& loaded_glyphs(); // current set, in load order
const Glyph* loaded_glyph(uint8_t code);   // null when the display's own
int glyph_loads();                         // loads since start (recorded)
// What a loaded glyph draws, as a code page 437 code (a frame, block or shade
// character), or 0 when the pattern is none of those.
uint8_t glyph_meaning(const Glyph& g);

// AH=0xFE: the text buffer a double-byte video BIOS works from.  Returns seg
// unchanged (no double-byte BIOS) unless the active code page is 932 or 936,
// where it returns the segment of a virtual buffer (0xE000) that stands for
// the same cells.  AH=0xFF: a double-byte BIOS is told that count cells from
// offset (in cells) changed; counted only, the presenter shows every cell.
uint16_t dbcs_video_buffer(uint16_t seg);
void dbcs_update(int offset_cells, int count);
int dbcs_updates();

// Interrupt 0x11: bits 4-5 are 11 on a monochrome display (DOS_MONO=1),
// 10 on a colour one.
uint16_t equipment_word();
bool monochrome();
void set_monochrome(bool mono); // also sets video mode 7 or 3

// ---- BIOS keyboard (interrupt 0x16) ----------------------------------------

struct Key {
    uint8_t ch = 0;
    uint8_t scan = 0;
    uint16_t word() const { return uint16_t(scan << 8 | ch); }
    // The key code the UI library works with: char, or 0x100 + scan for 0.
    int code() const { return ch ? ch : 0x100 + scan; }
    bool operator==(const Key&) const = default;
};

constexpr int32_t WAIT_FOREVER = -1;

// AH=0x11 / AH=1: is a key waiting?  Fetches from the presenter and the key
// script first (and repaints).  Does not take the key.
bool key_ready();
bool peek_key(Key& out);
// AH=0x10 / AH=0: takes the next key, waiting at most timeout_ms of machine
// time (WAIT_FOREVER: as long as keys can still come).  Returns false for
// "no key": the time ran out, or no source can give a key any more (no
// script left, standard input at its end, no terminal).  The wait blocks
// (never spins) and on the virtual clock advances the clock instead.
bool read_key(Key& out, int32_t timeout_ms = WAIT_FOREVER);
// Puts a key at the end of the queue (the presenters and tests feed keys
// this way).  The queue keeps every key; nothing is dropped.
void push_key(Key k);
void flush_keys(); // empties the queue (not the script)
int keys_queued();
bool input_ended(); // no key can come from anywhere any more
// The BIOS keyboard flags at 0x417 (low byte) and 0x418 (high byte).  The
// terminal reports no key releases, so only the lock bits persist; the
// presenter sets the shift, Ctrl and Alt bits with the key that had them.
uint16_t shift_flags();
void set_shift_flags(uint16_t flags);
bool enhanced_keyboard(); // always true: the services 0x10..0x12 exist

// Ctrl-C: the terminal delivers it as key 3 (the terminal's own interrupt
// character is off).  With the break switch off (the default) a Ctrl-C from
// the terminal or the key script ends the program in order at the key read
// that meets it: the terminal is restored, the last screen dump written, and
// the process ends as by the interrupt signal.  With the switch on it is an
// ordinary key 3.  Keys pushed with push_key are never acted on.
void set_break_ignored(bool ignored);
bool break_ignored();

// ---- Clock -----------------------------------------------------------------
// The machine's time is that of clock.h (ms_now, bios_ticks, sleep_ms);
// sleep_ms and delay_ms are points where the presenter repaints.
uint64_t now_ms();          // monotonic machine milliseconds
void delay_ms(uint32_t ms); // a wait of machine time (repaints first)

// ---- Speaker ---------------------------------------------------------------
// Timer channel 2 and the speaker gate, as a tone switched on and off.  A
// frequency below 19 Hz (no 16-bit divisor) is silence.  Tones are recorded
// in speaker.h's list with their length in ticks; a terminal presenter rings
// the bell at most once per tone.
void tone_on(uint32_t hz);
void tone_off();

// ---- Presenters ------------------------------------------------------------

enum class PresenterKind { none, terminal, headless };

// Starts the presenter the environment asks for (see the top of this file),
// loads DOS_KEYS and opens DOS_SCREEN_DUMP.  A malformed key script or an
// unwritable dump file is refused: the message (naming the script line) is
// returned and nothing is started.  Returns "" on success.  Calling it again
// while a presenter runs does nothing.
std::string start_presenter();
std::string start_presenter(PresenterKind kind);
// Final repaint and dump, terminal restored.  Also runs at exit and on the
// signals that end the program.
void stop_presenter();
// A signal that ends the program (SIGTERM, SIGHUP, SIGQUIT, SIGINT unless
// the break switch is on) is taken at the program's next machine call; the
// handler set here runs then first (once), with the signal, and may end the
// program its own way (it should stop the presenter).  When it returns, the
// program ends by the signal.  null sets none.
void set_end_handler(void (*handler)(int sig));
// The end signal received and not yet acted on, else 0 (async-signal-safe).
int end_pending();
PresenterKind presenter();
// Brings what the presenter shows up to date now.
void repaint();
// Around a child program that shares the screen (platform/dos calls these):
// the child gets the machine's state (cells, cursor, registers, clock, the
// rest of the key script) through the environment variables returned, and
// the terminal is handed to it; child_end takes the state back from the
// child and repaints.
std::vector<std::pair<std::string, std::string>> child_begin();
void child_end();

// ---- Screen dumps ----------------------------------------------------------

// The screen as text (through the active code page, UTF-8), then attributes
// (two hex digits per cell), cursor, cursor type, mode, blink, palette
// registers and the 16 attribute colours.  `title` is the dump's first line.
std::string screen_dump(const std::string& title = "screen");
// The 80 characters of a row as UTF-8 (for tests and "expect").
std::string row_text(int row);
// True when text (UTF-8) appears on some row of the screen.
bool screen_contains(const std::string& text);

// ---- Machine state ---------------------------------------------------------

// Power-up state: cells blank in 0x07, cursor (0,0) type 6-7, mode 3 (7 with
// DOS_MONO=1), blink on, standard palette and DAC, no glyphs, empty keyboard,
// no key script, break switch off.  Tones are speaker.h's own.
void reset();

} // namespace machine
