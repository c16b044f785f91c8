// The machine's clock: host time, optionally run faster so that waits in
// tests pass quickly while the programs see time pass as usual.  Machine
// time (stopwatch, ticks, waits) is continuous across speed changes.
#include "platform/machine/clock.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace machine {

namespace {

using steady = std::chrono::steady_clock;

struct Clock {
    steady::time_point host_base = steady::now();
    double machine_base_ms = 0;  // machine milliseconds at host_base
    int64_t start_of_day_ms = 0; // local time of day when the machine started
    double factor = 1;
    bool virt = false;
    double virtual_ms = 0;
    Clock()
    {
        int64_t wall =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        time_t secs = time_t(wall / 1000);
        struct tm t;
        ::localtime_r(&secs, &t);
        start_of_day_ms = (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) * int64_t(1000) + wall % 1000;
        if (const char* s = std::getenv("DOS_CLOCK_SPEED")) {
            if (std::strcmp(s, "virtual") == 0) {
                virt = true;
            } else {
                double f = std::atof(s);
                if (f > 0) factor = f;
            }
        }
    }
    double now_ms() const
    {
        if (virt) return virtual_ms;
        double host = std::chrono::duration<double, std::milli>(steady::now() - host_base).count();
        return machine_base_ms + host * factor;
    }
};

Clock& clk()
{
    static Clock c;
    return c;
}

// Local broken-down host time: the date and the time of day stay the
// host's whatever the speed, so that dates written during a fast test run
// are the real ones.
void local_now(struct tm& out, int& hundredths)
{
    int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    time_t secs = time_t(ms / 1000);
    hundredths = int((ms % 1000) / 10);
    ::localtime_r(&secs, &out);
}

constexpr uint64_t TICKS_PER_DAY = 0x1800B0;

void (*wait_hook)() = nullptr;

} // namespace

uint64_t ms_now() { return uint64_t(clk().now_ms()); }

// The tick counter starts at the host's time of day and then counts
// machine time, so that waits measured in ticks run at the machine speed.
uint32_t bios_ticks()
{
    Clock& c = clk();
    double ms = double(c.start_of_day_ms) + c.now_ms();
    uint64_t ticks = uint64_t(ms * double(TICKS_PER_DAY) / 86400000.0);
    return uint32_t(ticks % TICKS_PER_DAY);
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
    if (wait_hook) wait_hook();
    Clock& c = clk();
    if (c.virt) {
        c.virtual_ms += ms;
        return;
    }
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

void set_virtual(bool on)
{
    Clock& c = clk();
    if (on == c.virt) return;
    double now = c.now_ms();
    c.virt = on;
    c.virtual_ms = now;
    c.machine_base_ms = now;
    c.host_base = steady::now();
}

bool is_virtual() { return clk().virt; }

void set_wait_hook(void (*hook)()) { wait_hook = hook; }

void advance_ms(uint64_t ms)
{
    Clock& c = clk();
    if (c.virt) c.virtual_ms += double(ms);
}

void set_ms(uint64_t ms)
{
    Clock& c = clk();
    c.virtual_ms = double(ms);
    c.machine_base_ms = double(ms);
    c.host_base = steady::now();
}

} // namespace machine
