// The PC clock as the programs see it: time of day, date, the BIOS tick
// counter (18.2 ticks a second since midnight), a millisecond stopwatch, and
// waits.  Tests may run the clock fast (DOS_CLOCK_SPEED=N or set_speed(N)):
// every wait then takes 1/N of its time and the stopwatch and ticks advance N
// times faster, so the programs behave exactly as they would, only sooner.
// The date and the time of day stay the host's at every speed.
//
// The clock can also be virtual (DOS_CLOCK_SPEED=virtual or set_virtual):
// machine time then stands still while the program works and moves only when
// it waits, at once by the time waited, so that tests of timed dialogs never
// wait in real time and always see the same times.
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
void set_virtual(bool on); // continues from the present machine time
bool is_virtual();
void advance_ms(uint64_t ms); // virtual clock: time passes (no-op otherwise)
// Sets the machine time (a child continues its parent's virtual clock).
void set_ms(uint64_t ms);
// Called before every wait (the screen's presenter repaints there).
void set_wait_hook(void (*hook)());

} // namespace machine
