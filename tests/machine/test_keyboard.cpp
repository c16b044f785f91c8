// The BIOS keyboard, timed key waits on the virtual clock, key names and
// key scripts: what they hand out, when, and what they refuse.
#include <csignal>
#include <string>
#include <vector>

#include "machine_fixture.h"

namespace {

using namespace machine;
using mtest::Machine;

// Checks the keyboard from the program's side: tests feed keys through push_key or
// load_key_script, take them back with read_key, and compare now_ms before and after a wait. The
// key queue, the script, the clock and the screen cells are machine state behind free functions,
// so the order of calls within a test matters. Times can be compared exactly because the fixture
// selects the virtual clock; the one test that turns it off asserts lower bounds only. Two tests
// go straight at the tables and the parser, through key_by_name and script::parse.
TEST_F(Machine, NoKeySourceMeansNoKeyAtOnce)
{
    Key k;
    uint64_t t0 = now_ms();
    EXPECT_FALSE(read_key(k)) << "a wait without any source of keys would never end";
    EXPECT_EQ(now_ms(), t0);
    EXPECT_TRUE(input_ended());
    EXPECT_FALSE(key_ready());
    // The untimed read above left the clock at t0, so the 700 ms measured from t0 belong to this
    // call alone.
    EXPECT_FALSE(read_key(k, 700));
    EXPECT_EQ(now_ms() - t0, 700u) << "a timed wait takes its time, so that callers see it pass";
}

TEST_F(Machine, QueuedKeysComeInOrderAndAreKept)
{
    // The letters repeat every 26 keys, so key 26 is 'a' again and key 299 is 'n' (299 % 26 = 13).
    // A lost or swapped key would show as a wrong letter in the loop below.
    for (int i = 0; i < 300; ++i) push_key(key_of_char(uint8_t('a' + i % 26)));
    EXPECT_EQ(keys_queued(), 300) << "the queue drops nothing";
    Key k;
    // Peeking must leave the key queued: the first read of the loop expects the same 'a', and all
    // 300 reads must succeed.
    ASSERT_TRUE(peek_key(k));
    EXPECT_EQ(k.ch, 'a');
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(read_key(k, 0));
        EXPECT_EQ(k.ch, 'a' + i % 26);
    }
    // A key with character 0 still counts as a queued key, so the flush has to drop it as well.
    push_key(Key{0, 0x48});
    flush_keys();
    EXPECT_FALSE(key_ready());
}

