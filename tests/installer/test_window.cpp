// The installer's window on the text screen: boxes where they belong and in
// their colours, questions answered from key scripts in every language, the
// log area and its scrolling, the maintenance and rebuild lines, the title
// bar, and every box and line kept inside the screen and its frames.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/machine/speaker.h"
#include "test_unpak_fixture.h"
#include "ulib/ul_lang.h"
#include "ulib/ul_path.h"

using namespace unpak_test;

#include "test_screen_cells.h"

namespace {

using namespace screen_test;
// The screen is one flat array, row after row. With 80 columns, row 11 and column 24 are cell 11 *
// 80 + 24 = 904. There is no range check, so row and column must lie on the screen.
int ch(const Screen& s, int row, int col) { return s[size_t(row * machine::COLS + col)].ch; }

// Attribute of a colour scheme, asked without changing anything.
int scheme(int n) { return tui_colour_scheme(n, 0); }

// The installer's screen: started as the main sequence does, the log frame
// drawn in scheme 48.
class Window : public PackageStation {
protected:
    void SetUp() override
    {
        // The base must run first, since it loads the messages that the boxes show and resets the
        // window's counters.
        PackageStation::SetUp();
        tui_screen_start(0);
        tui_set_break(1);
        tui_set_blink(0);
        tui_set_palette();
        tui_clear_window(0, 0, 24, 79, tui_get_attr());
        // The scheme is made current before the frame, because the frame is drawn in the current
        // colours.
        tui_colour_scheme(48, 1);
        // The frame leaves rows 0 to 2 to the title bar. Inside it are rows 4 to 23 and columns 1
        // to 78, that is 20 lines, and the scrolling tests below count on these numbers.
        tui_frame(3, 0, 24, 79, tui_box_chars(1));
        g_at_key.clear();
        // The tests read g_at_key as the screens seen while a key was awaited. This is how they
        // look at a box that is already closed when the call returns. The list is global, so it is
        // emptied first.
        tui_set_idle(capture);
        machine::clear_tones();
        // The keys that mean yes depend on the language, so each test starts from a known one.
        lang_set("ENGLISH");
    }
    void TearDown() override
    {
        // The hook and the language outlive the test object and are put back here, before the base
        // is torn down.
        tui_set_idle(nullptr);
        lang_set("ENGLISH");
        tui_reset();
        PackageStation::TearDown();
    }
};

} // namespace

TEST_F(Window, ErrorBoxWithWait)
{
    const Screen before = screen();
    ConsoleLog console("x");
    // Mode 0 puts message 1 in front of the numbered message, and the line end of the format does
    // not reach the box.
    EXPECT_EQ(show_message(progress_window, 0, 24, 1, 0, " %s !!!\n", "FRM.DBF"), 0);
    ASSERT_EQ(g_at_key.size(), 1u);
    const Screen& s = g_at_key[0];
    // "Message 1 Message 24 FRM.DBF !!!" (32 columns): box (1,1,7,36) centred
    // to (9,22,15,57), the line on row 11, message 3 two rows below.
    EXPECT_EQ(text(s, 11, 24, 32), "Message 1 Message 24 FRM.DBF !!!");
    EXPECT_EQ(text(s, 13, 35, 9), "Message 3");
    // Double-line characters of the PC character set: 0xC9 and 0xBB are the upper corners, 0xC8
    // and 0xBC the lower ones, 0xCD and 0xBA the horizontal and vertical sides. The box is 36
    // columns wide, 32 of text and two on each side, so it starts at (80 - 36) / 2 = 22.
    EXPECT_EQ(ch(s, 9, 22), 0xC9);
    EXPECT_EQ(ch(s, 9, 23), 0xCD);
    EXPECT_EQ(ch(s, 9, 57), 0xBB);
    EXPECT_EQ(ch(s, 12, 57), 0xBA);
    EXPECT_EQ(ch(s, 15, 57), 0xBC);
    EXPECT_EQ(ch(s, 15, 22), 0xC8);
    EXPECT_EQ(attr(s, 11, 30), scheme(37));
    // The fixed value is checked besides the scheme, so that a change to the scheme table itself
    // is noticed. With blinking off, the top bit means a bright background.
    EXPECT_EQ(attr(s, 11, 30), 0xCF);
    ASSERT_FALSE(machine::tones().empty());
    EXPECT_EQ(machine::tones()[0].hz, 988u);
    EXPECT_EQ(screen(), before) << "a wait box closes itself";
    EXPECT_EQ(uk_window.open_windows, 0);
    // The console gets the same texts as the box, one line each, with a tag in front that tells
    // what kind of line it is.
    EXPECT_EQ(console.lines,
              (std::vector<std::string>{"[error 24] Message 1 Message 24 FRM.DBF !!!", "[wait] Message 3"}));
}

