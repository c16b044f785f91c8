// The key reader, the menu engine and the input fields, driven by keys put
// into the machine's keyboard.
#include <cstring>
#include <vector>

#include "tui_fixture.h"
#include "ulib/str_ar.h"

namespace {

using tuitest::Screen;

// Feeds scripted keys to the key reader, the menus and the input fields, then checks return
// values, output variables and screen cells. Each test queues its keys first, through the
// machine's keyboard or the library's stuffing buffer, and only then makes the call that consumes
// them, since a call that finds no key left ends by itself. The callbacks are plain functions that
// record into vectors at namespace scope, so a test clears its vector before it starts recording.
// Menus builds on Keys and thus shares its starting and stopping of the screen.
class Keys : public Screen {
protected:
    void SetUp() override
    {
        Screen::SetUp();
        tui_screen_start(0);
    }
    // Undoes SetUp in reverse order: the library's screen stops before the base fixture goes.
    void TearDown() override
    {
        tui_screen_stop(0);
        Screen::TearDown();
    }
};

// An extended key is 0x100 plus its scan code, here 0x3B, the same form as the 0x153 expected for
// Del below.
constexpr int F1 = 0x13B;

std::vector<int> hot_calls;
void on_hot(int key) { hot_calls.push_back(key); }
std::vector<int> idle_calls;
void on_idle(int phase) { idle_calls.push_back(phase); }

TEST_F(Keys, StuffedKeysComeFirstAndExtendedKeysCarryTheirScanCode)
{
    key(TUI_KEY_DEL);
    key('a');
    // Stuffed last but read first: the stuffing buffer is emptied before the machine's keyboard is
    // asked.
    EXPECT_EQ(tui_stuffkey('z'), 0);
    // Only peeks: the 'z' is still there for the next read.
    EXPECT_EQ(tui_keypressed(), 1);
    EXPECT_EQ(tui_getkey(), 'z');
    EXPECT_EQ(tui_getkey(), 0x153);
    EXPECT_EQ(tui_getkey(), 'a');
    // No key can come any more: the safe answer.
    EXPECT_EQ(tui_keypressed(), 0);
    EXPECT_EQ(tui_getkey(), TUI_KEY_ESC);
}

TEST_F(Keys, StuffingBufferHoldsTwoHundredFiftySixKeys)
{
    for (int i = 0; i < 256; ++i) ASSERT_EQ(tui_stuffkey(1000 + i), 0) << i;
    // The 257th key is refused and displaces nothing, as the loop below still reads 1000 to 1255
    // in order.
    EXPECT_EQ(tui_stuffkey(7), -1);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(tui_getkey(), 1000 + i);
}

TEST_F(Keys, TranslationComesBeforeHotKeys)
{
    hot_calls.clear();
    // 'x' turns into F1, F1 is then found among the hot keys, and its handler gets the translated
    // code. The hot key is swallowed, so the same tui_getkey call goes on to return 'b'.
    EXPECT_EQ(tui_mapkey('x', F1), 0);
    EXPECT_EQ(tui_hotkey(F1, on_hot), 0);
    key('x');
    key('b');
    EXPECT_EQ(tui_getkey(), 'b');
    EXPECT_EQ(hot_calls, std::vector<int>{F1});
    // A removed mapping lets the key through unchanged.
    EXPECT_EQ(tui_mapkey('x', -1), 0);
    key('x');
    EXPECT_EQ(tui_getkey(), 'x');
    // A removed hot key reaches the program again.
    EXPECT_EQ(tui_hotkey(F1, nullptr), 0);
    tui_stuffkey(F1);
    EXPECT_EQ(tui_getkey(), F1);
}

TEST_F(Keys, TablesHoldThirtyTwoEntries)
{
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(tui_mapkey(100 + i, 200 + i), 0);
        ASSERT_EQ(tui_hotkey(300 + i, on_hot), 0);
    }
    EXPECT_EQ(tui_mapkey(99, 1), -1);
    EXPECT_EQ(tui_hotkey(99, on_hot), -1);
    // Key 100 already has an entry, so its target changes from 200 to 5 even though the table is
    // full.
    EXPECT_EQ(tui_mapkey(100, 5), 0); // changing an entry needs no room
    tui_stuffkey(100);
    EXPECT_EQ(tui_getkey(), 5);
    // A key of -1 empties the whole table, whereas -1 as the target removes a single mapping. That
    // 99 is accepted afterwards, having been refused above, shows the room is back.
    EXPECT_EQ(tui_mapkey(-1, 0), 0); // clears the table
    EXPECT_EQ(tui_hotkey(-1, nullptr), 0);
    EXPECT_EQ(tui_mapkey(99, 1), 0);
    EXPECT_EQ(tui_hotkey(99, on_hot), 0);
}

