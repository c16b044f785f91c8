// Starting and stopping the presenter, the points at which it repaints,
// screen dumps, the orderly end on a signal or Ctrl-C, and the machine
// handed to a child program and taken back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/machine/clock.h"
#include "platform/machine/internal.h"
#include "platform/machine/speaker.h"

namespace machine {

using namespace detail;

namespace detail {

namespace {

// Written from a signal handler, so it has the one integer type the standard lets a handler store
// to. 0 means no end has been asked for.
volatile std::sig_atomic_t pending_signal = 0;

void hex2(std::string& out, unsigned v)
{
    static const char digits[] = "0123456789ABCDEF";
    out += digits[(v >> 4) & 15];
    out += digits[v & 15];
}

} // namespace

// Only records the request. Nothing ends until the program next reaches check_end, which point
// calls at every key wait, delay or child start.
void request_end(int sig) { pending_signal = sig; }

int pending_end_signal() { return int(pending_signal); }

namespace {
// Used once: end_now clears it before calling it.
void (*program_end_handler)(int) = nullptr;
} // namespace

void set_program_end_handler(void (*handler)(int sig)) { program_end_handler = handler; }

namespace {

void (*end_wake)() = nullptr;
void (*end_last_resort)() = nullptr;
constexpr int END_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction old_end[4], old_alarm;
bool end_installed = false;

// Runs in signal context, so it leaves the real work to check_end at the next machine call. The
// alarm gives the program five seconds to get there before on_alarm ends it by force.
void on_end_signal(int sig)
{
    // The break switch on: the interrupt signal is ignored, as Ctrl-C is.
    if (sig == SIGINT && st().break_ignored) return;
    pending_signal = sig;
    if (end_wake) end_wake();
    ::alarm(5);
}

// Leaves through _exit, so no exit handlers or stream flushes run in the interrupted program; the
// last-resort callback is the only cleanup. With SIGTERM (15) pending the exit status is 128 + 15
// = 143.
void on_alarm(int)
{
    // The program made no machine call since the end was asked for.
    if (end_last_resort) end_last_resort();
    ::_exit(128 + (pending_signal ? int(pending_signal) : SIGTERM));
}

} // namespace

void install_end_signals(void (*wake)(), void (*last_resort)())
{
    // The callbacks are replaced on every call, but the handlers go in only once. A second
    // sigaction pass would save on_end_signal as the old handler, and remove_end_signals could
    // then never bring back the original ones.
    end_wake = wake;
    end_last_resort = last_resort;
    if (end_installed) return;
    struct sigaction sa;
    // Leaves sa_flags at 0, without SA_RESTART, so a blocking read is interrupted by the signal
    // instead of being resumed, and the program gets the chance to reach check_end.
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_end_signal;
    for (int i = 0; i < 4; ++i) ::sigaction(END_SIGNALS[i], &sa, &old_end[i]);
    sa.sa_handler = on_alarm;
    ::sigaction(SIGALRM, &sa, &old_alarm);
    end_installed = true;
}

void remove_end_signals()
{
    if (!end_installed) return;
    // The alarm is cancelled before the old SIGALRM action returns; one still running would
    // otherwise hit that action, which by default kills the process.
    for (int i = 0; i < 4; ++i) ::sigaction(END_SIGNALS[i], &old_end[i], nullptr);
    ::alarm(0);
    ::sigaction(SIGALRM, &old_alarm, nullptr);
    end_installed = false;
    end_wake = nullptr;
    end_last_resort = nullptr;
}

// Does nothing while stop_presenter is at work. Its final point(Point::end) comes through here
// too, and would otherwise start end_now inside the stop.
void check_end()
{
    int sig = pending_signal;
    if (sig && !st().stopping) end_now(sig);
}

// Never returns. The handler may end the process itself; if it comes back, the presenter is
// stopped, the state goes to the parent, and the process dies by the same signal so that whoever
// waits for it sees the true cause.
void end_now(int sig)
{
    // The program ends its own way first (it may put back what it changed);
    // a second signal meanwhile ends it as below.
    if (void (*handler)(int) = program_end_handler) {
        program_end_handler = nullptr;
        // With the request cleared and the alarm off, the handler can make machine calls without
        // entering end_now again and is not cut off after five seconds.
        pending_signal = 0;
        ::alarm(0);
        handler(sig);
    }
    State& s = st();
    stop_presenter();
    // Death by a signal skips the atexit handlers, so save_back_to_parent would not run; the state
    // is written here instead. It comes after stop_presenter so that the number of the final dump
    // is included.
    if (!s.child_state_path.empty()) {
        std::ofstream f(s.child_state_path, std::ios::binary | std::ios::trunc);
        f << save_state();
    }
    // Stream buffers are lost when a signal kills the process, so they are all flushed first.
    std::fflush(nullptr);
    // The default action must be back in place, or raise would just call on_end_signal again. The
    // _exit below covers a raise that does not end the process.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    ::_exit(128 + sig);
}

// The common path for key waits, delays, child starts and the end. A pending end signal is acted
// on first, so this call may not return.
void point(Point why)
{
    State& s = st();
    check_end();
    if (s.presenter) s.presenter->update(why);
    // Every key wait that shows something new, and the end whatever it shows.
    if (!s.dump_path.empty() && (why == Point::end || (why == Point::key_wait && s.generation != s.dumped_generation)))
        write_dump(why == Point::end ? "end" : "key wait");
}

// Opens and closes the file for each dump, so parent and child can take turns appending to it. The
// counter travels in the saved state, which keeps the numbering continuous across them.
void write_dump(const std::string& title)
{
    State& s = st();
    if (s.dump_path.empty()) return;
    ++s.dumps;
    std::ofstream f(s.dump_path, std::ios::binary | std::ios::app);
    f << screen_dump(std::to_string(s.dumps) + ": " + title);
    s.dumped_generation = s.generation;
}

// ---- state handed to and back from a child ----------------------------------

namespace {

// Appends the low bytes of v, lowest first, whatever the host's byte order: put(out, 0x1234, 2)
// adds 0x34, then 0x12. Reader::get reads the same order.
void put(std::string& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) out += char(v >> (8 * i) & 0xFF);
}

// Reads back what put wrote. A read past the end gives 0 or an empty string and clears ok, which
// is never set again, so load_state can read many fields and test once. It refers to the input
// string, which must outlive it.
struct Reader {
    const std::string& in;
    size_t pos = 0;
    bool ok = true;
    uint64_t get(int bytes)
    {
        if (pos + size_t(bytes) > in.size()) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v |= uint64_t(static_cast<unsigned char>(in[pos + size_t(i)])) << (8 * i);
        pos += size_t(bytes);
        return v;
    }
    std::string text(size_t n)
    {
        if (pos + n > in.size()) {
            ok = false;
            return "";
        }
        std::string t = in.substr(pos, n);
        pos += n;
        return t;
    }
};

constexpr char MAGIC[] = "PCTEXT01";

} // namespace

// The layout has no field names or offsets, so load_state must read exactly the same fields in the
// same order and widths. Any change here needs the matching change there. Queued keys, the break
// switch and the dump path are not part of it.
std::string save_state()
{
    State& s = st();
    std::string out(MAGIC, 8);
    for (const Cell& c : s.cells) {
        out += char(c.ch);
        out += char(c.attr);
    }
    put(out, uint64_t(s.cur_row), 1);
    put(out, uint64_t(s.cur_col), 1);
    put(out, s.cur_start, 1);
    put(out, s.cur_end, 1);
    put(out, uint64_t(s.mode), 1);
    put(out, s.mono, 1);
    put(out, s.blink, 1);
    for (uint8_t p : s.palette) put(out, p, 1);
    for (const Rgb& c : s.dac) {
        put(out, c.r, 1);
        put(out, c.g, 1);
        put(out, c.b, 1);
    }
    put(out, s.shift, 2);
    put(out, ms_now(), 8);
    put(out, is_virtual(), 1);
    put(out, s.glyphs.size(), 2);
    for (const Glyph& g : s.glyphs) {
        put(out, g.code, 1);
        put(out, g.rows.size(), 1);
        for (uint8_t r : g.rows) put(out, r, 1);
    }
    // Only the script items not yet used are written, which is why load_state starts again at
    // position 0. An item used by a child is therefore not played again by its parent.
    size_t left = s.script.size() - s.script_pos;
    put(out, left, 4);
    for (size_t i = s.script_pos; i < s.script.size(); ++i) {
        const script::Item& it = s.script[i];
        put(out, uint64_t(it.op), 1);
        put(out, uint64_t(it.line), 4);
        put(out, it.key.ch, 1);
        put(out, it.key.scan, 1);
        put(out, it.ms, 4);
        put(out, uint64_t(uint32_t(it.number)), 4);
        put(out, it.text.size(), 4);
        out += it.text;
    }
    put(out, s.item_due, 8);
    put(out, s.script_failed, 1);
    put(out, uint64_t(s.dumps), 4);
    return out;
}

// Everything is read into a scratch State and copied over only once the whole input has proved
// well formed. On false the live machine is unchanged. Presenter, queued keys and paths stay as
// they were even on success.
bool load_state(const std::string& bytes)
{
    if (bytes.size() < 8 || bytes.compare(0, 8, MAGIC) != 0) return false;
    Reader r{bytes, 8};
    State t;
    for (Cell& c : t.cells) {
        c.ch = uint8_t(r.get(1));
        c.attr = uint8_t(r.get(1));
    }
    t.cur_row = int(r.get(1));
    t.cur_col = int(r.get(1));
    t.cur_start = uint8_t(r.get(1));
    t.cur_end = uint8_t(r.get(1));
    t.mode = int(r.get(1));
    t.mono = r.get(1) != 0;
    t.blink = r.get(1) != 0;
    for (uint8_t& p : t.palette) p = uint8_t(r.get(1)) & 0x3F;
    // Braced initialisers are evaluated left to right, so r, g and b are read in the order they
    // were saved; function arguments would not promise that.
    for (Rgb& c : t.dac) c = Rgb{uint8_t(r.get(1) & 63), uint8_t(r.get(1) & 63), uint8_t(r.get(1) & 63)};
    t.shift = uint16_t(r.get(2));
    uint64_t ms = r.get(8);
    bool virt = r.get(1) != 0;
    size_t glyphs = size_t(r.get(2));
    // Testing ok in the loop stops a cut-off input from running through a large count with nothing
    // left to read.
    for (size_t i = 0; i < glyphs && r.ok; ++i) {
        Glyph g;
        g.code = uint8_t(r.get(1));
        size_t h = size_t(r.get(1));
        for (size_t k = 0; k < h && r.ok; ++k) g.rows.push_back(uint8_t(r.get(1)));
        t.glyphs.push_back(std::move(g));
    }
    size_t items = size_t(r.get(4));
    for (size_t i = 0; i < items && r.ok; ++i) {
        script::Item it{};
        uint64_t op = r.get(1);
        // Rejects operation numbers beyond the last accepted one before the item can reach the
        // live script.
        if (op > uint64_t(script::Op::dump)) r.ok = false;
        it.op = script::Op(op);
        it.line = int(r.get(4));
        it.key.ch = uint8_t(r.get(1));
        it.key.scan = uint8_t(r.get(1));
        it.ms = uint32_t(r.get(4));
        it.number = int(int32_t(r.get(4)));
        it.text = r.text(size_t(r.get(4)));
        t.script.push_back(std::move(it));
    }
    t.item_due = r.get(8);
    t.script_failed = r.get(1) != 0;
    t.dumps = int(r.get(4));
    if (!r.ok || (t.mode != 3 && t.mode != 7)) return false;

    State& s = st();
    std::memcpy(s.cells, t.cells, sizeof s.cells);
    s.cur_row = t.cur_row;
    s.cur_col = t.cur_col;
    s.cur_start = t.cur_start;
    s.cur_end = t.cur_end;
    s.mode = t.mode;
    s.mono = t.mono;
    s.blink = t.blink;
    std::memcpy(s.palette, t.palette, sizeof s.palette);
    std::memcpy(s.dac, t.dac, sizeof s.dac);
    s.shift = t.shift;
    s.glyphs = std::move(t.glyphs);
    s.script = std::move(t.script);
    s.script_pos = 0;
    s.item_due = t.item_due;
    s.script_failed = t.script_failed;
    s.dumps = t.dumps;
    // A virtual clock takes the saved time exactly. A real one is only ever moved forward, so time
    // does not run backwards for the program taking the state.
    if (virt) {
        set_virtual(true);
        set_ms(ms);
    } else if (ms > ms_now()) {
        set_ms(ms);
    }
    // Marks the screen as changed, so the next key wait writes a dump even if the last one was
    // made just before the load.
    ++s.generation;
    return true;
}

} // namespace detail