TEST_F(Window, InformationBoxStaysUntilClosed)
{
    const Screen before = screen();
    EXPECT_EQ(show_message(progress_window, 1, 28, 0, 0, nullptr), 0);
    const Screen one = screen();
    // Mode 7 has no meaning of its own here and still opens a box, without message 1 in front.
    EXPECT_EQ(show_message(progress_window, 7, 30, 0, 0, "  padded  "), 0);
    EXPECT_EQ(uk_window.open_windows, 2);
    // Message 28: box (1,1,5,14) centred to (10,33,14,46); its text on row 12.
    EXPECT_EQ(text(one, 12, 35, 10), "Message 28");
    EXPECT_EQ(attr(one, 12, 35), scheme(49));
    EXPECT_TRUE(machine::screen_contains("Message 30  padded"));
    // Mode -1 closes the newest box and brings back what lay under it. The boxes therefore come
    // off in reverse order: first the screen with one box, then the empty one.
    progress_window(-1, 0, 0, 0, nullptr);
    EXPECT_EQ(screen(), one);
    progress_window(-1, 0, 0, 0, nullptr);
    EXPECT_EQ(screen(), before);
    progress_window(-1, 0, 0, 0, nullptr); // one too many is harmless
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(uk_window.open_windows, 0);
    EXPECT_TRUE(g_at_key.empty()) << "an information box waits for nobody";
}

// The table holds messages 0 to 44. A number outside it gives -1, which differs from the answers 0
// and 1, so a caller can tell that no question was shown. This holds with a callback and without.
TEST_F(Window, MessagesOutsideTheTableShowNothing)
{
    const Screen before = screen();
    for (int number : {-1, 50, 1000}) {
        EXPECT_EQ(show_message(progress_window, 0, number, 1, 0, "x"), -1);
        EXPECT_EQ(show_message(nullptr, 0, number, 0, 1, nullptr), -1);
    }
    EXPECT_EQ(screen(), before);
    // Number 0 was valid until now, so the refusal that follows comes from the missing table
    // alone.
    msg_release();
    EXPECT_EQ(show_message(progress_window, 1, 0, 0, 0, nullptr), -1) << "no message table loaded";
    EXPECT_EQ(screen(), before);
}

TEST_F(Window, LongTextsStayInsideTheirBoxAndTheScreen)
{
    const std::string name(150, 'N');
    // The 200 P and 150 N cannot fit. The first row keeps the messages, the next two take 74 P
    // each, and the remaining 52 P and the whole name are cut.
    EXPECT_EQ(show_message(progress_window, 0, 24, 0, 0, " %s%s !!!\n", std::string(200, 'P').c_str(), name.c_str()),
              0);
    const Screen s = screen();
    // Three rows of at most 74 columns, the box and the row and two columns
    // beside it still on the screen.
    int top = -1;
    // Looks for the box by its upper left corner. The log frame is drawn with single lines, so
    // 0xC9 can belong to the box alone. Setting top ends the outer loop, the break the inner one.
    for (int r = 0; r < machine::ROWS && top < 0; ++r)
        for (int c = 0; c < machine::COLS; ++c)
            if (ch(s, r, c) == 0xC9) {
                top = r;
                EXPECT_GE(c, 0);
                EXPECT_LE(c + 77, 79) << "box of 78 columns";
                EXPECT_EQ(ch(s, r, c + 77), 0xBB);
                EXPECT_NE(text(s, r + 2, c, 78).find("Message 1 Message 24"), std::string::npos) << "first row";
                EXPECT_EQ(text(s, r + 3, c + 2, 74), std::string(74, 'P')) << "second row";
                EXPECT_EQ(text(s, r + 4, c + 2, 74), std::string(74, 'P')) << "third row, the rest cut";
                EXPECT_EQ(ch(s, r + 6, c), 0xC8) << "bottom frame";
                break;
            }
    ASSERT_GE(top, 0) << "the box is on the screen";
    // With neither wait nor question the box stays open, so the test has to close it.
    progress_window(-1, 0, 0, 0, nullptr);
}

