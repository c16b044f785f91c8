/*
 * Wraps the C heap in optional bookkeeping. The first allocating, releasing or querying call
 * settles the mode through init(); after that, requests either go straight to malloc and its
 * relatives or get a block laid out as header, user data, guard. Callers hold the user pointer,
 * and head_of() and user_of() convert between it and the address the heap knows. The mode,
 * counters, log path and planned refusals sit in one shared state object, so a mode change while
 * blocks are live would make their layout unreadable.
 */
#include "ulib/mdebug.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/dos/dos.h"
#include "ulib/ul_state.h"

namespace {

constexpr const char* kDir = "C:\\MDEBUG";
constexpr const char* kFlagFile = "C:\\MDEBUG\\MDEBUG.FLG";
constexpr const char* kFlagText = "This file disable mdebug operations !!!\n";

// The header sits right in front of the user data and keeps the user data
// aligned for any type: message tables and other pointer arrays live in
// these blocks.  The guard word follows the data unaligned, as two bytes.
struct Head {
    size_t size;
    // Filler that brings the header to a multiple of the strictest alignment: with an 8-byte
    // size_t, 8 + 6 + 2 = 16.
    uint16_t unused[3];
    uint16_t serial;
};
static_assert(sizeof(Head) % alignof(std::max_align_t) == 0, "user data must stay aligned");
constexpr size_t kGuardSize = 2;
constexpr unsigned char kGuard[kGuardSize] = {0x55, 0xAA}; // the word 0xAA55
// With a 16-byte header this is 18: a request for 10 bytes takes 28, with the guard at offsets 26
// and 27.
constexpr size_t kExtra = sizeof(Head) + kGuardSize;

using Mode = ul_detail::HeapMode;

// This module's part of the library's state.
ul_detail::HeapState& g_heap = ul_detail::g_state.heap;
auto& g_mode = g_heap.mode;
auto& g_alloc_count = g_heap.alloc_count;
auto& g_release_count = g_heap.release_count;
auto& g_log_path = g_heap.log_path;
auto& g_source_file = g_heap.source_file;
auto& g_source_line = g_heap.source_line;
auto& g_fail_skip = g_heap.fail_skip;
auto& g_fail_left = g_heap.fail_left;

// true when this allocation is one of the refused ones.
bool refused()
{
    // Tested before the skip count, so that nothing is counted down unless refusals are planned.
    if (!g_fail_left) return false;
    if (g_fail_skip) {
        --g_fail_skip;
        return false;
    }
    --g_fail_left;
    return true;
}

void init()
{
    if (g_mode != Mode::undecided) return;
    // Set before the checks below, so that each early return leaves the mode decided.
    g_mode = Mode::off;
    g_log_path[0] = '\0';
    if (dos::access(kFlagFile, 0) == 0) return;
    const char* value = dos::getenv("MDEBUG");
    if (!value || !*value) return;
    dos::mkdir(kDir);
    g_mode = Mode::on;
    // The value 1 selects MDEBUG.LOG; any other value is itself the file name, so RUN7.TXT gives
    // C:\MDEBUG\RUN7.TXT.
    int n = std::strcmp(value, "1") == 0 ? std::snprintf(g_log_path, sizeof g_log_path, "%s\\MDEBUG.LOG", kDir)
                                         : std::snprintf(g_log_path, sizeof g_log_path, "%s\\%s", kDir, value);
    // A name that does not fit would point the log at some other file:
    // the records are then lost instead.
    if (n < 0 || size_t(n) >= sizeof g_log_path) {
        // Tracking stays on: blocks still get headers, guards and serials, and only write_record()
        // does nothing.
        g_log_path[0] = '\0';
        return;
    }
    // Every run starts the log afresh.
    dos::StreamPtr emptied(dos::fopen(g_log_path, "w"));
}

Head* head_of(const void* user)
{
    return reinterpret_cast<Head*>(static_cast<unsigned char*>(const_cast<void*>(user)) - sizeof(Head));
}
unsigned char* user_of(void* base) { return static_cast<unsigned char*>(base) + sizeof(Head); }

bool guard_intact(const void* user)
{
    // The guard is found through the recorded size, so the header must be intact for this test to
    // mean anything.
    const unsigned char* g = static_cast<const unsigned char*>(user) + head_of(user)->size;
    return std::memcmp(g, kGuard, kGuardSize) == 0;
}

void stamp(void* base, size_t size, uint16_t serial)
{
    Head* h = static_cast<Head*>(base);
    h->size = size;
    h->unused[0] = h->unused[1] = h->unused[2] = 0;
    h->serial = serial;
    std::memcpy(user_of(base) + size, kGuard, kGuardSize);
}

// A pointer in the segment:offset look the log has always had, nine
// characters: the low 16 bits after the colon, and before it the bits above
// them folded into 16, so that a wide address keeps the column's width.
void pointer_text(const void* p, char (&out)[24])
{
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    uintptr_t high = 0;
    // For 7F1234565678 hex the low part is 5678 and the high part 3456 xor 7F12 = 4B44, giving
    // 4B44:5678.
    for (uintptr_t rest = a >> 16; rest; rest >>= 16) high ^= rest & 0xFFFF;
    std::snprintf(out, sizeof out, "%04" PRIXPTR ":%04" PRIXPTR, high, a & 0xFFFF);
}

void write_record(const void* user, uint16_t serial, const char* word, uint16_t number, const char* tag,
                  const char* file, int line, bool damaged)
{
    if (!g_log_path[0]) return;
    dos::StreamPtr f(dos::fopen(g_log_path, "a"));
    if (!f) return;
    char ptr[24];
    pointer_text(user, ptr);
    // Both numbers print as signed 16-bit values, so serial 40000 appears as -25536.
    dos::fprintf(f.get(), "\n%10s %5.5d %s %5.5d %s \"%-12s\" (%5u) ", ptr, int(int16_t(serial)), word,
                 int(int16_t(number)), tag, file ? file : "", unsigned(line));
    if (damaged) dos::fputs("!!! DAMAGED OBJ", f.get());
    dos::fflush(f.get());
}

void* tracked_alloc(size_t size, const char* file, int line, bool zero)
{
    void* base = nullptr;
    // The size test comes first: it keeps the sum from wrapping, and an oversized request uses up
    // no planned refusal.
    if (size <= SIZE_MAX - kExtra && !refused())
        base = zero ? std::calloc(1, size + kExtra) : std::malloc(size + kExtra);
    void* user = base ? user_of(base) : nullptr;
    write_record(user, g_alloc_count, "anew", 0, base ? "      " : "(null)", file, line, false);
    if (base) stamp(base, size, g_alloc_count);
    // A failed request consumes a serial too, the one its (null) record shows.
    ++g_alloc_count;
    return user;
}

void write_release(void* user, const char* file, int line)
{
    // The serial comes from the block's header, which pairs this record with its "anew" record;
    // the guard is tested here, so an overwrite shows up at release.
    write_record(user, head_of(user)->serial, "free", g_release_count, "      ", file, line, !guard_intact(user));
    ++g_release_count;
}

} // namespace

