// Colour schemes, the palette, the screen-state stack and the screen start
// and stop.
#include "tui_fixture.h"
#include "ulib/ul_msg.h"

namespace {

using tuitest::Screen;

// Checks colour schemes, palette registers, the state stack and screen start and stop against an
// emulated display. Each test begins on a freshly started screen, acts through the tui calls, then
// compares the stored settings with what the emulated machine holds. Tests that need another
// display or a new start reset the machine and the library first, then start the screen again. The
// teardown stops the screen before the base fixture is torn down, also where a test has already
// stopped it.
class Colours : public Screen {
protected:
    void SetUp() override
    {
        Screen::SetUp();
        tui_screen_start(0);
    }
    void TearDown() override
    {
        tui_screen_stop(0);
        Screen::TearDown();
    }
    // Returns the four menu colours in the order enabled, current, empty, disabled, so that one
    // comparison covers them all.
    static std::vector<int> menu()
    {
        int e, c, m, d;
        tui_get_menu_colours(&e, &c, &m, &d);
        return {e, c, m, d};
    }
};

// Every scheme that sets one attribute, with the initial slots and with the
// slots of code page 936.
TEST_F(Colours, SchemeAttributes)
{
    // Only the first 38 entries are given and the loop reads no further; scheme 50 is checked on
    // its own below.
    const int initial[51] = {0x4C, 0x4B, 0x4A, 0x40, 0x48, 0x47, 0x49, 0x4F, 0x5C, 0x5B, 0x5A, 0x50, 0x58,
                             0x57, 0x59, 0x5F, 0x6C, 0x6B, 0x6A, 0x60, 0x68, 0x67, 0x69, 0x6F, 0x0F, 0xF0,
                             0x70, 0x0C, 0x50, 0x60, 0x60, 0x48, 0x47, 0x49, 0x4F, 0x50, 0x47, 0xCF};
    for (int s = 0; s <= 37; ++s) EXPECT_EQ(tui_colour_scheme(s, 0), initial[s]) << "scheme " << s;
    EXPECT_EQ(tui_colour_scheme(50, 0), 0x08);
    // Code page 936 slots change the schemes that use slot 8.
    tui_set_charset(TUI_CS_936);
    // The character set must be chosen before this call, which fills the slots by code page. Slot
    // 8 becomes 14 here, so scheme 6 goes from 0x49 to 0x4E: the background stays and only the low
    // nibble changes.
    tui_set_palette();
    for (int s : {6, 14, 22, 33}) EXPECT_EQ(tui_colour_scheme(s, 0), (initial[s] & 0xF0) | 0x0E) << "scheme " << s;
    EXPECT_EQ(tui_colour_scheme(0, 0), 0x4C);
}

TEST_F(Colours, MenuSchemes)
{
    struct Case {
        int scheme, attr, enabled, current, empty, disabled;
    } cases[] = {
        {42, 0x89, 0x89, 0x0F, 0x89, 0x87}, {43, 0x7F, 0x7F, 0x0F, 0x79, 0x78}, {44, 0x4F, 0x4F, 0x8F, 0x49, 0x48},
        {45, 0x80, 0x80, 0x07, 0x80, 0x70}, {46, 0x64, 0x64, 0x46, 0x64, 0x67}, {47, 0x80, 0x80, 0x07, 0x80, 0x87},
        {48, 0x5F, 0x5F, 0x70, 0x5F, 0x56}, {49, 0x60, 0x60, 0x70, 0x60, 0x6B},
    };
    for (const Case& c : cases) {
        // The previous round kept its scheme, so the start colours are put back; otherwise the
        // check that a question changes nothing would compare against leftovers.
        tui_set_menu_colours(0x0F, 0x70, 7, 7);
        tui_set_attr(7);
        EXPECT_EQ(tui_colour_scheme(c.scheme, 0), c.attr) << c.scheme;
        EXPECT_EQ(menu(), (std::vector<int>{0x0F, 0x70, 7, 7})) << "a question changes nothing";
        EXPECT_EQ(tui_get_attr(), 7);
        // With 1 as second argument the same scheme is stored: all four menu colours change and
        // the current attribute becomes the returned value, which equals the enabled colour in
        // each of these cases.
        EXPECT_EQ(tui_colour_scheme(c.scheme, 1), c.attr) << c.scheme;
        EXPECT_EQ(menu(), (std::vector<int>{c.enabled, c.current, c.empty, c.disabled})) << c.scheme;
        EXPECT_EQ(tui_get_attr(), c.attr);
    }
}

TEST_F(Colours, KeepDecidesWhetherTheSchemeSticks)
{
    EXPECT_EQ(tui_colour_scheme(24, 0), 0x0F);
    EXPECT_EQ(tui_get_attr(), 7);
    EXPECT_EQ(tui_colour_scheme(24, 1), 0x0F);
    EXPECT_EQ(tui_get_attr(), 0x0F);
    // Out of range: nothing changes, the current attribute answers.
    EXPECT_EQ(tui_colour_scheme(51, 1), 0x0F);
    // The current attribute is still 0x0F from the kept scheme 24, so that is the answer even
    // though keeping was asked for.
    EXPECT_EQ(tui_colour_scheme(-1, 1), 0x0F);
    // The menu colour schemes after the start.
    EXPECT_EQ(tui_colour_scheme(38, 0), 0x0F);
    EXPECT_EQ(tui_colour_scheme(39, 1), 0x70);
    EXPECT_EQ(tui_get_attr(), 0x70);
    // The current attribute is 0x70 by now, so the answer 7 can only come from the menu colours.
    EXPECT_EQ(tui_colour_scheme(40, 0), 7);
}

TEST_F(Colours, QuestionAtFullStackDepthLeavesTheCallersState)
{
    // Fills the stack to its limit. A question that saved the state by a push would have that push
    // ignored, and its pop would then take the caller's twentieth entry and bring back attribute 7
    // in place of 0x1E.
    for (int i = 0; i < 20; ++i) tui_push_state();
    tui_set_attr(0x1E);
    EXPECT_EQ(tui_colour_scheme(24, 0), 0x0F);
    EXPECT_EQ(tui_get_attr(), 0x1E);
    EXPECT_EQ(tui_state_depth(), 20);
}

TEST_F(Colours, StateStackHoldsTwentyEntries)
{
    for (int i = 1; i <= 21; ++i) {
        tui_set_attr(i);
        tui_set_menu_colours(i, i, i, i);
        tui_push_state();
    }
    EXPECT_EQ(tui_state_depth(), 20);
    // A value that was never pushed, so the next pop must visibly replace it.
    tui_set_attr(99);
    tui_pop_state();
    EXPECT_EQ(tui_get_attr(), 20); // the 21st push was ignored
    EXPECT_EQ(menu()[2], 20);
    // Nineteen entries are left, so the last six pops meet an empty stack; the attribute stays at
    // 1, from the entry pushed first.
    for (int i = 0; i < 25; ++i) tui_pop_state(); // popping an empty stack does nothing
    EXPECT_EQ(tui_get_attr(), 1);
    EXPECT_EQ(tui_state_depth(), 0);
}

TEST_F(Colours, RgbGoesThroughThePaletteRegisters)
{
    // The registers hold six bits per component, so values are divided by four: 68, 152, 232
    // become 17, 38, 58. Colour 6 sits in register 0x14, not in register 6.
    tui_set_rgb(6, 68, 152, 232);
    EXPECT_EQ(machine::dac(0x14), (machine::Rgb{17, 38, 58}));
    // The low two bits are lost on the way: 250 is stored as 62 and reads back as 248, 3 becomes
    // 0, and 130 becomes 32 and reads back as 128.
    tui_set_rgb(9, 250, 3, 130);
    int r = 0, g = 0, b = 0;
    tui_get_rgb(9, &r, &g, &b);
    EXPECT_EQ(r, 248);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 128);
    EXPECT_EQ(machine::dac(0x39), (machine::Rgb{62, 0, 32}));
    // Colour numbers outside 0..15 name no palette register.
    machine::Rgb before = machine::dac(0);
    tui_set_rgb(16, 252, 252, 252);
    tui_set_rgb(-1, 252, 252, 252);
    // Marker values: a read of an invalid colour must leave the caller's variables untouched.
    r = g = b = -7;
    tui_get_rgb(99, &r, &g, &b);
    EXPECT_EQ(r, -7);
    // Colour 16 cut to four bits would be colour 0, so this register shows that the number is
    // rejected and not wrapped.
    EXPECT_EQ(machine::dac(0), before);
}

