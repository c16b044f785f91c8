// Message table loading and the debug trace with its three sinks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"
#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/speaker.h"
#include "ulib/mdebug.h"
#include "ulib/ul_msg.h"
#include "support/host_files.h"

namespace fs = std::filesystem;

namespace {

class MessageAndTrace : public station::Scratch {
protected:
    fs::path c;
    void SetUp() override
    {
        station::Scratch::SetUp();
        c = folder('C');
        machine::set_speed(50); // beeps and waits pass quickly
    }
    void write(const char* name, const std::string& bytes) { hostfs::write(c / name, bytes); }
    // The trace keeps its DEBUG state once it has looked it up. A change of VARIC after the first
    // trace of a test needs trace_reset() to be seen.
    static void env(const char* entry) { dos::putenv(entry); }
};

// Reads up to the closing null entry. No table and a table without messages both give an empty
// list, so callers that must tell them apart check msg_table as well.
std::vector<std::string> table()
{
    std::vector<std::string> out;
    for (char** p = msg_table; p && *p; ++p) out.push_back(*p);
    return out;
}

// A screen that remembers what was done to it.
std::string g_screen;
// The entries are, in order, clear, home, print, wait for a key and blank row 0. They are plain
// function pointers, so the lambdas can capture nothing and write to the global g_screen, which a
// test has to clear before it records.
const TraceScreen kRecorder = {
    [] { g_screen += "[clear]"; }, [] { g_screen += "[home]"; }, [](const char* t) { g_screen += t; },
    [] { g_screen += "[key]"; },   [] { g_screen += "[row0]"; },
};

} // namespace

TEST_F(MessageAndTrace, MessageFileLinesBecomeNumberedMessages)
{
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> messages;
    };
    // A line is taken in pieces of at most 127 characters, so 200 become 127 + 73 under two
    // numbers, and "after" gets number 3 instead of 2.
    const std::string long_line(200, 'x');
    const Case cases[] = {
        {"CR LF and LF endings, empty third line", "zero\r\none\n\nthree\r\n", {"zero", "one", "", "three"}},
        {"white space around a message", " \t a b \v\f\r\n", {"a b"}},
        {"a last line without line end", "a\nb", {"a", "b"}},
        {"a long line takes two numbers",
         "first\n" + long_line + "\nafter\n",
         {"first", std::string(127, 'x'), std::string(73, 'x'), "after"}},
        {"empty file", "", {}},
    };
    // The cases load one after another without a release between them, so a load must also replace
    // the table of the one before.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        write("MSG.DAT", k.file);
        ASSERT_EQ(msg_load("C:\\MSG.DAT"), 1);
        EXPECT_EQ(table(), k.messages);
        EXPECT_EQ(msg_count(), int(k.messages.size()));
        // For the empty file too there is a table, holding just the closing null entry; a null
        // msg_table means that nothing is loaded.
        ASSERT_NE(msg_table, nullptr);
        EXPECT_EQ(msg_table[k.messages.size()], nullptr);
        for (size_t n = 0; n < k.messages.size(); ++n) EXPECT_STREQ(msg_text(int(n)), k.messages[n].c_str());
        EXPECT_STREQ(msg_text(int(k.messages.size())), ""); // the null entry past the end
        EXPECT_STREQ(msg_text(-1), "");
    }
    msg_release();
    EXPECT_EQ(msg_table, nullptr);
    EXPECT_EQ(msg_count(), 0);
    EXPECT_STREQ(msg_text(0), ""); // no table at all
}