TEST_F(Keys, FlushEmptiesTheKeyboardOnlyWithTheBreakSwitchOn)
{
    key('a');
    tui_stuffkey('s');
    tui_flushkeys();
    // Reading 'a' and not 's' shows that the stuffed key is dropped even with the switch off; only
    // the machine's keyboard is spared.
    EXPECT_EQ(tui_getkey(), 'a');
    tui_set_break(1);
    key('b');
    tui_stuffkey('s');
    tui_flushkeys();
    EXPECT_EQ(tui_keypressed(), 0);
}

TEST_F(Keys, IdleCallbackHearsTheWait)
{
    idle_calls.clear();
    tui_set_idle(on_idle);
    key('k');
    EXPECT_EQ(tui_getkey(), 'k');
    // A read that finds a key waiting still reports phase 0 and then phase 2; the bare peek below
    // reports phase 3 alone.
    EXPECT_EQ(idle_calls, (std::vector<int>{0, 2}));
    idle_calls.clear();
    tui_keypressed();
    EXPECT_EQ(idle_calls, std::vector<int>{3});
    // Setting a callback returns the previous one, so this both removes on_idle and proves it was
    // installed.
    EXPECT_EQ(tui_set_idle(nullptr), &on_idle);
}

TEST_F(Keys, WaitWithAnIdleCallbackCallsItWhileNoKeyComes)
{
    idle_calls.clear();
    tui_set_idle(on_idle);
    // -1 means the 200 ms passed without a key.
    EXPECT_EQ(tui_wait_ms(200), -1);
    ASSERT_FALSE(idle_calls.empty());
    EXPECT_EQ(idle_calls.front(), 0);
}

// ---------------------------------------------------------------- menus

int never() { return 0; }

class Menus : public Keys {
protected:
    // Builds the list tui_menu expects. An item with no function is enabled, and one whose
    // function returns 0 is disabled; the disabled list holds zero-based indexes, so {1, 3} turns
    // off the second and fourth texts. The entry with a null text ends the list, which is needed
    // because the menu gets a pointer and no count.
    std::vector<tui_menu_item> items(std::initializer_list<const char*> texts, std::initializer_list<int> disabled = {})
    {
        std::vector<tui_menu_item> v;
        int i = 0;
        for (const char* t : texts) {
            bool off = false;
            for (int d : disabled) off = off || d == i;
            v.push_back({t, off ? never : nullptr});
            ++i;
        }
        v.push_back({nullptr, nullptr});
        return v;
    }
    // Runs the menu on the keys; the result and the current item.
    std::pair<int, int> run(const std::vector<tui_menu_item>& it, std::initializer_list<int> ks, int rows = 3,
                            int cols = 1, int start = 0, int* first = nullptr)
    {
        for (int k : ks) key(k);
        // The current item goes in as the start and comes back as the final position, also when
        // Esc ends the menu. A caller that passes first can follow the page over several runs.
        int cur = start, f = 0;
        int r = tui_menu(2, 2, rows, cols, 10, it.data(), &cur, first ? first : &f, nullptr);
        return {r, cur};
    }
};

