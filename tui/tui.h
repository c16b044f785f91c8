// The text UI library: everything both programs show on the 80 x 25 text
// screen.  Plain functions with the tui_ prefix over process-wide state;
// results are small integers.  The screen runs on the PC text machine of
// platform/machine; nothing here touches the host terminal.
//
// Screen conventions: rows 0 to 24, columns 0 to 79, rectangles as top, left,
// bottom, right.  Unless a comment says otherwise a rectangle is first put in
// order (the smaller row becomes the top, and so on) and clamped to the screen.
// Attributes: high nibble background, low nibble foreground.  Key codes are
// characters as themselves and extended keys 0x100 plus the scan code.
//
// The push buttons and control lists are in tui_butn.h and tui_list.h.
#pragma once

#include <cstdint>

class str_ar;

// ================================================================ screen primitives
// Cursor.  Positions go to the video BIOS unchanged; the machine ignores
// what lies off the screen.
void tui_set_cursor(int row, int col);
int tui_get_cursor_row();
int tui_get_cursor_col();
// 1 hidden, 2 block, 3 underline; any other code changes nothing.  Returns
// the previous code (the stored one for an unknown code).
int tui_set_cursor_shape(int code);
int tui_get_cursor_shape();

// The current attribute used by every character write.
int tui_set_attr(int attr);
int tui_get_attr();

// BIOS scroll-up of the whole window with the attribute, then the cursor to
// (top, left).  The corners go to the BIOS as given, which keeps them on the
// screen.
void tui_clear_window(int top, int left, int bottom, int right, int attr);
// Every cell of the rectangle takes the character and the attribute; -1 for
// either keeps the cell's own.
void tui_fill_rect(int top, int left, int bottom, int right, int ch, int attr);
// Shadow attribute of tui_window, -1 for none; bit 12 (TUI_HALF_SHADOW)
// selects the half-block shadow, which double-byte text always gets.
constexpr int TUI_HALF_SHADOW = 0x1000;
int tui_set_shadow(int attr);
int tui_get_shadow();
// Frame from an 8-character style: corners and edges in the order top-left,
// top, top-right, right, bottom-right, bottom, bottom-left, left.
void tui_frame(int top, int left, int bottom, int right, const char* style);
// Frame, blank interior and shadow.  The rectangle should be in order; every
// cell drawn is kept on the screen.
void tui_window(int top, int left, int bottom, int right, const char* style);
// tui_window on the ordered and clamped rectangle; the cursor stays put.
void tui_open_window(int top, int left, int bottom, int right, const char* style);
int tui_is_colour(); // 0 monochrome display, 1 colour
int tui_video_segment();

// ================================================================ cells, character sets
enum { TUI_CS_437 = 0, TUI_CS_932 = 1, TUI_CS_936 = 2, TUI_CS_OTHER = 255 };

// Selects the character set: mode 0 no translation; other modes read
// CODEPAGE.BIN from the current directory when it is whole (261 bytes),
// else modes 1 and 2 use their built-in sets.  Returns the previous mode.
int tui_set_charset(int mode);
int tui_get_charset();
int tui_set_dbcs(int dbcs); // 1 single-byte, 2 double-byte text
int tui_get_dbcs();
int tui_xlat(int ch);
// A static 256-byte translated copy of at most 255 characters.
const char* tui_xlat_string(const char* text);
// 1 the byte at index starts a double-byte character, 2 it ends one, 0
// single.  Never reads past the terminating zero.
int tui_char_class(const char* text, int index);
int tui_screen_class(int row, int left, int col);
// Cuts text to length display columns without splitting a double-byte
// character (a lead byte left last becomes a blank); the new length.
int tui_cut_string(char* text, int length);
// Frame style 1 to 8; any other style gives eight blanks.
const char* tui_box_chars(int style);
void tui_load_glyphs();
void tui_unload_glyphs();

// Saved rectangles (tracked heap).  The buffer remembers the rectangle it was
// taken from; restoring writes exactly that back and frees the buffer.
void* tui_save_rect(int top, int left, int bottom, int right);
void tui_restore_rect(int top, int left, int bottom, int right, void* buffer);
// The window stack: 0, or -1 when memory runs out / the stack is empty.
int tui_push_window(int top, int left, int bottom, int right);
int tui_pop_window();
int tui_window_depth();

