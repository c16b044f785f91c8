// The installer's messages as a plain log: boxes, log lines, questions and
// waits answered from an input script, the maintenance and rebuild lines and
// the title bar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_unpak_fixture.h"
#include "ulib/ul_lang.h"
#include "ulib/ul_path.h"

using namespace unpak_test;

using WindowLines = PackageStation;

TEST_F(WindowLines, ErrorBoxWithWait)
{
    ConsoleLog console("\nleft for later\n");
    EXPECT_EQ(show_message(progress_window, 0, 24, 1, 0, " %s !!!\n", "FRM.DBF"), 0);
    EXPECT_EQ(console.lines,
              (std::vector<std::string>{"[error 24] Message 1 Message 24 FRM.DBF !!!", "[wait] Message 3"}));
    EXPECT_EQ(console.keys_left(), std::string("left for later\n").size()) << "a wait takes one line of input";
    EXPECT_EQ(uk_window.open_windows, 0) << "a wait box closes itself";
}

TEST_F(WindowLines, InformationBoxStaysUntilClosed)
{
    ConsoleLog console;
    EXPECT_EQ(show_message(progress_window, 1, 28, 0, 0, nullptr), 0);
    EXPECT_EQ(show_message(progress_window, 7, 30, 0, 0, "  padded  "), 0);
    EXPECT_EQ(uk_window.open_windows, 2);
    progress_window(-1, 0, 0, 0, nullptr);
    progress_window(-1, 0, 0, 0, nullptr);
    progress_window(-1, 0, 0, 0, nullptr); // one too many is harmless
    EXPECT_EQ(uk_window.open_windows, 0);
    EXPECT_EQ(console.lines, (std::vector<std::string>{"[info 28] Message 28", "[box 30] Message 30  padded"}));
}

TEST_F(WindowLines, MessagesOutsideTheTableShowNothing)
{
    ConsoleLog console;
    for (int number : {-1, 45, 1000}) {
        EXPECT_EQ(show_message(progress_window, 0, number, 1, 0, "x"), -1);
        EXPECT_EQ(show_message(nullptr, 0, number, 0, 1, nullptr), -1);
    }
    EXPECT_TRUE(console.lines.empty());
    EXPECT_EQ(uk_window.open_windows, 0);
}

TEST_F(WindowLines, LogAreaCountsItsLines)
{
    ConsoleLog console;
    show_message(progress_window, 2, 5, 0, 0, nullptr);
    EXPECT_EQ(uk_window.open_windows, 1);
    for (int i = 0; i < 25; ++i) show_message(progress_window, 2, 27, 0, 0, " F%d.DBF", i);
    EXPECT_EQ(uk_window.log_lines, 20) << "past the 20th line the area scrolls";
    EXPECT_EQ(console.lines.size(), 25u);
    EXPECT_EQ(console.lines.back(), "[log 27] Message 27 F24.DBF");
    show_message(progress_window, 2, 5, 0, 0, nullptr);
    EXPECT_EQ(uk_window.log_lines, 0) << "opening the area starts the count again";
}

TEST_F(WindowLines, QuestionsTakeTheirAnswerFromTheInput)
{
    struct Case {
        const char* language;
        std::string keys;
        int result;  // 1 abort, 0 continue
        size_t left; // input left after the answer
    };
    const Case cases[] = {
        {"ENGLISH", "\x1b\n", 1, 0},
        {"ENGLISH", "y\n", 0, 0},
        {"ENGLISH", "Y\nnext\n", 0, 5},
        {"ENGLISH", "x\nq\n\nyes\nnext\n", 0, 5}, // other keys are ignored; the rest of the line goes
        {"ENGLISH", "", 1, 0},                    // nobody there: abort
        {"ENGLISH", "n\nq\n", 1, 0},              // no answer among the keys: abort at the end
        {"ITALIAN", "s\n", 0, 0},
        {"ITALIAN", "y\n", 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.language) + " \"" + k.keys + "\"");
        lang_set(k.language);
        ConsoleLog console(k.keys);
        EXPECT_EQ(show_message(progress_window, 0, 21, 0, 1, nullptr), k.result);
        EXPECT_EQ(console.keys_left(), k.left);
        ASSERT_EQ(console.lines.size(), 3u);
        EXPECT_EQ(console.lines[1], "[ask] Message 2 / Message 4");
        EXPECT_EQ(console.lines[2], k.result ? "[answer] abort" : "[answer] continue");
        EXPECT_EQ(uk_window.open_windows, 0);
    }
    lang_set("ENGLISH");
}

