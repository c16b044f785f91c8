// What the library's windows look like in the headless transcript: a window
// opened over a log shows its text and no cut lines of the log.
#include <string>
#include <vector>

#include "tui_fixture.h"

namespace {

using tuitest::Screen;

// A log area as the installer has one: a frame on rows 3 and 10, text rows
// 4 to 9 inside columns 1 to 40, scrolling one row per line once full.
constexpr int kTop = 4, kBottom = 9, kLeft = 1, kRight = 40;

class Transcript : public Screen {
protected:
    void TearDown() override
    {
        if (machine::presenter() != machine::PresenterKind::none) finish();
        Screen::TearDown();
    }

    // A fresh screen with the log area's frame, the headless presenter
    // started on it and its transcript captured.
    void begin()
    {
        machine::reset();
        tui_reset();
        lines_ = 0;
        tui_set_attr(0x1F);
        tui_set_shadow(-1);
        tui_frame(kTop - 1, kLeft - 1, kBottom + 1, kRight + 1, tui_box_chars(1));
        testing::internal::CaptureStdout();
        ASSERT_EQ(machine::start_presenter(machine::PresenterKind::headless), "");
    }

    std::string finish()
    {
        machine::stop_presenter();
        return testing::internal::GetCapturedStdout();
    }

    // A text on one row, cut at right, the row never scrolling.
    static void write_at(int row, int col, int right, const std::string& s)
    {
        int scroll = tui_set_autoscroll(0);
        tui_set_cursor(row, col);
        tui_puts_rect(row, col, row, right, s.c_str(), 0);
        tui_set_autoscroll(scroll);
    }

    void log(const std::string& line)
    {
        int row = kTop + lines_;
        if (lines_ == kBottom - kTop + 1) {
            tui_scroll_rect(kTop, kLeft, kBottom, kRight, 1);
            row = kBottom;
        } else {
            ++lines_;
        }
        write_at(row, kLeft + 1, kRight, line);
        tui_fill_rect(row, kLeft + 1 + int(line.size()), row, kRight, ' ', 0x1F);
    }

    // A box with a line of text, pushed over what is there.
    static void open_box(int top, int left, int bottom, int right, const std::string& s)
    {
        ASSERT_EQ(tui_push_window(top, left, bottom, right), 0);
        tui_window(top, left, bottom, right, tui_box_chars(2));
        write_at(top + 1, left + 2, right - 1, s);
    }

    int lines_ = 0;
};

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

TEST_F(Transcript, AWindowOverTheLogShowsItsTextAndTheLinesWhole)
{
    // Lines sharing their start: the window's frame stands in the middle of
    // each row it covers.  The window comes before any other point, or
    // after the log has scrolled.
    const std::vector<std::string> scrolled = {"Writing FRM.DBF", "Writing FRM_REFL.DBF", "Writing SUBPRODS.DBF",
                                               "Writing FRM.DBF", "Writing FRM_REFL.DBF", "Writing SUBPRODS.DBF",
                                               "Writing FRM.DBF", "Writing FRM.DBF"};
    const std::vector<std::string> not_full = {"Writing FRM.DBF", "Writing FRM_REFL.DBF", "Writing SUBPRODS.DBF",
                                               "Writing FRM.DBF", "Writing SUBPRODS.DBF"};
    for (const std::vector<std::string>* first : {&not_full, &scrolled}) {
        SCOPED_TRACE(first->size());
        begin();
        for (const std::string& l : *first) log(l);
        open_box(5, 11, 7, 38, "Replace LABEL.DBF (Y/N)?");
        machine::repaint(); // the program waits for the answer
        tui_pop_window();
        const std::vector<std::string> then = {"Writing SUBPRODS.DBF", "Writing FRM_REFL.DBF"};
        for (const std::string& l : then) log(l);

        std::vector<std::string> expected = *first;
        expected.push_back("Replace LABEL.DBF (Y/N)?");
        expected.insert(expected.end(), then.begin(), then.end());
        EXPECT_EQ(finish(), joined(expected));
    }
}

TEST_F(Transcript, TheLogComingBackFromUnderAWindowIsNotWrittenAgain)
{
    // Windows over the log area, leaving two columns of it beside them (or
    // none): each scrolls a list of its own, or asks a question and shows
    // the answer, then closes.  The lines under it come back whole; only
    // what the window showed, the key and the lines after it are new, and
    // a line written just before the window closes is not lost.
    const std::vector<std::string> first = {"CHECK C:\\VIDUZ\\WOOD\\OPEN", "CHECK C:\\VIDUZ\\WOOD",
                                            "CHECK C:\\VIDUZ\\FLOOR",      "CHECK C:\\VIDUZ",
                                            "{ CREATING BRANCHES }",       "OLD C:\\VIDUZ\\WOOD"};
    struct Case {
        const char* what;
        int left;                      // the window's left column
        std::vector<std::string> list; // scrolled inside the window
        bool question;                 // a key read, its character echoed
        bool closes_at_once;           // no point after the list's last line
    } cases[] = {
        {"a list scrolling inside a window beside two columns of the log",
         3,
         {"[ ROOT ]", "FRM.DBF", "MASK.DBF", "[ FLOOR ]", "FRM.DBF", "RULER.DBF", "MASK.DBF"},
         false,
         false},
        {"a question answered, the answer shown after it", 3, {"Replace LABEL.DBF (Y/N)?"}, true, false},
        {"a window over the whole log area, its last line written as it closes",
         0,
         {"Writing PRODUCTS.DBF", "Writing FRM.DBF", "Writing FVERS.DAT"},
         false,
         true},
        {"a list scrolling in a window over the whole area, its last line written as it closes",
         0,
         {"[ ROOT ]", "FRM.DBF", "MASK.DBF", "[ FLOOR ]", "FRM.DBF", "RULER.DBF", "FRM.DBF"},
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin();
        for (const std::string& l : first) log(l);
        const int top = kTop - 1, bottom = kBottom + 1, right = kRight + 1;
        ASSERT_EQ(tui_push_window(top, c.left, bottom, right), 0);
        tui_window(top, c.left, bottom, right, tui_box_chars(2));
        std::vector<std::string> expected = first;
        const int inner_top = top + 1, inner_left = c.left + 1, inner_bottom = bottom - 1, inner_right = right - 1;
        for (size_t i = 0; i < c.list.size(); ++i) {
            int row = inner_top + int(i);
            if (row > inner_bottom) {
                tui_scroll_rect(inner_top, inner_left, inner_bottom, inner_right, 1);
                row = inner_bottom;
            }
            write_at(row, inner_left + 1, inner_right, c.list[i]);
            expected.push_back(c.list[i]);
            if (!c.closes_at_once || i + 1 < c.list.size()) machine::delay_ms(1); // a point
        }
        if (c.question) {
            machine::push_key(machine::Key{'n', 0x31});
            machine::Key k;
            ASSERT_TRUE(machine::read_key(k));
            expected.push_back("> n");
            write_at(inner_top, inner_left + 1 + int(c.list[0].size()) + 1, inner_right, "n");
        }
        tui_pop_window();
        machine::delay_ms(1);
        const std::vector<std::string> then = {"Writing FRM.DBF", "CHECK C:\\VIDUZ\\FLOOR"};
        for (const std::string& l : then) log(l);
        expected.insert(expected.end(), then.begin(), then.end());
        EXPECT_EQ(finish(), joined(expected));
    }
}

} // namespace
