// The steps of an installation that the main sequence calls, with the names
// and arguments of the modules that own them.  The message boxes, the
// packages, the clearing of the data root and the name substitution have
// their own modules, and so have the data-set registry and the text screen;
// all of them are included here.
#pragma once

#include <cstdint>

#include "installer/uk_clear.h"
#include "installer/uk_regist.h"
#include "installer/uk_subst.h"
#include "installer/uk_unpak.h"
#include "installer/uk_window.h"
#include "tui/tui.h"

// ---------------------------------------------------------------- screen
// tui_screen_start, tui_colour_scheme, tui_frame, tui_wait_ms, ...: tui/tui.h

// ---------------------------------------------------------------- messages
// show_message, progress_window, draw_title_bar, maint_event_line, reindex_line,
// ask_replace: installer/uk_window.h

// ---------------------------------------------------------------- registry
// registry_register, registry_list: installer/uk_regist.h

// ---------------------------------------------------------------- packages
// first_package_type, apply_packages: installer/uk_unpak.h
// ydoct_clear_root: installer/uk_clear.h
// substitute_names: installer/uk_subst.h
