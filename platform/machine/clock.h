// The PC clock as the programs see it: time of day, date, the BIOS tick
// counter (18.2 ticks a second since midnight), a millisecond stopwatch, and
// waits.  Tests may run the clock fast (DOS_CLOCK_SPEED=N or set_speed(N)):
// every wait then takes 1/N of its time and the stopwatch and ticks advance N
// times faster, so the programs behave exactly as they would, only sooner.
// The date and the time of day stay the host's at every speed.
#pragma once

#include <cstdint>

namespace machine {

uint32_t bios_ticks(); // ticks since midnight, wraps at 0x1800B0
void time_of_day(int& hour, int& minute, int& second, int& hundredths);
void today(int& year, int& month, int& day);
uint64_t ms_now();             // monotonic milliseconds of the machine's clock
void sleep_ms(uint32_t ms);    // in machine time
void set_speed(double factor); // 1 = real time
double speed();

} // namespace machine
