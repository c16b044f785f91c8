// Stand-ins for the steps that other modules bring (see uk_stages.h).
#include "installer/uk_stages.h"

#include <cstdio>

#include "ulib/ul_msg.h"

void tui_screen_start(int keep_palette) { UT_MSG(0, "tui_screen_start(%d)", keep_palette); }
void tui_screen_stop(int restore) { UT_MSG(0, "tui_screen_stop(%d)", restore); }

// Swaps in the new flag and returns the one before it, so a caller can put it back later; the
// first call returns 0.
int tui_set_break(int flag)
{
    static int current = 0;
    int old = current;
    current = flag;
    return old;
}

int tui_set_blink(int flag)
{
    // Starts at 1, so the first tui_set_blink(0) returns 1.
    static int current = 1;
    int old = current;
    current = flag;
    return old;
}

void tui_set_palette() {}
int tui_get_attr() { return 7; }
void tui_clear_window(int, int, int, int, int) {}
int tui_colour_scheme(int scheme, int)
{
    UT_MSG(0, "tui_colour_scheme(%d)", scheme);
    // The same attribute tui_get_attr gives, whatever the scheme.
    return 7;
}
const char* tui_box_chars(int) { return "        "; }
void tui_frame(int, int, int, int, const char*) {}
// Logs the requested time and returns at once, without waiting.
int tui_wait_ms(uint32_t ms)
{
    UT_MSG(0, "tui_wait_ms(%u)", unsigned(ms));
    return -1;
}
