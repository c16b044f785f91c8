// The terminal presenter on a real terminal (a pseudo-terminal the test
// holds): what it writes, the keys it reads, and the terminal's settings
// after every way the program can end.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/harness.h"
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The program runs on a pseudo-terminal of the test's own, started by hand:
// the shared child runner gives a child pipes, never a terminal.
class Pty : public ::testing::Test {
protected:
    // The probe program is copied into a fresh directory under the name PROBE.EXE. start() runs
    // that copy and also names the same directory as drive C through DOS_DRIVE_C.
    void SetUp() override
    {
        scratch_ = std::make_unique<station::ScratchDir>("pty");
        dir_ = scratch_->path().string();
        fs::create_directories(dir_ + "/c");
        fs::copy_file(std::string(STATION_BINARY_DIR) + "/tests/programs/screenprobe", dir_ + "/c/PROBE.EXE");
    }
    void TearDown() override
    {
        // pid_ is still positive here when a test gave up before wait_end() had collected the
        // program. It is killed and then waited for, so that neither a running program nor a
        // zombie outlasts the test.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }

    // job_control: the program runs as a job of a small shell of the test's
    // own (its own process group, in front on the terminal), which says
    // "[stopped]" when the job stops and continues it a moment later.
    void start(int cols = 80, int rows = 25, std::map<std::string, std::string> vars = {},
               const std::string& term = "xterm-256color", bool job_control = false)
    {
        struct winsize ws = {};
        ws.ws_col = (unsigned short)cols;
        ws.ws_row = (unsigned short)rows;
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
        ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
        vars["DOS_DRIVE_C"] = dir_ + "/c";
        vars["TERM"] = term;
        vars["DOS_CLOCK_SPEED"] = "1";
        std::vector<std::string> entries;
        for (std::string& e : station::child_environment(vars)) // the terminal is ours, whatever the host's is
            if ((e.rfind("TERM=", 0) != 0 && e.rfind("COLORTERM=", 0) != 0 && e.rfind("TMUX=", 0) != 0 &&
                 e.rfind("STY=", 0) != 0) ||
                e == "TERM=" + term)
                entries.push_back(e);
        std::string exe = dir_ + "/c/PROBE.EXE";
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            ::dup2(slave_, 0);
            ::dup2(slave_, 1);
            ::dup2(slave_, 2);
            ::close(master_);
            std::vector<std::string> words{exe};
            std::vector<char*> argv = station::exec_pointers(words);
            std::vector<char*> envp = station::exec_pointers(entries);
            if (job_control) {
                ::signal(SIGTTOU, SIG_IGN);
                pid_t job = ::fork();
                if (job == 0) {
                    ::setpgid(0, 0);
                    ::tcsetpgrp(0, ::getpgrp());
                    ::signal(SIGTTOU, SIG_DFL);
                    ::execve(exe.c_str(), argv.data(), envp.data());
                    ::_exit(127);
                }
                ::setpgid(job, job);
                ::tcsetpgrp(0, job);
                for (;;) {
                    int status = 0;
                    if (::waitpid(job, &status, WUNTRACED) != job) ::_exit(126);
                    if (WIFSTOPPED(status)) {
                        ::tcsetpgrp(0, ::getpgrp());
                        const char said[] = "[stopped]\r\n";
                        ssize_t ignored = ::write(1, said, sizeof said - 1);
                        (void)ignored;
                        ::usleep(200000);
                        ::tcsetpgrp(0, job);
                        ::kill(-job, SIGCONT);
                        continue;
                    }
                    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                }
            }
            ::execve(exe.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
    }

    // Reads what the program writes until `text` has come (or time runs out).
    bool read_until(const std::string& text, int ms = 5000)
    {
        // One deadline covers all the reads of this call, so a program that keeps writing other
        // text cannot stretch the wait.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The search starts again at seen_ after each read, not at the newest bytes, so a text cut
        // in two by separate reads is still found.
        while (output_.find(text, seen_) == std::string::npos) {
            int left = int(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) return false;
            struct pollfd p = {master_, POLLIN, 0};
            // Covers both a timeout and an interrupted poll: the loop works out the time left
            // again and ends above once there is none. The test itself keeps slave_ open, so a
            // program that dies early shows up as this timeout, not as a failed read.
            if (::poll(&p, 1, left) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return false;
            output_.append(buf, size_t(n));
        }
        // Later calls look only behind this match. Tests must therefore ask for texts in the order
        // the program writes them, and an old copy of a text cannot satisfy a new wait.
        seen_ = output_.find(text, seen_) + text.size();
        return true;
    }

    void resize(int cols, int rows)
    {
        struct winsize ws = {};
        ws.ws_col = (unsigned short)cols;
        ws.ws_row = (unsigned short)rows;
        ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
        ::kill(pid_, SIGWINCH);
    }

    void type(const std::string& bytes)
    {
        // Bytes written to the master arrive as if typed at a keyboard, so the terminal's own
        // input settings apply to them, such as turning Ctrl-C into a signal.
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    int wait_end()
    {
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            // keep draining, so the program never blocks on a full terminal
            char buf[4096];
            struct pollfd p = {master_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0) output_.append(buf, size_t(n));
            }
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                drain();
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

    // What the program wrote just before it ended may still be on its way
    // through the terminal: read until the terminal has been quiet a while.
    void drain()
    {
        char buf[4096];
        struct pollfd p = {master_, POLLIN, 0};
        while (::poll(&p, 1, 100) > 0) {
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            output_.append(buf, size_t(n));
        }
    }

    // The terminal's settings are as they were before the program ran.
    void expect_restored(const char* how)
    {
        // Call this after wait_end(), which collects the last output, and while slave_ is open,
        // because the settings are read through it.
        struct termios after;
        ASSERT_EQ(::tcgetattr(slave_, &after), 0);
        // These are the flags that a program reading single keys commonly turns off: line input,
        // echo, signal keys and extended input. Other bits are not compared.
        tcflag_t l = ICANON | ECHO | ISIG | IEXTEN;
        EXPECT_EQ(after.c_lflag & l, before_.c_lflag & l) << how;
        EXPECT_EQ(after.c_iflag & ICRNL, before_.c_iflag & ICRNL) << how;
        EXPECT_EQ(after.c_oflag & OPOST, before_.c_oflag & OPOST) << how;
        // The three sequences must stand in the last 200 bytes, so one written early in the run
        // does not count. The size test keeps the unsigned subtraction from wrapping when the
        // output is shorter.
        std::string tail = output_.substr(output_.size() > 200 ? output_.size() - 200 : 0);
        EXPECT_NE(tail.find("\x1b[?25h"), std::string::npos) << how << ": cursor shown again";
        EXPECT_NE(tail.find("\x1b[?1049l"), std::string::npos) << how << ": back from the alternate screen";
        EXPECT_NE(tail.find("\x1b[?7h"), std::string::npos) << how << ": line wrap on again";
    }

    std::unique_ptr<station::ScratchDir> scratch_;
    std::string dir_;
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    struct termios before_;
    std::string output_;
    // Offset in output_ just behind the last text that read_until() found.
    size_t seen_ = 0;
};

TEST_F(Pty, KeysComeInAndOnlyChangesGoOut)
{
    start();
    ASSERT_TRUE(read_until("Screen probe")) << output_;
    ASSERT_TRUE(read_until("blinking"));
    EXPECT_EQ(output_.find("\x1b[?1049h"), 0u) << "the alternate screen first";
    size_t painted = output_.size();
    // The codes from 256 up are 256 plus the BIOS scan code: Ctrl-Left is 256 + 115 = 371, F1 is
    // 256 + 59 = 315 and Alt-R is 256 + 19 = 275. A plain x is its character code, 120.
    type("\x1b[1;5D");
    ASSERT_TRUE(read_until("Key Ctrl-Left  (code 371)")) << output_.substr(painted);
    type("\x1bOP");
    ASSERT_TRUE(read_until("Key F1  (code 315)"));
    type("\x1br");
    ASSERT_TRUE(read_until("Key Alt-R  (code 275)"));
    size_t before_key = output_.size();
    type("x");
    ASSERT_TRUE(read_until("Key x  (code 120)"));
    EXPECT_NE(output_.find("38;5;"), std::string::npos) << "256 colours on xterm-256color";
    // The result is ignored on purpose. The call gathers whatever still arrives within 300 ms, so
    // that the size check below counts the whole repaint.
    read_until("\x1b[?25l", 300); // the rest of the repaint, if any
    EXPECT_LT(output_.size() - before_key, 200u) << "one changed line, not the whole screen";
    type("\x1b"); // Esc, alone: taken after a short delay
    EXPECT_EQ(wait_end(), 0);
    expect_restored("normal end");
}

TEST_F(Pty, TheTerminalComesBackHoweverTheProgramEnds)
{
    struct Case {
        const char* how;
        const char* keys;
        int signal; // sent from outside, or 0
        int code;
    } cases[] = {
        {"Ctrl-C", "\x03", 0, 128 + SIGINT},
        {"kill -TERM", "", SIGTERM, 128 + SIGTERM},
        {"kill -HUP", "", SIGHUP, 128 + SIGHUP},
        {"abort", "a", 0, 128 + SIGABRT},
    };
    // The cases end the program by a typed key, by signals from outside and by its own abort. On
    // Linux the expected codes are 130, 143, 129 and 134.
    for (const Case& c : cases) {
        // Without this, "blinking" from the run before would match at once, and the tail checked
        // at the end could hold the earlier run's sequences.
        output_.clear();
        seen_ = 0;
        start();
        ASSERT_TRUE(read_until("blinking")) << c.how;
        if (*c.keys) type(c.keys);
        if (c.signal) ::kill(pid_, c.signal);
        EXPECT_EQ(wait_end(), c.code) << c.how;
        expect_restored(c.how);
        ::close(master_);
        ::close(slave_);
        // Marks the pair as closed, or TearDown() would close the same numbers a second time.
        master_ = slave_ = -1;
    }
}

TEST_F(Pty, TheBreakSwitchLetsCtrlCThroughAsAKey)
{
    start();
    ASSERT_TRUE(read_until("blinking"));
    type("b");
    // The wait matters: a Ctrl-C sent before the switch has taken effect could still end the
    // program.
    ASSERT_TRUE(read_until("Ctrl-C is ignored"));
    type("\x03");
    ASSERT_TRUE(read_until("Key Ctrl-C  (code 3)"));
    ::kill(pid_, SIGINT); // the interrupt signal too is ignored
    // A signal that is ignored leaves no output of its own, so the answer to one more key shows
    // that the program survived it.
    type("q");
    ASSERT_TRUE(read_until("Key q  (code 113)"));
    type("\x1b");
    EXPECT_EQ(wait_end(), 0);
    expect_restored("after Ctrl-C as a key");
}

TEST_F(Pty, ASmallTerminalGetsANoticeAndKeysTypedUnderItAreDropped)
{
    start(60, 20);
    ASSERT_TRUE(read_until("Enlarge the terminal to at least 80 x 24 (now 60 x 20)")) << output_;
    // Nothing can be seen: neither a key nor Esc may reach the program.
    type("x\x1b");
    read_until("never written", 300);
    resize(80, 25);
    ASSERT_TRUE(read_until("Screen probe")) << "painted once the terminal is large enough";
    type("q");
    ASSERT_TRUE(read_until("Key q  (code 113)")) << "the program still runs, and takes keys again";
    EXPECT_EQ(output_.find("Key x"), std::string::npos) << "a key typed under the notice came through";
    type("\x1b");
    EXPECT_EQ(wait_end(), 0);
    expect_restored("after a resize");
}

TEST_F(Pty, EightyByTwentyFourShowsTheScreenWithTheHiddenRowMarked)
{
    start(80, 24);
    ASSERT_TRUE(read_until("Screen probe")) << output_;
    read_until("never written", 300); // the rest of the first picture
    EXPECT_EQ(output_.find("Enlarge"), std::string::npos);
    EXPECT_NE(output_.find("\x1b[8;25;80t"), std::string::npos) << "25 rows asked for";
    // The probe's top and bottom rows both hold text: one is hidden, and an
    // arrow at the end of the row beside it points there.
    bool mark = output_.find("\u25BC") != std::string::npos || output_.find("\u25B2") != std::string::npos;
    EXPECT_TRUE(mark) << output_;
    EXPECT_EQ(output_.find("\x1b[25;"), std::string::npos) << "nothing written below the 24th row";
    type("x");
    ASSERT_TRUE(read_until("Key x  (code 120)"));
    type("\x1b");
    EXPECT_EQ(wait_end(), 0);
    expect_restored("on 24 rows");
}

// The probe's edge rows hold text and do not change: only the focus it
// names says which of them the user is to see.
TEST_F(Pty, EightyByTwentyFourKeepsTheFocusedRowInView)
{
    start(80, 24);
    ASSERT_TRUE(read_until("Screen probe")) << output_;
    read_until("never written", 300); // the rest of the first picture
    type("f");
    ASSERT_TRUE(read_until("focus on row 24")) << output_;
    ASSERT_TRUE(read_until("blinking")) << "the bottom row comes into view:\n" << output_;
    const size_t shown_bottom = seen_;
    type("x");
    ASSERT_TRUE(read_until("Key x  (code 120)"));
    EXPECT_EQ(output_.find("Keys: Esc end", shown_bottom), std::string::npos) << "the top row stays hidden";
    type("f");
    ASSERT_TRUE(read_until("Keys: Esc end")) << "and the top row with the focus:\n" << output_;
    ASSERT_TRUE(read_until("focus on row 0")) << "in the same picture:\n" << output_;
    type("\x1b");
    EXPECT_EQ(wait_end(), 0);
    expect_restored("on 24 rows");
}

// The changer keys: Ctrl-F2 goes back a diskette, past a gap in the set,
// down to diskette 1 and no further, also from an empty drive, and never
// makes one; the program sees none of these keys.
TEST_F(Pty, TheChangerKeysGoBackToDisketteOne)
{
    const std::string disks = dir_ + "/diskettes";
    for (const char* d : {"DISK01", "DISK03", "DISK04"}) fs::create_directories(disks + "/" + d);
    start(80, 25, {{"DOS_DRIVE_A_CHANGER", disks}, {"DOS_DRIVE_A_DISK", "4"}});
    ASSERT_TRUE(read_until("blinking")) << output_;
    const char* ctrl_f2 = "\x1b[1;5Q";
    const char* ctrl_f3 = "\x1b[1;5R";
    struct Step {
        const char* keys;
        const char* notice;
    } steps[] = {
        {ctrl_f2, "Drive A: diskette 3"}, {ctrl_f3, "Drive A: empty"},
        {ctrl_f2, "Drive A: diskette 1"}, {ctrl_f2, nullptr}, // the same notice again: nothing new on the screen
        {ctrl_f3, "Drive A: empty"},      {ctrl_f2, "Drive A: diskette 1"},
    };
    size_t from = seen_;
    for (const Step& step : steps) {
        type(step.keys);
        if (step.notice) {
            ASSERT_TRUE(read_until(step.notice)) << step.notice << "\n" << output_.substr(seen_);
        }
    }
    EXPECT_EQ(output_.find("before it", from), std::string::npos) << "diskette 1 is there to go back to";
    type("q");
    ASSERT_TRUE(read_until("Key q  (code 113)")) << output_.substr(seen_);
    EXPECT_EQ(output_.find("Key Ctrl-F"), std::string::npos) << "a changer key reached the program";
    type("\x1b");
    EXPECT_EQ(wait_end(), 0);
    size_t diskettes = 0;
    for (const auto& e : fs::directory_iterator(disks))
        if (e.path().filename().string().rfind("DISK", 0) == 0) ++diskettes;
    EXPECT_EQ(diskettes, 3u) << "going back made a diskette";
}

TEST_F(Pty, CtrlZStopsTheProgramAndItComesBackWhole)
{
    start(80, 25, {}, "xterm-256color", true);
    ASSERT_TRUE(read_until("blinking")) << output_;
    type("\x1a");
    ASSERT_TRUE(read_until("[stopped]")) << output_;
    std::string before_stop = output_.substr(0, seen_);
    EXPECT_NE(before_stop.rfind("\x1b[?1049l"), std::string::npos) << "the terminal put back before the stop";
    // Continued: the screen again, whole, and keys as before.
    ASSERT_TRUE(read_until("\x1b[?1049h")) << output_.substr(seen_);
    ASSERT_TRUE(read_until("Screen probe")) << "a full repaint";
    type("q");
    ASSERT_TRUE(read_until("Key q  (code 113)")) << output_.substr(seen_);
    EXPECT_EQ(output_.find("Key Ctrl-Z"), std::string::npos) << "Ctrl-Z is no key for the program";
    // With the break switch on, Ctrl-Z is a key like Ctrl-C.
    type("b");
    ASSERT_TRUE(read_until("Ctrl-C is ignored"));
    type("\x1a");
    ASSERT_TRUE(read_until("Key Ctrl-Z  (code 26)")) << output_.substr(seen_);
    type("\x1b");
    EXPECT_EQ(wait_end(), 0);
    expect_restored("after a stop");
}

TEST_F(Pty, ADumbTerminalGetsATranscriptAndSaysSo)
{
    start(80, 25, {}, "dumb");
    ASSERT_TRUE(read_until("TERM=dumb names no terminal to draw the screen on: writing a transcript instead"))
        << output_;
    ASSERT_TRUE(read_until("Screen probe")) << output_;
    EXPECT_EQ(output_.find("\x1b[?1049h"), std::string::npos) << "no screen drawn";
    type("x\n");
    ASSERT_TRUE(read_until("Key x  (code 120)")) << output_;
    type("\x1b\n");
    EXPECT_EQ(wait_end(), 0);
}

TEST_F(Pty, AChildProgramTakesTheTerminalAndGivesItBack)
{
    start();
    ASSERT_TRUE(read_until("blinking"));
    type("c");
    ASSERT_TRUE(read_until("Child here: press a key"));
    type("k");
    ASSERT_TRUE(read_until("Child read k"));
    size_t child_done = seen_;
    ASSERT_TRUE(read_until("child ended with 7"));
    // Back on the alternate screen, cleared and painted whole; the child
    // never left it.
    std::string after = output_.substr(child_done);
    EXPECT_NE(after.find("\x1b[?1049h"), std::string::npos) << "the alternate screen again";
    EXPECT_NE(after.find("\x1b[2J"), std::string::npos) << "a full repaint";
    EXPECT_NE(after.find("Screen probe"), std::string::npos) << "a full repaint";
    size_t first_enter = output_.find("\x1b[?1049h");
    EXPECT_EQ(output_.find("\x1b[?1049l", first_enter), std::string::npos) << "the alternate screen left meanwhile";
    type("\x1b");
    EXPECT_EQ(wait_end(), 0);
    expect_restored("after a child");
}

} // namespace
