// The text screen and the video BIOS services on it: bounds, scrolling,
// repeated writes, cursor, palette and DAC, blink, mode and equipment word,
// glyph loads and the double-byte queries.
#include <string>

#include "machine_fixture.h"
#include "platform/machine/internal.h"
#include "platform/machine/speaker.h"

namespace {

using namespace machine;
using mtest::Machine;

// Fills every cell with a character and attribute that tell it apart.
void number_cells()
{
    // The attribute is the row number, so a moved cell tells which row it came from. Cell (6, 10)
    // holds 'A' + 16 = 'Q' with attribute 6.
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLS; ++c) set_cell(r, c, uint8_t('A' + (r + c) % 26), uint8_t(r));
}

TEST_F(Machine, CellsOutsideTheScreenAreNeitherWrittenNorRead)
{
    number_cells();
    // Row and column must be checked separately. With 80 cells to a row, (0, 80) as a flat index
    // would be 80, which is the valid cell (1, 0), and a check of the index alone would let it
    // through.
    struct {
        int row, col;
    } outside[] = {{-1, 0}, {0, -1}, {25, 0}, {0, 80}, {25, 79}, {24, 80}, {-100000, 5}, {3, 1 << 30}};
    const std::string before = screen_dump();
    for (auto o : outside) {
        set_cell(o.row, o.col, 'X', 0x4F);
        // The same character and colour as above in one word: attribute 0x4F in the high byte, 'X'
        // (0x58) in the low byte.
        write_word(o.row, o.col, 0x4F58);
        // A read outside yields a space in light grey on black. As a word that is 0x0720, so both
        // ways of reading agree.
        EXPECT_EQ(cell(o.row, o.col), (Cell{0x20, 0x07})) << o.row << "," << o.col;
        EXPECT_EQ(read_word(o.row, o.col), 0x0720) << o.row << "," << o.col;
    }
    EXPECT_EQ(screen_dump(), before) << "a write outside the screen landed on it";
    // the corner cells themselves are there
    set_cell(24, 79, 'Z', 0x1E);
    EXPECT_EQ(read_word(24, 79), 0x1E5A);
}

TEST_F(Machine, WritesAtTheCursorRepeatAndStopAtTheEndOfTheScreen)
{
    set_cursor(3, 78);
    write_at_cursor('x', 0x2F, 4); // runs on into the next row
    EXPECT_EQ(cell(3, 78), (Cell{'x', 0x2F}));
    EXPECT_EQ(cell(3, 79), (Cell{'x', 0x2F}));
    EXPECT_EQ(cell(4, 0), (Cell{'x', 0x2F}));
    EXPECT_EQ(cell(4, 1), (Cell{'x', 0x2F}));
    // The four repeats cover (3, 78), (3, 79), (4, 0) and (4, 1). An empty Cell stands for the
    // blank cell, and this one must still be blank.
    EXPECT_EQ(cell(4, 2), (Cell{}));
    EXPECT_EQ(cursor_row(), 3);
    EXPECT_EQ(cursor_col(), 78) << "the BIOS write leaves the cursor where it is";

    set_cursor(24, 75);
    // The write starts at cell 24 * 80 + 75 = 1995 of 2000, so five repeats land and the other 995
    // have nowhere to go.
    write_at_cursor('y', 0x30, 1000); // past the last cell: dropped
    for (int c = 75; c < 80; ++c) EXPECT_EQ(cell(24, c), (Cell{'y', 0x30}));
    EXPECT_EQ(cell(0, 0), (Cell{})) << "a repeat past the end wrapped to the top";

    set_cell(10, 10, 'a', 0x5A);
    set_cursor(10, 10);
    write_char_at_cursor('b', 1);
    EXPECT_EQ(cell(10, 10), (Cell{'b', 0x5A})) << "AH=0Ah keeps the attribute";
    EXPECT_EQ(read_at_cursor(), (Cell{'b', 0x5A}));

    // A cursor off the screen writes nothing and reads a blank.
    set_cursor(25, 2);
    write_at_cursor('z', 0x4F, 3);
    EXPECT_EQ(read_at_cursor(), (Cell{}));
    EXPECT_FALSE(cursor_visible());
    // The row is valid and the column is not. The write must neither be pulled back to column 79
    // nor carried on into row 3, which the two checks below look at.
    set_cursor(2, 200);
    write_at_cursor('z', 0x4F, 3);
    EXPECT_EQ(cell(3, 0), (Cell{}));
    EXPECT_EQ(cell(2, 79), (Cell{}));
}

