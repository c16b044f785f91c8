// The few terminfo capabilities the terminal presenter takes from the
// terminal's description; everything else it sends is plain ANSI, which the
// terminals it runs on (xterm and its kin, tmux, screen, the Linux console)
// all take.
#pragma once

#include <string>

namespace machine::tinfo {

struct Caps {
    int colors = 8;
    bool cursor_shapes = false; // Ss: DECSCUSR
    std::string enter;          // smcup: the alternate screen
    std::string leave;          // rmcup
};

Caps load(const char* term);

} // namespace machine::tinfo
