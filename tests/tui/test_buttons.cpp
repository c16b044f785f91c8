// Push buttons and control lists: drawing, focus moves, hot keys, the press
// and the row layout.
#include <cstring>
#include <string>
#include <vector>

#include "tui/tui_list.h"
#include "tui_fixture.h"

namespace {

using tuitest::Screen;

// Drives push buttons and the control list that holds them on an emulated text screen, reading
// results back from screen cells, focus and returned ids. The fixture starts the screen before it
// sets up the list and undoes both in reverse order, so the tests share one fresh list. Most of
// them fill it, assign hot keys, send key codes to tui_list_key and look at the id it returns,
// where -1 means nothing was chosen. Others draw or press a button directly, without the list.
class Buttons : public Screen {
protected:
    tui_list list;
    void SetUp() override
    {
        Screen::SetUp();
        tui_screen_start(0);
        tui_list_init(&list);
    }
    void TearDown() override
    {
        tui_list_free(&list);
        tui_screen_stop(0);
        Screen::TearDown();
    }
    // One-row buttons side by side on a row, ids from 1.
    void add_row(std::initializer_list<const char*> labels, int row = 0, int width = 10, int left = 0)
    {
        // Ids continue from the current count, so a second call without freeing the list goes on:
        // after two buttons the next one gets 3.
        int id = list.count + 1;
        for (const char* l : labels) {
            // Logical rows are two screen lines apart. With the default width of 10 the buttons
            // step by 11 columns: 0-9, 11-20, 22-31. The button dies at the end of the loop turn,
            // so the list has to hold its own copy.
            tui_button b(row * 2, left, row * 2, left + width - 1, 0x70, 0x1F, l, nullptr);
            ASSERT_EQ(tui_list_add(&list, b, 1, row, id++), 1);
            left += width + 1;
        }
    }
    // The hot-key letter of every control, '-' for none.
    std::string letters()
    {
        std::string s;
        for (tui_list_node* n = list.first; n; n = n->next) {
            // The hot key is an index into the whole label, leading blanks included, and is
            // negative when there is none.
            int h = n->control->get_hotkey();
            s += h < 0 ? '-' : n->control->get_label()[h];
        }
        return s;
    }
};

TEST_F(Buttons, HotKeyLetters)
{
    // Letters are given in list order and compared without regard to case. Replace takes R, so
    // Retry moves on to e; Save takes S, so Select gets e as well.
    struct Case {
        std::initializer_list<const char*> labels;
        const char* letters;
    } cases[] = {
        {{"Ok", "Replace", "Cancel"}, "ORC"},
        {{"Ok", "Replace", "Cancel", "Retry"}, "ORCe"},
        {{"Save", "Select"}, "Se"},
        {{"  Save", "Select"}, "Se"}, // counted from the label's own first character
        {{"ab", "a b"}, "ab"},        // a blank is no letter
        {{"Aa", "aA"}, "A-"},         // every letter taken
        {{"   ", "Go"}, "-G"},        // a blank label gets none
        {{"\x81"
          "ber",
          "\x9A"
          "ber"},
         "\x81"
         "b"}, // national upper case: u-umlaut and U-umlaut are one letter
    };
    for (const Case& c : cases) {
        // Freeing leaves the list empty and usable again, so ids and taken letters start over for
        // each case.
        tui_list_free(&list);
        add_row(c.labels);
        EXPECT_EQ(tui_list_hotkeys(&list, nullptr), 1);
        EXPECT_EQ(letters(), c.letters);
    }
    tui_list_free(&list);
    EXPECT_EQ(tui_list_hotkeys(&list, nullptr), 0);
}

TEST_F(Buttons, LeadingBlanksDoNotShiftTheHotKey)
{
    add_row({"  Save"});
    tui_list_hotkeys(&list, nullptr);
    EXPECT_EQ(list.first->control->get_hotkey(), 2);
    key('s');
    EXPECT_EQ(tui_list_key(&list, tui_getkey()), 1);
}

TEST_F(Buttons, PreferredHotKeysComeFirst)
{
    add_row({"Ok", "Replace", "Cancel"});
    // Preferences are matched by label. Index 2 of Cancel is the n; -1 names no position, so
    // Replace ends up with its ordinary R. The null label ends the table.
    const tui_hotkey_pref prefs[] = {{"Cancel", 2}, {"Replace", -1}, {nullptr, 0}};
    tui_list_hotkeys(&list, prefs);
    EXPECT_EQ(letters(), "ORn");
}

TEST_F(Buttons, KeysChooseByWholeKeyCode)
{
    add_row({"Ok", "Save", "Cancel"});
    tui_list_hotkeys(&list, nullptr);
    // Lower case picks the upper-case letter; extended keys whose low byte
    // is a letter (End = 0x14F 'O', Del = 0x153 'S') pick nothing, nor does 0.
    struct Case {
        int key, id;
    } cases[] = {{'c', 3}, {'O', 1}, {'s', 2}, {TUI_KEY_END, -1}, {TUI_KEY_DEL, -1}, {0, -1}, {'x', -1}};
    for (const Case& c : cases) EXPECT_EQ(tui_list_key(&list, c.key), c.id) << c.key;
    // The cases share one list: 's' moved the focus to 2, and the later keys that choose nothing
    // must not disturb it. Enter then returns that id.
    EXPECT_EQ(list.focus, 2); // the last chosen has the focus
    EXPECT_EQ(tui_list_key(&list, TUI_KEY_ENTER), 2);
}

TEST_F(Buttons, FocusMovesLeftRightUpDown)
{
    // Row 0: three buttons at 0-9, 11-20, 22-31; row 1: two at 5-14, 30-39.
    add_row({"a", "b", "c"});
    for (int i = 0; i < 2; ++i) {
        int l = i ? 30 : 5;
        tui_button b(2, l, 2, l + 9, 0x70, 0x1F, i ? "e" : "d", nullptr);
        tui_list_add(&list, b, 1, 1, 4 + i);
    }
    // Up and down pick the nearest centre in the neighbouring row, halves rounded down: 4, 15 and
    // 26 above, 9 and 34 below. From button 2 the distances are 6 and 19, so down goes to 4; from
    // button 4 they are 5 and 6, so up goes to 1.
    struct Case {
        int from;
        int key;
        int to;
    } cases[] = {
        {2, TUI_KEY_DOWN, 4},                         // centre 15 is nearer 9 than 34
        {3, TUI_KEY_DOWN, 5},                         // centre 26: 34 is nearer than 9
        {4, TUI_KEY_UP, 1},                           // centre 9: 4 is nearer than 15
        {5, TUI_KEY_UP, 3},    {1, TUI_KEY_UP, 1},    // no row above
        {5, TUI_KEY_DOWN, 5},                         // no row below
        {2, TUI_KEY_RIGHT, 3}, {3, TUI_KEY_RIGHT, 4}, // list order goes on into the next row
        {1, TUI_KEY_LEFT, 1},
    };
    for (const Case& c : cases) {
        tui_list_focus(&list, c.from);
        // Moving the focus is not a choice, so the answer is -1 even when the focus changed.
        EXPECT_EQ(tui_list_key(&list, c.key), -1);
        EXPECT_EQ(list.focus, c.to) << c.from << " key " << c.key;
    }
}

TEST_F(Buttons, NonSelectableControlsAreSkipped)
{
    tui_button a(0, 0, 0, 5, 0x70, 0x1F, "A", nullptr), b(0, 7, 0, 12, 0x70, 0x1F, "B", nullptr),
        c(0, 14, 0, 19, 0x70, 0x1F, "C", nullptr);
    // The third argument says whether the control can be selected; A cannot, so it must be passed
    // over by the first focus, by the arrow keys and by its letter.
    tui_list_add(&list, a, 0, 0, 1);
    tui_list_add(&list, b, 1, 0, 2);
    tui_list_add(&list, c, 1, 0, 3);
    EXPECT_EQ(list.focus, 2); // the first selectable one
    tui_list_key(&list, TUI_KEY_LEFT);
    EXPECT_EQ(list.focus, 2);
    tui_list_hotkeys(&list, nullptr);
    EXPECT_EQ(tui_list_key(&list, 'a'), -1);
}

TEST_F(Buttons, EnterWithoutFocusChoosesNothing)
{
    EXPECT_EQ(tui_list_key(&list, TUI_KEY_ENTER), -1);
    tui_button a(0, 0, 0, 5, 0x70, 0x1F, "A", nullptr);
    tui_list_add(&list, a, 0, 0, 7);
    EXPECT_EQ(list.focus, -1);
    // tui_list_find answers id -1 with the first node, so an absent focus must not be looked up
    // like an ordinary id, or Enter would choose control 7 although it is not selectable.
    EXPECT_EQ(tui_list_key(&list, TUI_KEY_ENTER), -1);
    EXPECT_EQ(tui_list_key(&list, TUI_KEY_DOWN), -1);
}

TEST_F(Buttons, DrawingLabelFocusAndHotKey)
{
    tui_set_hotkey_attr(0x0C);
    add_row({"Ok", "Cancel"}, 2, 10, 10);
    tui_list_hotkeys(&list, nullptr);
    tui_list_draw(&list);
    // Labels are centred: Ok has four blanks before it and starts at column 14, Cancel has two and
    // starts at 21 + 2 = 23. The attribute checks below rely on these columns.
    EXPECT_EQ(text(4, 10, 30), "    Ok       Cancel  ");
    EXPECT_EQ(attrs(4, 10, 13), "1F1F1F1F"); // focused: the focus colour
    // The hot key takes its foreground from the hot-key colour and its background from the button:
    // 0C over 1F gives 1C, over 70 gives 7C.
    EXPECT_EQ(attr(4, 14), 0x1C);            // its hot key on the focus background
    EXPECT_EQ(attr(4, 23), 0x7C);
    EXPECT_EQ(attr(4, 24), 0x70);
    // Changing the focus must repaint both buttons by itself; there is no draw call before the
    // colours are read.
    tui_list_focus(&list, 2);
    EXPECT_EQ(attr(4, 13), 0x70);
    EXPECT_EQ(attr(4, 14), 0x7C);
    EXPECT_EQ(attr(4, 25), 0x1F);
}

TEST_F(Buttons, LabelCutToTheButtonLosesAHotKeyInTheCutPart)
{
    tui_set_hotkey_attr(0x0C);
    tui_button b(3, 3, 3, 6, 0x70, 0x1F, "Cancel", nullptr);
    // Columns 3 to 6 show indexes 0 to 3 of the label, so index 4, the e, falls in the cut part.
    // After drawing the hot key is gone and no cell carries its colour.
    b.set_hotkey(4);
    b.draw();
    EXPECT_EQ(text(3, 3, 6), "Canc");
    EXPECT_EQ(b.get_hotkey(), -1);
    EXPECT_EQ(attrs(3, 3, 6), "70707070");
    // A frame with sides takes two columns off the label.
    tui_button f(5, 3, 7, 8, 0x70, 0x1F, "Cancel", tui_box_chars(1));
    f.draw();
    // The literal is split because C and a are hex digits and would otherwise be read as part of
    // the escape. Six columns less two sides leave four for the label.
    EXPECT_EQ(text(6, 3, 8), "\xB3"
                             "Canc\xB3");
    EXPECT_EQ(text(5, 3, 8), "\xDA\xC4\xC4\xC4\xC4\xBF");
}

TEST_F(Buttons, SelectedLookMixesTheColours)
{
    tui_button b(1, 1, 1, 8, 0x47, 0x2E, "Go", nullptr);
    b.draw_selected();
    // The background comes from the normal colour 47 and the foreground from the focus colour 2E,
    // giving 4E.
    EXPECT_EQ(attrs(1, 1, 8), "4E4E4E4E4E4E4E4E");
}

TEST_F(Buttons, ShadowMarkersOnFocusedOneRowButtons)
{
    // The setting is taken over when a button is constructed: it is off again by the time b is
    // drawn, yet b shows the markers and c does not.
    tui_set_button_shadow(1);
    tui_button b(1, 1, 1, 8, 0x70, 0x1F, "Go", nullptr);
    tui_set_button_shadow(0);
    tui_button c(3, 1, 3, 8, 0x70, 0x1F, "Go", nullptr);
    b.draw();
    b.draw_focus();
    c.draw();
    c.draw_focus();
    EXPECT_EQ(ch(1, 1), 174);
    EXPECT_EQ(ch(1, 8), 175);
    EXPECT_EQ(ch(3, 1), ' ');
}

TEST_F(Buttons, CloneAndDestroyOwnTheirCopies)
{
    // A writable array lets the test change the text after the copies were made; neither that nor
    // a new label on b may reach the clone.
    char label[] = "Retry";
    tui_button b(0, 0, 0, 9, 0x70, 0x1F, label, tui_box_chars(2));
    tui_control* c = b.clone();
    ASSERT_NE(c, nullptr);
    label[0] = 'X';
    b.set_label("Other");
    EXPECT_STREQ(c->get_label(), "Retry");
    EXPECT_STREQ(static_cast<tui_button*>(c)->frame_chars(), tui_box_chars(2));
    c->destroy(1);
    b.set_label(nullptr);
    EXPECT_EQ(b.get_label(), nullptr);
    tui_button blank(0, 0, 0, 9, 0x70, 0x1F, nullptr, nullptr);
    // Without a frame the button still hands out eight blanks, so callers can index the frame
    // characters without a null test. A null label, in contrast, stays null.
    EXPECT_STREQ(blank.frame_chars(), "        ");
}

TEST_F(Buttons, PressTakesItsTimeAndLeavesTypedKeys)
{
    // A varied background makes leftovers visible; on a blank screen a badly restored cell could
    // go unnoticed.
    pattern();
    std::string before;
    for (int r = 0; r < 25; ++r) before += text(r, 0, 79) + attrs(r, 0, 79);
    key('z'); // typed ahead
    uint64_t t0 = machine::now_ms();
    // One button has room to move right, the other ends in the last column, so both ways of
    // pressing are covered.
    for (int right : {20, 79}) {
        tui_button b(5, right - 9, 6, right, 0x70, 0x1F, "Ok", nullptr);
        b.press();
        EXPECT_EQ(b.left, right - 9); // back where it was
    }
    // The two presses together must last at least 200 ms on the machine clock, and that wait must
    // not swallow the waiting key.
    EXPECT_GE(machine::now_ms() - t0, 200u);
    EXPECT_EQ(tui_getkey(), 'z');
    std::string after;
    for (int r = 0; r < 25; ++r) after += text(r, 0, 79) + attrs(r, 0, 79);
    EXPECT_EQ(after, before); // the pressed look is gone without a trace
}

TEST_F(Buttons, PressedLookMovesOneColumnRightExceptAtTheEdge)
{
    tui_button b(5, 10, 5, 19, 0x70, 0x1F, "Ok", nullptr);
    b.pressed_look();
    EXPECT_EQ(b.left, 11);
    // The label moves along with the button: left edge 11 plus four blanks puts the O in column
    // 15.
    EXPECT_EQ(ch(5, 15), 'O');
    b.released_look();
    EXPECT_EQ(b.left, 10);
    tui_button e(5, 70, 5, 79, 0x70, 0x1F, "Ok", nullptr);
    e.pressed_look();
    EXPECT_EQ(e.right, 79);
    e.released_look();
    // Showing the pressed look and releasing it belong together; after both pairs nothing may be
    // left on the window stack.
    EXPECT_EQ(tui_window_depth(), 0);
}

TEST_F(Buttons, RowLayout)
{
    // The area is 50 columns wide. Three buttons of 10 with gaps of 2 need 34, so right alignment
    // starts at 16. Two need 22 and start at 14. Three of 30 with gaps of 1 shrink to 48 / 3 = 16.
    // Four gaps of 20 exceed the area, so the gap becomes 0 and the width 50 / 5 = 10.
    struct Case {
        const char* name;
        int n, width, align, gap;
        std::vector<int> lefts;
        int new_width;
    } cases[] = {
        {"left", 3, 10, 'L', 2, {0, 12, 24}, 10},
        {"right", 3, 10, 'r', 2, {16, 28, 40}, 10},
        {"centre reserves the gap at both ends", 3, 10, 'C', 2, {8, 20, 32}, 10},
        {"two are always centred", 2, 10, 'L', 2, {14, 26}, 10},
        {"narrowed to fit", 3, 30, 'L', 1, {0, 17, 34}, 16},
        {"gap dropped before widths go below one", 5, 30, 'L', 20, {0, 10, 20, 30, 40}, 10},
    };
    for (const Case& c : cases) {
        tui_list_free(&list);
        for (int i = 0; i < c.n; ++i) {
            tui_button b(0, 0, 0, c.width - 1, 0x70, 0x1F, "x", nullptr);
            tui_list_add(&list, b, 1, 7, i + 1);
        }
        // A control of another row stays where it is.
        tui_button other(9, 3, 9, 5, 0x70, 0x1F, "y", nullptr);
        tui_list_add(&list, other, 1, 8, 99);
        ASSERT_EQ(tui_list_layout_row(&list, 7, c.align, c.gap, 10, 0, 10, 49), 1) << c.name;
        std::vector<int> lefts;
        for (tui_list_node* n = list.first; n; n = n->next)
            if (n->row == 7) {
                lefts.push_back(n->control->left);
                EXPECT_EQ(n->control->width(), c.new_width) << c.name;
                EXPECT_EQ(n->control->top, 10) << c.name;
            }
        EXPECT_EQ(lefts, c.lefts) << c.name;
        EXPECT_EQ(tui_list_find(&list, 99)->control->left, 3);
    }
    // More controls than columns: no layout, nothing moved.
    tui_list_free(&list);
    for (int i = 0; i < 6; ++i) {
        tui_button b(0, 0, 0, 3, 0x70, 0x1F, "x", nullptr);
        tui_list_add(&list, b, 1, 1, i + 1);
    }
    // Columns 0 to 4 cannot hold six buttons even at width one. The unchanged width of 4 shows
    // that the refusal comes before the first control is touched.
    EXPECT_EQ(tui_list_layout_row(&list, 1, 'L', 0, 0, 0, 0, 4), 0);
    EXPECT_EQ(list.first->control->width(), 4);
}

TEST_F(Buttons, FindByIdAndTheFirstNode)
{
    add_row({"a", "b"});
    EXPECT_EQ(tui_list_find(&list, -1), list.first);
    EXPECT_EQ(tui_list_find(&list, 2), list.last);
    EXPECT_EQ(tui_list_find(&list, 3), nullptr);
    tui_list_focus(&list, 3); // unknown id: the focus stays
    // Button 1 got the focus when it was added as the first selectable control; an unknown id must
    // neither move nor clear it.
    EXPECT_EQ(list.focus, 1);
}

} // namespace