TEST_F(Colours, PaletteOfTheProgram)
{
    tui_set_palette();
    struct Expect {
        int colour, r, g, b;
    } other[] = {{3, 0, 168, 168}, {4, 0, 24, 56}, {9, 216, 216, 216}, {14, 252, 252, 84}, {1, 0, 0, 168}};
    for (const Expect& e : other) {
        int r, g, b;
        tui_get_rgb(e.colour, &r, &g, &b);
        EXPECT_EQ(r, e.r) << e.colour;
        EXPECT_EQ(g, e.g) << e.colour;
        EXPECT_EQ(b, e.b) << e.colour;
    }
    EXPECT_EQ(tui_colour_slots[8], 9);
    // Code page 936: other colours and slots; colour 3 keeps its value.
    machine::reset();
    // The library keeps its own state apart from the machine's, so both are reset before the
    // second palette is loaded.
    tui_reset();
    tui_screen_start(0);
    tui_set_charset(TUI_CS_936);
    tui_set_palette();
    Expect cn[] = {{1, 0, 0, 0}, {9, 0, 0, 0}, {14, 216, 216, 216}, {3, 0, 168, 168}};
    for (const Expect& e : cn) {
        int r, g, b;
        tui_get_rgb(e.colour, &r, &g, &b);
        EXPECT_EQ(r, e.r) << e.colour;
        EXPECT_EQ(g, e.g) << e.colour;
        EXPECT_EQ(b, e.b) << e.colour;
    }
    EXPECT_EQ(tui_colour_slots[0], 2);
    EXPECT_EQ(tui_colour_slots[8], 14);
}