TEST_F(Window, LogAreaScrollsInsideItsFrame)
{
    const Screen frame = screen();
    // A call in mode 2 without text opens the area and does not count as a line.
    show_message(progress_window, 2, 5, 0, 0, nullptr);
    // 25 lines go into 20 rows, so F0 to F4 scroll away: row 4 shows F5 and row 23 shows F24.
    for (int i = 0; i < 25; ++i) show_message(progress_window, 2, 27, 0, 0, " F%d.DBF", i);
    EXPECT_EQ(uk_window.log_lines, 20) << "past the 20th line the area scrolls";
    Screen s = screen();
    EXPECT_EQ(text(s, 4, 2, 19), "Message 27 F5.DBF  ");
    EXPECT_EQ(text(s, 23, 2, 19), "Message 27 F24.DBF ");
    EXPECT_EQ(machine::row_text(2).substr(0, 1), " ") << "the title rows stay as they were";
    EXPECT_EQ(ch(s, 3, 0), 0xDA);
    EXPECT_EQ(ch(s, 24, 79), 0xD9);

    // A long line and one with line ends: cut at the frame, which stays.
    show_message(progress_window, 2, 27, 0, 0, " %s", std::string(120, 'L').c_str());
    show_message(progress_window, 2, 27, 0, 0, " A\r\nB");
    s = screen();
    // Text may fill column 78, the last one inside. Column 79 belongs to the frame.
    EXPECT_EQ(ch(s, 22, 78), 'L');
    EXPECT_EQ(ch(s, 22, 79), 0xB3);
    // Carriage return and line feed each become one blank. Passed on as they are, they would move
    // the cursor and break the count of one row per log line.
    EXPECT_EQ(text(s, 23, 2, 16), "Message 27 A  B ");
    EXPECT_EQ(ch(s, 23, 79), 0xB3);
    EXPECT_EQ(ch(s, 24, 40), 0xC4) << "the bottom frame was never written over";

    progress_window(-1, 0, 0, 0, nullptr);
    EXPECT_EQ(screen(), frame) << "closing the area brings back the empty frame";
    show_message(progress_window, 2, 5, 0, 0, nullptr);
    EXPECT_EQ(uk_window.log_lines, 0) << "opening the area starts the count again";
    progress_window(-1, 0, 0, 0, nullptr);
}

TEST_F(Window, QuestionsTakeTheirAnswerFromTheKeys)
{
    struct Case {
        const char* language;
        std::string script; // key script
        int result;         // 1 abort, 0 continue
    };
    const Case cases[] = {
        {"ENGLISH", "Esc", 1},
        {"ENGLISH", "y", 0},
        {"ENGLISH", "Y", 0},
        {"ENGLISH", "x q Enter Y", 0}, // other keys are ignored
        {"ENGLISH", "", 1},            // nobody there: abort
        {"ENGLISH", "n q", 1},         // no answer among the keys: abort at their end
        {"ITALIAN", "s", 0},
        {"ITALIAN", "S", 0},
        {"ITALIAN", "y Esc", 1},
        // Del is 0x153: its low byte is 'S', which it must not stand for.
        {"ITALIAN", "Del Esc", 1},
        {"ENGLISH", "Alt-2 Esc", 1}, // 0x179: low byte 'y'
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.language) + " \"" + k.script + "\"");
        lang_set(k.language);
        // Built before the script is loaded, because its constructor clears the key script. The
        // script is loaded directly since typed() knows characters, Enter and Esc but no names
        // such as Del or Alt-2.
        ConsoleLog console;
        ASSERT_EQ(machine::load_key_script(k.script), "");
        // Screens of the row before must go, or g_at_key[0] below would show an old box.
        g_at_key.clear();
        const Screen before = screen();
        EXPECT_EQ(show_message(progress_window, 0, 21, 0, 1, nullptr), k.result);
        EXPECT_EQ(screen(), before);
        // Holds for the empty script too: the question is on the screen before the end of the keys
        // is taken as an abort.
        ASSERT_FALSE(g_at_key.empty());
        // "Message 1 Message 21": box (1,1,9,24) centred to (8,28,16,51).
        EXPECT_EQ(text(g_at_key[0], 10, 30, 20), "Message 1 Message 21");
        EXPECT_EQ(text(g_at_key[0], 12, 35, 9), "Message 2");
        EXPECT_EQ(text(g_at_key[0], 14, 35, 9), "Message 4");
        // The answer is recorded even when it came from the end of the keys and not from a key.
        EXPECT_EQ(console.lines.back(), k.result ? "[answer] abort" : "[answer] continue");
        EXPECT_EQ(uk_window.open_windows, 0);
    }
}

