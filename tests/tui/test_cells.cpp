// Printing into rectangles, saved rectangles and the window stack, the
// character sets with CODEPAGE.BIN, and the timing helpers.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/dos/dos.h"
#include "tui_fixture.h"
#include "ulib/mdebug.h"

namespace {

namespace fs = std::filesystem;
using tuitest::Screen;

class Cells : public Screen {
protected:
    void SetUp() override
    {
        Screen::SetUp();
        tui_set_bios_output(0);
        tui_set_attr(0x07);
    }
    // Prints text at (top, left) of the rectangle and gives back its rows.
    std::string print(int top, int left, int bottom, int right, const char* s, int marks = 0)
    {
        tui_set_cursor(top, left);
        tui_puts_rect(top, left, bottom, right, s, marks);
        std::string out;
        for (int r = top; r <= bottom; ++r) out += text(r, left, right) + "|";
        return out;
    }
};

TEST_F(Cells, BoxCharacters)
{
    EXPECT_STREQ(tui_box_chars(0), "        ");
    EXPECT_STREQ(tui_box_chars(9), "        ");
    EXPECT_STREQ(tui_box_chars(-1), "        ");
    EXPECT_STREQ(tui_box_chars(2), "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA");
    EXPECT_EQ(tui_box_chars(5)[3], ' ');
    EXPECT_EQ(tui_box_chars(5)[7], ' ');
    EXPECT_EQ(tui_box_chars(8)[0], '\xBA');
}

TEST_F(Cells, PrintingIntoARectangle)
{
    struct Case {
        const char* name;
        int autoscroll;
        const char* text;
        const char* rows; // rows 0..2 of a 3 x 3 rectangle at (0, 0), '.' untouched
        int crow, ccol;   // cursor afterwards
    } cases[] = {
        {"exact width then LF makes one line", 1, "abc\nd", "abc|d..|...|", 1, 1},
        {"CR LF after an exact line too", 1, "abc\r\nd", "abc|d..|...|", 1, 1},
        {"wraps at the right edge", 1, "abcdefg", "abc|def|g..|", 2, 1},
        {"LF blanks the rest of the row", 1, "a\nb", "a  |b..|...|", 1, 1},
        {"CR goes back to the left edge", 1, "abc\rX", "abc|X..|...|", 1, 1},
        {"short line CR overwrites", 1, "ab\rX", "Xb.|...|...|", 0, 1},
        {"scrolls at the bottom", 1, "abcdefghijk", "def|ghi|jk |", 2, 2},
        {"without autoscroll stops in the corner", 0, "abcdefghijkl", "abc|def|ghi|", 2, 2},
        {"LF at the bottom without autoscroll", 0, "a\nb\nc\nd", "a  |b  |c  |", 2, 1},
    };
    for (const Case& c : cases) {
        machine::reset();
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col) machine::set_cell(r, col, '.', 0x07);
        tui_set_autoscroll(c.autoscroll);
        EXPECT_EQ(print(0, 0, 2, 2, c.text), c.rows) << c.name;
        EXPECT_EQ(tui_get_cursor_row(), c.crow) << c.name;
        EXPECT_EQ(tui_get_cursor_col(), c.ccol) << c.name;
    }
}

TEST_F(Cells, PrintingStartsAtTheCursorOnlyInsideTheRectangle)
{
    pattern();
    tui_set_cursor(10, 10);
    tui_puts_rect(0, 0, 5, 5, "xyz", 0);
    EXPECT_EQ(ch(10, 10), 'a' + 20 % 26);
    tui_set_cursor(2, 3);
    tui_puts_rect(5, 5, 0, 0, "xyz", 0); // corners in any order
    EXPECT_EQ(text(2, 3, 5), "xyz");
    EXPECT_EQ(tui_get_cursor_row(), 3); // z filled the right edge
    EXPECT_EQ(tui_get_cursor_col(), 0);
}

TEST_F(Cells, ControlBytesAreCharactersOnTheScreen)
{
    // Only CR and LF steer; every other byte is a cell like any character.
    tui_set_cursor(0, 0);
    tui_puts_rect(0, 0, 0, 79, "\x1B[2J\x07\x08", 0);
    EXPECT_EQ(text(0, 0, 5), "\x1B[2J\x07\x08");
}

