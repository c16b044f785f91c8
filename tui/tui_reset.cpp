// Back to the state before the first call, for test programs that run
// several runs of the library in one process.
#include "tui/tui.h"
#include "tui/tui_local.h"

void tui_reset()
{
    tui_in::reset_push(); // restores the screen under every open window
    tui_in::reset_cset();
    tui_in::reset_prim();
    tui_in::reset_puts();
    tui_in::reset_keys();
    tui_in::reset_colr();
    tui_in::reset_time();
    tui_in::reset_butn();
}