void* mdebug_alloc(size_t size, const char* file, int line)
{
    init();
    if (g_mode == Mode::on) return tracked_alloc(size, file, line, false);
    // Zero bytes become one, so that null can only mean failure.
    return refused() ? nullptr : std::malloc(size ? size : 1);
}

void* mdebug_new(size_t size, const char* file, int line) { return mdebug_alloc(size, file, line); }

void* mdebug_calloc(size_t count, size_t size, const char* file, int line)
{
    init();
    // Testing size for zero first avoids a division by zero. An overflow turns into SIZE_MAX,
    // which tracked_alloc() is bound to reject but still logs.
    bool overflow = size != 0 && count > SIZE_MAX / size;
    size_t total = overflow ? SIZE_MAX : count * size;
    if (g_mode == Mode::on) return tracked_alloc(total, file, line, true);
    if (overflow || refused()) return nullptr;
    return std::calloc(total ? total : 1, 1);
}

void* mdebug_realloc(void* p, size_t size, const char* file, int line)
{
    init();
    if (g_mode != Mode::on) return refused() ? nullptr : std::realloc(p, size ? size : 1);
    void* old_base = nullptr;
    if (p) {
        // Must precede the realloc, which may move or release the old header and guard that the
        // record is read from.
        write_release(p, file, line);
        old_base = head_of(p);
    }
    void* base = size <= SIZE_MAX - kExtra && !refused() ? std::realloc(old_base, size + kExtra) : nullptr;
    void* user = base ? user_of(base) : nullptr;
    write_record(user, g_alloc_count, "anew", 0, base ? "      " : "(null)", file, line, false);
    // The resized block gets a new serial and a guard at its new end. Growing from 10 to 20 bytes
    // leaves the old guard in user bytes 10 and 11.
    if (base) stamp(base, size, g_alloc_count);
    ++g_alloc_count;
    return user;
}