// Without a callback the message is printed at the cursor and answered with C or A in either case.
// Other keys are passed over, and when the keys run out a question counts as abort. A plain wait
// returns 0.
TEST_F(Window, ConsoleFormWithoutCallback)
{
    struct Case {
        std::string keys;
        int ask, wait;
        int result;
    };
    const Case cases[] = {
        {"a", 1, 0, 1}, {"c", 1, 0, 0}, {"x\nC", 1, 0, 0}, {"", 1, 0, 1}, {"", 0, 1, 0}, {"\n", 0, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("\"" + k.keys + "\"");
        tui_clear_window(0, 0, 24, 79, 7);
        // The rows checked below are counted from this position.
        tui_set_cursor(0, 0);
        ConsoleLog console(k.keys);
        EXPECT_EQ(show_message(nullptr, 0, 23, k.wait, k.ask, " %s", "FRM.DBF"), k.result);
        // Two blanks stand before the name, one from this form and one from the format. Message 1
        // is not put in front here, although the mode is 0.
        EXPECT_EQ(machine::row_text(1).substr(0, 19), "Message 23  FRM.DBF");
        if (k.ask) {
            EXPECT_EQ(machine::row_text(3).substr(0, 25), " C=continue , A=abort  ? ");
        }
        if (k.wait) {
            EXPECT_EQ(machine::row_text(2).substr(0, 23), "Press a Key to Continue");
        }
    }
}

// Esc is no answer here, unlike in the abort question: in "x Esc Y" it is passed over and Y
// replaces. When the keys run out the file is kept, the choice that loses nothing. That is also
// how the Italian row with "y" ends.
TEST_F(Window, ReplaceQuestion)
{
    struct Case {
        const char* language;
        std::string script;
        int replace;
    };
    const Case cases[] = {
        {"ENGLISH", "y", 1},     {"ENGLISH", "N", 0}, {"ENGLISH", "", 0},      {"ENGLISH", "x Esc Y", 1},
        {"ENGLISH", "q n", 0},   {"ITALIAN", "s", 1}, {"ITALIAN", "Del n", 0}, {"ITALIAN", "y", 0},
        {"ENGLISH", "End y", 1}, // End is 0x14F, 'O' in its low byte: no key of any answer
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.language) + " \"" + k.script + "\"");
        lang_set(k.language);
        ConsoleLog console;
        ASSERT_EQ(machine::load_key_script(k.script), "");
        g_at_key.clear();
        const Screen before = screen();
        // The answer key follows the language, y or s for yes, while n keeps the file in both.
        EXPECT_EQ(ask_replace(progress_window, "FRM.DBF"), k.replace);
        EXPECT_EQ(screen(), before) << "the question's box is closed";
        ASSERT_FALSE(g_at_key.empty());
        EXPECT_NE(text(g_at_key[0], 12, 0, 80).find("Message 26 FRM.DBF. Message 17"), std::string::npos)
            << text(g_at_key[0], 12, 0, 80);
        EXPECT_EQ(console.lines.back(), k.replace ? "[answer] replace" : "[answer] keep");
        EXPECT_EQ(uk_window.open_windows, 0);
    }
}