TEST_F(Machine, KeyCodesOfTheGreyKeysHaveCharacterZero)
{
    // The enhanced keyboard's 0xE0 never comes out: code = 0x100 + scan.
    struct Case {
        // Longer names ignore case, as "ENTER" and "alt-r" show, but a single letter does not: "y"
        // and "Y" are two different keys.
        const char* name;
        // A key with a character has that character as its code, so Enter is 13. Without one it is
        // 0x100 plus the scan code: Up has scan 0x48 and gives 0x148.
        int code;
    } cases[] = {
        {"Home", 0x147},      {"Up", 0x148},         {"PgUp", 0x149},      {"Left", 0x14B},      {"Right", 0x14D},
        {"End", 0x14F},       {"Down", 0x150},       {"PgDn", 0x151},      {"Ins", 0x152},       {"Del", 0x153},
        {"Ctrl-Left", 0x173}, {"Ctrl-Right", 0x174}, {"Ctrl-PgDn", 0x176}, {"Ctrl-PgUp", 0x184}, {"F1", 0x13B},
        {"F10", 0x144},       {"F11", 0x185},        {"F12", 0x186},       {"Shift-F1", 0x154},  {"Ctrl-F2", 0x15F},
        {"Alt-F3", 0x16A},    {"Alt-F12", 0x18C},    {"Alt-R", 0x113},     {"Alt-1", 0x178},     {"Alt-0", 0x181},
        {"Enter", 13},        {"Esc", 27},           {"Backspace", 8},     {"Tab", 9},           {"Shift-Tab", 0x10F},
        {"Ctrl-C", 3},        {"Ctrl-Z", 26},        {"y", 'y'},           {"Y", 'Y'},           {"space", ' '},
        {"ENTER", 13},        {"alt-r", 0x113},      {"Ctrl-End", 0x175},  {"Ctrl-Home", 0x177},
    };
    for (const Case& c : cases) {
        Key k;
        ASSERT_TRUE(key_by_name(c.name, k)) << c.name;
        EXPECT_EQ(k.code(), c.code) << c.name;
        EXPECT_NE(k.ch, 0xE0) << c.name;
        Key back;
        // The round trip compares keys, not spellings, because key_name may return another form
        // than the one looked up: "ENTER" and "Enter" are the same key.
        ASSERT_TRUE(key_by_name(key_name(k), back)) << c.name << " named " << key_name(k);
        EXPECT_EQ(back, k) << c.name;
    }
    // F0 and F13 lie just outside the range of function keys, and "Enterr" shows that a known name
    // followed by more letters is not accepted.
    for (const char* bad : {"F0", "F13", "Ctrl-1", "Alt-", "Enterr", "", "Shift-Up", "Ctrl-FF", "é"}) {
        Key k;
        EXPECT_FALSE(key_by_name(bad, k)) << bad;
    }
    // Both cases of a letter carry the scan code of one physical key, 0x13, the same that makes
    // Alt-R 0x113 above.
    EXPECT_EQ(key_of_char('r').scan, 0x13);
    EXPECT_EQ(key_of_char('R').scan, 0x13);
    EXPECT_EQ(key_of_char('!').scan, 0x02);
}

TEST_F(Machine, ScriptsAreRefusedWithTheLineNamed)
{
    struct Case {
        // Quoted text is read as UTF-8 and then needs a character in the code page. So 0xFF fails
        // because it begins no character, 0xC3 because its second byte is absent, and the euro
        // sign, though well formed, because page 437 has no place for it.
        const char* script;
        const char* message; // part of the refusal
    } cases[] = {
        {"Enter\nEntr", "line 2: unknown key name 'Entr'"},
        {"Down; F13", "line 2: unknown key name 'F13'"},
        {"\"abc", "line 1: a quoted text without its closing quote"},
        {"Enter;;wait", "line 3: 'wait' needs a time"},
        {"wait soon", "line 1: 'soon' is no time for 'wait'"},
        {"wait 2h", "'2h' is no time"},
        {"wait 999999999", "no time for 'wait'"},
        {"expect Replace", "line 1: 'expect' needs a quoted, non-empty text"},
        {"expect \"\"", "'expect' needs a quoted, non-empty text"},
        {"expect \"x\" 5 years", "unknown key name 'years'"},
        {"expect \"x\" 5min", "'5min' is no time limit"},
        {"insert 0", "line 1: '0' is no diskette number"},
        {"insert 100", "'100' is no diskette number"},
        {"insert", "'insert' needs a diskette number"},
        {"protect maybe", "'protect' takes 'on' or 'off'"},
        {"\"\x01\"", "holds a control character"},
        {"\"\xFF\"", "holds a byte that is not UTF-8"},
        {"\"\xC3\"", "holds a cut UTF-8 character"},
        {"\"\u20AC\"", "which code page 437 does not have"},
    };
    for (const Case& c : cases) {
        // The result is the text of the refusal; an accepted script gives an empty string, which
        // other tests compare with "".
        std::string err = load_key_script(c.script);
        EXPECT_NE(err.find(c.message), std::string::npos) << c.script << " gave: " << err;
        // A refusal covers the whole script: the valid Enter before the bad "Entr" must not be
        // left waiting to be typed.
        EXPECT_FALSE(key_script_active()) << c.script;
    }
    // A leading @ makes the rest a file name, so the complaint here is about reading the file and
    // not about a key name.
    EXPECT_NE(load_key_script("@/nonexistent/keys.txt").find("cannot be read"), std::string::npos);
}

