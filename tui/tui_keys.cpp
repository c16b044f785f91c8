// The key reader: keys stuffed by the program come first, then the BIOS
// keyboard; every key passes the translation table and the hot-key table.
// Waiting blocks on the machine's keyboard, never spins.
#include "platform/machine/machine.h"
#include "tui/tui.h"
#include "tui/tui_local.h"

namespace {

constexpr int STUFF_SIZE = 256;
constexpr int TABLE_SIZE = 32;
// While an idle callback wants to hear from the wait, the wait is cut into
// slices of about one BIOS tick.
constexpr int32_t IDLE_SLICE_MS = 55;

int stuffed[STUFF_SIZE];
int stuff_head = 0, stuff_count = 0;

struct MapEntry {
    int key, replacement;
};
MapEntry map_table[TABLE_SIZE];
int map_count = 0;

struct HotEntry {
    int key;
    tui_hotkey_fn handler;
};
HotEntry hot_table[TABLE_SIZE];
int hot_count = 0;

tui_idle_fn idle = nullptr;

int pop_stuffed()
{
    int k = stuffed[stuff_head];
    stuff_head = (stuff_head + 1) % STUFF_SIZE;
    --stuff_count;
    return k;
}

// The next BIOS key, waiting at most timeout_ms (machine::WAIT_FOREVER: no
// limit); -1 when none came.
int bios_key(int32_t timeout_ms)
{
    machine::Key k;
    if (!idle) return machine::read_key(k, timeout_ms) ? k.code() : -1;
    uint64_t start = machine::now_ms();
    for (;;) {
        int32_t slice = IDLE_SLICE_MS;
        if (timeout_ms != machine::WAIT_FOREVER) {
            int64_t left = int64_t(timeout_ms) - int64_t(machine::now_ms() - start);
            if (left <= 0) return -1;
            if (left < slice) slice = int32_t(left);
        }
        if (machine::read_key(k, slice)) return k.code();
        if (machine::input_ended()) return -1;
        idle(1);
    }
}

int translate(int key)
{
    for (int i = 0; i < map_count; ++i)
        if (map_table[i].key == key) return map_table[i].replacement;
    return key;
}

// True when the key went to its hot-key handler.
bool hot(int key)
{
    for (int i = 0; i < hot_count; ++i)
        if (hot_table[i].key == key) {
            hot_table[i].handler(key);
            return true;
        }
    return false;
}

// Reads keys until one is not taken by a hot key, waiting until the
// deadline at most (WAIT_FOREVER: no deadline); -1 when the time ran out or
// no key can come any more.
int next_key(int32_t timeout_ms)
{
    uint64_t start = machine::now_ms();
    for (;;) {
        int key;
        if (stuff_count) {
            key = pop_stuffed();
        } else {
            int32_t left = machine::WAIT_FOREVER;
            if (timeout_ms != machine::WAIT_FOREVER) {
                int64_t l = int64_t(timeout_ms) - int64_t(machine::now_ms() - start);
                if (l <= 0) return -1;
                left = int32_t(l);
            }
            key = bios_key(left);
            if (key < 0) return -1;
        }
        key = translate(key);
        if (hot(key)) continue;
        return key;
    }
}

} // namespace

namespace tui_in {

void reset_keys()
{
    stuff_head = stuff_count = 0;
    map_count = hot_count = 0;
    idle = nullptr;
}

} // namespace tui_in

int tui_getkey()
{
    if (idle) idle(0);
    int key = next_key(machine::WAIT_FOREVER);
    // Once neither the keyboard nor a key script can give a key, every
    // question gets the safe answer: Esc.
    if (key < 0) key = TUI_KEY_ESC;
    if (idle) idle(2);
    return key;
}

int tui_wait_ms(uint32_t ms)
{
    uint64_t start = machine::now_ms();
    int32_t limit = ms > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(ms);
    if (idle) idle(0);
    int key = next_key(limit);
    if (key < 0) {
        // No more input: the notice still stays for its time.
        uint64_t spent = machine::now_ms() - start;
        if (spent < ms) machine::delay_ms(uint32_t(ms - spent));
        return -1;
    }
    if (idle) idle(2);
    return key;
}

int tui_keypressed()
{
    if (idle) idle(3);
    return stuff_count > 0 || machine::key_ready() ? 1 : 0;
}

int tui_stuffkey(int key)
{
    if (stuff_count == STUFF_SIZE) return -1;
    stuffed[(stuff_head + stuff_count) % STUFF_SIZE] = key;
    ++stuff_count;
    return 0;
}

void tui_flushkeys()
{
    stuff_head = stuff_count = 0;
    if (tui_get_break()) machine::flush_keys();
}

int tui_mapkey(int key, int replacement)
{
    if (key == -1) {
        map_count = 0;
        return 0;
    }
    for (int i = 0; i < map_count; ++i)
        if (map_table[i].key == key) {
            if (replacement == -1)
                map_table[i] = map_table[--map_count];
            else
                map_table[i].replacement = replacement;
            return 0;
        }
    if (replacement == -1) return 0;
    if (map_count == TABLE_SIZE) return -1;
    map_table[map_count++] = MapEntry{key, replacement};
    return 0;
}

int tui_hotkey(int key, tui_hotkey_fn handler)
{
    if (key == -1) {
        hot_count = 0;
        return 0;
    }
    for (int i = 0; i < hot_count; ++i)
        if (hot_table[i].key == key) {
            if (!handler)
                hot_table[i] = hot_table[--hot_count];
            else
                hot_table[i].handler = handler;
            return 0;
        }
    if (!handler) return 0;
    if (hot_count == TABLE_SIZE) return -1;
    hot_table[hot_count++] = HotEntry{key, handler};
    return 0;
}

tui_idle_fn tui_set_idle(tui_idle_fn fn)
{
    tui_idle_fn old = idle;
    idle = fn;
    return old;
}

tui_idle_fn tui_get_idle() { return idle; }

int tui_shift_state() { return machine::shift_flags(); }

void tui_set_shift_state(int flags) { machine::set_shift_flags(uint16_t(flags)); }