TEST_F(Cells, RectanglesFarOutsideTheScreenAreClamped)
{
    pattern();
    tui_set_attr(0x4F);
    tui_clear_rect(-300, -300, 3000, 3000);
    EXPECT_EQ(attr(0, 0), 0x4F);
    EXPECT_EQ(attr(24, 79), 0x4F);
    pattern();
    tui_clear_rect(24, 79, 20, 70);
    EXPECT_EQ(attr(20, 70), 0x4F);
    EXPECT_EQ(attr(19, 70), 0x1E);
    EXPECT_EQ(tui_get_cursor_row(), 20);
    EXPECT_EQ(tui_get_cursor_col(), 70);
    void* s = tui_save_rect(-3, 5, 30, 90);
    ASSERT_NE(s, nullptr);
    pattern();
    tui_set_cursor(0, 0);
    tui_puts_screen(std::string(2000, 'Z').c_str());
    tui_restore_rect(0, 5, 24, 79, s);
    EXPECT_EQ(attr(0, 5), 0x1E);
    EXPECT_EQ(ch(0, 4), 'Z');
}

TEST_F(Cells, ScrollUpDownAndBlank)
{
    pattern();
    tui_set_attr(0x30);
    tui_scroll_rect(0, 0, 2, 0, 1);
    EXPECT_EQ(ch(0, 0), 'b');
    EXPECT_EQ(ch(2, 0), ' ');
    EXPECT_EQ(attr(2, 0), 0x30);
    tui_scroll_rect(0, 1, 2, 1, -1);
    EXPECT_EQ(ch(0, 1), ' ');
    EXPECT_EQ(ch(1, 1), 'b');
    tui_scroll_rect(5, 5, 6, 6, 0);
    EXPECT_EQ(text(5, 5, 6) + text(6, 5, 6), "    ");
}

TEST_F(Cells, RestoreWritesBackWhatWasSavedAndFreesIt)
{
    pattern();
    void* s = tui_save_rect(2, 3, 4, 8);
    ASSERT_NE(s, nullptr);
    tui_clear_rect(0, 0, 24, 79);
    // A caller that names other corners cannot make the restore overrun:
    // the buffer knows its own rectangle.
    tui_restore_rect(0, 0, 24, 79, s);
    EXPECT_EQ(ch(2, 3), 'a' + 5);
    EXPECT_EQ(ch(4, 8), 'a' + 12);
    EXPECT_EQ(ch(5, 3), ' ');
    EXPECT_EQ(ch(0, 0), ' ');
    tui_restore_rect(0, 0, 1, 1, nullptr); // null does nothing
}

TEST_F(Cells, WindowStackNestsAndRestoresExactly)
{
    pattern();
    std::string before;
    for (int r = 0; r < 25; ++r) before += text(r, 0, 79) + attrs(r, 0, 79);
    tui_set_shadow(0x08);
    ASSERT_EQ(tui_push_window(2, 2, 12, 42), 0);
    tui_open_window(2, 2, 10, 40, tui_box_chars(1));
    ASSERT_EQ(tui_push_window(5, 5, 21, 72), 0); // window and shadow
    tui_open_window(5, 5, 20, 70, tui_box_chars(2));
    EXPECT_EQ(tui_window_depth(), 2);
    EXPECT_EQ(tui_pop_window(), 0);
    // The outer window is whole again: interior, bottom corner, shadow.
    EXPECT_EQ(ch(5, 5), ' ');
    EXPECT_EQ(ch(10, 2), 0xC0);
    EXPECT_EQ(attr(11, 20), 0x08);
    EXPECT_EQ(attr(15, 60), 0x1E);
    EXPECT_EQ(tui_pop_window(), 0);
    EXPECT_EQ(tui_pop_window(), -1);
    std::string after;
    for (int r = 0; r < 25; ++r) after += text(r, 0, 79) + attrs(r, 0, 79);
    EXPECT_EQ(after, before);
}