namespace {

bool read_file(const std::string& path, std::string& out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return true;
}

void save_back_to_parent()
{
    State& s = st();
    if (s.child_state_path.empty()) return;
    std::ofstream f(s.child_state_path, std::ios::binary | std::ios::trunc);
    f << save_state();
}

} // namespace

// A child started by a program of this system picks up the machine its
// parent handed over, and hands it back when it ends.
void detail::inherit_from_parent()
{
    // A missing, unreadable or malformed state file leaves the program running as if started on
    // its own. A non-empty child_state_path is what later marks this process as a child, so it is
    // set only after a successful load.
    const char* path = std::getenv("DOS_MACHINE_STATE");
    if (!path || !*path) return;
    std::string bytes;
    if (!read_file(path, bytes) || !load_state(bytes)) return;
    st().child_state_path = path;
    std::atexit(save_back_to_parent);
}

namespace {

bool stdio_is_terminal()
{
    const char* term = std::getenv("TERM");
    return ::isatty(0) && ::isatty(1) && term && *term && std::strcmp(term, "dumb") != 0;
}

bool atexit_done = false;

void stop_at_exit() { stop_presenter(); }

} // namespace

// A DOS_SCREEN value other than the two known words counts as unset, and the choice then falls to
// stdio_is_terminal.
std::string start_presenter()
{
    const char* want = std::getenv("DOS_SCREEN");
    PresenterKind kind = PresenterKind::headless;
    if (want && std::strcmp(want, "headless") == 0)
        kind = PresenterKind::headless;
    else if (want && std::strcmp(want, "terminal") == 0)
        kind = PresenterKind::terminal;
    else if (stdio_is_terminal())
        kind = PresenterKind::terminal;
    else if (::isatty(0) && ::isatty(1) && !std::getenv("DOS_SCREEN_CHILD")) {
        // A person at a terminal that names none to draw on: say why there
        // is no screen, once, where the transcript does not go.
        const char* term = std::getenv("TERM");
        std::fprintf(stderr,
                     "TERM=%s names no terminal to draw the screen on: writing a transcript instead "
                     "(DOS_SCREEN=terminal draws it all the same)\n",
                     term ? term : "");
    }
    return start_presenter(kind);
}