TEST_F(Menus, Moves)
{
    // Item 2 is disabled, so two Downs go 0, 1, 3, and End with three Ups goes 5, 4, 3, 1. With
    // three rows a page, PgDn goes from 0 to 3, and a second one stops at 5, the last item.
    auto six = items({"zero", "one", "two", "three", "four", "five"}, {2});
    struct Case {
        const char* name;
        std::initializer_list<int> keys;
        int result, current;
    } cases[] = {
        {"Enter chooses", {TUI_KEY_ENTER}, 1, 0},
        {"Esc leaves", {TUI_KEY_DOWN, TUI_KEY_ESC}, 0, 1},
        {"Up on the first stays", {TUI_KEY_UP, TUI_KEY_ENTER}, 1, 0},
        {"Down skips the disabled item", {TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_ENTER}, 1, 3},
        {"Up skips it too", {TUI_KEY_END, TUI_KEY_UP, TUI_KEY_UP, TUI_KEY_UP, TUI_KEY_ENTER}, 1, 1},
        {"PgDn by a page", {TUI_KEY_PGDN, TUI_KEY_ENTER}, 1, 3},
        {"PgDn on the last page goes to the last", {TUI_KEY_PGDN, TUI_KEY_PGDN, TUI_KEY_ENTER}, 1, 5},
        {"PgUp before the first goes to the first", {TUI_KEY_DOWN, TUI_KEY_PGUP, TUI_KEY_ENTER}, 1, 0},
        {"Ctrl+PgDn and Ctrl+PgUp", {TUI_KEY_CTRL_PGDN, TUI_KEY_CTRL_PGUP, TUI_KEY_ENTER}, 1, 0},
        {"Right in one column moves a page", {TUI_KEY_RIGHT, TUI_KEY_ENTER}, 1, 3},
        {"other keys do nothing", {'q', TUI_KEY_INS, TUI_KEY_ENTER}, 1, 0},
    };
    for (const Case& c : cases) {
        auto r = run(six, c.keys);
        EXPECT_EQ(r.first, c.result) << c.name;
        EXPECT_EQ(r.second, c.current) << c.name;
        // Keys left over by a failing case must not drive the next one.
        machine::flush_keys();
    }
}

TEST_F(Menus, GridFillsColumnsTopToBottom)
{
    auto six = items({"i0", "i1", "i2", "i3", "i4", "i5"});
    key(TUI_KEY_ENTER);
    // With three rows, item 4 lies in column 4 / 3 = 1 and row 4 % 3 = 1. The frame takes row 2
    // and column 2, so cells start at 3,3 and the second column covers 9 to 14 on row 4. The lower
    // right corner is therefore at row 6, column 15.
    int cur = 4, first = 0;
    tui_menu(2, 2, 3, 2, 6, six.data(), &cur, &first, nullptr);
    // Item 4: second column, second row; current colour.
    EXPECT_EQ(text(4, 9, 14), " i4   ");
    EXPECT_EQ(attrs(4, 9, 9), "70");
    EXPECT_EQ(text(3, 3, 8), " i0   ");
    EXPECT_EQ(attrs(3, 3, 3), "0F");
    EXPECT_EQ(ch(2, 2), 0xDA); // the frame, in the empty-cell colour
    EXPECT_EQ(attr(2, 2), 7);
    EXPECT_EQ(ch(6, 15), 0xD9);
    // Left and Right move by a column.
    key(TUI_KEY_LEFT);
    key(TUI_KEY_ENTER);
    tui_menu(2, 2, 3, 2, 6, six.data(), &cur, &first, nullptr);
    EXPECT_EQ(cur, 1);
}

TEST_F(Menus, PagesFollowTheCurrentItem)
{
    auto seven = items({"a", "b", "c", "d", "e", "f", "g"});
    int first = 0;
    auto r = run(seven, {TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_ENTER}, 3, 1, 0, &first);
    EXPECT_EQ(r.second, 3);
    // The page turns as a whole: the third Down leaves items 0 to 2 and first jumps to 3, not to 1
    // as in line-by-line scrolling.
    EXPECT_EQ(first, 3);
    EXPECT_EQ(text(3, 3, 5), " d ");
    EXPECT_EQ(text(5, 3, 5), " f ");
    // Cells past the end are blank in the empty-cell colour.
    run(seven, {TUI_KEY_END, TUI_KEY_ENTER}, 3, 1, 0, &first);
    EXPECT_EQ(first, 6);
    EXPECT_EQ(text(4, 3, 5), "   ");
    EXPECT_EQ(attr(4, 3), 7);
}

