// A program on the machine run as users and tests run it: headless, keys
// from a script and from standard input, the transcript on standard output,
// screen dumps, a refused script, and a child program sharing the screen.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/harness.h"
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Runs a built console program as a separate process and checks its exit code, transcript, error
// text and screen dump file. The fixture puts a copy of the program into a scratch directory that
// serves as drive C. A test passes environment variables and perhaps an input string to run, which
// hands back a ProbeRun; slurp and count then pick the results apart. In a run that ends by a
// signal, the dump file is also the cue for sending it, so it must not hold old text when the run
// starts.
struct ProbeRun {
    // Stays -1 when the process could not be started, a value that none of the tests expects.
    int code = -1;
    std::string out, err;
};

class Probe : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory c must exist before the copy, because copy_file does not create it. The
        // program is started from this copy, so it lies on the drive that DOS_DRIVE_C names.
        scratch_ = std::make_unique<station::ScratchDir>("probe");
        dir_ = scratch_->path().string();
        fs::create_directories(dir_ + "/c");
        fs::copy_file(program(), dir_ + "/c/PROBE.EXE");
    }

    static std::string program() { return std::string(STATION_BINARY_DIR) + "/tests/programs/screenprobe"; }

    // Takes vars by value, so the defaults filled in here do not reach the caller's map. Drive C
    // is set whatever the caller passed; the screen and clock settings are filled in only when
    // absent, which lets a test choose a real clock speed.
    ProbeRun run(std::map<std::string, std::string> vars, const std::string& input = "", int signal = 0)
    {
        vars["DOS_DRIVE_C"] = dir_ + "/c";
        if (!vars.count("DOS_SCREEN")) vars["DOS_SCREEN"] = "headless";
        if (!vars.count("DOS_CLOCK_SPEED")) vars["DOS_CLOCK_SPEED"] = "virtual";
        station::Child child;
        child.argv = {dir_ + "/c/PROBE.EXE"};
        child.env = vars;
        // Set even for an empty input, so a test without input text gives the program an empty
        // standard input.
        child.has_input = true;
        child.input = input;
        // Kept apart so that tests can require an empty transcript or an empty error text on its
        // own.
        child.merge_err = false;
        if (signal) {
            // once the program waits (its first dump is written), it is asked to end
            const std::string dump = vars.count("DOS_SCREEN_DUMP") ? vars["DOS_SCREEN_DUMP"] : "";
            const auto since = std::chrono::steady_clock::now();
            child.kill_signal = signal;
            // A condition to be polled: true once the dump has content, otherwise it sleeps 10 ms
            // and turns true after 5 seconds, so a run without a dump is still signalled. The path
            // and start time are captured by value.
            child.kill_when = [dump, since] {
                if (!dump.empty() && !slurp(dump).empty()) return true;
                ::usleep(10000);
                return std::chrono::steady_clock::now() - since > std::chrono::seconds(5);
            };
        }
        const station::ChildResult run = station::run_child(child);
        ProbeRun r;
        if (!run.started) {
            ADD_FAILURE() << "cannot start " << child.argv[0];
            return r;
        }
        // Maps a negative result to the shell's form for a signal: -115 becomes 128 + (-100 + 115)
        // = 143, which is 128 + SIGTERM.
        r.code = run.exit_code >= 0 ? run.exit_code : 128 + (-100 - run.exit_code);
        r.out = run.out;
        r.err = run.err;
        return r;
    }

    // A file that is missing gives an empty string, which the signal condition in run relies on
    // while no dump has been written.
    static std::string slurp(const std::string& path)
    {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    static int count(const std::string& text, const std::string& what)
    {
        int n = 0;
        // Moves on by one character after a match, so overlapping matches count too: "aa" is found
        // twice in "aaa".
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }

    std::unique_ptr<station::ScratchDir> scratch_;
    std::string dir_;
};