TEST_F(Machine, ScrollWindowsAreOrderedAndClamped)
{
    // One scroll and one cell to look at afterwards. In the first case row 6 moves up to row 5, so
    // (5, 10) must show 'Q' with attribute 6.
    struct Case {
        const char* what;
        int lines, top, left, bottom, right;
        bool up;
        // expected: character at (row, col) after the scroll
        int row, col;
        char ch;
        uint8_t attr;
    } cases[] = {
        {"up by one", 1, 5, 10, 15, 40, true, 5, 10, 'A' + (6 + 10) % 26, 6},
        {"up: the bottom row blanked", 1, 5, 10, 15, 40, true, 15, 10, ' ', 0x1F},
        {"up: outside the window untouched", 1, 5, 10, 15, 40, true, 5, 41, 'A' + (5 + 41) % 26, 5},
        {"down by two", -2, 5, 10, 15, 40, false, 7, 10, 'A' + (5 + 10) % 26, 5},
        {"down: the top rows blanked", 2, 5, 10, 15, 40, false, 6, 20, ' ', 0x1F},
        {"0 lines blanks", 0, 5, 10, 15, 40, true, 10, 20, ' ', 0x1F},
        {"more lines than rows blanks", 50, 5, 10, 15, 40, true, 15, 40, ' ', 0x1F},
        {"corners given backwards", 1, 24, 79, 0, 0, true, 0, 0, 'A' + 1 % 26, 1},
        {"corners far outside are clamped", 1, -3, 5, 30, 90, true, 24, 79, ' ', 0x1F},
        {"clamped: column 4 untouched", 1, -3, 5, 30, 90, true, 0, 4, 'A' + 4, 0},
    };
    for (const Case& c : cases) {
        // Filled afresh for each case, so no case depends on the scroll before it.
        number_cells();
        if (c.up)
            scroll_up(c.lines, 0x1F, c.top, c.left, c.bottom, c.right);
        else
            scroll_down(c.lines < 0 ? -c.lines : c.lines, 0x1F, c.top, c.left, c.bottom, c.right);
        // Blanked cells take the attribute passed to the scroll, 0x1F. The window -3, 5, 30, 90 is
        // cut to rows 0 to 24 and columns 5 to 79, so (24, 79) is blanked while column 4 keeps its
        // 'E' in row 0.
        EXPECT_EQ(cell(c.row, c.col), (Cell{uint8_t(c.ch), c.attr})) << c.what;
    }
}

TEST_F(Machine, CursorTypeHidesWithBitFive)
{
    EXPECT_EQ(cursor_start(), 6);
    EXPECT_EQ(cursor_end(), 7);
    EXPECT_TRUE(cursor_visible());
    // 0x20 is bit 5 of the start line, which hides the cursor whatever its lines are.
    set_cursor_type(0x20, 0x20);
    EXPECT_FALSE(cursor_visible());
    set_cursor_type(3, 7);
    EXPECT_TRUE(cursor_visible());
    // The dump includes the cursor's place, visibility and shape, so tests that compare whole
    // dumps compare these as well.
    EXPECT_EQ(screen_dump().find("cursor 0,0 shown  type 03-07") != std::string::npos, true);
}