TEST_F(Machine, ScriptItemsParseToKeysTimesAndActions)
{
    std::vector<script::Item> items;
    std::string err;
    // Items may share a line with only spaces between them, # hides the rest of its line, and dump
    // takes the rest of its line as its label.
    ASSERT_TRUE(script::parse("Down \"a\\\"b\" # typed\nwait 1.5s expect \"Done\" 2s\ninsert 3 eject protect on\n"
                              "dump after the eject\n\"caf\u00E9\"",
                              437, items, err))
        << err;
    // Each item becomes one string that starts with its line number, so a single comparison checks
    // the count, order, kind, line and value of the items.
    std::vector<std::string> shown;
    for (const script::Item& it : items) {
        switch (it.op) {
            case script::Op::key: shown.push_back(std::to_string(it.line) + " key " + key_name(it.key)); break;
            case script::Op::wait: shown.push_back(std::to_string(it.line) + " wait " + std::to_string(it.ms)); break;
            case script::Op::expect:
                shown.push_back(std::to_string(it.line) + " expect " + it.text + " " + std::to_string(it.ms));
                break;
            case script::Op::insert:
                shown.push_back(std::to_string(it.line) + " insert " + std::to_string(it.number));
                break;
            case script::Op::eject: shown.push_back(std::to_string(it.line) + " eject"); break;
            case script::Op::protect:
                shown.push_back(std::to_string(it.line) + " protect " + std::to_string(it.number));
                break;
            case script::Op::dump: shown.push_back(std::to_string(it.line) + " dump " + it.text); break;
        }
    }
    std::vector<std::string> want = {"1 key Down",  "1 key a",
                                     "1 key \"",    "1 key b",
                                     "2 wait 1500", "2 expect Done 2000",
                                     "3 insert 3",  "3 eject",
                                     "3 protect 1", "4 dump after the eject",
                                     "5 key c",     "5 key a",
                                     "5 key f",     "5 key \u00E9"};
    EXPECT_EQ(shown, want);
    // U+00E9 is two bytes in the UTF-8 script but the single character 0x82 in code page 437.
    ASSERT_EQ(items.back().key.ch, 0x82) << "text is typed in the active code page";
}

TEST_F(Machine, ScriptKeysComeOneAtATimeAndWaitsPassOnTheVirtualClock)
{
    ASSERT_EQ(load_key_script("a; wait 2s; b"), "");
    Key k;
    uint64_t t0 = now_ms();
    ASSERT_TRUE(read_key(k));
    EXPECT_EQ(k.ch, 'a');
    EXPECT_EQ(keys_queued(), 0) << "the next key waits for the program to take this one";
    // A wait shorter than the script's: no key, and the clock moved by the wait.
    EXPECT_FALSE(read_key(k, 500));
    EXPECT_EQ(now_ms() - t0, 500u);
    // The script's wait goes on across reads: 500 of its 2000 ms are used up, so this read lets
    // the other 1500 pass and returns at t0 + 2000.
    ASSERT_TRUE(read_key(k));
    EXPECT_EQ(k.ch, 'b');
    EXPECT_EQ(now_ms() - t0, 2000u) << "the script's wait passed in machine time, not more";
    EXPECT_FALSE(key_script_active());
    EXPECT_FALSE(read_key(k)) << "the script is done and nothing else gives keys";
}