void mdebug_free(void* p, const char* file, int line)
{
    init();
    if (!p) return;
    if (g_mode != Mode::on) {
        std::free(p);
        return;
    }
    write_release(p, file, line);
    // Clears the user bytes only; the header in front is still needed to find the base address.
    std::memset(p, 0, head_of(p)->size);
    std::free(head_of(p));
}

// Uses whatever position mdebug_set_source() stored last, since a delete hook receives only the
// pointer.
void mdebug_delete(void* p) { mdebug_free(p, g_source_file, g_source_line); }

void mdebug_set_source(const char* file, int line)
{
    std::snprintf(g_source_file, sizeof g_source_file, "%s", file ? file : "");
    g_source_line = line;
}

char* mdebug_strdup(const char* text, const char* file, int line)
{
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    // Going through mdebug_alloc() gives the copy the run's mode, so it is released with
    // mdebug_free().
    char* copy = static_cast<char*>(mdebug_alloc(n, file, line));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

int mdebug_check(const void* p, int report, const char* file, int line)
{
    init();
    // Without tracking there is no header in front of the block, so the mode has to be tested
    // before the guard is looked at.
    if (g_mode != Mode::on || !p) return 1;
    if (guard_intact(p)) return 1;
    if (report) {
        char ptr[24];
        pointer_text(p, ptr);
        std::printf("\a\n\"%s\"(%u) : object %s damaged ( %zu bytes allocated )", file ? file : "", unsigned(line), ptr,
                    head_of(p)->size);
        std::fflush(stdout);
    }
    return 0;
}

size_t mdebug_size(const void* p)
{
    init();
    if (g_mode != Mode::on || !p) return 0;
    return head_of(p)->size;
}

// Bypasses refused() as well, so planned failures neither hit this call nor count it.
void* mdebug_plain_alloc(size_t size) { return std::malloc(size ? size : 1); }

int mdebug_off()
{
    // Looked up before the open below creates the file, or the answer would be 1 after every
    // successful write.
    int existed = dos::access(kFlagFile, 0) == 0;
    if (dos::StreamPtr f{dos::fopen(kFlagFile, "w")}) dos::fputs(kFlagText, f.get());
    return existed;
}

int mdebug_on()
{
    if (dos::access(kFlagFile, 0) != 0) return 0;
    dos::remove(kFlagFile);
    return 1;
}

int mdebug_tracking()
{
    init();
    return g_mode == Mode::on;
}

const char* mdebug_log_path()
{
    init();
    return g_log_path;
}

// Assigns into the existing object, so the g_ references above stay valid; the log path and source
// position are cleared too.
void mdebug_restart() { g_heap = ul_detail::HeapState{}; }

void mdebug_fail_allocations(unsigned nth, unsigned count)
{
    // With nth 3 and count 2, skip and left both become 2: two requests are served, the next two
    // refused, and later ones served again.
    g_fail_skip = nth ? nth - 1 : 0;
    g_fail_left = nth ? count : 0;
}
