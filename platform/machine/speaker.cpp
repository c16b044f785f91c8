// The PC speaker: the programmed timer divisor and the duration of each tone
// are recorded; the tone lasts its time on the machine's clock.
#include "platform/machine/speaker.h"

#include "platform/machine/clock.h"

namespace machine {

namespace {

constexpr uint32_t PIT_HZ = 1193180;

std::vector<Tone>& log()
{
    static std::vector<Tone> t;
    return t;
}

} // namespace

void beep(uint16_t hz, uint16_t ticks)
{
    uint32_t divisor = hz ? PIT_HZ / hz : 0;
    if (divisor > 0xFFFF) divisor = 0xFFFF;
    log().push_back(Tone{divisor, hz, ticks});
    sleep_ms(uint32_t(ticks * 10000u / 182u)); // 18.2 ticks a second
}

const std::vector<Tone>& tones() { return log(); }

void clear_tones() { log().clear(); }

} // namespace machine