// Printing at the cursor into a rectangle, with wrapping at the right edge
// and, with autoscroll on, scrolling at the bottom.  marks 1 shows '<' and
// '>' where a double-byte character is cut at an edge.
void tui_puts_rect(int top, int left, int bottom, int right, const char* text, int marks);
void tui_puts_screen(const char* text);
void tui_putc_screen(int ch);
void tui_putc_rect(int top, int left, int bottom, int right, int ch);
int tui_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int tui_printf_rect(int top, int left, int bottom, int right, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int tui_set_autoscroll(int on);
int tui_get_autoscroll();
int tui_set_bios_output(int on); // 1 through the video BIOS, 0 straight into the cells
int tui_get_bios_output();

// Scroll up by lines (>= 0; 0 blanks) or down by -lines, current attribute.
void tui_scroll_rect(int top, int left, int bottom, int right, int lines);
void tui_clear_rect(int top, int left, int bottom, int right);
// Text modes 3 and 7: the whole screen blanked in that attribute, 1.  Other
// video modes (or an attribute outside 0..255): 0.
int tui_clear_screen(int colour);
void tui_read_cell(int row, int col, int* ch, int* attr);
void tui_put_char(int ch);
void tui_put_chars(int ch, int count);
void tui_set_cell_attr(int attr);
int tui_center_col(const char* text, int left, int right);
int tui_center_rect(int* top, int* left, int* bottom, int* right);

// Sound and time, all on the machine's monotonic clock.  A delay unit is one
// millisecond.
void tui_tone(int hz, int duration);
void tui_delay(int units);
void tui_beep_low();
void tui_beep_high();
void tui_timer_start();
uint32_t tui_timer_ms();
// The first key typed within ms milliseconds, or -1 when the time is up.
int tui_wait_ms(uint32_t ms);

// ================================================================ keyboard
enum : int {
    TUI_KEY_BACKSPACE = 8,
    TUI_KEY_TAB = 9,
    TUI_KEY_ENTER = 13,
    TUI_KEY_ESC = 27,
    TUI_KEY_HOME = 0x147,
    TUI_KEY_UP = 0x148,
    TUI_KEY_PGUP = 0x149,
    TUI_KEY_LEFT = 0x14B,
    TUI_KEY_RIGHT = 0x14D,
    TUI_KEY_END = 0x14F,
    TUI_KEY_DOWN = 0x150,
    TUI_KEY_PGDN = 0x151,
    TUI_KEY_INS = 0x152,
    TUI_KEY_DEL = 0x153,
    TUI_KEY_CTRL_LEFT = 0x173,
    TUI_KEY_CTRL_RIGHT = 0x174,
    TUI_KEY_CTRL_PGDN = 0x176,
    TUI_KEY_CTRL_PGUP = 0x184,
    TUI_KEY_CTRL_W = 23,
    TUI_KEY_CTRL_Y = 25,
};

using tui_idle_fn = void (*)(int phase); // 0 before a wait, 1 while waiting, 2 after a key, 3 on a poll
using tui_hotkey_fn = void (*)(int key);

// The next key; waits.  Once no key can come any more (the key script and
// standard input have ended and there is no terminal) it answers Esc, the
// safe answer of every dialog.
int tui_getkey();
int tui_keypressed();
int tui_stuffkey(int key); // 0, or -1 when the stuffing buffer is full
void tui_flushkeys();
int tui_mapkey(int key, int replacement); // 0, or -1 when the table is full
int tui_hotkey(int key, tui_hotkey_fn handler);
tui_idle_fn tui_set_idle(tui_idle_fn idle);
tui_idle_fn tui_get_idle();
int tui_shift_state();
void tui_set_shift_state(int flags);

// ================================================================ menus and input
struct tui_menu_item {
    const char* text; // null ends an item array
    int (*enabled)(); // null: always enabled
};
// Answer of the event callback: non-zero ends the menu (with 1 after
// Enter, else 0).  It gets every move key (after the move, with the new
// current item) and Enter and Esc.
using tui_menu_event_fn = int (*)(int key, int current);

// 1 chosen (the item is *current), 0 left with Esc or nothing to choose.
// top or left -1 centres the menu.
int tui_menu(int top, int left, int rows, int columns, int width, const tui_menu_item* items, int* current, int* first,
             tui_menu_event_fn event);
int tui_menu_strings(int top, int left, int rows, int columns, int width, const str_ar& texts, int (*const* enabled)(),
                     int* current, int* first, tui_menu_event_fn event);
// The texts follow, ended by a null pointer.
int tui_menu_texts(int top, int left, int rows, int columns, int width, int* current, int* first,
                   tui_menu_event_fn event, ...);

// buffer holds length + 1 bytes; the field is length characters wide and
// its text stays padded with blanks to that width.  1 Enter, 0 Esc.
int tui_input_line(char* buffer, int length);
// Multi-line editing of text (size bytes, terminator included) inside the
// rectangle; what does not fit the rectangle is kept after the edited rows.
// Returns the new length.
int tui_edit_text(int top, int left, int bottom, int right, char* text, int size);

// ================================================================ colours, screen start
extern int tui_colour_slots[16];

int tui_set_break(int flag);
int tui_get_break();
int tui_set_blink(int flag);
int tui_get_blink();
void tui_set_rgb(int colour, int red, int green, int blue);
void tui_get_rgb(int colour, int* red, int* green, int* blue);
void tui_set_palette();
int tui_colour_scheme(int scheme, int keep);
// The schemes the programs pick, by what they show: foreground on background
// with the program's palette; a menu scheme also sets the four menu colours.
enum TuiScheme : int {
    TUI_WHITE_ON_DARK_BLUE = 7,
    TUI_LIGHT_GREY_ON_SLATE_BLUE = 13,
    TUI_RED_ON_LIGHT_BLUE = 16,
    TUI_WHITE_ON_LIGHT_BLUE = 23,
    TUI_WHITE_ON_BLACK = 24,
    TUI_BLACK_ON_WHITE = 25,
    TUI_BLACK_ON_LIGHT_GREY = 26,
    TUI_RED_ON_BLACK = 27,
    TUI_BLACK_ON_LIGHT_BLUE = 29,
    TUI_MID_GREY_ON_DARK_BLUE = 31,
    TUI_LIGHT_GREY_ON_DARK_BLUE = 36,
    TUI_WHITE_ON_RED = 37,
    TUI_MENU_ENABLED = 38, // the current attribute takes that menu colour
    TUI_MENU_CURRENT = 39,
    TUI_MENU_EMPTY = 40,
    TUI_MENU_DISABLED = 41,
    TUI_MENU_MID_GREY = 42,
    TUI_MENU_DARK_BLUE = 44,
    TUI_MENU_SLATE_BLUE = 48,
    TUI_MENU_LIGHT_BLUE = 49,
    TUI_MID_GREY_ON_BLACK = 50,
};
int tui_set_edit_attr(int attr);
int tui_get_edit_attr();
int tui_set_focus_attr(int attr);
int tui_get_focus_attr();
int tui_set_button_attr(int attr);
int tui_get_button_attr();
int tui_set_hotkey_attr(int attr);
int tui_get_hotkey_attr();
void tui_set_menu_colours(int enabled, int current, int empty, int disabled);
void tui_get_menu_colours(int* enabled, int* current, int* empty, int* disabled);
int tui_set_menu_save(int flag);
int tui_get_menu_save();
void tui_push_state();
void tui_pop_state();
int tui_state_depth();

void tui_screen_start(int keep_palette);
void tui_screen_stop(int restore);

// ================================================================ choice dialog
// One button per label inside the rectangle; the number of the chosen
// button, 0 after Esc (when allowed) or the time limit, -1 without labels or
// when the buttons do not fit.  time_limit 0 waits without limit, -1 draws
// and returns 0.
int tui_choice(int top, int left, int bottom, int right, const char* const* labels, int escape, int32_t time_limit,
               int first_focus, int max_height, int max_width);

// ================================================================ test support
// Puts every process-wide setting of the library back to its value before
// the first call, frees the window stack and forgets the stuffed keys, as at
// the start of a new run (test programs that run several runs in a process).
void tui_reset();
