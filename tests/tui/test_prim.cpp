// Frames, windows, shadows and the cursor, in both output modes.
#include "tui_fixture.h"

namespace {

using tuitest::Screen;

// Tests start with buffer output, attribute 0x70 and no shadow, and change only what they are
// about.
class Prim : public Screen {
protected:
    void SetUp() override
    {
        Screen::SetUp();
        tui_set_bios_output(0);
        tui_set_attr(0x70);
        tui_set_shadow(-1);
    }
    // Characters and attributes of the whole screen in one string, so that two screens can be
    // compared at once.
    std::string screen_bytes()
    {
        std::string s;
        for (int r = 0; r < machine::ROWS; ++r) s += text(r, 0, 79) + attrs(r, 0, 79);
        return s;
    }
};

TEST_F(Prim, OpenWindowOrdersAndClampsItsCorners)
{
    struct Case {
        int t, l, b, r;     // as given
        int et, el, eb, er; // the frame drawn
    } cases[] = {
        {5, 10, 3, 2, 3, 2, 5, 10},
        {3, 2, 5, 10, 3, 2, 5, 10},
        {-2, -2, 30, 90, 0, 0, 24, 79},
        {24, 79, 20, 70, 20, 70, 24, 79},
    };
    for (const Case& c : cases) {
        // Clears the machine but not the library's settings: the attribute 0x70 from SetUp still
        // applies to the windows after it.
        machine::reset();
        tui_set_cursor(1, 1);
        // Corners may come in either order and lie off the screen: 5,10 to 3,2 is drawn as 3,2 to
        // 5,10, and -2,-2 to 30,90 as the full screen 0,0 to 24,79.
        tui_open_window(c.t, c.l, c.b, c.r, tui_box_chars(1));
        EXPECT_EQ(ch(c.et, c.el), 0xDA) << c.t << "," << c.l;
        EXPECT_EQ(ch(c.et, c.er), 0xBF);
        EXPECT_EQ(ch(c.eb, c.el), 0xC0);
        EXPECT_EQ(ch(c.eb, c.er), 0xD9);
        EXPECT_EQ(ch(c.et, c.el + 1), 0xC4);
        EXPECT_EQ(ch(c.et + 1, c.el), 0xB3);
        EXPECT_EQ(attr(c.et + 1, c.el + 1), 0x70); // interior blanked
        EXPECT_EQ(tui_get_cursor_row(), 1);        // the cursor stays put
        EXPECT_EQ(tui_get_cursor_col(), 1);
    }
}

TEST_F(Prim, WindowLooksAsDrawn)
{
    tui_open_window(1, 2, 4, 9, tui_box_chars(2));
    EXPECT_EQ(region(0, 0, 5, 11), "            \n"
                                   "  ╔══════╗  \n"
                                   "  ║      ║  \n"
                                   "  ║      ║  \n"
                                   "  ╚══════╝  \n"
                                   "            \n");
}

TEST_F(Prim, FramesOfSmallRectangles)
{
    // Two columns: corners and sides only; one row: its bottom corners win.
    tui_frame(2, 2, 5, 3, tui_box_chars(1));
    EXPECT_EQ(text(2, 2, 3), "\xDA\xBF");
    EXPECT_EQ(text(3, 2, 3), "\xB3\xB3");
    EXPECT_EQ(text(5, 2, 3), "\xC0\xD9");
    tui_frame(10, 10, 10, 14, tui_box_chars(2));
    // Top and bottom edge fall on the same row, and the bottom one is what remains.
    EXPECT_EQ(text(10, 10, 14), "\xC8\xCD\xCD\xCD\xBC");
    tui_frame(12, 40, 15, 40, tui_box_chars(1));
    // In a single column the left and right sides share their cells, and the right corners remain.
    EXPECT_EQ(ch(12, 40), 0xBF);
    EXPECT_EQ(ch(15, 40), 0xD9);
}

TEST_F(Prim, TwoRowWindowIsOnlyBlankedButGetsItsShadow)
{
    pattern();
    tui_set_shadow(0x08);
    // Two rows leave no room for an interior, so no frame is drawn. The shadow is still laid
    // below, on row 7, and to the right, from column 31.
    tui_open_window(5, 10, 6, 30, tui_box_chars(1));
    EXPECT_EQ(text(5, 10, 30), std::string(21, ' '));
    EXPECT_EQ(attr(7, 12), 0x08);
    EXPECT_EQ(attr(6, 31), 0x08);
}

TEST_F(Prim, PlainShadowRecolours)
{
    struct Case {
        int t, l, b, r;
        bool row_below, columns_right;
    } cases[] = {
        {5, 10, 15, 40, true, true},
        {5, 10, 15, 79, true, false},
        {5, 10, 24, 40, false, true},
    };
    for (const Case& c : cases) {
        machine::reset();
        pattern();
        tui_set_shadow(0x08);
        tui_open_window(c.t, c.l, c.b, c.r, tui_box_chars(1));
        if (c.row_below) {
            // The row below is shaded from two columns right of the window's left edge to two past
            // its right edge. For 5,10 to 15,40 that is row 16, columns 12 to 42, with columns 41
            // and 42 shaded beside rows 6 to 15.
            for (int col = c.l + 2; col <= c.r + 2 && col < 80; ++col) {
                EXPECT_EQ(attr(c.b + 1, col), 0x08) << col;
                EXPECT_EQ(ch(c.b + 1, col), 'a' + (c.b + 1 + col) % 26); // the character stays
            }
            EXPECT_EQ(attr(c.b + 1, c.l + 1), 0x1E);
        }
        if (c.columns_right)
            for (int row = c.t + 1; row <= c.b; ++row) {
                EXPECT_EQ(attr(row, c.r + 1), 0x08);
                EXPECT_EQ(attr(row, c.r + 2), 0x08);
            }
        // The shadow starts one row down, so the cell beside the top row keeps its colour. A
        // window ending at column 79 has no such cell, and its own corner is checked instead.
        EXPECT_EQ(attr(c.t, c.r + 1 < 80 ? c.r + 1 : 79), c.r + 1 < 80 ? 0x1E : 0x70);
    }
    // At column 78 only one shadow column fits.
    machine::reset();
    pattern();
    tui_set_shadow(0x08);
    tui_open_window(5, 10, 15, 78, tui_box_chars(1));
    EXPECT_EQ(attr(10, 79), 0x08);
}

TEST_F(Prim, HalfBlockShadowKeepsTheBackground)
{
    pattern(); // attribute 0x1E everywhere
    // The 0x1000 bit asks for the half-block shadow; the low byte is the shadow's attribute.
    tui_set_shadow(0x1070);
    tui_open_window(5, 10, 15, 40, tui_box_chars(1));
    // Under the window, upper halves from left + 1 to right + 1.
    EXPECT_EQ(ch(16, 11), 0xDF);
    // The background 1 comes from the cell's own 0x1E, and the foreground 7 from the background
    // half of 0x70, which together give 0x17.
    EXPECT_EQ(attr(16, 11), 0x17);
    EXPECT_EQ(ch(16, 41), 0xDF);
    EXPECT_EQ(attr(16, 10), 0x1E);
    // Beside it a lower half at the top row, full blocks below.
    EXPECT_EQ(ch(5, 41), 0xDC);
    EXPECT_EQ(ch(6, 41), 0xDB);
    EXPECT_EQ(ch(15, 41), 0xDB);
    EXPECT_EQ(attr(15, 41), 0x17);
    // This shadow is one column wide, unlike the plain one with its two.
    EXPECT_EQ(attr(5, 42), 0x1E);
}

TEST_F(Prim, WindowHalfOffTheScreenStaysOnIt)
{
    // tui_window takes its corners as they are; nothing may land outside the
    // cells, and the half-block shadow of a window at the edges is clipped.
    tui_set_shadow(0x1070);
    tui_window(-5, -5, 30, 100, tui_box_chars(1));
    EXPECT_EQ(ch(0, 0), 0xDA);
    EXPECT_EQ(ch(24, 79), 0xD9);
    // Below and to the right of this window there is only row 25 and column 80, so its whole
    // shadow has to be dropped.
    tui_window(20, 70, 24, 79, tui_box_chars(1));
    EXPECT_EQ(ch(20, 70), 0xDA);
}

TEST_F(Prim, DoubleByteTextGetsTheHalfBlockShadow)
{
    tui_set_dbcs(2);
    EXPECT_EQ(tui_set_shadow(0x08), -1);
    // The value read back is not the one set: with double-byte text on, 0x1000 is added to 0x08.
    // The call above returned -1, the setting before it.
    EXPECT_EQ(tui_get_shadow(), 0x1008);
    pattern();
    tui_open_window(5, 10, 15, 40, tui_box_chars(1));
    EXPECT_EQ(ch(16, 20), 0xDF);
    EXPECT_EQ(attr(16, 20), 0x10); // colour 0 on the cell's blue background
}

TEST_F(Prim, BiosAndBufferOutputDrawTheSameScreen)
{
    // One sequence for both output modes, covering both kinds of shadow, fills with only a
    // character or only an attribute, wrapped text, and saving and restoring.
    auto draw = [] {
        tui_set_attr(0x4F);
        tui_set_shadow(0x08);
        tui_open_window(3, 5, 12, 50, tui_box_chars(3));
        tui_set_shadow(0x1020);
        tui_open_window(14, 60, 20, 78, tui_box_chars(4));
        tui_fill_rect(4, 6, 5, 20, 'x', -1);
        tui_fill_rect(6, 6, 7, 20, -1, 0x2A);
        tui_set_cursor(8, 8);
        tui_puts_rect(8, 8, 11, 20, "hello, world and more\nnext", 0);
        // A window at the right edge comes and goes again.
        tui_push_window(10, 60, 22, 79);
        tui_open_window(10, 60, 20, 79, tui_box_chars(1));
        tui_pop_window();
    };
    pattern();
    tui_set_bios_output(1);
    draw();
    std::string bios = screen_bytes();
    int brow = tui_get_cursor_row(), bcol = tui_get_cursor_col();
    // The second run has to start from the same cells as the first, or the comparison would show
    // leftovers instead of differences between the modes.
    machine::reset();
    pattern();
    tui_set_bios_output(0);
    draw();
    EXPECT_EQ(screen_bytes(), bios);
    EXPECT_EQ(tui_get_cursor_row(), brow);
    EXPECT_EQ(tui_get_cursor_col(), bcol);
}

TEST_F(Prim, FillRectInBiosModePutsCursorBack)
{
    tui_set_bios_output(1);
    tui_set_cursor_shape(3);
    tui_set_cursor(7, 9);
    // BIOS output writes at the cursor, so the fill has to move it. Position, shape and visibility
    // must be as before afterwards, and the fill's 0x12 must not become the current attribute.
    tui_fill_rect(0, 0, 2, 2, '#', 0x12);
    EXPECT_EQ(ch(1, 1), '#');
    EXPECT_EQ(attr(2, 2), 0x12);
    EXPECT_EQ(tui_get_cursor_row(), 7);
    EXPECT_EQ(tui_get_cursor_col(), 9);
    EXPECT_EQ(tui_get_cursor_shape(), 3);
    EXPECT_TRUE(machine::cursor_visible());
    EXPECT_EQ(tui_get_attr(), 0x70);
}

TEST_F(Prim, CursorShapes)
{
    // Returns the code that was set before, here 0 at the start, then 1, then 2.
    EXPECT_EQ(tui_set_cursor_shape(1), 0);
    EXPECT_FALSE(machine::cursor_visible());
    // Bit 0x20 in the start line register is what switches the hardware cursor off.
    EXPECT_EQ(machine::cursor_start(), 0x20);
    EXPECT_EQ(tui_set_cursor_shape(2), 1);
    EXPECT_EQ(machine::cursor_start(), 3);
    EXPECT_EQ(machine::cursor_end(), 7);
    // An unknown code changes nothing and answers the stored one.
    EXPECT_EQ(tui_set_cursor_shape(5), 2);
    EXPECT_EQ(machine::cursor_start(), 3);
    // The former code is still 2, so the refused 5 was not stored either.
    EXPECT_EQ(tui_set_cursor_shape(3), 2);
    EXPECT_EQ(machine::cursor_start(), 6);
}

TEST_F(Prim, MonochromeDisplay)
{
    EXPECT_EQ(tui_is_colour(), 1);
    // Resets the library between the two questions, so that the second answer does not rest on
    // state from the first.
    tui_reset();
    machine::set_monochrome(true);
    EXPECT_EQ(tui_is_colour(), 0);
}

} // namespace
