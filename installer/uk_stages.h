// The steps of an installation that the main sequence calls, with the names
// and arguments of the modules that own them: the screen and its title bar,
// the message boxes, the data-set registry, the packages and the name
// substitution (the clearing of the data root has its own module).
//
// Until those modules are in place, the definitions in uk_stages.cpp stand in
// for them: each does nothing visible, leaves a line in the debug trace, and
// answers what lets the installation go on.  A module that brings the real
// step removes its stand-in from uk_stages.cpp.
#pragma once

#include <cstdint>

#include "installer/uk_clear.h"

// ---------------------------------------------------------------- screen
void tui_screen_start(int keep_palette);
void tui_screen_stop(int restore);
int tui_set_break(int flag);            // 1 ignores Ctrl-C and Ctrl-Break; returns the previous value
int tui_set_blink(int flag);            // 0: attribute bit 7 selects bright backgrounds
void tui_set_palette();
int tui_get_attr();
void tui_clear_window(int top, int left, int bottom, int right, int attribute);
int tui_colour_scheme(int scheme, int keep);
const char* tui_box_chars(int style);
void tui_frame(int top, int left, int bottom, int right, const char* style);
int tui_wait_ms(uint32_t ms);           // key pressed, or -1 when the time is up

// ---------------------------------------------------------------- messages
// The window callback through which every step shows a message: mode -1
// closes the topmost window, 0 error box, 1 information box, 2 log area.
using WindowCallback = int (*)(int mode, int number, int wait, int ask, const char* text);
int progress_window(int mode, int number, int wait, int ask, const char* text);
int show_message(WindowCallback callback, int mode, int number, int wait, int ask, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
void draw_title_bar(const char* title, const char* right);
int maint_event_line(int code, const char* text);

// ---------------------------------------------------------------- registry
// path: in and out, up to 80 characters.  0 stops the installation.
int registry_register(int32_t dataid, char* path, const char* description);
void registry_list(int32_t dataid);

// ---------------------------------------------------------------- packages
int first_package_type();               // -1 when c:\_tempo_\001.pak is missing or has no trailer
// ydoct_clear_root: installer/uk_clear.h
int apply_packages(WindowCallback callback);          // 0 on a fatal package error
int substitute_names(const char* work_dir, WindowCallback callback);  // 0 when it failed