TEST_F(Machine, PaletteRegistersNameTheDacRegisterOfEachColour)
{
    // A colour number leads to a palette register, and that register holds the number of the DAC
    // register with the actual colour. Colours 0 to 5 and 7 map to themselves, 6 maps to 0x14, and
    // 8 to 15 map to 0x38 to 0x3F.
    const uint8_t standard[16] = {0, 1, 2, 3, 4, 5, 0x14, 7, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(palette_register(i), standard[i]) << i;
    // the standard text colours
    EXPECT_EQ(colour_of(0), (Rgb{0, 0, 0}));
    // DAC components run from 0 to 63, so 42 is two thirds of full brightness and 21 is one third.
    EXPECT_EQ(colour_of(1), (Rgb{0, 0, 42}));
    EXPECT_EQ(colour_of(6), (Rgb{42, 21, 0})) << "brown, through register 0x14";
    EXPECT_EQ(colour_of(7), (Rgb{42, 42, 42}));
    EXPECT_EQ(colour_of(8), (Rgb{21, 21, 21}));
    EXPECT_EQ(colour_of(14), (Rgb{63, 63, 21}));
    EXPECT_EQ(colour_of(15), (Rgb{63, 63, 63}));

    // Colour 6 is set through its palette register: DAC 0x14 changes, DAC 6 not.
    Rgb dac6 = dac(6);
    // Dividing by 4 brings 8-bit components down to the 6 bits of the DAC: 68, 152 and 232 become
    // 17, 38 and 58.
    set_dac(palette_register(6), 68 / 4, 152 / 4, 232 / 4);
    EXPECT_EQ(dac(0x14), (Rgb{17, 38, 58}));
    EXPECT_EQ(dac(6), dac6);
    EXPECT_EQ(colour_of(6), (Rgb{17, 38, 58}));

    // Components keep 6 bits; register numbers out of range change nothing.
    set_dac(9, 250, 3, 130);
    // The upper bits are cut off, not limited to the maximum: 250 becomes 58 and 130 becomes 2.
    EXPECT_EQ(dac(9), (Rgb{250 & 63, 3, 130 & 63}));
    const std::string before = screen_dump();
    set_dac(256, 1, 1, 1);
    set_dac(-1, 1, 1, 1);
    set_palette_register(16, 9);
    set_palette_register(-1, 9);
    EXPECT_EQ(screen_dump(), before);
    // Reading out of range is harmless too and gives register 0 or black.
    EXPECT_EQ(palette_register(16), 0);
    EXPECT_EQ(dac(300), (Rgb{0, 0, 0}));
    set_palette_register(2, 0x7F);
    // Palette registers are cut to 6 bits as well, so 0x7F is kept as 0x3F.
    EXPECT_EQ(palette_register(2), 0x3F);
}

TEST_F(Machine, BlinkModeAndEquipmentWord)
{
    EXPECT_TRUE(blink());
    set_blink(false);
    EXPECT_FALSE(blink());
    EXPECT_EQ(video_mode(), 3);
    // Bits 4 and 5 of the equipment word name the video hardware: 0x20 is colour with 80 columns,
    // 0x30 is monochrome. They have to agree with the video mode.
    EXPECT_EQ(equipment_word() & 0x30, 0x20);
    EXPECT_FALSE(monochrome());

    ::setenv("DOS_MONO", "1", 1);
    // The variable is looked at during the reset, so it has to be set before this call. It belongs
    // to the whole process and is removed again once the checks are done.
    machine::reset();
    EXPECT_EQ(video_mode(), 7);
    EXPECT_EQ(equipment_word() & 0x30, 0x30);
    EXPECT_TRUE(monochrome());
    ::unsetenv("DOS_MONO");

    set_monochrome(false);
    EXPECT_EQ(video_mode(), 3);
    // A marker cell: it must survive the refused mode and vanish with the accepted one, even
    // though mode 3 is already active.
    set_cell(0, 0, 'q', 0x4F);
    set_video_mode(5); // no such text mode: refused
    EXPECT_EQ(video_mode(), 3);
    EXPECT_EQ(cell(0, 0), (Cell{'q', 0x4F}));
    set_video_mode(3); // a mode set clears the screen
    EXPECT_EQ(cell(0, 0), (Cell{}));
}

TEST_F(Machine, GlyphLoadsAreRecordedAndReplaceEachOther)
{
    uint8_t full[16], lower[16];
    for (int i = 0; i < 16; ++i) {
        full[i] = 0xFF;
        lower[i] = i < 8 ? 0 : 0xFF;
    }
    load_glyph(0x1B, full, 16);
    load_glyph(0x0E, lower, 16);
    load_glyph(0x1B, lower, 16);
    // Three loads but two different codes: the counter counts loads, while the list keeps one
    // glyph for each code.
    EXPECT_EQ(glyph_loads(), 3);
    ASSERT_EQ(loaded_glyphs().size(), 2u);
    ASSERT_NE(loaded_glyph(0x1B), nullptr);
    // The first pattern for 0x1B began with 0xFF, so a 0 here shows that the second load replaced
    // it.
    EXPECT_EQ(loaded_glyph(0x1B)->rows[0], 0);
    EXPECT_EQ(loaded_glyph(0x41), nullptr);
    load_glyph(0x20, nullptr, 16); // nothing to load
    load_glyph(0x20, full, 0);
    EXPECT_EQ(glyph_loads(), 3);

    // The screen shows a loaded glyph as what it draws.
    set_cell(0, 0, 0x0E, 7);
    // The pattern has its lower eight lines set, so the text shows a lower half block and not the
    // note that code 0x0E normally has.
    EXPECT_TRUE(row_text(0).starts_with("\u2584"));
    restore_glyphs();
    EXPECT_TRUE(loaded_glyphs().empty());
    EXPECT_TRUE(row_text(0).starts_with("\u266B")) << "code 0x0E is the display's own glyph again";
}

// 16-line patterns and what they draw.
TEST(GlyphMeaning, BlocksShadesAndFrames)
{
    // Builds a 16-line glyph by asking the given function for the byte of each line. The code is 0
    // throughout, so the meaning can come from the pattern alone.
    auto pattern = [](auto row) {
        Glyph g{0, std::vector<uint8_t>(16)};
        for (int r = 0; r < 16; ++r) g.rows[size_t(r)] = uint8_t(row(r));
        return g;
    };
    // The meaning is the code page 437 code of the block or frame character that the pattern looks
    // like, or 0 when it looks like none of them.
    struct Case {
        const char* what;
        Glyph g;
        uint8_t meaning;
    } cases[] = {
        {"full block", pattern([](int) { return 0xFF; }), 0xDB},
        {"lower half", pattern([](int r) { return r >= 8 ? 0xFF : 0; }), 0xDC},
        {"upper half", pattern([](int r) { return r < 8 ? 0xFF : 0; }), 0xDF},
        {"light shade", pattern([](int r) { return r % 2 ? 0x22 : 0x88; }), 0xB0},
        {"medium shade", pattern([](int r) { return r % 2 ? 0x55 : 0xAA; }), 0xB1},
        {"dark shade", pattern([](int r) { return r % 2 ? 0xDD : 0x77; }), 0xB2},
        {"single horizontal", pattern([](int r) { return r == 8 ? 0xFF : 0; }), 0xC4},
        {"double horizontal", pattern([](int r) { return r == 7 || r == 9 ? 0xFF : 0; }), 0xCD},
        {"single vertical", pattern([](int) { return 0x10; }), 0xB3},
        {"double vertical", pattern([](int) { return 0x28; }), 0xBA},
        {"single top-left corner", pattern([](int r) { return r == 8 ? 0x1F : (r > 8 ? 0x10 : 0); }), 0xDA},
        {"single cross", pattern([](int r) { return r == 8 ? 0xFF : 0x10; }), 0xC5},
        {"double top-right corner",
         pattern([](int r) { return r == 7 ? 0xF8 : (r == 9 ? 0xE8 : (r > 9 ? 0x28 : (r == 8 ? 0x08 : 0))); }), 0xBB},
        {"empty", pattern([](int) { return 0; }), 0},
        {"a letter", pattern([](int r) { return r > 3 && r < 12 ? (r == 7 ? 0x7E : 0x42) : 0; }), 0},
    };
    // The shades differ in how many dots of a line are set: 2 of 8 in 0x88 and 0x22, 4 in 0xAA and
    // 0x55, 6 in 0x77 and 0xDD. The casts make a failure print numbers instead of characters.
    for (const Case& c : cases) EXPECT_EQ(int(glyph_meaning(c.g)), int(c.meaning)) << c.what;
    EXPECT_EQ(glyph_meaning(Glyph{0, {0xFF, 0xFF}}), 0) << "too few rows to tell";
}

TEST_F(Machine, DoubleByteQueriesAnswerOnlyUnderADoubleByteCodePage)
{
    EXPECT_EQ(dbcs_video_buffer(0xB800), 0xB800);
    ASSERT_EQ(dos::set_codepage(932), 0);
    // Code page 932 is double-byte, so the query answers with another segment. Under the
    // single-byte pages it hands back the segment it was given.
    EXPECT_NE(dbcs_video_buffer(0xB800), 0xB800);
    ASSERT_EQ(dos::set_codepage(850), 0);
    EXPECT_EQ(dbcs_video_buffer(0xB000), 0xB000);
    dbcs_update(0, 80);
    dbcs_update(0, 0);
    EXPECT_EQ(dbcs_updates(), 1);
}

TEST_F(Machine, RowsReadThroughTheActiveCodePage)
{
    const uint8_t bytes[] = {0x01, 0x1B, 0x7F, 0x82, 0x9B, 0xC9, 0xFF, 0x00};
    for (int i = 0; i < 8; ++i) set_cell(0, i, bytes[i], 7);
    // Codes below 0x20 show as their display glyphs. Of the three blanks at the end, two are the
    // bytes 0xFF and 0x00 and the third is the untouched cell after them.
    EXPECT_TRUE(row_text(0).starts_with("\u263A\u2190\u2302\u00E9\u00A2\u2554   ")) << row_text(0);
    ASSERT_EQ(dos::set_codepage(850), 0);
    // The cells were not written again: the code page is applied when the row is read, so a change
    // of page alters the text of what is already on the screen.
    EXPECT_TRUE(row_text(0).starts_with("\u263A\u2190\u2302\u00E9\u00F8\u2554")) << "0x9B is o-slash in 850";
    ASSERT_EQ(dos::set_codepage(932), 0);
    set_cell(1, 0, 0x82, 7);
    set_cell(1, 1, 0xA0, 7); // hiragana a
    set_cell(1, 2, 'x', 7);
    set_cell(1, 3, 0xB1, 7); // half-width katakana a
    // 0x82 and 0xA0 form one character across two cells, whereas 0xB1 stands alone, so four cells
    // give three characters before the blank.
    EXPECT_TRUE(row_text(1).starts_with("\u3042x\uFF71 ")) << row_text(1);
    EXPECT_TRUE(screen_contains("\u3042x"));
    EXPECT_FALSE(screen_contains("\u3043"));
}

} // namespace

