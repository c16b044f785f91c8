// The machine's clock: host time, optionally run faster so that waits in
// tests pass quickly while the programs see time pass as usual.  Machine
// time is continuous across speed changes.
#include "platform/machine/clock.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace machine {

namespace {

using steady = std::chrono::steady_clock;

struct Clock {
    steady::time_point host_base = steady::now();
    double machine_base_ms = 0;     // machine milliseconds at host_base
    int64_t wall_base_ms = 0;       // host wall clock when the machine started
    double factor = 1;
    Clock()
    {
        wall_base_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
        if (const char* s = std::getenv("DOS_CLOCK_SPEED")) {
            double f = std::atof(s);
            if (f > 0) factor = f;
        }
    }
    double now_ms() const
    {
        double host = std::chrono::duration<double, std::milli>(steady::now() - host_base).count();
        return machine_base_ms + host * factor;
    }
};

Clock& clk()
{
    static Clock c;
    return c;
}

// Local broken-down machine time.
void local_now(struct tm& out, int& hundredths)
{
    int64_t ms = clk().wall_base_ms + int64_t(clk().now_ms());
    time_t secs = time_t(ms / 1000);
    hundredths = int((ms % 1000) / 10);
    ::localtime_r(&secs, &out);
}

} // namespace

uint64_t ms_now() { return uint64_t(clk().now_ms()); }

uint32_t bios_ticks()
{
    struct tm t;
    int h = 0;
    local_now(t, h);
    double secs = t.tm_hour * 3600.0 + t.tm_min * 60.0 + t.tm_sec + h / 100.0;
    uint32_t ticks = uint32_t(secs * 1573040.0 / 86400.0);   // 0x1800B0 ticks a day
    return ticks % 0x1800B0u;
}

void time_of_day(int& hour, int& minute, int& second, int& hundredths)
{
    struct tm t;
    local_now(t, hundredths);
    hour = t.tm_hour;
    minute = t.tm_min;
    second = t.tm_sec;
}

void today(int& year, int& month, int& day)
{
    struct tm t;
    int h = 0;
    local_now(t, h);
    year = t.tm_year + 1900;
    month = t.tm_mon + 1;
    day = t.tm_mday;
}

void sleep_ms(uint32_t ms)
{
    if (ms == 0) return;
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms / clk().factor));
}

void set_speed(double factor)
{
    if (!(factor > 0)) return;
    Clock& c = clk();
    c.machine_base_ms = c.now_ms();
    c.host_base = steady::now();
    c.factor = factor;
}

double speed() { return clk().factor; }

} // namespace machine