TEST_F(Menus, NothingToChoose)
{
    auto none = items({"a", "b"}, {0, 1});
    key(TUI_KEY_ENTER);
    // With every item disabled the menu returns 0 before reading, so the Enter queued above stays
    // in the keyboard and has to be flushed.
    EXPECT_EQ(run(none, {}).first, 0);
    EXPECT_EQ(tui_keypressed(), 1); // the menu took no key
    machine::flush_keys();
    std::vector<tui_menu_item> empty{{nullptr, nullptr}};
    EXPECT_EQ(run(empty, {TUI_KEY_ENTER}).first, 0);
    EXPECT_EQ(tui_menu(0, 0, 1, 1, 5, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Menus, ADisabledCurrentItemMovesToAnEnabledOne)
{
    auto it = items({"a", "b", "c", "d"}, {1, 3});
    // Item 1 is disabled, so the search goes forward to 2. From 3 nothing enabled follows and it
    // turns back to 2; a start of 99, past the end, lands there too.
    EXPECT_EQ(run(it, {TUI_KEY_ENTER}, 3, 1, 1).second, 2);
    EXPECT_EQ(run(it, {TUI_KEY_ENTER}, 3, 1, 3).second, 2); // after the last enabled: backwards
    EXPECT_EQ(run(it, {TUI_KEY_ENTER}, 3, 1, 99).second, 2);
}

TEST_F(Menus, DegenerateGridsStillFitTheScreen)
{
    // No rows, no columns, no width, far off the screen, taller than it.
    struct Case {
        int top, left, rows, cols, width;
    } cases[] = {{2, 2, 0, 0, 0}, {-50, -50, 1, 1, 8}, {8, 3, 20, 1, 76}, {30, 90, 40, 9, 30}, {0, 0, 1, 100, 1}};
    auto many = items({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",  "m",  "n",  "o",
                       "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "aa", "bb", "cc", "dd"});
    for (const Case& c : cases) {
        machine::reset();
        tui_screen_start(0);
        key(TUI_KEY_PGDN);
        key(TUI_KEY_ENTER);
        int cur = 0, first = 0;
        EXPECT_EQ(tui_menu(c.top, c.left, c.rows, c.cols, c.width, many.data(), &cur, &first, nullptr), 1);
        // PgDn must advance even where rows, columns or width were given as 0, so a page holds at
        // least one item.
        EXPECT_GT(cur, 0);
    }
    // A menu of 20 rows at row 8 keeps its frame on the screen.
    machine::reset();
    tui_screen_start(0);
    key(TUI_KEY_ENTER);
    int cur = 0, first = 0;
    // The top stays at row 8 and the rows are cut: with the bottom frame on row 24, items fill
    // rows 9 to 23, fifteen in all, and the last one shown is the fifteenth, "o".
    tui_menu(8, 3, 20, 1, 76, many.data(), &cur, &first, nullptr);
    EXPECT_EQ(ch(24, 3), 0xC0);
    EXPECT_EQ(text(23, 4, 6), " o ");
}

TEST_F(Menus, LongItemsAreCutToTheirCellWithAMark)
{
    // A cut item ends in '~'; one that fits, trailing blanks aside, does not.
    auto it = items({"a very long item text", "b", "abcde", "abcd    "});
    key(TUI_KEY_ENTER);
    int cur = 1, first = 0;
    // A width of 6 is one leading blank and five characters of text. The long item keeps four and
    // the mark, "abcde" just fits, and "abcd" with its blanks is measured without them.
    tui_menu(2, 2, 4, 1, 6, it.data(), &cur, &first, nullptr);
    EXPECT_EQ(text(3, 2, 9), "\xB3 a ve~\xB3");
    EXPECT_EQ(text(5, 2, 9), "\xB3 abcde\xB3");
    EXPECT_EQ(text(6, 2, 9), "\xB3 abcd \xB3");
}

TEST_F(Menus, SavedScreenComesBack)
{
    pattern();
    tui_set_menu_save(1);
    // The shadow falls outside the frame, so the whole screen is compared, colours included, and
    // not just the menu's rectangle.
    tui_set_shadow(0x08);
    std::string before;
    for (int r = 0; r < 25; ++r) before += text(r, 0, 79) + attrs(r, 0, 79);
    auto it = items({"a", "b"});
    key(TUI_KEY_ESC);
    int cur = 0, first = 0;
    EXPECT_EQ(tui_menu(5, 5, 2, 1, 8, it.data(), &cur, &first, nullptr), 0);
    std::string after;
    for (int r = 0; r < 25; ++r) after += text(r, 0, 79) + attrs(r, 0, 79);
    EXPECT_EQ(after, before);
}

std::vector<int> focus_rows_seen;
// Records the focus as top * 100 + bottom, so 303 means row 3 alone. The non-zero answer on Enter
// is what lets the menu end.
int note_focus(int key, int)
{
    focus_rows_seen.push_back(machine::focus_top() * 100 + machine::focus_bottom());
    return key == TUI_KEY_ENTER;
}

// The machine hears which row the current item is on (a terminal one row
// short keeps it in view), and what it knew before once the menu is gone.
TEST_F(Menus, TheMachineKnowsTheCurrentItemsRow)
{
    auto it = items({"a", "b", "c", "d"});
    // Rows the menu does not use itself, so finding them afterwards can only mean they were put
    // back.
    machine::set_focus_rows(20, 21);
    for (int k : {TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_HOME, TUI_KEY_ENTER}) key(k);
    focus_rows_seen.clear();
    // Starting on item 1, the Downs go to item 2 (row 3 of the new page), item 3 (row 4) and stay
    // there; Home returns to item 0 on row 3, where Enter leaves it.
    int cur = 1, first = 0;
    EXPECT_EQ(tui_menu(2, 2, 2, 1, 10, it.data(), &cur, &first, note_focus), 1);
    // Rows 3 and 4 show two items a page: the third opens the second page.
    EXPECT_EQ(focus_rows_seen, (std::vector<int>{303, 404, 404, 303, 303}));
    EXPECT_EQ(machine::focus_top(), 20);
    EXPECT_EQ(machine::focus_bottom(), 21);
}

std::vector<std::pair<int, int>> events;
// Returning 0 on Esc keeps the menu open. The callback runs after the move, so the Down is
// reported with current already 1.
int refuse_esc(int key, int current)
{
    events.push_back({key, current});
    return key == TUI_KEY_ENTER;
}

TEST_F(Menus, EventCallbackDecidesOnEnterAndEsc)
{
    events.clear();
    auto it = items({"a", "b", "c"});
    key(TUI_KEY_DOWN);
    key(TUI_KEY_ESC);
    key(TUI_KEY_ENTER);
    int cur = 0, first = 0;
    EXPECT_EQ(tui_menu(2, 2, 3, 1, 6, it.data(), &cur, &first, refuse_esc), 1);
    EXPECT_EQ(events, (std::vector<std::pair<int, int>>{{TUI_KEY_DOWN, 1}, {TUI_KEY_ESC, 1}, {TUI_KEY_ENTER, 1}}));
    // Once no key can come any more the menu does not wait for one.
    EXPECT_EQ(tui_menu(2, 2, 3, 1, 6, it.data(), &cur, &first, refuse_esc), 0);
}

TEST_F(Menus, StringArrayAndTextListForms)
{
    str_ar texts;
    texts.add(0, 0, "first");
    texts.add(0, 0, "second");
    // Runs parallel to the texts: the function at index 0 disables "first", so a start on 0 ends
    // up on 1.
    int (*const enabled[])() = {never, nullptr};
    key(TUI_KEY_ENTER);
    int cur = 0, first = 0;
    EXPECT_EQ(tui_menu_strings(2, 2, 2, 1, 10, texts, enabled, &cur, &first, nullptr), 1);
    EXPECT_EQ(cur, 1);
    key(TUI_KEY_DOWN);
    key(TUI_KEY_ENTER);
    // Without this the Down would start from 1 and reach "z". The texts that follow are variable
    // arguments and end with a null pointer.
    cur = 0;
    EXPECT_EQ(tui_menu_texts(2, 2, 3, 1, 10, &cur, &first, nullptr, "x", "y", "z", nullptr), 1);
    EXPECT_EQ(cur, 1);
    EXPECT_EQ(text(4, 3, 4), " y");
}

// ---------------------------------------------------------------- input fields

TEST_F(Keys, OneLineFieldKeepsToItsLength)
{
    char buf[6];
    // Five characters and the terminator fill the buffer exactly; the filler would expose a
    // terminator that was not written.
    std::memset(buf, 'Q', sizeof buf);
    tui_set_cursor(10, 20);
    keys("abcdefg");
    key(TUI_KEY_ENTER);
    EXPECT_EQ(tui_input_line(buf, 5), 1);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(text(10, 20, 25), "abcde ");

    tui_set_cursor(11, 20);
    keys("xy");
    key(TUI_KEY_BACKSPACE);
    keys("z");
    key(TUI_KEY_ENTER);
    EXPECT_EQ(tui_input_line(buf, 5), 1);
    // The result is padded with blanks to the field's length, not ended after the last typed
    // character.
    EXPECT_STREQ(buf, "xz   ");
    EXPECT_EQ(tui_get_cursor_shape(), 1); // the block cursor is put away again

    tui_set_cursor(12, 20);
    keys("ab");
    key(TUI_KEY_ESC);
    EXPECT_EQ(tui_input_line(buf, 5), 0);
}

TEST_F(Keys, OneLineFieldNeverSplitsADoubleByteCharacter)
{
    tui_set_charset(TUI_CS_932);
    char buf[5];
    tui_set_cursor(0, 0);
    // The two bytes form one character in code page 932. Three of four places are taken, so one
    // byte would fit but the pair does not.
    keys("abc\x82\xA0");
    key(TUI_KEY_ENTER);
    EXPECT_EQ(tui_input_line(buf, 4), 1);
    EXPECT_STREQ(buf, "abc "); // the pair did not fit: neither byte is taken
    // Backspace takes the whole pair.
    tui_set_cursor(1, 0);
    keys("a\x82\xA0");
    key(TUI_KEY_BACKSPACE);
    key(TUI_KEY_ENTER);
    EXPECT_EQ(tui_input_line(buf, 4), 1);
    EXPECT_STREQ(buf, "a   ");
}

TEST_F(Keys, MultiLineEditor)
{
    char text_buf[64] = "alpha beta\r\ngamma";
    keys("X"); // insert at the start
    key(TUI_KEY_DOWN);
    key(TUI_KEY_END);
    keys("!");
    key(TUI_KEY_CTRL_RIGHT); // stays in the row
    key(TUI_KEY_UP);
    key(TUI_KEY_HOME);
    key(TUI_KEY_CTRL_RIGHT); // to "beta"
    key(TUI_KEY_CTRL_W);     // erases the rest of the row
    key(TUI_KEY_ESC);
    // The return value is the length of the text: "Xalpha" (6), a line feed and "gamma!" (6) make
    // 13. The CR LF comes back as a single line feed, and the blank left before the erased "beta"
    // is dropped. Esc ends the editor with the changes kept, unlike in the one-line field.
    EXPECT_EQ(tui_edit_text(5, 5, 8, 20, text_buf, sizeof text_buf), 13);
    EXPECT_STREQ(text_buf, "Xalpha\ngamma!");
    EXPECT_EQ(attr(5, 5), 0x70);
}

TEST_F(Keys, EditorKeepsWhatDoesNotFitAndItsBuffer)
{
    char text_buf[32] = "one\ntwo\nthree\nfour";
    key(TUI_KEY_CTRL_Y); // the first row goes
    key(TUI_KEY_ESC);
    // The field has two rows, so "three" and "four" never enter it. Deleting the first row moves
    // "two" up and leaves the second row empty; the hidden lines are not pulled in but follow
    // unchanged, which gives 15 characters.
    EXPECT_EQ(tui_edit_text(0, 0, 1, 9, text_buf, sizeof text_buf), 15);
    EXPECT_STREQ(text_buf, "two\n\nthree\nfour");
    // The result always fits its size with the terminator.
    char small[8] = "abcdefg";
    keys("XYZ");
    key(TUI_KEY_ESC);
    // The row has room for all ten characters, but the buffer holds seven and the terminator, so
    // "efg" is cut off.
    tui_edit_text(0, 0, 0, 40, small, sizeof small);
    EXPECT_STREQ(small, "XYZabcd");
}

} // namespace