TEST_F(Cells, Centring)
{
    EXPECT_EQ(tui_center_col("0123456789", 0, 79), 35);
    EXPECT_EQ(tui_center_col("ab", 10, 10), -1);
    EXPECT_EQ(tui_center_col("ab", -1, 10), -1);
    EXPECT_EQ(tui_center_col("ab", 10, 80), -1);
    EXPECT_EQ(tui_center_col("ab", 10, 5), -1);
    int t = 1, l = 1, b = 16, r = 64;
    EXPECT_EQ(tui_center_rect(&t, &l, &b, &r), 0);
    EXPECT_EQ(t, 4);
    EXPECT_EQ(l, 8);
    EXPECT_EQ(b, 19);
    EXPECT_EQ(r, 71);
    int t2 = -1, l2 = 0, b2 = 5, r2 = 5;
    EXPECT_EQ(tui_center_rect(&t2, &l2, &b2, &r2), -1);
    int t3 = 5, l3 = 0, b3 = 2, r3 = 5;
    EXPECT_EQ(tui_center_rect(&t3, &l3, &b3, &r3), -1);
}

TEST_F(Cells, PrintfCutsAtItsBuffer)
{
    tui_set_cursor(0, 0);
    std::string big(600, 'q');
    EXPECT_EQ(tui_printf("%s", big.c_str()), 255);
    EXPECT_EQ(ch(3, 14), 'q'); // 255 = 3 rows of 80 and 15
    EXPECT_EQ(ch(3, 15), ' ');
}

// ---------------------------------------------------------------- character sets

class Charset : public Cells {
protected:
    fs::path dir;
    void SetUp() override
    {
        Cells::SetUp();
        dir = folder('C');
    }
    void write_codepage(const std::string& bytes) { std::ofstream(dir / "CODEPAGE.BIN", std::ios::binary) << bytes; }
    static std::string codepage_bin(unsigned char lo1, unsigned char hi1, unsigned char lo2, unsigned char hi2)
    {
        std::string s(256, '\0');
        for (int i = 0; i < 256; ++i) s[size_t(i)] = char(255 - i);
        s += char(0x40);
        s += char(lo1);
        s += char(hi1);
        s += char(lo2);
        s += char(hi2);
        return s;
    }
};

TEST_F(Charset, BuiltInSetOfCodePage932)
{
    EXPECT_EQ(tui_set_charset(TUI_CS_932), TUI_CS_OTHER);
    EXPECT_EQ(tui_get_dbcs(), 2);
    EXPECT_EQ(tui_char_class("\x82\xA0", 0), 1);
    EXPECT_EQ(tui_char_class("\x82\xA0", 1), 2);
    EXPECT_EQ(tui_char_class("A\x82", 0), 0);
    EXPECT_EQ(tui_xlat(0xC4), 0x06);
    EXPECT_EQ(tui_xlat('A'), 'A');
    EXPECT_EQ(tui_xlat(0x100), ' ');
    EXPECT_EQ(tui_box_chars(1)[0], 0x01); // frames follow the set
    EXPECT_STREQ(tui_xlat_string("\xDA\xC4z"), "\x01\x06z");
    tui_set_charset(TUI_CS_936);
    EXPECT_EQ(tui_xlat(0xC3), 0x11);
    EXPECT_EQ(tui_xlat(0x9D), 0x9D);
    EXPECT_EQ(tui_box_chars(1)[0], 0x01);
    tui_set_charset(TUI_CS_437);
    EXPECT_EQ(tui_xlat(0xC4), 0xC4);
    EXPECT_EQ(tui_char_class("\x82\xA0", 0), 0);
}

TEST_F(Charset, ClassificationStopsAtTheEndOfTheText)
{
    tui_set_charset(TUI_CS_932);
    // A lead byte right before the end has no partner; indexes at or past
    // the end are single, and nothing past the terminator is read.
    char buf[4] = {'\x82', '\0', '\x82', '\xA0'};
    EXPECT_EQ(tui_char_class(buf, 0), 0);
    EXPECT_EQ(tui_char_class(buf, 1), 0);
    EXPECT_EQ(tui_char_class(buf, 3), 0);
    EXPECT_EQ(tui_char_class("ab\x82\xA0", 100), 0);
    EXPECT_EQ(tui_char_class(nullptr, 0), 0);
}

