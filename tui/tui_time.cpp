// Sound and time: tones, delays and the millisecond stopwatch, all on the
// machine's monotonic clock, so that waits never spin and a virtual clock
// in tests lets them pass at once.
#include "platform/machine/machine.h"
#include "tui/tui.h"
#include "tui/tui_local.h"

namespace {
uint64_t timer_base = 0;
} // namespace

namespace tui_in {
void reset_time() { timer_base = 0; }
} // namespace tui_in

void tui_tone(int hz, int duration)
{
    // Below 19 Hz the timer has no divisor for the tone: the time passes in
    // silence.
    bool sound = hz >= 19;
    if (sound) machine::tone_on(uint32_t(hz));
    tui_delay(duration);
    if (sound) machine::tone_off();
}

void tui_delay(int units)
{
    if (units > 0) machine::delay_ms(uint32_t(units));
}

void tui_beep_low() { tui_tone(988, 300); }
void tui_beep_high() { tui_tone(1976, 10); }

void tui_timer_start() { timer_base = machine::now_ms(); }

uint32_t tui_timer_ms() { return uint32_t(machine::now_ms() - timer_base); }