TEST_F(WindowLines, ConsoleFormWithoutCallback)
{
    struct Case {
        std::string keys;
        int ask, wait;
        int result;
    };
    const Case cases[] = {
        {"a\n", 1, 0, 1}, {"c\n", 1, 0, 0}, {"x\nC\n", 1, 0, 0}, {"", 1, 0, 1}, {"", 0, 1, 0}, {"\n", 0, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("\"" + k.keys + "\"");
        ConsoleLog console(k.keys);
        EXPECT_EQ(show_message(nullptr, 0, 23, k.wait, k.ask, " %s", "FRM.DBF"), k.result);
        EXPECT_EQ(console.keys_left(), 0u);
        ASSERT_GE(console.lines.size(), 2u);
        EXPECT_EQ(console.lines[1], "Message 23  FRM.DBF");
        EXPECT_EQ(console.lines.back(), k.ask ? " C=continue , A=abort  ? " : "Press a Key to Continue");
    }
}

TEST_F(WindowLines, ReplaceQuestion)
{
    struct Case {
        std::string keys;
        int replace;
    };
    const Case cases[] = {{"y\n", 1}, {"N\n", 0}, {"", 0}, {"x\n\x1b\nY\n", 1}, {"q\nn\n", 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE("\"" + k.keys + "\"");
        ConsoleLog console(k.keys);
        EXPECT_EQ(ask_replace(progress_window, "FRM.DBF"), k.replace);
        ASSERT_EQ(console.lines.size(), 2u);
        EXPECT_EQ(console.lines[0], "[info 26] Message 26 FRM.DBF. Message 17");
        EXPECT_EQ(console.lines[1], k.replace ? "[answer] replace" : "[answer] keep");
        EXPECT_EQ(uk_window.open_windows, 0) << "the question's box is closed";
    }
}

TEST_F(WindowLines, MaintenanceAndRebuildLines)
{
    struct Case {
        int code;
        const char* text;
        std::string line;
    };
    const std::string long_text(100, 'x');
    const Case cases[] = {
        {0, " ", "[maint 0] { PRUNING BRANCHES }"},
        {1, " ", "[maint 1] { DELETING EXTRA FILES }"},
        {2, " ", "[maint 2] { CREATING BRANCHES }"},
        {3, "C:\\VIDUZ\\P1", "[maint 3] CHECK C:\\VIDUZ\\P1"},
        {4, "C:\\VIDUZ\\OLD", "[maint 4] DELETE C:\\VIDUZ\\OLD"},
        {5, "C:\\VIDUZ\\P1", "[maint 5] KEEP C:\\VIDUZ\\P1"},
        {6, "C:\\VIDUZ\\P2", "[maint 6] NEW C:\\VIDUZ\\P2"},
        {7, "C:\\VIDUZ\\P1", "[maint 7] OLD C:\\VIDUZ\\P1"},
        {9, "plain text", "[maint 9] plain text"},
        {4, nullptr, "[maint 4] DELETE "},
        {3, long_text.c_str(), "[maint 3] CHECK " + std::string(72, 'x')}, // cut at the frame
    };
    uk_window.event_lines = 0;
    for (const Case& k : cases) {
        ConsoleLog console;
        EXPECT_EQ(maint_event_line(k.code, k.text), 0);
        ASSERT_EQ(console.lines.size(), 1u);
        EXPECT_EQ(console.lines[0], k.line);
    }
    ConsoleLog console;
    for (int i = 0; i < 15; ++i) EXPECT_EQ(reindex_line("FRM.DBF"), 0);
    EXPECT_EQ(uk_window.event_lines, 20) << "both writers share one count, held at 20";
    EXPECT_EQ(console.lines.front(), "[index] FRM.DBF");
}

TEST_F(WindowLines, TitleBarUpperCasesTheDataRoot)
{
    set_data_dir("d:\\dati");
    ConsoleLog console;
    draw_title_bar("Message 0", nullptr);
    EXPECT_EQ(std::string(data_dir()), "D:\\DATI") << "later comparisons see the upper-case root";
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_EQ(console.lines[0], "[title] D:\\DATI" + std::string(23, ' ') + " Message 0 | UNKALDERAN  ver. 4.7");
    draw_title_bar("  Indexes  ", "  right side ");
    EXPECT_EQ(console.lines[1], "[title] D:\\DATI" + std::string(23, ' ') + " Indexes | right side");
}