TEST_F(MessageAndTrace, MissingMessageFileSaysSoAndFails)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(msg_load("C:\\NOPE.DAT"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n ERROR C:\\NOPE.DAT not FOUND !!!\n");
    EXPECT_EQ(msg_table, nullptr);
}

TEST_F(MessageAndTrace, WithoutDebugNothingIsTraced)
{
    // Two sinks and a screen are ready, so the silence comes from the missing DEBUG alone.
    env("MSGFILE=C:\\TRACE.TXT");
    env("DBGRAF=1");
    trace_set_screen(&kRecorder);
    g_screen.clear();
    UT_MSG(1, "hidden %d", 1);
    EXPECT_EQ(trace_enabled(), 0);
    EXPECT_FALSE(fs::exists(c / "TRACE.TXT"));
    EXPECT_FALSE(fs::exists(c / "DBGRAF.LOG"));
    EXPECT_TRUE(machine::tones().empty());
    EXPECT_EQ(g_screen, "");
}

TEST_F(MessageAndTrace, TraceStateIsLookedUpOncePerRun)
{
    env("VARIC=DEBUG 1");
    EXPECT_EQ(trace_enabled(), 1);
    EXPECT_EQ(trace_stop(), 0);
    // Clearing VARIC leaves the state found by the first look-up in force until trace_reset()
    // discards it.
    env("VARIC=");
    EXPECT_EQ(trace_enabled(), 1) << "a later change waits for the next run";
    trace_reset();
    EXPECT_EQ(trace_enabled(), 0);
    // Blanks around the value are ignored, so this still counts as stop.
    env("VARIC=DEBUG  stop ");
    trace_reset();
    EXPECT_EQ(trace_stop(), 1);
    // The value has to be exactly "stop". Any DEBUG entry switches the trace on, but this one does
    // not make it wait.
    env("VARIC=DEBUG stopp");
    trace_reset();
    EXPECT_EQ(trace_enabled(), 1);
    EXPECT_EQ(trace_stop(), 0);
}

TEST_F(MessageAndTrace, MsgfileTakesTheTextAloneAndNeverWaits)
{
    // Stop mode and the wait argument of the first call both ask for a key, and DBGRAF is set as
    // well; a MSGFILE that opens overrides them all.
    env("VARIC=DEBUG stop");
    env("MSGFILE=C:\\TRACE.TXT");
    env("DBGRAF=1");
    trace_set_screen(&kRecorder);
    g_screen.clear();
    UT_MSG(1, "first %s", "text");
    UT_MSG(0, "%s", std::string(800, 'y').c_str());
    // The line end goes in front of a text, not behind it, and the second call appends. The 800
    // characters are cut to 700 here, where the screen would refuse them.
    EXPECT_EQ(hostfs::read(c / "TRACE.TXT"), "\r\nfirst text\r\n" + std::string(700, 'y'));
    EXPECT_FALSE(fs::exists(c / "DBGRAF.LOG"));
    EXPECT_TRUE(machine::tones().empty());
    EXPECT_EQ(g_screen, "");
}

TEST_F(MessageAndTrace, DbgrafLogsEightyCharactersAndBeeps)
{
    env("VARIC=DEBUG stop");
    env("MSGFILE=C:\\NODIR\\TRACE.TXT"); // cannot be opened: falls through
    env("DBGRAF=1");
    trace_set_screen(&kRecorder);
    g_screen.clear();
    std::string text;
    // Running digits show where a cut falls: the 80 characters kept end in the 9 at index 79.
    for (int i = 0; i < 100; ++i) text += char('0' + i % 10);
    UT_MSG(1, "%s", text.c_str());
    EXPECT_EQ(hostfs::read(c / "DBGRAF.LOG"), text.substr(0, 80) + "\r\n");
    // One trace gives one beep, 500 Hz for 3 ticks, even though stop mode and the wait argument
    // are set.
    ASSERT_EQ(machine::tones().size(), 1u);
    EXPECT_EQ(machine::tones()[0].hz, 500u);
    EXPECT_EQ(machine::tones()[0].ticks, 3u);
    EXPECT_EQ(g_screen, "") << "the DBGRAF path neither shows nor waits";
}

TEST_F(MessageAndTrace, ScreenSinkAndItsWaits)
{
    trace_set_screen(&kRecorder);
    struct Case {
        const char* debug;
        int wait;
        std::string shown;
    };
    // With neither MSGFILE nor DBGRAF set the text goes to the screen. The prompt, the key and the
    // final clear appear when the call asks for a wait or when DEBUG is stop, which forces it on a
    // call with wait 0.
    const Case cases[] = {
        {"VARIC=DEBUG 1", 0, "[clear][home]hello\n"},
        {"VARIC=DEBUG 1", 1, "[clear][home]hello\n\nPress a key...\n[key][clear]"},
        {"VARIC=DEBUG stop", 0, "[clear][home]hello\n\nPress a key...\n[key][clear]"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.debug) + " wait " + std::to_string(k.wait));
        env(k.debug);
        // Without this the second and third case would run on the DEBUG state of the first.
        trace_reset();
        g_screen.clear();
        UT_MSG(k.wait, "hel%s", "lo");
        EXPECT_EQ(g_screen, k.shown);
    }
}

TEST_F(MessageAndTrace, TextsOverSevenHundredCharactersAreRefused)
{
    env("VARIC=DEBUG 1");
    trace_set_screen(&kRecorder);
    g_screen.clear();
    // 700 is the last length accepted. One more replaces the text with an error that leaves the
    // screen uncleared and waits for a key although the call passed 0.
    UT_MSG(0, "%s", std::string(700, 'a').c_str());
    EXPECT_EQ(g_screen, "[clear][home]" + std::string(700, 'a') + "\n");

    g_screen.clear();
    UT_MSG(0, "%s", std::string(701, 'a').c_str());
    EXPECT_EQ(g_screen, "[home]\n\a\a\aERROR in UT_MSG(), char 701 > 700[key]");

    // The length is checked before the DBGRAF log is written: the error still goes to the screen
    // and no log file appears.
    env("DBGRAF=1");
    g_screen.clear();
    UT_MSG(0, "%s", std::string(701, 'a').c_str());
    EXPECT_EQ(g_screen, "[home]\n\a\a\aERROR in UT_MSG(), char 701 > 700[key]");
    EXPECT_FALSE(fs::exists(c / "DBGRAF.LOG"));
}

TEST_F(MessageAndTrace, LogLineWritesOrAppends)
{
    log_line("one", "C:\\L.TXT", 1);
    log_line("two", "C:\\L.TXT", 1);
    EXPECT_EQ(hostfs::read(c / "L.TXT"), "one\r\ntwo\r\n");
    // The last argument chooses between appending (1) and starting the file anew (0), so "one" and
    // "two" are gone.
    log_line("three", "C:\\L.TXT", 0);
    EXPECT_EQ(hostfs::read(c / "L.TXT"), "three\r\n");
    // A null text, a null path and a path that cannot be opened are each passed over without a
    // crash; the null text must not even create its file.
    log_line(nullptr, "C:\\N.TXT", 1);
    log_line("x", nullptr, 1);
    log_line("x", "C:\\NODIR\\L.TXT", 1);
    EXPECT_FALSE(fs::exists(c / "N.TXT"));
}

TEST_F(MessageAndTrace, TicksAndBeep)
{
    uint32_t ticks = 0;
    unsigned char low = bios_ticks(&ticks);
    EXPECT_EQ(low, ticks & 0xFF);
    // The BIOS counter starts again at midnight after 0x1800B0 ticks, so a valid reading stays
    // below that.
    EXPECT_LT(ticks, 0x1800B0u);
    beep(880, 2);
    ASSERT_EQ(machine::tones().size(), 1u);
    EXPECT_EQ(machine::tones()[0].hz, 880u);
    EXPECT_EQ(machine::tones()[0].ticks, 2u);
}
