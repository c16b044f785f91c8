// The PC speaker: timer channel 2 and port 0x61.  Tones are recorded (tests
// read them) and, on a terminal presenter, ring the terminal bell at most.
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

} // namespace machine
