// The terminal presenter: the terminal in raw mode on the alternate screen,
// repainted from the machine's cells at the points the program makes, keys
// decoded from its input, and put back as it was on every way out.
//
// Ways out and what restores the terminal:
//   normal end, exit()          stop_presenter (at exit)
//   SIGINT/TERM/HUP/QUIT        an orderly end at the next machine call; if
//                               none comes within 5 s, SIGALRM restores the
//                               terminal and ends the process
//   SIGABRT/SEGV/BUS/FPE/ILL,   the terminal is restored in the handler from
//   sanitizer reports           a string made at start, then the default
//                               action runs
//   SIGTSTP / SIGCONT           restored before stopping, raw again after
//   a child program             handed over (child_begin) and taken back
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/changer.h"
#include "platform/dos/dos.h"
#include "platform/machine/internal.h"
#include "platform/machine/term_keys.h"
#include "platform/machine/term_render.h"
#include "platform/machine/tinfo.h"

extern "C" void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));

namespace machine::detail {

namespace {

// What the signal handlers need, set up before they are installed.
struct Async {
    int fd = -1;
    struct termios saved;
    bool have_saved = false;
    char reset[256];
    size_t reset_len = 0;
    int wake[2] = {-1, -1};
    volatile std::sig_atomic_t winch = 0;
    volatile std::sig_atomic_t cont = 0;
    volatile std::sig_atomic_t raw = 0; // the terminal is in our mode now
    volatile std::sig_atomic_t alt = 0; // our screen is up (also while a child draws on it)
};
Async as;

void async_restore()
{
    if (!as.raw && !as.alt) return;
    bool was_raw = as.raw;
    as.raw = 0;
    as.alt = 0;
    if (as.reset_len) {
        ssize_t ignored = ::write(as.fd, as.reset, as.reset_len);
        (void)ignored;
    }
    if (was_raw && as.have_saved) ::tcsetattr(as.fd, TCSAFLUSH, &as.saved);
}

void wake_up()
{
    if (as.wake[1] >= 0) {
        char b = 1;
        ssize_t ignored = ::write(as.wake[1], &b, 1);
        (void)ignored;
    }
}

void on_fatal(int sig)
{
    async_restore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void on_winch(int)
{
    as.winch = 1;
    wake_up();
}

void on_tstp(int)
{
    // While a child has the terminal, it puts the terminal back itself.
    bool was_raw = as.raw;
    if (was_raw) async_restore();
    std::signal(SIGTSTP, SIG_DFL);
    // The signal is blocked while its handler runs: let it through to stop.
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    std::raise(SIGTSTP);
    // continued here
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_tstp;
    ::sigaction(SIGTSTP, &sa, nullptr);
    if (was_raw) as.cont = 1;
    wake_up();
}

void on_death() { async_restore(); }

constexpr int FATAL_SIGNALS[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

uint64_t host_ms()
{
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void write_all(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// The terminal's size now (80 x 25 when it cannot be asked).
void terminal_size(int fd, int& cols, int& rows)
{
    struct winsize ws;
    cols = COLS;
    rows = ROWS;
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    }
}

// One row short is still usable: the screen is shown in a window of 24 rows.
bool usable(int cols, int rows) { return cols >= COLS && rows >= ROWS - 1; }

bool row_blank(const Cell* row)
{
    for (int c = 0; c < COLS; ++c)
        if (row[c].ch != 0x20 && row[c].ch != 0x00 && row[c].ch != 0xFF) return false;
    return true;
}

class Terminal : public Presenter {
public:
    Terminal() : renderer_(term::Depth::c16, true), keys_(dos::get_codepage()) {}

    PresenterKind kind() const override { return PresenterKind::terminal; }

    std::string start() override
    {
        in_ = 0;
        out_ = 1;
        if (!::isatty(in_) || !::isatty(out_)) return "standard input and output are no terminal";
        const char* term = std::getenv("TERM");
        if (!term || !*term || !std::strcmp(term, "dumb")) return "TERM names no usable terminal";
        tinfo::Caps caps = tinfo::load(term);
        renderer_ = term::Renderer(term::choose_depth(caps.colors), term::choose_utf8());
        renderer_.set_cursor_shapes(caps.cursor_shapes);
        if (::tcgetattr(in_, &as.saved) != 0) return "the terminal's settings cannot be read";
        as.have_saved = true;
        as.fd = out_;
        child_ = std::getenv("DOS_SCREEN_CHILD") != nullptr;
        enter_ = (child_ ? "" : caps.enter) + "\x1b[?7l";
        std::string leave = "\x1b[0m\x1b[?25h" + std::string(caps.cursor_shapes ? "\x1b[0 q" : "") + "\x1b[?7h";
        // Without an alternate screen (the Linux console) the last screen
        // stays, and the shell goes on below it.
        if (!child_) leave += caps.leave.empty() ? std::string("\x1b[999;1H\r\n") : caps.leave;
        leave_ = leave;
        std::memcpy(as.reset, leave.data(), std::min(leave.size(), sizeof as.reset));
        as.reset_len = std::min(leave.size(), sizeof as.reset);
        if (as.wake[0] < 0 && ::pipe2(as.wake, O_CLOEXEC | O_NONBLOCK) != 0) as.wake[0] = as.wake[1] = -1;
        install_handlers();
        enter_raw();
        write_all(out_, enter_);
        as.alt = 1;
        ask_for_rows(term);
        renderer_.invalidate(!child_);
        last_paint_ = 0;
        painted_ = 0;
        paint(true);
        return "";
    }

    void stop() override
    {
        paint(true);
        give_rows_back();
        if (!as.raw && as.alt) {
            // Ended while a child had the terminal: our screen is still up.
            write_all(out_, leave_);
            ::tcsetattr(in_, TCSAFLUSH, &as.saved);
        }
        leave_raw();
        as.alt = 0;
        remove_handlers();
    }

    void update(Point why) override
    {
        service_signals();
        if (suspended_) return;
        expire_notice();
        if (why == Point::key_poll && host_ms() - last_paint_ < 20) {
            // A program polling in a loop gets its keys; the picture follows
            // at the next wait or within 20 ms.
            read_input(0);
            return;
        }
        if (why == Point::long_work || why == Point::window) {
            // During long work (and as a window closes): at most every 50 ms, and a Ctrl-C typed
            // meanwhile is taken for what it asks.
            if (host_ms() - last_paint_ < 50) return;
            read_input(0);
            for (const QueuedKey& q : st().keys)
                if (q.key.ch == 3 && !st().break_ignored) request_end(SIGINT);
        }
        paint(false);
    }

    void poll_input() override
    {
        service_signals();
        read_input(0);
    }

    void wait_input(int32_t host_limit) override
    {
        uint64_t start = host_ms();
        for (;;) {
            service_signals();
            check_end();
            read_input(0);
            expire_notice();
            if (!st().keys.empty() || ended_) return;
            int32_t left = -1;
            if (host_limit >= 0) {
                uint64_t spent = host_ms() - start;
                if (spent >= uint64_t(host_limit)) return;
                left = int32_t(uint64_t(host_limit) - spent);
            }
            if (notice_until_) {
                int32_t notice_left = int32_t(std::max<int64_t>(1, int64_t(notice_until_) - int64_t(host_ms())));
                left = left < 0 ? notice_left : std::min(left, notice_left);
            }
            if (keys_.pending()) {
                int32_t esc_left =
                    int32_t(std::max<int64_t>(0, int64_t(esc_since_ + term::ESC_DELAY_MS) - int64_t(host_ms())));
                left = left < 0 ? esc_left : std::min(left, esc_left);
            }
            struct pollfd p[2] = {{in_, POLLIN, 0}, {as.wake[0], POLLIN, 0}};
            int r = ::poll(p, as.wake[0] >= 0 ? 2 : 1, left);
            if (r < 0 && errno != EINTR) return;
            if (as.wake[0] >= 0 && r > 0 && (p[1].revents & POLLIN)) {
                char drain[64];
                while (::read(as.wake[0], drain, sizeof drain) > 0) {}
            }
        }
    }

    bool input_ended() override { return ended_; }

    // A child program draws on our screen (it does not switch screens of its
    // own), so the terminal stays on the alternate screen while it runs; the
    // terminal's modes go back to what the child expects to find.
    void suspend() override
    {
        paint(true);
        if (as.raw) {
            write_all(out_, "\x1b[0m\x1b[?25h\x1b[?7h");
            as.raw = 0;
            ::tcsetattr(in_, TCSAFLUSH, &as.saved);
        }
        suspended_ = true;
    }

    // Whatever the child did to the screen, ours comes back whole: on the
    // alternate screen again (a child may have left it), cleared and
    // repainted in full.
    void resume() override
    {
        suspended_ = false;
        enter_raw();
        write_all(out_, enter_);
        as.alt = 1;
        renderer_.invalidate(true);
        painted_ = 0;
        paint(true);
    }

    void key_taken(Key) override {}

    void tone() override
    {
        uint64_t now = host_ms();
        if (now - last_bell_ < 500) return;
        last_bell_ = now;
        write_all(out_, "\a");
    }

    // For tests and the benchmark: how much the last repaints wrote.
    size_t bytes_written() const { return bytes_; }

private:
    void install_handlers()
    {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sigemptyset(&sa.sa_mask);
        install_end_signals(wake_up, async_restore);
        sa.sa_handler = on_fatal;
        sa.sa_flags = SA_RESETHAND;
        for (int i = 0; i < 5; ++i) ::sigaction(FATAL_SIGNALS[i], &sa, &old_fatal_[i]);
        sa.sa_flags = 0;
        sa.sa_handler = on_winch;
        ::sigaction(SIGWINCH, &sa, &old_winch_);
        sa.sa_handler = on_tstp;
        ::sigaction(SIGTSTP, &sa, &old_tstp_);
        if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(on_death);
    }

    void remove_handlers()
    {
        remove_end_signals();
        for (int i = 0; i < 5; ++i) ::sigaction(FATAL_SIGNALS[i], &old_fatal_[i], nullptr);
        ::sigaction(SIGWINCH, &old_winch_, nullptr);
        ::sigaction(SIGTSTP, &old_tstp_, nullptr);
        if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
    }

    void enter_raw()
    {
        struct termios t = as.saved;
        // No echo, no line editing, no signals from keys: Ctrl-C comes as key 3.
        t.c_lflag &= tcflag_t(~(ICANON | ECHO | ECHONL | ISIG | IEXTEN));
        t.c_iflag &= tcflag_t(~(IXON | ICRNL | INLCR | IGNCR | BRKINT | INPCK | ISTRIP | PARMRK));
        t.c_oflag &= tcflag_t(~OPOST);
        t.c_cflag |= CS8;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(in_, TCSAFLUSH, &t);
        as.raw = 1;
    }

    void leave_raw()
    {
        if (!as.raw) return;
        write_all(out_, leave_);
        as.raw = 0;
        ::tcsetattr(in_, TCSAFLUSH, &as.saved);
    }

    void service_signals()
    {
        if (as.cont) {
            as.cont = 0;
            enter_raw();
            write_all(out_, enter_);
            as.alt = 1;
            renderer_.invalidate(true);
            painted_ = 0;
            if (!suspended_) paint(true);
        }
        if (as.winch) {
            as.winch = 0;
            if (small_ && !suspended_) drop_input();
            renderer_.invalidate(true);
            painted_ = 0;
            if (!suspended_) paint(true);
        }
    }

    void read_input(int, bool drop_all = false)
    {
        if (ended_ || suspended_) return;
        for (;;) {
            struct pollfd p = {in_, POLLIN, 0};
            int r = ::poll(&p, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                ended_ = true;
                break;
            }
            char buf[256];
            ssize_t n = ::read(in_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (!keys_.pending()) esc_since_ = host_ms();
            keys_.feed(buf, size_t(n));
            if (keys_.pending()) esc_since_ = host_ms();
        }
        if (keys_.pending() && host_ms() - esc_since_ >= uint64_t(term::ESC_DELAY_MS)) keys_.timeout();
        term::DecodedKey k;
        State& s = st();
        int cols, rows;
        terminal_size(in_, cols, rows);
        // Under the notice nothing can be seen, so no key reaches the
        // program: what is typed there is dropped, not kept for later.  Only
        // Ctrl-C still asks for the end, where it would.
        bool gate = drop_all || !usable(cols, rows);
        while (keys_.next(k)) {
            if (gate) {
                if (k.key.ch == 3 && !s.break_ignored) request_end(SIGINT);
                continue;
            }
            // Ctrl-Z stops the program as the terminal's suspend character
            // would, where a shell can bring it back; with the break switch
            // on it is an ordinary key, as Ctrl-C is.
            if (k.key.ch == 0x1A && !s.break_ignored && job_control()) {
                ::kill(0, SIGTSTP);
                continue;
            }
            if (changer_key(k.key)) continue;
            s.keys.push_back(QueuedKey{k.key, true});
            s.shift = uint16_t((s.shift & 0xFFF0) | k.mods);
        }
    }

    // The diskette changer of A: from the keyboard, as DOS emulators have
    // it: Ctrl-F4 puts the next diskette in, Ctrl-F2 the one before (so a
    // set can be read again from diskette 1), Ctrl-F3 takes the diskette
    // out; a short notice says what is in the drive now.  Without a changer
    // these are ordinary keys.
    bool changer_key(Key k)
    {
        constexpr uint8_t CTRL_F2 = 0x5F, CTRL_F3 = 0x60, CTRL_F4 = 0x61;
        if (k.ch != 0 || (k.scan != CTRL_F2 && k.scan != CTRL_F3 && k.scan != CTRL_F4) || !dos::changer::active())
            return false;
        char text[64];
        if (k.scan == CTRL_F2) {
            // Back to the nearest diskette there is below, never below
            // diskette 1 (which an empty drive takes back after it was taken
            // out); going back never makes a blank one.
            int now = dos::changer::current();
            int back = std::max(1, (now ? now : last_diskette_) - 1);
            while (back >= 1 && !dos::changer::present(back)) --back;
            if (back >= 1) {
                if (back != now) dos::changer::insert(back);
                last_diskette_ = back;
                std::snprintf(text, sizeof text, " Drive A: diskette %d ", back);
            } else {
                std::snprintf(text, sizeof text, " Drive A: %s, no diskette before it ", now ? "unchanged" : "empty");
            }
        } else if (k.scan == CTRL_F4) {
            int now = dos::changer::current();
            int next = (now ? now : last_diskette_) + 1;
            if (next > 99) next = 1;
            bool fresh = next > dos::changer::count();
            dos::changer::insert(next);
            last_diskette_ = next;
            std::snprintf(text, sizeof text, " Drive A: diskette %d%s ", next, fresh ? " (new, blank)" : "");
        } else {
            if (int now = dos::changer::current()) last_diskette_ = now;
            dos::changer::eject();
            std::snprintf(text, sizeof text, " Drive A: empty ");
        }
        renderer_.set_notice(text);
        notice_until_ = host_ms() + NOTICE_MS;
        ++st().generation; // shown at the next repaint, which comes at once
        paint(true);
        return true;
    }

    // The notice goes once its time is up.
    void expire_notice()
    {
        if (!notice_until_ || host_ms() < notice_until_) return;
        notice_until_ = 0;
        renderer_.set_notice("");
        paint(true);
    }

    // A shell with job control started us in a group of our own, in front
    // on the terminal, and did not have us ignore the stop.
    bool job_control() const
    {
        if (old_tstp_.sa_handler == SIG_IGN) return false;
        pid_t group = ::getpgrp();
        return group != ::getsid(0) && ::tcgetpgrp(in_) == group;
    }

    // Everything typed so far goes: the keys of a terminal that was too small.
    void drop_input()
    {
        read_input(0, true);
        keys_.timeout();
        term::DecodedKey k;
        while (keys_.next(k)) {}
    }

    // A terminal one row short is asked for the row where it can change its
    // own size (xterm's window operation; multiplexers and the Linux console
    // cannot, and ignore it); the rows are given back at the end.
    void ask_for_rows(const char* term)
    {
        int cols, rows;
        terminal_size(out_, cols, rows);
        if (child_ || rows != ROWS - 1 || cols < COLS) return;
        if (std::getenv("TMUX") || std::getenv("STY") || !std::strncmp(term, "linux", 5)) return;
        char buf[32];
        std::snprintf(buf, sizeof buf, "\x1b[8;%d;%dt", ROWS, cols);
        write_all(out_, buf);
        asked_rows_ = rows;
        asked_cols_ = cols;
    }

    void give_rows_back()
    {
        if (!asked_rows_) return;
        int cols, rows;
        terminal_size(out_, cols, rows);
        if (rows == ROWS && cols == asked_cols_) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "\x1b[8;%d;%dt", asked_rows_, asked_cols_);
            write_all(out_, buf);
        }
        asked_rows_ = 0;
    }

    void paint(bool force)
    {
        if (suspended_ || !as.raw) return;
        State& s = st();
        if (!force && s.generation == painted_) return;
        int cols, rows;
        terminal_size(out_, cols, rows);
        std::string out;
        out.reserve(8192);
        if (!usable(cols, rows)) {
            if (!small_ || force) renderer_.too_small(out, cols, rows);
            small_ = true;
        } else {
            if (small_) renderer_.invalidate(true);
            small_ = false;
            choose_view(rows);
            renderer_.frame(out);
        }
        if (!out.empty()) {
            write_all(out_, out);
            bytes_ += out.size();
        }
        painted_ = s.generation;
        last_paint_ = host_ms();
    }

    // On 24 rows one machine row stays hidden: the one the cursor is not on,
    // else the one the UI library's focus is not on, else a blank one, else
    // the one that did not change last (the program writes where the user
    // is to look); the top row when nothing tells.
    void choose_view(int rows)
    {
        if (rows >= ROWS) {
            renderer_.set_view(0, ROWS, false);
            return;
        }
        const Cell* all = cells();
        const Cell* first = all;
        const Cell* last = all + (ROWS - 1) * COLS;
        bool changed_first = std::memcmp(first, edge_[0], sizeof edge_[0]) != 0;
        bool changed_last = std::memcmp(last, edge_[1], sizeof edge_[1]) != 0;
        std::memcpy(edge_[0], first, sizeof edge_[0]);
        std::memcpy(edge_[1], last, sizeof edge_[1]);
        bool blank_first = row_blank(first), blank_last = row_blank(last);
        int top = renderer_.view_rows() < ROWS ? renderer_.view_top() : 1;
        if (cursor_visible() && cursor_row() == 0)
            top = 0;
        else if (cursor_visible() && cursor_row() == ROWS - 1)
            top = 1;
        else if (focus_top() >= 0 && (focus_top() == 0) != (focus_bottom() == ROWS - 1))
            top = focus_top() == 0 ? 0 : 1;
        else if (blank_first != blank_last)
            top = blank_first ? 1 : 0;
        else if (changed_first != changed_last)
            top = changed_last ? 1 : 0;
        bool hidden_blank = top == 1 ? blank_first : blank_last;
        renderer_.set_view(top, ROWS - 1, !hidden_blank);
    }

    static constexpr uint64_t NOTICE_MS = 2000;
    uint64_t notice_until_ = 0;
    int last_diskette_ = 0;
    int in_ = 0, out_ = 1;
    term::Renderer renderer_;
    Cell edge_[2][COLS];
    int asked_rows_ = 0, asked_cols_ = 0;
    term::KeyDecoder keys_;
    std::string enter_, leave_;
    bool child_ = false;
    bool suspended_ = false;
    bool ended_ = false;
    bool small_ = false;
    uint64_t painted_ = 0;
    uint64_t last_paint_ = 0;
    uint64_t last_bell_ = 0;
    uint64_t esc_since_ = 0;
    size_t bytes_ = 0;
    struct sigaction old_fatal_[5], old_winch_, old_tstp_;
};

} // namespace

std::unique_ptr<Presenter> make_terminal() { return std::make_unique<Terminal>(); }

} // namespace machine::detail