TEST_F(Probe, TranscriptShowsEachTextOnceAndEveryKey)
{
    // 20 keys: the log area of 14 rows scrolls, and each line still shows once.
    std::string keys;
    // Cycles through d, e and f: i from 0 to 19 gives d and e seven times and f six times, the
    // counts checked below.
    for (int i = 0; i < 20; ++i) keys += std::string(1, char('d' + i % 3)) + " ";
    ProbeRun r = run({{"DOS_KEYS", "Down F1 Alt-R; " + keys + "; Esc"}});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(count(r.out, "Screen probe"), 1) << r.out;
    EXPECT_EQ(count(r.out, "Box  accents \u00E9\u00E0\u00E7  control \u263A\u263B\u2190\n"), 1)
        << "pieces of a row between frame characters, joined";
    EXPECT_NE(r.out.find("> Down\nKey Down  (code 336)\n> F1\nKey F1  (code 315)\n> Alt-R\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(count(r.out, "Key d  (code 100)"), 7) << r.out;
    EXPECT_EQ(count(r.out, "Key e  (code 101)"), 7);
    EXPECT_EQ(count(r.out, "Key f  (code 102)"), 6);
    EXPECT_EQ(count(r.out, "> Esc\nKey Esc  (code 27)\n"), 1);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no escape sequence in a transcript";
}

TEST_F(Probe, AWindowOverTheLogShowsItsTextAndNoFragments)
{
    ProbeRun r = run({{"DOS_KEYS", "d e f g h; o; x; Esc"}});
    ASSERT_EQ(r.code, 0) << r.err;
    size_t opened = r.out.find("> o\n"), shown = r.out.find("A window over the log\n"), closed = r.out.find("> x\n");
    EXPECT_TRUE(opened < shown && shown < closed) << r.out;
    EXPECT_EQ(count(r.out, "A window over the log"), 1);
    // The log lines it covers in part neither show as fragments nor come
    // again when the window goes.
    for (const char* line : {"Key e  (code 101)\n", "Key f  (code 102)\n", "Key h  (code 104)\n"})
        EXPECT_EQ(count(r.out, line), 1) << line << r.out;
    // Without the code part, this search would also match a line cut off after its first
    // characters.
    EXPECT_EQ(count(r.out, "Key e"), 1) << r.out;
}

TEST_F(Probe, StandardInputAnswersAfterTheScriptAndItsEndMeansNoKey)
{
    ProbeRun r = run({{"DOS_KEYS", "x"}}, "yz\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("> x\nKey x  (code 120)\n> y\nKey y  (code 121)\n> z\nKey z  (code 122)\n> Enter\n"
                         "Key Enter  (code 13)\n> (no key)\nno key: the end\n"),
              std::string::npos)
        << r.out;

    // With neither script nor input, the first key wait already finds the end of input.
    r = run({}, "");
    ASSERT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("> (no key)\nno key: the end\n"), std::string::npos) << r.out;
}

TEST_F(Probe, ALineOfStandardInputAnswersOneQuestionAndNoneAfterAChild)
{
    // "c" starts the child; the line end of that answer is not kept for the
    // parent's next question; the child's own line answers the child.
    ProbeRun r = run({}, "c\nk\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("> c\nKey c  (code 99)\nChild here: press a key\n> k\nChild read k\n"
                         "child ended with 7\n> (no key)\nno key: the end\n"),
              std::string::npos)
        << r.out;
    // In the test before this one a line end arrives as Enter; here neither of the two line ends
    // may do so.
    EXPECT_EQ(count(r.out, "> Enter"), 0) << r.out;
}

TEST_F(Probe, ABadScriptIsRefusedBeforeAnythingRuns)
{
    ProbeRun r = run({{"DOS_KEYS", "Down; Enter; Alt-Shift-Q"}});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("DOS_KEYS, line 3: unknown key name 'Alt-Shift-Q'"), std::string::npos) << r.err;

    std::ofstream(dir_ + "/keys.txt") << "# a script file\nDown\n\nwait forever\n";
    r = run({{"DOS_KEYS", "@" + dir_ + "/keys.txt"}});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("keys.txt, line 4: 'forever' is no time for 'wait'"), std::string::npos) << r.err;

    r = run({{"DOS_SCREEN_DUMP", dir_ + "/no/such/dir/dump"}});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("DOS_SCREEN_DUMP: cannot write"), std::string::npos) << r.err;
}