TEST_F(Charset, DoubleByteCharactersAtTheRightEdge)
{
    tui_set_charset(TUI_CS_932);
    // marks 0: the pair moves whole to the next line.
    EXPECT_EQ(print(0, 0, 1, 2, "ab\x82\xA0"), "ab |\x82\xA0 |");
    // marks 1: '<' shows where it is cut, '>' for its second half at the left.
    machine::reset();
    tui_set_cursor(0, 0);
    tui_puts_rect(0, 0, 1, 2, "ab\x82\xA0", 1);
    EXPECT_EQ(text(0, 0, 2), "ab<");
    EXPECT_EQ(ch(1, 0), '>');
}

TEST_F(Cells, OneColumnRectangleWithADoubleByteCharacterEnds)
{
    tui_set_charset(TUI_CS_932);
    tui_set_autoscroll(1);
    // The pair can never fit one column: a blank stands for it and printing
    // goes on (it used to wait for the pair forever).
    EXPECT_EQ(print(0, 5, 4, 5, "\x82\xA0x\x82\xA0y"), " |x| |y| |");
}

TEST_F(Charset, SavedRectangleNeverBringsBackHalfACharacter)
{
    // In the Chinese set a saved rectangle takes in a column on each side;
    // a pair crossing the edge is saved as two blanks.
    tui_set_charset(TUI_CS_936);
    pattern();
    machine::set_cell(5, 9, 0xB0, 0x1E); // pair across the left edge
    machine::set_cell(5, 10, 0xA1, 0x1E);
    machine::set_cell(6, 20, 0xB0, 0x1E); // pair across the right edge
    machine::set_cell(6, 21, 0xA1, 0x1E);
    void* s = tui_save_rect(5, 10, 6, 20);
    ASSERT_NE(s, nullptr);
    tui_set_attr(0x40);
    tui_clear_rect(0, 0, 24, 79);
    tui_restore_rect(5, 10, 6, 20, s);
    EXPECT_EQ(text(5, 9, 11), std::string("  ") + char('a' + (5 + 11) % 26));
    EXPECT_EQ(text(6, 19, 21), std::string(1, char('a' + (6 + 19) % 26)) + "  ");
    EXPECT_EQ(attr(5, 9), 0x1E);
    EXPECT_EQ(attr(5, 8), 0x40); // outside the widened rectangle
    EXPECT_EQ(attr(6, 22), 0x40);
    EXPECT_EQ(tui_screen_class(6, 0, 20), 0); // the blanks are single characters now
}

TEST_F(Charset, CutStringKeepsPairsWhole)
{
    tui_set_charset(TUI_CS_932);
    char s[] = "ab\x82\xA0";
    EXPECT_EQ(tui_cut_string(s, 3), 3);
    EXPECT_STREQ(s, "ab ");
    char t[] = "abc";
    EXPECT_EQ(tui_cut_string(t, 10), 3);
    EXPECT_STREQ(t, "abc");
}

TEST_F(Charset, CodepageBinIsUsedOnlyWhenWhole)
{
    struct Case {
        const char* name;
        std::string file;
        int mode;
        int xlat_41; // what 'A' becomes
        int dbcs;
    } cases[] = {
        {"whole, no lead ranges", codepage_bin(0xFF, 0xFF, 0xFF, 0xFF), TUI_CS_OTHER, 255 - 0x41, 1},
        {"whole, lead ranges", codepage_bin(0x80, 0xA0, 0xFF, 0xFF), TUI_CS_OTHER, 255 - 0x41, 2},
        {"whole, mode 1", codepage_bin(0xFF, 0xFF, 0xFF, 0xFF), TUI_CS_932, 255 - 0x41, 1},
        {"short: mode 1 keeps its built-in set", codepage_bin(0xFF, 0xFF, 0xFF, 0xFF).substr(0, 200), TUI_CS_932, 0x41,
         2},
        {"long: mode 1 keeps its built-in set", codepage_bin(0xFF, 0xFF, 0xFF, 0xFF) + "xx", TUI_CS_932, 0x41, 2},
        {"empty: other modes keep identity", "", TUI_CS_OTHER, 0x41, 1},
    };
    for (const Case& c : cases) {
        write_codepage(c.file);
        tui_reset();
        tui_set_charset(c.mode);
        EXPECT_EQ(tui_xlat(0x41), c.xlat_41) << c.name;
        EXPECT_EQ(tui_get_dbcs(), c.dbcs) << c.name;
    }
}