TEST_F(Window, MaintenanceAndRebuildLines)
{
    int enabled = 0, current = 0, empty = 0, disabled = 0;
    // Of the four colours just enabled and current are compared below; the other two are fetched
    // because the call fills all four.
    tui_get_menu_colours(&enabled, &current, &empty, &disabled);
    struct Case {
        int code;
        const char* text;
        std::string line;
        int attr;
    };
    const std::string long_text(100, 'x');
    // Codes 0 to 2 are headings with a fixed text, so their " " is not shown. Codes 3 to 7 put a
    // word before the path, and code 9 prints the text as it is. A null text leaves the word
    // alone. In the last row 6 + 72 characters fill columns 1 to 78.
    const Case cases[] = {
        {0, " ", "{ PRUNING BRANCHES }", scheme(24)},
        {1, " ", "{ DELETING EXTRA FILES }", scheme(24)},
        {2, " ", "{ CREATING BRANCHES }", scheme(24)},
        {3, "C:\\VIDUZ\\P1", "CHECK C:\\VIDUZ\\P1", current},
        {4, "C:\\VIDUZ\\OLD", "DELETE C:\\VIDUZ\\OLD", current},
        {5, "C:\\VIDUZ\\P1", "KEEP C:\\VIDUZ\\P1", enabled},
        {6, "C:\\VIDUZ\\P2", "NEW C:\\VIDUZ\\P2", current},
        {7, "C:\\VIDUZ\\P1", "OLD C:\\VIDUZ\\P1", enabled},
        {9, "plain text", "plain text", enabled},
        {4, nullptr, "DELETE ", current},
        {3, long_text.c_str(), "CHECK " + std::string(72, 'x'), current}, // cut at the frame
    };
    // If both colours were the same, the attribute checks could not tell a heading from a current
    // line.
    ASSERT_NE(scheme(24), current);
    // The count decides the row: line n goes to row 4 + n until the area is full.
    uk_window.event_lines = 0;
    const int autoscroll = tui_get_autoscroll();
    int row = 4;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        const int attr_before = tui_get_attr();
        EXPECT_EQ(maint_event_line(k.code, k.text), 0);
        const Screen s = screen();
        EXPECT_EQ(text(s, row, 1, int(k.line.size())), k.line);
        EXPECT_EQ(attr(s, row, 1), k.attr);
        EXPECT_EQ(ch(s, row, 79), 0xB3) << "the frame stays";
        // The writer uses its own colour and must hand back the attribute and the scroll setting
        // as it found them, since other drawing code shares them.
        EXPECT_EQ(tui_get_attr(), attr_before);
        EXPECT_EQ(tui_get_autoscroll(), autoscroll);
        ++row;
    }
    struct Rebuild {
        const char* text;
        int attr;
    };
    // Here the colour follows from the first character: a brace marks a heading, a square bracket
    // the current product, and other text a plain line.
    for (const Rebuild& r :
         {Rebuild{"{ - LOCAL - }", scheme(24)}, Rebuild{"[ PRODUCT ] P1", current}, Rebuild{"FRM.DBF", enabled}}) {
        EXPECT_EQ(reindex_line(r.text), 0);
        EXPECT_EQ(attr(screen(), row, 1), r.attr) << r.text;
        ++row;
    }
    // Both writers share one count; past row 23 the area scrolls.
    for (int i = 0; i < 10; ++i) reindex_line(("LAST" + std::to_string(i)).c_str());
    // 11 maintenance lines and 3 rebuild lines reach row 17. Of the ten that follow, six fill rows
    // 18 to 23 and four scroll, and the count stops at 20 instead of going on to 24.
    EXPECT_EQ(uk_window.event_lines, 20);
    const Screen s = screen();
    EXPECT_EQ(text(s, 23, 1, 5), "LAST9");
    EXPECT_EQ(text(s, 22, 1, 5), "LAST8");
    EXPECT_EQ(ch(s, 24, 1), 0xC4) << "the bottom frame stays";
    EXPECT_EQ(ch(s, 2, 0), ' ') << "the title rows do not scroll";
}

TEST_F(Window, TitleBarUpperCasesTheDataRoot)
{
    // Set in lower case on purpose, since drawing the bar changes the stored root as well as the
    // text shown.
    set_data_dir("d:\\dati");
    tui_colour_scheme(29, 1);
    // A null right text selects the bar's own text, which ends at column 77. The title gets a
    // blank on each side and is centred: 11 columns from (80 - 11) / 2 = 34.
    draw_title_bar("Message 0", nullptr);
    EXPECT_EQ(std::string(data_dir()), "D:\\DATI") << "later comparisons see the upper-case root";
    Screen s = screen();
    EXPECT_EQ(text(s, 1, 2, 7), "D:\\DATI");
    EXPECT_EQ(text(s, 1, 58, 20), "UNKALDERAN  ver. 4.7");
    EXPECT_EQ(text(s, 1, 34, 11), " Message 0 ");
    EXPECT_EQ(ch(s, 0, 0), 0xDA);
    EXPECT_EQ(ch(s, 2, 79), 0xD9);
    EXPECT_EQ(attr(s, 1, 40), scheme(29));
    EXPECT_EQ(ch(s, 3, 0), 0xDA) << "no shadow over the log frame";

    // Longer texts than the bar are cut inside its frame; a shorter title
    // leaves nothing of the longer one before it.
    draw_title_bar(std::string(100, 'T').c_str(), std::string(90, 'R').c_str());
    // Blanks around both texts are removed before they are placed, so the title is 9 columns wide
    // from column 35 and the right text ends at column 77 again.
    draw_title_bar("  Indexes  ", "  right side ");
    s = screen();
    // Starts at column 10 to leave out the data root, which has a T of its own and would spoil the
    // search for leftovers.
    const std::string row = text(s, 1, 10, 70);
    EXPECT_EQ(row.find('T'), std::string::npos) << row;
    EXPECT_EQ(row.find('R'), std::string::npos) << row;
    EXPECT_EQ(text(s, 1, 35, 9), " Indexes ");
    EXPECT_EQ(text(s, 1, 68, 10), "right side");
    EXPECT_EQ(ch(s, 1, 0), 0xB3);
    EXPECT_EQ(ch(s, 1, 79), 0xB3);
}