std::string start_presenter(PresenterKind kind)
{
    State& s = st();
    if (s.presenter) return "";
    if (kind == PresenterKind::none) return "";

    // The key script: the one handed over by the parent, else DOS_KEYS.
    if (s.child_state_path.empty()) {
        // A child skips this because its script came with the inherited state; loading DOS_KEYS
        // again would replay keys the parent had already used.
        if (const char* keys = std::getenv("DOS_KEYS"); keys && *keys) {
            std::string err = load_key_script(keys);
            if (!err.empty()) return err;
        }
    }
    if (const char* dump = std::getenv("DOS_SCREEN_DUMP"); dump && *dump) {
        bool child = s.child_state_path.size() > 0;
        // Opened here only to report an unwritable path early; write_dump reopens it. The first
        // program empties the file, while a child appends so that its parent's dumps survive.
        int fd = ::open(dump, O_WRONLY | O_CREAT | (child ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0644);
        if (fd < 0) return std::string("DOS_SCREEN_DUMP: cannot write ") + dump + ": " + std::strerror(errno);
        ::close(fd);
        s.dump_path = dump;
    }

    std::unique_ptr<Presenter> p = kind == PresenterKind::terminal ? make_terminal() : make_headless();
    std::string err = p ? p->start() : "no such presenter";
    if (!err.empty() && kind == PresenterKind::terminal) {
        // No usable terminal after all: the programs still run, with a transcript.
        p = make_headless();
        err = p->start();
    }
    if (!err.empty()) return err;
    // Stored only after start has succeeded, so a non-null presenter is always a started one.
    s.presenter = std::move(p);
    s.stopping = false;
    // Lets waits inside the clock code repaint and notice a pending end signal.
    set_wait_hook([] { point(Point::delay); });
    if (!atexit_done) {
        atexit_done = true;
        std::atexit(stop_at_exit);
    }
    return "";
}

// Safe to call repeatedly: without a presenter, or from within its own final point, it returns at
// once. The dump path is cleared only after that point has written the last dump.
void stop_presenter()
{
    State& s = st();
    if (!s.presenter || s.stopping) return;
    s.stopping = true;
    point(Point::end);
    if (s.presenter) s.presenter->stop();
    s.presenter.reset();
    set_wait_hook(nullptr);
    s.dump_path.clear();
    s.stopping = false;
}

PresenterKind presenter()
{
    State& s = st();
    return s.presenter ? s.presenter->kind() : PresenterKind::none;
}

// Updates the presenter directly instead of through point, so it neither acts on a pending end
// signal nor writes a dump.
void repaint()
{
    State& s = st();
    if (s.presenter) s.presenter->update(Point::delay);
}

std::vector<std::pair<std::string, std::string>> child_begin()
{
    State& s = st();
    // A virtual clock stays virtual in the child, screen or no screen.
    if (!s.presenter)
        return is_virtual() ? std::vector<std::pair<std::string, std::string>>{{"DOS_CLOCK_SPEED", "virtual"}}
                            : std::vector<std::pair<std::string, std::string>>{};
    point(Point::child);
    // What is left of a line of standard input belonged to the question it
    // answered, which is over once a child starts: never to a later one.
    std::erase_if(s.keys, [](const QueuedKey& q) { return q.from_line; });
    // mkstemp replaces the X's in place, so path holds the real file name afterwards.
    char path[] = "/tmp/pc-machine-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) return {};
    std::string bytes = save_state();
    bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::close(fd);
    if (!ok) {
        ::unlink(path);
        return {};
    }
    // The terminal is given up only once the state file is complete. After an earlier failure
    // child_state_path_parent stays empty, and child_end then does nothing.
    s.presenter->suspend();
    s.child_state_path_parent = path;
    std::vector<std::pair<std::string, std::string>> env = {{"DOS_MACHINE_STATE", path}, {"DOS_SCREEN_CHILD", "1"}};
    if (is_virtual()) env.emplace_back("DOS_CLOCK_SPEED", "virtual");
    if (presenter() == PresenterKind::headless) env.emplace_back("DOS_SCREEN", "headless");
    if (!s.dump_path.empty()) env.emplace_back("DOS_SCREEN_DUMP", s.dump_path);
    return env;
}

// If the child never wrote the file, it still holds the state saved by child_begin, so the screen
// returns to how it was before the child. The state is loaded before resume so that the presenter
// comes back with the child's final screen.
void child_end()
{
    State& s = st();
    if (s.child_state_path_parent.empty()) return;
    std::string bytes;
    if (read_file(s.child_state_path_parent, bytes)) load_state(bytes);
    ::unlink(s.child_state_path_parent.c_str());
    s.child_state_path_parent.clear();
    if (s.presenter) s.presenter->resume();
}

std::string screen_dump(const std::string& title)
{
    State& s = st();
    std::string out = "=== " + title + " ===\n";
    char line[160];
    std::snprintf(line, sizeof line, "mode %d  cursor %d,%d %s  type %02X-%02X  blink %s  glyphs %zu\n", s.mode,
                  s.cur_row, s.cur_col, cursor_visible() ? "shown" : "hidden", s.cur_start, s.cur_end,
                  s.blink ? "on" : "off", s.glyphs.size());
    out += line;
    out += "palette";
    for (uint8_t p : s.palette) {
        out += ' ';
        hex2(out, p);
    }
    out += "\ncolours";
    // Shows each colour after the palette and DAC lookup, as three 6-bit components in hex, so
    // white at full strength reads 3F3F3F.
    for (int i = 0; i < 16; ++i) {
        Rgb c = colour_of(i);
        out += ' ';
        hex2(out, c.r);
        hex2(out, c.g);
        hex2(out, c.b);
    }
    out += "\n";
    for (int r = 0; r < ROWS; ++r) {
        std::snprintf(line, sizeof line, "%02d |", r);
        out += line;
        out += row_text(r);
        out += "|\n";
    }
    out += "attributes\n";
    for (int r = 0; r < ROWS; ++r) {
        std::snprintf(line, sizeof line, "%02d ", r);
        out += line;
        for (int c = 0; c < COLS; ++c) hex2(out, s.cells[r * COLS + c].attr);
        out += "\n";
    }
    return out;
}

// ---- speaker ---------------------------------------------------------------

namespace {

uint64_t tone_started = 0;
uint32_t tone_hz = 0;
bool tone_sounding = false;

} // namespace

// A tone still sounding is ended first, so that it is recorded with its own length. The divisor is
// about 1193182 / hz: 19 Hz gives 62799, which fits 16 bits, while 18 Hz gives 66287, which does
// not.
void tone_on(uint32_t hz)
{
    if (tone_sounding) tone_off();
    tone_started = ms_now();
    tone_hz = hz;
    tone_sounding = true;
    State& s = st();
    if (hz >= 19 && s.presenter) s.presenter->tone();
}

void tone_off()
{
    if (!tone_sounding) return;
    tone_sounding = false;
    if (tone_hz < 19) return; // no divisor fits 16 bits: nothing sounded
    uint64_t ms = ms_now() - tone_started;
    // Converts milliseconds to timer ticks at 18.2 a second, rounding down: 500 ms gives 500 * 182
    // / 10000 = 9 ticks, and anything under 55 ms gives 0.
    record_tone(tone_hz, uint32_t(ms * 182 / 10000));
}

int end_pending() { return detail::pending_end_signal(); }
void set_end_handler(void (*handler)(int sig)) { detail::set_program_end_handler(handler); }

} // namespace machine