TEST_F(Colours, ScreenStartDefaults)
{
    EXPECT_EQ(tui_get_attr(), 7);
    EXPECT_EQ(tui_get_edit_attr(), 0x70);
    EXPECT_EQ(tui_get_focus_attr(), 0x0F);
    EXPECT_EQ(tui_get_hotkey_attr(), 0x70);
    EXPECT_EQ(tui_get_button_attr(), 0);
    EXPECT_EQ(menu(), (std::vector<int>{0x0F, 0x70, 7, 7}));
    EXPECT_EQ(tui_get_cursor_shape(), 1);
    // The cursor has a shape but stays hidden after the start.
    EXPECT_FALSE(machine::cursor_visible());
    EXPECT_EQ(tui_get_shadow(), -1);
    EXPECT_EQ(tui_get_bios_output(), 0);
    EXPECT_EQ(tui_get_autoscroll(), 1);
    EXPECT_EQ(tui_get_break(), 0);
    EXPECT_EQ(tui_get_blink(), 1);
    EXPECT_TRUE(machine::blink());
    EXPECT_EQ(tui_get_menu_save(), 0);
    EXPECT_EQ(tui_video_segment(), 0xB800);
}

TEST_F(Colours, ScreenStopPutsTheDisplayBack)
{
    // Restoring after a start with keep 0 loads the standard colours, after keep 1 the display's
    // own. With restore 0 the program's palette, the blink setting and the hidden cursor are left
    // as they are.
    struct Case {
        int keep, restore;
        bool standard_back; // DAC of colour 9 back to the standard table
        bool cursor_back;
    } cases[] = {{0, 1, true, true}, {1, 1, false, true}, {0, 0, false, false}};
    for (const Case& c : cases) {
        machine::reset();
        tui_reset();
        // Must come before the start, so that a start with keep 1 finds this colour on the
        // display.
        machine::set_dac(0x39, 1, 2, 3); // the display's own colour before the start
        tui_screen_start(c.keep);
        tui_set_blink(0);
        tui_set_palette();
        // Two windows are left open on purpose: the stop has to empty the window stack whatever
        // its argument.
        tui_push_window(0, 0, 5, 5);
        tui_push_window(1, 1, 6, 6);
        tui_screen_stop(c.restore);
        EXPECT_EQ(tui_window_depth(), 0);
        machine::Rgb nine = machine::dac(0x39);
        // Register values are a quarter of the palette's: the program's grey 216 for colour 9
        // shows as 54.
        if (c.restore == 0)
            EXPECT_EQ(nine, (machine::Rgb{54, 54, 54})) << "the program's palette stays";
        else if (c.standard_back)
            EXPECT_EQ(nine, (machine::Rgb{21, 21, 63}));
        else
            EXPECT_EQ(nine, (machine::Rgb{1, 2, 3}));
        EXPECT_EQ(machine::blink(), c.restore != 0);
        EXPECT_EQ(machine::cursor_visible(), c.cursor_back);
        EXPECT_FALSE(machine::break_ignored());
    }
}

