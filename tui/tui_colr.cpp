// Colours: the palette behind the 16 attribute colours, the logical colour
// slots and the numbered colour schemes, the dialog and menu colours, the
// screen-state stack, and the screen start and stop around a program's run.
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "tui/tui.h"
#include "tui/tui_local.h"
#include "ulib/ul_msg.h"

// Colours are chosen here in two steps: a scheme names logical slots, and this table turns each
// slot into one of the 16 attribute colours. The palette registers then lead from that colour to
// the DAC entry holding its red, green and blue. Schemes write their result to the shared current
// attribute and, for some numbers, to the four menu colours; the state stack saves and restores
// just those. Screen start reads the registers and notes the colours that screen stop may write
// back, so start comes first.
int tui_colour_slots[16] = {1, 2, 13, 14, 3, 0, 8, 7, 9, 4, 5, 6, 12, 11, 10, 15};

namespace {

// These values must match the initialiser of tui_colour_slots, since reset_colr() copies them back
// to return to the starting state.
constexpr int INITIAL_SLOTS[16] = {1, 2, 13, 14, 3, 0, 8, 7, 9, 4, 5, 6, 12, 11, 10, 15};
// The Chinese palette puts some shades under other colour numbers, and this order follows it. Pale
// grey, slot 8, is colour 9 in the usual palette but colour 14 here, where colour 9 is set to
// black.
constexpr int SLOTS_936[16] = {2, 3, 9, 13, 1, 0, 8, 7, 14, 4, 5, 6, 12, 11, 10, 15};
// DAC entry behind each attribute colour. The two numbers differ from colour 6 on in places:
// colour 6 uses entry 0x14 and colour 8 uses entry 0x38.
constexpr uint8_t POWER_UP_PALETTE[16] = {0, 1, 2, 3, 4, 5, 0x14, 7, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

struct Rgb8 {
    int r, g, b;
};

// Levels are multiples of 4 because the DAC holds 6 bits per component: 42, 21 and 63 become 168,
// 84 and 252.
constexpr Rgb8 STANDARD[16] = {{0, 0, 0},     {0, 0, 168},    {0, 168, 0},    {0, 168, 168},
                               {168, 0, 0},   {168, 0, 168},  {168, 84, 0},   {168, 168, 168},
                               {84, 84, 84},  {84, 84, 252},  {84, 252, 84},  {84, 252, 252},
                               {252, 84, 84}, {252, 84, 252}, {252, 252, 84}, {252, 252, 252}};

uint8_t palette_regs[16];
// Colours that tui_screen_stop() writes back when asked to restore; tui_screen_start() decides
// whether they are the standard ones or those found on the screen.
Rgb8 saved_palette[16];

int edit_attr = 0, focus_attr = 0, button_attr = 0, hotkey_attr = 0;
// The order is enabled, current, empty cell, disabled. Schemes 38 to 41 pick an entry by its
// position, so the order must not change.
int menu_colours[4] = {0, 0, 0, 0};
int menu_save = 0;
int blink_flag = 0;
int break_switch = 0;

// What a push or a scheme question preserves. The dialog attributes, the slots and the palette are
// not part of it.
struct State {
    int attr;
    int menu[4];
};
constexpr int STACK_SIZE = 20;
State stack[STACK_SIZE];
int depth = 0;

// The trace screen that was active before this one. It has meaning while trace_installed is true,
// and null may be a genuine earlier value, which is why a separate flag exists.
const TraceScreen* trace_before = nullptr;
bool trace_installed = false;

State current_state()
{
    State s{tui_in::attr, {menu_colours[0], menu_colours[1], menu_colours[2], menu_colours[3]}};
    return s;
}

void set_state(const State& s)
{
    tui_in::attr = s.attr;
    for (int i = 0; i < 4; ++i) menu_colours[i] = s.menu[i];
}

// The background goes into the high four bits. Scheme 0, slots 9 and 12, gives 4 * 16 + 12 = 0x4C
// with the initial table. The indexes are not checked, so NONE must not get here.
int slot_attr(int bg, int fg) { return tui_colour_slots[bg] * 16 + tui_colour_slots[fg]; }

// The colour slots by the colour the program's palette shows in them.
enum Slot : signed char {
    // Fills the table rows of schemes that are handled before the plain lookup; as an index it
    // would fall in front of the slot table.
    NONE = -1,
    BLACK = 5,
    MID_GREY = 6,
    LIGHT_GREY = 7,
    PALE_GREY = 8,
    DARK_BLUE = 9,
    SLATE_BLUE = 10,
    LIGHT_BLUE = 11,
    RED = 12,
    BLUE = 13,
    YELLOW = 14,
    WHITE = 15,
};

// Schemes 0 to 37 and 50: background and foreground slot of the attribute.
constexpr Slot PLAIN[51][2] = {
    {DARK_BLUE, RED},         // 0
    {DARK_BLUE, BLUE},        // 1
    {DARK_BLUE, YELLOW},      // 2
    {DARK_BLUE, BLACK},       // 3
    {DARK_BLUE, MID_GREY},    // 4
    {DARK_BLUE, LIGHT_GREY},  // 5
    {DARK_BLUE, PALE_GREY},   // 6
    {DARK_BLUE, WHITE},       // 7
    {SLATE_BLUE, RED},        // 8
    {SLATE_BLUE, BLUE},       // 9
    {SLATE_BLUE, YELLOW},     // 10
    {SLATE_BLUE, BLACK},      // 11
    {SLATE_BLUE, MID_GREY},   // 12
    {SLATE_BLUE, LIGHT_GREY}, // 13
    {SLATE_BLUE, PALE_GREY},  // 14
    {SLATE_BLUE, WHITE},      // 15
    {LIGHT_BLUE, RED},        // 16
    {LIGHT_BLUE, BLUE},       // 17
    {LIGHT_BLUE, YELLOW},     // 18
    {LIGHT_BLUE, BLACK},      // 19
    {LIGHT_BLUE, MID_GREY},   // 20
    {LIGHT_BLUE, LIGHT_GREY}, // 21
    {LIGHT_BLUE, PALE_GREY},  // 22
    {LIGHT_BLUE, WHITE},      // 23
    {BLACK, WHITE},           // 24
    {WHITE, BLACK},           // 25
    {LIGHT_GREY, BLACK},      // 26
    {BLACK, RED},             // 27
    {SLATE_BLUE, BLACK},      // 28
    {LIGHT_BLUE, BLACK},      // 29
    {LIGHT_BLUE, BLACK},      // 30
    {DARK_BLUE, MID_GREY},    // 31
    {DARK_BLUE, LIGHT_GREY},  // 32
    {DARK_BLUE, PALE_GREY},   // 33
    {DARK_BLUE, WHITE},       // 34
    {SLATE_BLUE, BLACK},      // 35
    {DARK_BLUE, LIGHT_GREY},  // 36
    {RED, WHITE},             // 37
    // 38 to 41 take a menu colour, 42 to 49 set them all
    {NONE, NONE},      // 38
    {NONE, NONE},      // 39
    {NONE, NONE},      // 40
    {NONE, NONE},      // 41
    {NONE, NONE},      // 42
    {NONE, NONE},      // 43
    {NONE, NONE},      // 44
    {NONE, NONE},      // 45
    {NONE, NONE},      // 46
    {NONE, NONE},      // 47
    {NONE, NONE},      // 48
    {NONE, NONE},      // 49
    {BLACK, MID_GREY}, // 50
};

// Schemes 42 to 49: the attribute, then the four menu colours (enabled,
// current, empty cell, disabled), each as background / foreground slot.
constexpr Slot MENU[8][5][2] = {
    {{MID_GREY, PALE_GREY}, {MID_GREY, PALE_GREY}, {BLACK, WHITE}, {MID_GREY, PALE_GREY}, {MID_GREY, LIGHT_GREY}}, // 42
    {{LIGHT_GREY, WHITE}, {LIGHT_GREY, WHITE}, {BLACK, WHITE}, {LIGHT_GREY, PALE_GREY}, {LIGHT_GREY, MID_GREY}},   // 43
    {{DARK_BLUE, WHITE}, {DARK_BLUE, WHITE}, {MID_GREY, WHITE}, {DARK_BLUE, PALE_GREY}, {DARK_BLUE, MID_GREY}},    // 44
    {{MID_GREY, BLACK}, {MID_GREY, BLACK}, {BLACK, LIGHT_GREY}, {MID_GREY, BLACK}, {LIGHT_GREY, BLACK}},           // 45
    {{LIGHT_BLUE, DARK_BLUE},
     {LIGHT_BLUE, DARK_BLUE},
     {DARK_BLUE, LIGHT_BLUE},
     {LIGHT_BLUE, DARK_BLUE},
     {LIGHT_BLUE, LIGHT_GREY}},                                                                             // 46
    {{MID_GREY, BLACK}, {MID_GREY, BLACK}, {BLACK, LIGHT_GREY}, {MID_GREY, BLACK}, {MID_GREY, LIGHT_GREY}}, // 47
    {{SLATE_BLUE, WHITE},
     {SLATE_BLUE, WHITE},
     {LIGHT_GREY, BLACK},
     {SLATE_BLUE, WHITE},
     {SLATE_BLUE, LIGHT_BLUE}},                                                                               // 48
    {{LIGHT_BLUE, BLACK}, {LIGHT_BLUE, BLACK}, {LIGHT_GREY, BLACK}, {LIGHT_BLUE, BLACK}, {LIGHT_BLUE, BLUE}}, // 49
};

void apply_scheme(int scheme)
{
    // An unknown scheme leaves the current attribute and the menu colours as they are.
    if (scheme < 0 || scheme > 50) return;
    // Both special ranges must be dealt with before the plain table is read, because their rows
    // there hold NONE. Scheme 39, for example, takes menu_colours[1], the current item's colour,
    // as last set.
    if (scheme >= 38 && scheme <= 41) {
        tui_in::attr = menu_colours[scheme - 38];
        return;
    }
    if (scheme >= 42 && scheme <= 49) {
        const auto& m = MENU[scheme - 42];
        // Entry 0 of a row is the attribute itself, so the menu colours start at entry 1. For
        // scheme 44 the current item is slots 6 and 15, which gives 0x8F with the initial table.
        for (int i = 0; i < 4; ++i) menu_colours[i] = slot_attr(m[i + 1][0], m[i + 1][1]);
        tui_in::attr = slot_attr(m[0][0], m[0][1]);
        return;
    }
    tui_in::attr = slot_attr(PLAIN[scheme][0], PLAIN[scheme][1]);
}

// The dialog attributes are picked by colour schemes, which all give 0 on a
// monochrome display: taking that 0 would make buttons and labels
// invisible, so there the attribute keeps its value.
int set_dialog_attr(int& slot, int value)
{
    int old = slot;
    // On a monochrome display a call with 0 thus acts as a query: it returns the value in force
    // and changes nothing. On a colour display 0 is stored like any other value.
    if (value == 0 && !tui_is_colour()) return old;
    slot = value;
    return old;
}

// The trace of every module writes to the top rows of this screen while it
// runs.
void trace_clear_top() { tui_clear_window(0, 0, 4, machine::COLS - 1, 0x07); }
void trace_home() { tui_set_cursor(0, 0); }
void trace_print(const char* text) { tui_puts_screen(text); }
void trace_wait_key() { tui_getkey(); }
void trace_clear_line() { tui_clear_window(0, 0, 0, machine::COLS - 1, 0x07); }
// The trace is given the address of this table, so it has to live as long as the trace may use it.
// The functions stand in the order of the TraceScreen members.
const TraceScreen TRACE_SCREEN = {trace_clear_top, trace_home, trace_print, trace_wait_key, trace_clear_line};

} // namespace

namespace tui_in {

// Puts the module's own variables back to their starting values. The display's colours and the
// machine's blink and break settings are not touched from here.
void reset_colr()
{
    for (int i = 0; i < 16; ++i) {
        tui_colour_slots[i] = INITIAL_SLOTS[i];
        palette_regs[i] = POWER_UP_PALETTE[i];
        saved_palette[i] = STANDARD[i];
    }
    edit_attr = focus_attr = button_attr = hotkey_attr = 0;
    for (int& m : menu_colours) m = 0;
    menu_save = 0;
    blink_flag = 0;
    break_switch = 0;
    // The saved states need no clearing, since a depth of 0 puts them out of reach.
    depth = 0;
    // The earlier trace screen is handed back only if ours was installed; otherwise trace_before
    // holds nothing worth restoring.
    if (trace_installed) trace_set_screen(trace_before);
    trace_installed = false;
}

} // namespace tui_in

namespace {
// Fills the tables during static initialisation, so that setting a colour before
// tui_screen_start() reaches the right DAC entry. Left at zero, the registers would send all 16
// colours to entry 0.
struct PaletteAtStart {
    PaletteAtStart()
    {
        for (int i = 0; i < 16; ++i) {
            palette_regs[i] = POWER_UP_PALETTE[i];
            saved_palette[i] = STANDARD[i];
        }
    }
} palette_at_start;
} // namespace

// A nonzero flag makes the machine ignore the break key. The previous setting is returned as 0 or
// 1 so it can be restored.
int tui_set_break(int flag)
{
    int old = break_switch;
    break_switch = flag ? 1 : 0;
    machine::set_break_ignored(break_switch != 0);
    return old;
}

int tui_get_break() { return break_switch; }

int tui_set_blink(int flag)
{
    // In this double-byte mode blinking is forced off whatever the caller asks. The return value
    // is still the previous setting, so saving and restoring works the same way.
    if (tui_get_dbcs() == 2) flag = 0;
    int old = blink_flag;
    blink_flag = flag ? 1 : 0;
    machine::set_blink(blink_flag != 0);
    return old;
}

int tui_get_blink() { return blink_flag; }

void tui_set_rgb(int colour, int red, int green, int blue)
{
    if (colour < 0 || colour > 15) return;
    // Components run from 0 to 255 and are cut to the DAC's 6 bits: 168 becomes 42 and 255 becomes
    // 63. Higher bits are masked off, so 256 counts as 0.
    machine::set_dac(palette_regs[colour], uint8_t((red & 0xFF) / 4), uint8_t((green & 0xFF) / 4),
                     uint8_t((blue & 0xFF) / 4));
}

void tui_get_rgb(int colour, int* red, int* green, int* blue)
{
    if (colour < 0 || colour > 15) return;
    // Reading back gives multiples of 4, so a component set as 255 returns as 252. A colour
    // outside 0 to 15 leaves the outputs unwritten, and a null pointer skips that component.
    machine::Rgb c = machine::dac(palette_regs[colour]);
    if (red) *red = c.r * 4;
    if (green) *green = c.g * 4;
    if (blue) *blue = c.b * 4;
}

// Loads the program's own shades. Colours missing from a list keep what the DAC holds for them,
// such as colours 2 and 13 in both lists.
void tui_set_palette()
{
    struct Set {
        int colour, r, g, b;
    };
    static const Set mode2[] = {{0, 0, 0, 0},       {1, 0, 0, 0},       {4, 0, 24, 56},     {5, 68, 88, 124},
                                {6, 68, 152, 232},  {7, 176, 176, 176}, {8, 136, 136, 136}, {9, 0, 0, 0},
                                {10, 216, 216, 84}, {11, 16, 100, 180}, {12, 252, 42, 42},  {14, 216, 216, 216},
                                {15, 252, 252, 252}};
    static const Set other[] = {{0, 0, 0, 0},       {3, 0, 168, 168},   {4, 0, 24, 56},     {5, 68, 88, 124},
                                {6, 68, 152, 232},  {7, 176, 176, 176}, {8, 136, 136, 136}, {9, 216, 216, 216},
                                {10, 216, 216, 84}, {11, 16, 100, 180}, {12, 252, 42, 42},  {15, 252, 252, 252}};
    if (tui_get_charset() == TUI_CS_936) {
        for (const Set& s : mode2) tui_set_rgb(s.colour, s.r, s.g, s.b);
        // The slots have to change together with these shades, or schemes would pick colours by
        // the other layout. The other branch leaves the slots as they stand.
        for (int i = 0; i < 16; ++i) tui_colour_slots[i] = SLOTS_936[i];
    } else {
        for (const Set& s : other) tui_set_rgb(s.colour, s.r, s.g, s.b);
    }
}

int tui_colour_scheme(int scheme, int keep)
{
    // Monochrome displays get 0 and no change at all, even with keep set; set_dialog_attr() relies
    // on this 0 to recognise the case.
    if (!tui_is_colour()) return 0;
    // A question (keep 0) puts everything back itself rather than through
    // the screen-state stack, which may be full.
    State before = current_state();
    apply_scheme(scheme);
    int result = tui_in::attr;
    // Schemes 42 to 49 also overwrite the menu colours, so putting back the attribute alone would
    // not be enough.
    if (!keep) set_state(before);
    return result;
}

int tui_set_edit_attr(int a) { return set_dialog_attr(edit_attr, a); }
int tui_get_edit_attr() { return edit_attr; }
int tui_set_focus_attr(int a) { return set_dialog_attr(focus_attr, a); }
int tui_get_focus_attr() { return focus_attr; }
int tui_set_button_attr(int a) { return set_dialog_attr(button_attr, a); }
int tui_get_button_attr() { return button_attr; }
int tui_set_hotkey_attr(int a) { return set_dialog_attr(hotkey_attr, a); }
int tui_get_hotkey_attr() { return hotkey_attr; }

void tui_set_menu_colours(int enabled, int current, int empty, int disabled)
{
    menu_colours[0] = enabled;
    menu_colours[1] = current;
    menu_colours[2] = empty;
    menu_colours[3] = disabled;
}

// Null pointers are skipped, so a caller can ask for just the colours it needs.
void tui_get_menu_colours(int* enabled, int* current, int* empty, int* disabled)
{
    if (enabled) *enabled = menu_colours[0];
    if (current) *current = menu_colours[1];
    if (empty) *empty = menu_colours[2];
    if (disabled) *disabled = menu_colours[3];
}

// The flag is kept exactly as given, not reduced to 0 or 1 as the break and blink settings are.
int tui_set_menu_save(int flag)
{
    int old = menu_save;
    menu_save = flag;
    return old;
}

int tui_get_menu_save() { return menu_save; }

void tui_push_state()
{
    // With 20 states saved a further push is ignored. A caller that may nest this deep can compare
    // tui_state_depth() before and after to know whether it has a state to pop.
    if (depth == STACK_SIZE) return;
    stack[depth++] = current_state();
}

void tui_pop_state()
{
    // Popping an empty stack leaves the current attribute and menu colours in force.
    if (depth == 0) return;
    set_state(stack[--depth]);
}

int tui_state_depth() { return depth; }

void tui_screen_start(int keep_palette)
{
    int cp = dos::get_codepage();
    int mode = cp == 437 ? TUI_CS_437 : cp == 932 ? TUI_CS_932 : cp == 936 ? TUI_CS_936 : TUI_CS_OTHER;
    tui_set_charset(mode);
    // Glyphs are loaded for the two double-byte code pages tested here, after the character set is
    // known; tui_screen_stop() makes the same test to unload them.
    if (mode == TUI_CS_932 || mode == TUI_CS_936) tui_load_glyphs();

    // 0xB800 and 0xB000 are the text buffer segments of colour and monochrome adapters.
    tui_in::video_buffer = machine::dbcs_video_buffer(tui_is_colour() ? 0xB800 : 0xB000);
    // The registers must be read before the palette is saved further down, because tui_get_rgb()
    // finds its DAC entry through them.
    for (int i = 0; i < 16; ++i) palette_regs[i] = machine::palette_register(i);

    tui_set_cursor_shape(1);
    tui_set_attr(7);
    // The button attribute is not given a value here and keeps whatever it had.
    edit_attr = 0x70;
    focus_attr = 0x0F;
    hotkey_attr = 0x70;
    tui_set_menu_colours(0x0F, 0x70, 7, 7);

    tui_set_autoscroll(1);
    tui_set_bios_output(0);
    tui_set_shadow(-1);
    menu_save = 0;
    tui_set_break(0);
    tui_set_blink(1);
    tui_timer_start();
    tui_delay(0);

    // This loop changes no colour on the screen; it settles what a later restore will write. Saved
    // values survive the round trip exactly: a DAC level of 42 is kept as 168 and written back as
    // 42.
    for (int i = 0; i < 16; ++i) {
        if (keep_palette)
            tui_get_rgb(i, &saved_palette[i].r, &saved_palette[i].g, &saved_palette[i].b);
        else
            saved_palette[i] = STANDARD[i];
    }
    // On a second start without a stop between, our own screen would be recorded as the earlier
    // one and could then never be removed; the flag prevents that.
    if (!trace_installed) {
        trace_before = trace_set_screen(&TRACE_SCREEN);
        trace_installed = true;
    }
}

void tui_screen_stop(int restore)
{
    // Windows still open are popped first, until the call reports that none could be popped, so
    // the screen beneath them returns while the program's glyphs and colours are still in place.
    while (tui_pop_window() == 0) {}
    // Without restore, the glyphs, palette, blinking and cursor shape stay as the program left
    // them. The break handling and the trace screen are given back in either case.
    if (restore) {
        int mode = tui_get_charset();
        if (mode == TUI_CS_932 || mode == TUI_CS_936) tui_unload_glyphs();
        for (int i = 0; i < 16; ++i) tui_set_rgb(i, saved_palette[i].r, saved_palette[i].g, saved_palette[i].b);
        tui_set_blink(1);
        tui_set_cursor_shape(3);
    }
    machine::set_break_ignored(false);
    if (trace_installed) trace_set_screen(trace_before);
    trace_installed = false;
}
