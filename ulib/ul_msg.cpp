#include "ulib/ul_msg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/speaker.h"
#include "ulib/mdebug.h"
#include "ulib/option.h"
#include "ulib/ul_state.h"
#include "ulib/ul_str.h"

char** const& msg_table = ul_detail::g_state.msg.table;

namespace {

constexpr int kPiece = 127;    // characters of one line piece
constexpr int kTraceMax = 700; // characters of one trace text
constexpr int kLogMax = 80;    // characters of one log line

// This module's part of the library's state.
ul_detail::MsgState& g_msg = ul_detail::g_state.msg;
auto& g_msg_count = g_msg.count;

// Cuts surrounding white space in place and returns the first kept character.
char* trim(char* s)
{
    const std::string_view t = ul_trim_view(s);
    char* first = s + (t.data() - s);
    first[t.size()] = '\0';
    return first;
}

// The text of one trace on the tracked heap, given back on every way out of
// UT_MSG.  release() gives it back early (the overflow report frees it before
// it waits for a key, as the heap log has always shown).
struct TraceText {
    char* text = static_cast<char*>(MD_ALLOC(kTraceMax + 1));
    TraceText() = default;
    TraceText(const TraceText&) = delete;
    TraceText& operator=(const TraceText&) = delete;
    ~TraceText() { release(); }
    void release()
    {
        MD_FREE(text);
        text = nullptr;
    }
};

void free_table(char** table)
{
    if (!table) return;
    for (char** p = table; *p; ++p) MD_FREE(*p);
    MD_FREE(table);
}

// ---------------------------------------------------------------- trace state
auto& g_evaluated = g_msg.evaluated;
auto& g_on = g_msg.on;
auto& g_stop = g_msg.stop;

void evaluate()
{
    if (g_evaluated) return;
    g_evaluated = true;
    const char* value = OptionGet("DEBUG");
    if (!value) return;
    g_on = true;
    g_stop = str_match(value, "STOP", 1) == 0;
}

// ---------------------------------------------------------------- screen sink
void console_nothing() {}
void console_print(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}
const TraceScreen& kConsole = ul_detail::kTraceConsole;
auto& g_screen = g_msg.screen;

} // namespace

const TraceScreen ul_detail::kTraceConsole = {console_nothing, console_nothing, console_print, console_nothing,
                                              console_nothing};

int msg_load(const char* path)
{
    if (!path) return 0;
    char piece[kPiece + 1];
    int count = 0;
    if (dos::StreamPtr f{dos::fopen(path, "r")})
        while (dos::fgets(piece, sizeof piece, f.get())) ++count;
    char** table = MD_ALLOC_ARRAY(char*, size_t(count) + 1);
    if (!table) return -1;
    dos::StreamPtr f(dos::fopen(path, "r"));
    if (!f) {
        std::printf("\n ERROR %s not FOUND !!!\n", path);
        std::fflush(stdout);
        MD_FREE(table);
        return 0;
    }
    // The file may have changed since it was counted: never store more than
    // the table holds.
    int n = 0;
    while (n < count && dos::fgets(piece, sizeof piece, f.get())) {
        table[n] = MD_STRDUP(trim(piece));
        if (!table[n]) {
            free_table(table);
            return -1;
        }
        ++n;
    }
    f.reset();
    msg_release();
    g_msg.table = table;
    g_msg_count = n;
    return 1;
}

int msg_count() { return msg_table ? g_msg_count : 0; }

const char* msg_text(int number)
{
    return number >= 0 && number < msg_count() && msg_table[number] ? msg_table[number] : "";
}

void msg_release()
{
    free_table(msg_table);
    g_msg.table = nullptr;
    g_msg_count = 0;
}

int trace_enabled()
{
    evaluate();
    return g_on;
}

int trace_stop()
{
    evaluate();
    return g_stop;
}

void trace_reset() { g_evaluated = g_on = g_stop = false; }

const TraceScreen* trace_set_screen(const TraceScreen* screen)
{
    const TraceScreen* old = g_screen;
    g_screen = screen ? screen : &kConsole;
    return old == &kConsole ? nullptr : old;
}

const TraceScreen* trace_screen() { return g_screen; }

void UT_MSG(int wait, const char* format, ...)
{
    if (!trace_enabled() || !format) return;
    TraceText buffer;
    char* text = buffer.text;
    if (!text) return;
    va_list ap;
    va_start(ap, format);
    int length = std::vsnprintf(text, kTraceMax + 1, format, ap);
    va_end(ap);
    if (length < 0) text[0] = '\0';

    // The trace file takes the text whatever its length (cut at the buffer).
    if (const char* name = dos::getenv("MSGFILE")) {
        if (dos::StreamPtr f{dos::fopen(name, "a")}) {
            dos::fprintf(f.get(), "\n%s", text);
            return;
        }
    }
    if (length < 0 || length > kTraceMax) {
        buffer.release();
        char error[64];
        std::snprintf(error, sizeof error, "\n\a\a\aERROR in UT_MSG(), char %d > 700", length);
        g_screen->home();
        g_screen->print(error);
        g_screen->wait_key();
        return;
    }
    if (dos::getenv("DBGRAF")) {
        log_line(text, "DBGRAF.LOG", 1);
        beep(500, 3);
        return;
    }
    g_screen->clear_top();
    g_screen->home();
    g_screen->print(text);
    g_screen->print("\n");
    if (wait || trace_stop()) {
        g_screen->print("\nPress a key...\n");
        g_screen->wait_key();
        g_screen->clear_top();
    }
}

void log_line(const char* text, const char* file, int append)
{
    if (!text || !file) return;
    char line[kLogMax + 2];
    std::snprintf(line, sizeof line, "%.80s\n", text);
    if (dos::StreamPtr f{dos::fopen(file, append == 1 ? "a" : "w")}) dos::fputs(line, f.get());
}

void beep(uint16_t hz, uint16_t ticks)
{
    // No divisor exists for 0 Hz: there is no tone to sound.
    if (hz == 0) return;
    machine::beep(hz, ticks);
}

unsigned char bios_ticks(uint32_t* ticks)
{
    uint32_t now = machine::bios_ticks();
    if (ticks) *ticks = now;
    return static_cast<unsigned char>(now & 0xFF);
}
