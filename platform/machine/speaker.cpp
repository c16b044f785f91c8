// The PC speaker: the programmed timer divisor and the duration of each tone
// are recorded; the tone lasts its time on the machine's clock.
#include "platform/machine/speaker.h"

#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace machine {

namespace {

constexpr uint32_t PIT_HZ = 1193180;

std::vector<Tone>& log()
{
    static std::vector<Tone> t;
    return t;
}

} // namespace

void record_tone(uint32_t hz, uint32_t ticks)
{
    if (hz < 19) return;
    log().push_back(Tone{PIT_HZ / hz, hz, ticks});
}

void beep(uint16_t hz, uint16_t ticks)
{
    uint32_t ms = uint32_t(ticks * 10000u / 182u); // 18.2 ticks a second
    if (hz < 19) {
        delay_ms(ms);
        return;
    }
    tone_on(hz);
    delay_ms(ms);
    tone_off();
    // The tone is recorded with the length asked for, whatever the clock did.
    log().back().ticks = ticks;
}

const std::vector<Tone>& tones() { return log(); }

void clear_tones() { log().clear(); }

} // namespace machine
