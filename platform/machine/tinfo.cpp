// Kept apart: <term.h> defines macros named like ordinary words.
#include "platform/machine/tinfo.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace machine::tinfo {

namespace {

std::string cap(const char* name)
{
    char* s = tigetstr(const_cast<char*>(name));
    if (!s || s == reinterpret_cast<char*>(-1)) return "";
    return s;
}

} // namespace

Caps load(const char* term)
{
    Caps c;
    int err = 0;
    if (setupterm(const_cast<char*>(term), STDOUT_FILENO, &err) != OK) {
        // Unknown to terminfo: an ANSI terminal with the alternate screen.
        c.enter = "\x1b[?1049h";
        c.leave = "\x1b[?1049l";
        return c;
    }
    int n = tigetnum(const_cast<char*>("colors"));
    if (n > 0) c.colors = n;
    c.cursor_shapes = !cap("Ss").empty();
    c.enter = cap("smcup");
    c.leave = cap("rmcup");
    return c;
}

} // namespace machine::tinfo
