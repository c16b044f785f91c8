// The button choice dialog: layout, keys, time limit and what it leaves on
// the screen.
#include "tui_fixture.h"

namespace {

using tuitest::Screen;

class Choice : public Screen {
protected:
    void SetUp() override
    {
        Screen::SetUp();
        tui_screen_start(0);
        tui_set_button_attr(0x70);
        tui_set_attr(0x48);
    }
    void TearDown() override
    {
        tui_screen_stop(0);
        Screen::TearDown();
    }
    static constexpr const char* ORC[] = {"Ok", "Replace", "Cancel", nullptr};
    // Column ranges of the buttons on a row, found by their colour.
    static std::string spans(int row)
    {
        std::string s;
        int start = -1;
        for (int c = 0; c <= 80; ++c) {
            bool in = c < 80 && (attr(row, c) == 0x70 || attr(row, c) == 0x84 || attr(row, c) == 0x7C ||
                                 (attr(row, c) & 0xF0) == 0x80);
            if (in && start < 0) start = c;
            if (!in && start >= 0) {
                s += std::to_string(start) + "-" + std::to_string(c - 1) + " ";
                start = -1;
            }
        }
        return s;
    }
};

TEST_F(Choice, HorizontalLayoutCutToTheMaximumWidth)
{
    key(TUI_KEY_ENTER);
    EXPECT_EQ(tui_choice(19, 10, 19, 69, ORC, 0, 0, 1, 0, 14), 1);
    // 60 columns, 3 labels: (60 - 6) / 3 = 18, cut to 14, from the left edge.
    EXPECT_EQ(spans(19), "10-51 ");       // side by side, no gap
    EXPECT_EQ(attrs(19, 23, 24), "8470"); // the focused first ends at 23
    EXPECT_EQ(text(19, 10, 51), "      Ok         Replace        Cancel    ");
    EXPECT_EQ(attr(19, 18), 0x84); // the focus colour: the attribute's nibbles swapped
    EXPECT_EQ(attr(19, 31), 0x70);
}

TEST_F(Choice, VerticalLayout)
{
    // 8 columns by 9 rows: buttons 8 wide and (9 - 3) / 3 = 2 rows, gap 1.
    EXPECT_EQ(tui_choice(2, 30, 10, 37, ORC, 0, -1, 1, 0, 0), 0);
    for (int r : {2, 3, 5, 6, 8, 9}) EXPECT_EQ(spans(r), "30-37 ") << r;
    for (int r : {4, 7, 10}) EXPECT_EQ(spans(r), "") << r;
    EXPECT_EQ(text(2, 30, 37), "   Ok   ");
    EXPECT_EQ(text(5, 30, 37), "Replace ");
}

TEST_F(Choice, KeysAndResults)
{
    struct Case {
        const char* name;
        std::initializer_list<int> keys;
        int escape, focus, result;
    } cases[] = {
        {"Enter on the first focus", {TUI_KEY_ENTER}, 0, 2, 2},
        {"a hot key chooses at once", {'c'}, 0, 1, 3},
        {"Right then Enter", {TUI_KEY_RIGHT, TUI_KEY_ENTER}, 0, 1, 2},
        {"Esc allowed", {TUI_KEY_ESC}, 1, 1, 0},
        {"Esc not allowed is ignored", {TUI_KEY_ESC, 'o'}, 0, 1, 1},
        {"an extended key is no letter", {TUI_KEY_END, TUI_KEY_ENTER}, 0, 3, 3},
        {"a first focus past the buttons stays on the first", {TUI_KEY_ENTER}, 0, 7, 1},
        {"a first focus of 0 too", {TUI_KEY_ENTER}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        for (int k : c.keys) key(k);
        EXPECT_EQ(tui_choice(19, 10, 19, 69, ORC, c.escape, 0, c.focus, 0, 14), c.result) << c.name;
        machine::flush_keys();
    }
}

std::vector<int> focus_at_wait;
void note_focus(int phase)
{
    if (phase == 0) focus_at_wait.push_back(machine::focus_top() * 100 + machine::focus_bottom());
}

// The machine hears which rows the focused button covers (a terminal one
// row short keeps them in view), and nothing of it once the dialog is gone.
TEST_F(Choice, TheMachineKnowsWhereTheFocusIs)
{
    focus_at_wait.clear();
    tui_set_idle(note_focus);
    // Three buttons of two rows each, one above the other: rows 2-3, 5-6, 8-9.
    for (int k : {TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_ENTER}) key(k);
    EXPECT_EQ(tui_choice(2, 30, 10, 37, ORC, 0, 0, 1, 0, 0), 3);
    // One on the bottom row of the screen.
    for (int k : {TUI_KEY_RIGHT, TUI_KEY_ENTER}) key(k);
    EXPECT_EQ(tui_choice(24, 10, 24, 69, ORC, 0, 0, 1, 0, 14), 2);
    tui_set_idle(nullptr);
    EXPECT_EQ(focus_at_wait, (std::vector<int>{203, 506, 809, 2424, 2424}));
    EXPECT_EQ(machine::focus_top(), -1);
}

TEST_F(Choice, TimeLimit)
{
    uint64_t t0 = machine::now_ms();
    EXPECT_EQ(tui_choice(19, 10, 19, 69, ORC, 0, 2000, 1, 0, 14), 0);
    EXPECT_EQ(machine::now_ms() - t0, 2000u);
    key('r');
    EXPECT_EQ(tui_choice(19, 10, 19, 69, ORC, 0, 2000, 1, 0, 14), 2);
    // Without a limit and without keys the question cannot be answered.
    EXPECT_EQ(tui_choice(19, 10, 19, 69, ORC, 0, 0, 1, 0, 14), 0);
}

TEST_F(Choice, NoLabelsOrNoRoom)
{
    tui_set_blink(1);
    const char* none[] = {nullptr};
    EXPECT_EQ(tui_choice(0, 0, 0, 79, none, 1, 0, 1, 0, 0), -1);
    EXPECT_EQ(tui_choice(0, 0, 0, 79, nullptr, 1, 0, 1, 0, 0), -1);
    EXPECT_EQ(tui_get_blink(), 1);
    // Six columns for three buttons: no width left.
    EXPECT_EQ(tui_choice(0, 0, 0, 5, ORC, 1, 0, 1, 0, 0), -1);
    // Twelve rows for twelve buttons in one column: no height left.
    const char* many[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", nullptr};
    EXPECT_EQ(tui_choice(0, 0, 11, 5, many, 1, 0, 1, 0, 0), -1);
    EXPECT_EQ(tui_get_blink(), 1);
    EXPECT_TRUE(machine::blink());
}

TEST_F(Choice, BlinkIsOffWhileTheDialogRuns)
{
    tui_set_blink(1);
    key(TUI_KEY_ENTER);
    EXPECT_EQ(tui_choice(19, 10, 19, 69, ORC, 0, 0, 1, 0, 14), 1);
    EXPECT_EQ(tui_get_blink(), 1);
}

TEST_F(Choice, MonochromeButtonsStayVisible)
{
    machine::reset();
    tui_reset();
    machine::set_monochrome(true);
    tui_screen_start(0);
    tui_set_button_attr(tui_colour_scheme(26, 0)); // 0 on monochrome: not taken
    EXPECT_EQ(tui_choice(19, 10, 19, 69, ORC, 0, -1, 1, 0, 14), 0);
    EXPECT_EQ(attr(19, 24), 0x07);
    EXPECT_EQ(text(19, 27, 33), "Replace");
    EXPECT_EQ(attr(19, 18), 0x70); // focus: attribute 7 swapped
    // The hot letters stay visible: on the grey-on-black buttons the hot-key
    // colour (black on black) gives way to bright grey.
    EXPECT_EQ(attr(19, 16), 0x70);
    EXPECT_EQ(attr(19, 27), 0x0F);
}

} // namespace