TEST_F(Charset, AnyBytesInCodepageBinKeepPrintingInsideTheRectangle)
{
    // Lead ranges that make every byte a lead byte.
    write_codepage(codepage_bin(0x00, 0xFF, 0x00, 0xFF));
    tui_set_charset(TUI_CS_OTHER);
    tui_set_autoscroll(1);
    pattern();
    std::string s;
    for (int i = 1; i < 256; ++i) s += char(i);
    tui_set_cursor(3, 3);
    tui_puts_rect(3, 3, 6, 3, s.c_str(), 0);
    tui_set_cursor(3, 10);
    tui_puts_rect(3, 10, 6, 20, s.c_str(), 1);
    for (int r = 0; r < 25; ++r)
        for (int col = 0; col < 80; ++col) {
            bool inside = r >= 3 && r <= 6 && (col == 3 || (col >= 10 && col <= 20));
            if (!inside) {
                EXPECT_EQ(attr(r, col), 0x1E) << r << "," << col;
            }
        }
}

TEST_F(Charset, ScreenStartPicksTheSetOfTheCodePage)
{
    struct Case {
        const char* cp;
        int mode;
        int glyphs;
    } cases[] = {{"437", TUI_CS_437, 0}, {"850", TUI_CS_OTHER, 0}, {"932", TUI_CS_932, 3}, {"936", TUI_CS_936, 16}};
    for (const Case& c : cases) {
        ::setenv("DOS_CODEPAGE", c.cp, 1);
        dos::reset();
        dos::map_drive('C', dir.string());
        dos::set_drive(3);
        machine::reset();
        tui_reset();
        tui_screen_start(0);
        EXPECT_EQ(tui_get_charset(), c.mode) << c.cp;
        EXPECT_EQ(int(machine::loaded_glyphs().size()), c.glyphs) << c.cp;
        // A double-byte video BIOS works from its own buffer and hears of
        // every run written straight into it, one announcement per row.
        bool dbcs = c.mode == TUI_CS_932 || c.mode == TUI_CS_936;
        EXPECT_EQ(tui_video_segment() != 0xB800, dbcs) << c.cp;
        int before = machine::dbcs_updates();
        tui_fill_rect(2, 2, 4, 40, 'x', 0x17);
        EXPECT_EQ(machine::dbcs_updates() - before, dbcs ? 3 : 0) << c.cp;
        for (const machine::Glyph& g : machine::loaded_glyphs())
            EXPECT_NE(machine::glyph_meaning(g), 0) << c.cp << " glyph at " << int(g.code);
        tui_screen_stop(1);
        EXPECT_TRUE(machine::loaded_glyphs().empty());
    }
    ::unsetenv("DOS_CODEPAGE");
}

// ---------------------------------------------------------------- time and sound

TEST_F(Cells, TonesAndDelaysRunOnTheMachineClock)
{
    uint64_t t0 = machine::now_ms();
    tui_beep_low();
    EXPECT_EQ(machine::now_ms() - t0, 300u);
    ASSERT_EQ(machine::tones().size(), 1u);
    EXPECT_EQ(machine::tones()[0].hz, 988u);
    // 0 Hz and very low tones are silence for their time.
    machine::clear_tones();
    t0 = machine::now_ms();
    tui_tone(0, 40);
    tui_tone(18, 40);
    EXPECT_EQ(machine::now_ms() - t0, 80u);
    EXPECT_TRUE(machine::tones().empty());
    tui_timer_start();
    tui_delay(1234);
    EXPECT_EQ(tui_timer_ms(), 1234u);
}

TEST_F(Cells, WaitEndsWithAKeyOrTheTime)
{
    uint64_t t0 = machine::now_ms();
    EXPECT_EQ(tui_wait_ms(3000), -1);
    EXPECT_EQ(machine::now_ms() - t0, 3000u);
    key('y');
    t0 = machine::now_ms();
    EXPECT_EQ(tui_wait_ms(3000), 'y');
    EXPECT_LT(machine::now_ms() - t0, 3000u);
    // Across midnight the wait is still measured on the monotonic clock.
    machine::set_ms(24ull * 3600 * 1000 - 1000);
    t0 = machine::now_ms();
    EXPECT_EQ(tui_wait_ms(2500), -1);
    EXPECT_EQ(machine::now_ms() - t0, 2500u);
}

} // namespace
