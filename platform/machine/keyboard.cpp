// The BIOS keyboard: one queue fed by the presenter and the key script, and
// the waits for a key, which block (or, on the virtual clock, move the clock
// on) and never spin.
#include <csignal>
#include <cstdint>
#include <algorithm>
#include <limits>

#include "platform/machine/clock.h"
#include "platform/machine/internal.h"

namespace machine {

using namespace detail;

namespace {

constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();

// Takes what the script and the presenter have now; true when a key waits.
bool fetch(uint64_t& script_due)
{
    State& s = st();
    check_end();
    script_due = script_step();
    if (s.keys.empty() && s.presenter) s.presenter->poll_input();
    if (s.keys.empty()) script_due = script_step(); // a presenter poll may end a script wait
    return !s.keys.empty();
}

bool live_input()
{
    State& s = st();
    return s.presenter && !s.presenter->input_ended();
}

} // namespace

bool key_ready()
{
    point(Point::key_poll);
    uint64_t due;
    return fetch(due);
}

bool peek_key(Key& out)
{
    if (!key_ready()) return false;
    out = st().keys.front().key;
    return true;
}

bool read_key(Key& out, int32_t timeout_ms)
{
    State& s = st();
    point(Point::key_wait);
    uint64_t start = ms_now();
    uint64_t deadline = timeout_ms < 0 ? NEVER : start + uint64_t(timeout_ms);
    for (;;) {
        uint64_t due = 0;
        if (fetch(due)) {
            QueuedKey q = s.keys.front();
            s.keys.pop_front();
            if (s.presenter) s.presenter->key_taken(q.key);
            if (q.from_person && q.key.ch == 3 && !s.break_ignored) end_now(SIGINT);
            out = q.key;
            return true;
        }
        uint64_t now = ms_now();
        uint64_t next = deadline;
        if (due != 0 && due < next) next = due;
        bool live = live_input();
        // A timed wait takes its time even when nothing can come, so that a
        // caller measuring it sees the time pass; an endless one ends at once.
        if (now >= deadline || (next == NEVER && !live)) {
            if (s.presenter) s.presenter->no_key();
            return false;
        }
        if (is_virtual()) {
            if (next != NEVER) {
                advance_ms(next - now);
                continue;
            }
            s.presenter->wait_input(-1);
            continue;
        }
        if (live) {
            int32_t host = -1;
            if (next != NEVER) {
                double h = double(next - now) / speed();
                host = h > 2e9 ? int32_t(2000000000) : int32_t(h) + 1;
            }
            s.presenter->wait_input(host);
        } else {
            // in slices, so that a signal asking for the end is seen soon
            uint64_t slice = std::max<uint64_t>(1, uint64_t(100 * speed()));
            sleep_ms(uint32_t(std::min<uint64_t>(next - now, slice)));
        }
    }
}

void push_key(Key k) { st().keys.push_back(QueuedKey{k, false}); }

void flush_keys() { st().keys.clear(); }

int keys_queued() { return int(st().keys.size()); }

bool input_ended()
{
    State& s = st();
    return s.keys.empty() && !key_script_active() && !live_input();
}

uint16_t shift_flags() { return st().shift; }
void set_shift_flags(uint16_t flags) { st().shift = flags; }
bool enhanced_keyboard() { return true; }

void set_break_ignored(bool ignored) { st().break_ignored = ignored; }
bool break_ignored() { return st().break_ignored; }

} // namespace machine