namespace {

using namespace machine;
using mtest::Machine;

TEST_F(Machine, TonesWithoutADivisorAreSilence)
{
    clear_tones();
    uint64_t t0 = now_ms();
    beep(0, 18);  // no divisor at all
    // The divisor would be 66287, above the limit of 65535. At 19 Hz it is 62798, which fits, so
    // that is the lowest whole frequency that sounds.
    beep(18, 18); // 1193180 / 18 does not fit 16 bits
    EXPECT_TRUE(tones().empty());
    // The two silent beeps last 36 ticks of about 55 ms, roughly 1977 ms in all. The limit leaves
    // a little room for rounding.
    EXPECT_GE(now_ms() - t0, 1900u) << "silence lasts the tone's time";
    beep(19, 2);
    beep(988, 5);
    ASSERT_EQ(tones().size(), 2u);
    EXPECT_EQ(tones()[0].divisor, 1193180u / 19);
    EXPECT_EQ(tones()[1].hz, 988u);
    EXPECT_EQ(tones()[1].ticks, 5u);
    tone_on(1976);
    delay_ms(550); // ten ticks
    tone_off();
    ASSERT_EQ(tones().size(), 3u);
    // A tone's length is known once it is switched off: 550 ms at about 54.9 ms a tick makes 10
    // whole ticks.
    EXPECT_EQ(tones()[2].ticks, 10u);
    tone_off(); // a second off sounds nothing more
    EXPECT_EQ(tones().size(), 3u);
    clear_tones();
}

TEST_F(Machine, TheStateHandedToAChildComesBackWhole)
{
    // The state is moved away from its defaults piece by piece, so that a part left out of the
    // saved bytes shows up as a difference later.
    number_cells();
    set_cursor(7, 9);
    set_cursor_type(2, 7);
    set_blink(false);
    set_dac(palette_register(3), 1, 2, 3);
    uint8_t rows[16] = {0xFF, 0, 0xFF};
    load_glyph(0x1B, rows, 16);
    ASSERT_EQ(load_key_script("a; wait 2s; expect \"x\"; b"), "");
    Key k;
    // Takes the first key, so the script is saved in the middle of its run and its position has to
    // survive as well.
    ASSERT_TRUE(read_key(k));
    const std::string bytes = detail::save_state();
    const std::string before = screen_dump();
    const int line = key_script_line();

    // The reset wipes the state in between; otherwise a load that did nothing would pass the
    // checks below.
    machine::reset();
    ASSERT_TRUE(detail::load_state(bytes));
    EXPECT_EQ(screen_dump(), before);
    EXPECT_EQ(key_script_line(), line);
    ASSERT_EQ(loaded_glyphs().size(), 1u);
    EXPECT_EQ(loaded_glyphs()[0].rows[2], 0xFF);

    // A damaged or cut state is refused and changes nothing.
    machine::reset();
    const std::string blank = screen_dump();
    // The cuts run from nothing at all to a single missing byte at the end. The unchanged screen
    // after each shows that a cut state is refused without a part of it having been applied.
    for (size_t cut : {size_t(0), size_t(7), size_t(100), bytes.size() / 2, bytes.size() - 1}) {
        EXPECT_FALSE(detail::load_state(bytes.substr(0, cut))) << cut;
        EXPECT_EQ(screen_dump(), blank) << cut;
    }
    std::string bad = bytes;
    // The length is right this time, so the refusal rests on the first byte.
    bad[0] = 'X';
    EXPECT_FALSE(detail::load_state(bad));

    // Without a presenter a child gets no screen, but the virtual clock all the same.
    auto env = child_begin();
    // The child is given a single variable, which puts it on the virtual clock too.
    ASSERT_EQ(env.size(), 1u);
    EXPECT_EQ(env[0], std::make_pair(std::string("DOS_CLOCK_SPEED"), std::string("virtual")));
    child_end();
}

} // namespace