TEST_F(Probe, DumpsAtKeyWaitsOnRequestAndAtTheEnd)
{
    std::string dump = dir_ + "/dump.txt";
    ProbeRun r = run({{"DOS_KEYS", "p; dump after the palette; wait 1s; Esc"}, {"DOS_SCREEN_DUMP", dump}});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string d = slurp(dump);
    EXPECT_NE(d.find("=== 1: key wait ===\nmode 3  cursor 0,0 hidden  type 20-00  blink on  glyphs 0\n"
                     "palette 00 01 02 03 04 05 14 07 38 39 3A 3B 3C 3D 3E 3F\n"
                     "colours 000000 00002A 002A00"),
              std::string::npos)
        << d.substr(0, 400);
    // The script's second entry is the dump request, and the words after "dump" come back as the
    // title.
    EXPECT_NE(d.find("=== 3: key script line 2: after the palette ===\nmode 3  cursor 0,0 hidden  type 20-00  "
                     "blink off"),
              std::string::npos)
        << "the palette change is in the dump: " << d;
    EXPECT_NE(d.find("colours 000000 3F2000"), std::string::npos);
    EXPECT_NE(d.find("=== 4: end ==="), std::string::npos);
    EXPECT_NE(d.find("04 | \u2551 Key p  (code 112)"), std::string::npos);
    EXPECT_NE(d.find("02 071F1F1F"), std::string::npos) << "attributes, two hex digits a cell";
    // Row 00 appears once in a dump, so this counts the dumps and agrees with the last one being
    // number 4.
    EXPECT_EQ(count(d, "\n00 |"), 4);
}

TEST_F(Probe, AChildSharesTheScreenTheScriptAndTheClock)
{
    std::string dump = dir_ + "/dump.txt";
    // Parent and child draw on one script: k goes to the child, and q is held back until the
    // parent has reported the child's end.
    ProbeRun r = run({{"DOS_KEYS", "c; expect \"Child here\" 1s; wait 5s; k; expect \"child ended with 7\"; q; Esc"},
                      {"DOS_SCREEN_DUMP", dump}});
    ASSERT_EQ(r.code, 0) << r.err;
    // The child reads the key after its own expect; the parent goes on after it.
    EXPECT_NE(r.out.find("> c\nKey c  (code 99)\nChild here: press a key\n> k\nChild read k\n"
                         "child ended with 7\n> q\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(count(r.out, "Screen probe"), 1) << "the child does not show the parent's screen again";
    std::string d = slurp(dump);
    EXPECT_NE(d.find("21 |   Child read k"), std::string::npos) << "the child's cells came back to the parent";
    EXPECT_EQ(r.err, "");
}

TEST_F(Probe, ASignalEndsAHeadlessRunInOrder)
{
    struct Case {
        int signal;
        bool break_on;
        int code;
    } cases[] = {{SIGTERM, false, 128 + SIGTERM}, {SIGINT, false, 128 + SIGINT}, {SIGHUP, false, 128 + SIGHUP}};
    for (const Case& c : cases) {
        std::string dump = dir_ + "/dump.txt";
        // The cases share one path. A dump left by the previous case would trigger the signal at
        // once and would already contain the end title checked below.
        fs::remove(dump);
        // The 60 second wait at clock speed 1 outlasts the 5 second limit in run, so the program
        // is still waiting when the signal comes.
        ProbeRun r =
            run({{"DOS_KEYS", "wait 60s; x"}, {"DOS_SCREEN_DUMP", dump}, {"DOS_CLOCK_SPEED", "1"}}, "", c.signal);
        EXPECT_EQ(r.code, c.code) << c.signal;
        // The exit code alone cannot tell an orderly end from death by the signal, since run maps
        // both to the same number; the final dump can.
        EXPECT_NE(slurp(dump).find(": end ==="), std::string::npos) << "the last dump was written: " << c.signal;
        EXPECT_NE(r.out.find("Screen probe"), std::string::npos);
    }
}

} // namespace
