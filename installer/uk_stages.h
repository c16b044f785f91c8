// The steps of an installation that the main sequence calls, with the names
// and arguments of the modules that own them.  The message boxes, the
// packages, the clearing of the data root and the name substitution have
// their own modules (included here), and so has the data-set registry; the
// screen is declared here.
//
// Until those modules are in place, the definitions in uk_stages.cpp stand in
// for them: each does nothing visible, leaves a line in the debug trace, and
// answers what lets the installation go on.  A module that brings the real
// step removes its stand-in from uk_stages.cpp.
#pragma once

#include <cstdint>

#include "installer/uk_clear.h"
#include "installer/uk_regist.h"
#include "installer/uk_subst.h"
#include "installer/uk_unpak.h"
#include "installer/uk_window.h"

// ---------------------------------------------------------------- screen
void tui_screen_start(int keep_palette);
void tui_screen_stop(int restore);
int tui_set_break(int flag); // 1 ignores Ctrl-C and Ctrl-Break; returns the previous value
int tui_set_blink(int flag); // 0: attribute bit 7 selects bright backgrounds
void tui_set_palette();
int tui_get_attr();
void tui_clear_window(int top, int left, int bottom, int right, int attribute);
int tui_colour_scheme(int scheme, int keep);
const char* tui_box_chars(int style);
void tui_frame(int top, int left, int bottom, int right, const char* style);
int tui_wait_ms(uint32_t ms); // key pressed, or -1 when the time is up

// ---------------------------------------------------------------- messages
// show_message, progress_window, draw_title_bar, maint_event_line, reindex_line,
// ask_replace: installer/uk_window.h

// ---------------------------------------------------------------- registry
// registry_register, registry_list: installer/uk_regist.h

// ---------------------------------------------------------------- packages
// first_package_type, apply_packages: installer/uk_unpak.h
// ydoct_clear_root: installer/uk_clear.h
// substitute_names: installer/uk_subst.h