TEST_F(Machine, ExpectHoldsTheScriptUntilTheTextIsShown)
{
    ASSERT_EQ(load_key_script("expect \"Ready\" 3s; Enter"), "");
    Key k;
    // A lone R is the start of the text and must not satisfy the expect.
    set_cell(5, 5, 'R', 7);
    // This read gives up after 1000 ms, before the 3000 ms of the expect are over, so the script
    // is still holding and has not failed.
    EXPECT_FALSE(read_key(k, 1000)) << "not on the screen yet";
    EXPECT_FALSE(key_script_failed());
    const char* text = "Ready";
    for (int i = 0; i < 5; ++i) set_cell(5, 5 + i, uint8_t(text[i]), 7);
    // Even a read with no time to wait looks at the screen and moves the script on, so Enter comes
    // at once.
    ASSERT_TRUE(read_key(k, 0));
    EXPECT_EQ(k.ch, 13);

    // Not shown within its limit: the script ends there, with a message.
    ASSERT_EQ(load_key_script("expect \"Never\" 2s\nEnter"), "");
    uint64_t t0 = now_ms();
    ::testing::internal::CaptureStderr();
    // The read has no limit of its own; it returns without a key when the expect's 2000 ms run
    // out.
    EXPECT_FALSE(read_key(k));
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(now_ms() - t0, 2000u);
    EXPECT_TRUE(key_script_failed());
    EXPECT_NE(key_script_error().find("line 1: \"Never\" was not on the screen within 2000 ms"), std::string::npos);
    EXPECT_NE(said.find("line 1"), std::string::npos);
    // The five blanks after the bar are columns 0 to 4, since the word was written from column 5.
    EXPECT_NE(said.find("|     Ready"), std::string::npos) << "the message shows the screen";
    EXPECT_FALSE(key_script_active()) << "the Enter after a failed expect is not given";
}

TEST_F(Machine, DisketteItemsNeedTheChanger)
{
    // The item is well formed, so loading succeeds. The failure comes when a read reaches it, and
    // the x behind it is not given.
    ASSERT_EQ(load_key_script("insert 2; x"), "");
    Key k;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(read_key(k));
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(key_script_error().find("no diskette changer"), std::string::npos);
}

TEST_F(Machine, CtrlCFromTheScriptEndsTheProgramUnlessTheBreakSwitchIsOn)
{
    ASSERT_EQ(load_key_script("Ctrl-C; x"), "");
    set_break_ignored(true);
    Key k;
    ASSERT_TRUE(read_key(k));
    EXPECT_EQ(k.ch, 3) << "with the switch on, Ctrl-C is an ordinary key";
    // The queued key is read ahead of the script, whose x is still to come.
    push_key(Key{3, 0x2E});
    set_break_ignored(false);
    ASSERT_TRUE(read_key(k)) << "a key pushed by the program is never acted on";
    EXPECT_EQ(k.ch, 3);
    // The block runs in a process of its own, so the signal ends that one and not the test run. It
    // relies on the break switch having been turned off above.
    EXPECT_EXIT(
        {
            load_key_script("Ctrl-C");
            Key x;
            read_key(x);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

TEST_F(Machine, WaitsBlockOnTheRealClockToo)
{
    machine::set_virtual(false);
    double old = speed();
    set_speed(1000);
    ASSERT_EQ(load_key_script("wait 3s; q"), "");
    uint64_t t0 = now_ms();
    Key k;
    ASSERT_TRUE(read_key(k));
    EXPECT_EQ(k.ch, 'q');
    // On the real clock some time may pass between the end of the wait and this reading, so only a
    // lower bound holds.
    EXPECT_GE(now_ms() - t0, 3000u);
    uint64_t t1 = now_ms();
    // The script is used up by now, and a timed read without any source of keys must still last
    // its full time.
    EXPECT_FALSE(read_key(k, 2000));
    EXPECT_GE(now_ms() - t1, 2000u);
    set_speed(old);
}

TEST_F(Machine, ShiftFlagsAreKept)
{
    EXPECT_EQ(shift_flags(), 0);
    set_shift_flags(0x0040);
    EXPECT_EQ(shift_flags(), 0x0040);
    EXPECT_TRUE(enhanced_keyboard());
}

} // namespace