TEST_F(Colours, TraceWritesToTheTopRowsWhileTheScreenRuns)
{
    // Setting a sink returns the previous one, so the active sink is read by swapping it out and
    // putting it straight back.
    const TraceScreen* sink = trace_set_screen(nullptr);
    trace_set_screen(sink);
    ASSERT_NE(sink, nullptr);
    pattern();
    sink->clear_top();
    sink->print("trace text");
    EXPECT_EQ(text(0, 0, 9), "trace text");
    // Clearing covers rows 0 to 4 only; row 5 still shows the test pattern's attribute.
    EXPECT_EQ(attr(4, 79), 0x07);
    EXPECT_EQ(attr(5, 0), 0x1E);
    tui_screen_stop(0);
    const TraceScreen* after = trace_set_screen(nullptr);
    EXPECT_NE(after, sink); // the console sink again
    trace_set_screen(after);
    // Starts the screen again so that the teardown stops a running one.
    tui_screen_start(0);
}

TEST_F(Colours, BreakSwitchReachesTheKeyboard)
{
    // The call returns the previous setting, here the default 0.
    EXPECT_EQ(tui_set_break(1), 0);
    EXPECT_TRUE(machine::break_ignored());
    tui_screen_stop(0);
    EXPECT_FALSE(machine::break_ignored());
    EXPECT_EQ(tui_get_break(), 1); // the stored switch keeps its value
}

TEST_F(Colours, BlinkIsOffWithDoubleByteText)
{
    EXPECT_EQ(tui_set_blink(0), 1);
    EXPECT_FALSE(machine::blink());
    tui_set_dbcs(2);
    // With double-byte text the request to turn blinking on is refused, and both the stored switch
    // and the display stay off.
    EXPECT_EQ(tui_set_blink(1), 0);
    EXPECT_EQ(tui_get_blink(), 0);
    EXPECT_FALSE(machine::blink());
}

TEST_F(Colours, MonochromeDisplay)
{
    machine::reset();
    tui_reset();
    // The display type is set after the reset and before the start, so the start already runs on a
    // monochrome display and text goes to segment 0xB000.
    machine::set_monochrome(true);
    tui_screen_start(0);
    EXPECT_EQ(tui_video_segment(), 0xB000);
    // Even with keep set, a scheme answers 0 on monochrome and leaves the menu colours and the
    // current attribute alone.
    EXPECT_EQ(tui_colour_scheme(42, 1), 0);
    EXPECT_EQ(menu(), (std::vector<int>{0x0F, 0x70, 7, 7}));
    EXPECT_EQ(tui_get_attr(), 7);
    // A scheme's 0 never becomes a dialog colour: buttons stay visible.
    tui_set_button_attr(0x70);
    EXPECT_EQ(tui_set_button_attr(tui_colour_scheme(26, 0)), 0x70);
    EXPECT_EQ(tui_get_button_attr(), 0x70);
    EXPECT_EQ(tui_set_focus_attr(tui_colour_scheme(27, 0)), 0x0F);
    EXPECT_EQ(tui_get_focus_attr(), 0x0F);
    tui_set_hotkey_attr(tui_colour_scheme(50, 0));
    EXPECT_EQ(tui_get_hotkey_attr(), 0x70);
}

TEST_F(Colours, ClearScreenInTheTextModes)
{
    EXPECT_EQ(tui_clear_screen(0x1F), 1);
    EXPECT_EQ(attr(0, 0), 0x1F);
    EXPECT_EQ(attr(24, 79), 0x1F);
    // The clearing attribute is used for this call only and does not become the current one.
    EXPECT_EQ(tui_get_attr(), 7);
    // An attribute must fit in one byte, so 256 is turned down with 0.
    EXPECT_EQ(tui_clear_screen(256), 0);
    machine::set_monochrome(true);
    EXPECT_EQ(tui_clear_screen(0x07), 1);
}

} // namespace
