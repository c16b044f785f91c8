// The PC speaker: timer channel 2 and port 0x61.  Tones are recorded (tests
// read them) and, on a terminal presenter, ring the terminal bell at most.
// A frequency below 19 Hz has no 16-bit timer divisor and 0 Hz none at all:
// such a tone is silence for its length, and is not recorded.
#pragma once

#include <cstdint>
#include <vector>

namespace machine {

struct Tone {
    uint32_t divisor;
    uint32_t hz;
    uint32_t ticks;
};

void beep(uint16_t hz, uint16_t ticks); // returns when the tone has ended
const std::vector<Tone>& tones();
void clear_tones();
void record_tone(uint32_t hz, uint32_t ticks);

} // namespace machine
