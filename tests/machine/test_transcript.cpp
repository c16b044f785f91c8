// The headless transcript of a small scripted screen: a framed log area that
// scrolls one row per line once it is full, and a box over it.  Every line
// written shows whole exactly once, whatever the lines that scrolled out
// before it or the box in front of them.
#include <string>
#include <vector>

#include "machine_fixture.h"

namespace {

using namespace machine;

// The log area: a frame on rows 3 and 10, text rows 4 to 9, columns 1 to 40.
constexpr int kTop = 4, kBottom = 9, kLeft = 1, kRight = 40;

class Transcript : public mtest::Machine {
protected:
    void TearDown() override
    {
        if (presenter() != PresenterKind::none) finish();
        Machine::TearDown();
    }

    // A fresh screen with the log area's frame, the headless presenter
    // started on it and its transcript captured.
    void begin()
    {
        machine::reset();
        lines_ = 0;
        for (int c = 0; c <= kRight + 1; ++c) {
            set_cell(kTop - 1, c, 0xC4, 0x1F);
            set_cell(kBottom + 1, c, 0xC4, 0x1F);
        }
        for (int r = kTop; r <= kBottom; ++r) {
            set_cell(r, 0, 0xB3, 0x1F);
            set_cell(r, kRight + 1, 0xB3, 0x1F);
        }
        testing::internal::CaptureStdout();
        ASSERT_EQ(start_presenter(PresenterKind::headless), "");
    }

    // The transcript from begin() to the end of the program.
    std::string finish()
    {
        stop_presenter();
        return testing::internal::GetCapturedStdout();
    }

    static void text(int row, int col, const std::string& s, uint8_t attr = 0x1F)
    {
        for (size_t i = 0; i < s.size(); ++i) set_cell(row, col + int(i), uint8_t(s[i]), attr);
    }

    // One log line, as the installer writes it: past the last row the area
    // scrolls up by one and the line takes the bottom row, the rest of the
    // row blanked.
    void log(const std::string& line)
    {
        int row = kTop + lines_;
        if (lines_ == kBottom - kTop + 1) {
            scroll_up(1, 0x1F, kTop, kLeft, kBottom, kRight);
            row = kBottom;
        } else {
            ++lines_;
        }
        text(row, kLeft + 1, line);
        for (int c = kLeft + 1 + int(line.size()); c <= kRight; ++c) set_cell(row, c, ' ', 0x1F);
    }

    int lines_ = 0;
};

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

TEST_F(Transcript, EveryLineOfAScrollingLogShowsOnceInOrder)
{
    // Six rows: the seventh line scrolls the first out, and so on.  The
    // sequences have new lines equal to, the start of, or the end of the
    // line scrolling out at the same time, and lines sharing their start.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
    } cases[] = {
        {"the file names of a package list, every line the text of the one that scrolls out",
         {"Writing FRM.DBF", "Writing FRM_REFL.DBF", "Writing SUBPRODS.DBF", "Writing FRM.DBF", "Writing FRM_REFL.DBF",
          "Writing SUBPRODS.DBF", "Writing FRM.DBF", "Writing FRM_REFL.DBF", "Writing SUBPRODS.DBF", "Writing FRM.DBF",
          "Writing FRM_REFL.DBF", "Writing SUBPRODS.DBF", "Writing FRM.DBF"}},
        {"a line the start of the one scrolling out",
         {"KEEP C:\\VIDUZ\\WOOD\\FLOOR", "KEEP C:\\VIDUZ\\WOOD\\GLOSS", "KEEP C:\\VIDUZ\\WOOD\\OPEN",
          "KEEP C:\\VIDUZ\\FLOOR", "KEEP C:\\VIDUZ\\FLOOR\\EPOXY", "DELETE C:\\VIDUZ\\METAL", "KEEP C:\\VIDUZ\\WOOD",
          "KEEP C:\\VIDUZ\\WOOD\\GLOSS"}},
        {"a line the end of the one scrolling out",
         {"[ ROOT ] FRM.DBF", "MASK.DBF", "RULER.DBF", "APPROACH.DBF", "CANS.DBF", "CNTS.DBF", "FRM.DBF", "MASK.DBF"}},
        {"a line that scrolled out while a start of it stayed, written again",
         {"CHECK C:\\VIDUZ\\WOOD\\FLOOR", "CHECK C:\\VIDUZ\\WOOD", "CHECK C:\\VIDUZ\\FLOOR", "CHECK C:\\VIDUZ",
          "{ CREATING BRANCHES }", "OLD C:\\VIDUZ\\WOOD", "OLD C:\\VIDUZ\\FLOOR", "CHECK C:\\VIDUZ\\WOOD\\FLOOR",
          "CHECK C:\\VIDUZ\\WOOD\\OPEN"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin();
        for (const std::string& l : c.lines) log(l);
        EXPECT_EQ(finish(), joined(c.lines));
    }
}

TEST_F(Transcript, ABoxOverTheLogShowsItsTextAndNoPartOfTheLines)
{
    const std::vector<std::string> first = {"Writing PRODUCTS.DBF", "Writing FRM.DBF",      "Writing FRM_REFL.DBF",
                                            "Writing SUBPRODS.DBF", "Writing FRM.DBF",      "Writing FRM.DBF",
                                            "Writing FRM.DBF",      "Writing SUBPRODS.DBF", "Writing FRM.DBF"};
    begin();
    for (const std::string& l : first) log(l);
    // A box drawn as the library draws one: the screen under it kept, its
    // inside blanked, then its frame and its text.  The program waits for an
    // answer while it shows, then puts the screen back and goes on.
    constexpr int top = 5, left = 11, bottom = 8, right = 36;
    Cell saved[bottom - top + 1][right - left + 1];
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) saved[r - top][c - left] = cell(r, c);
    scroll_up(0, 0x4F, top + 1, left + 1, bottom - 1, right - 1);
    for (int c = left; c <= right; ++c) {
        set_cell(top, c, 0xCD, 0x4F);
        set_cell(bottom, c, 0xCD, 0x4F);
    }
    for (int r = top + 1; r < bottom; ++r) {
        set_cell(r, left, 0xBA, 0x4F);
        set_cell(r, right, 0xBA, 0x4F);
    }
    text(6, left + 2, "LABEL.DBF exists.", 0x4F);
    text(7, left + 2, "Replace it (Y/N)?", 0x4F);
    repaint();
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) set_cell(r, c, saved[r - top][c - left]);
    const std::vector<std::string> then = {"Writing FRM_REFL.DBF", "Writing FRM.DBF", "Writing SUBPRODS.DBF"};
    for (const std::string& l : then) log(l);

    std::vector<std::string> expected = first;
    expected.push_back("LABEL.DBF exists.");
    expected.push_back("Replace it (Y/N)?");
    expected.insert(expected.end(), then.begin(), then.end());
    EXPECT_EQ(finish(), joined(expected));
}

TEST_F(Transcript, ARowWrittenAgainInPlaceIsNewWhateverItShowedBefore)
{
    // A status row that the program writes again without scrolling, a
    // point after each text: every text is news, also one the row showed
    // before it, or the start of what it shows now with the rest blanked.
    struct Text {
        int col;
        std::string s;
    };
    struct Case {
        const char* what;
        std::vector<Text> texts;
    } cases[] = {
        {"a counter coming back to a value it had",
         {{2, "Extract : 001.pak"}, {2, "Extract : 002.pak"}, {2, "Extract : 001.pak"}}},
        {"a text cut short, the rest of the row blanked",
         {{2, "Writing FRM_REFL.DBF"}, {2, "Writing FRM"}, {2, "Writing FRM_REFL.DBF"}}},
        {"a text and its end at the same columns, the start blanked", {{2, "C:\\VIDUZ\\FLOOR"}, {5, "VIDUZ\\FLOOR"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin();
        std::vector<std::string> expected;
        for (const Text& t : c.texts) {
            for (int col = kLeft + 1; col <= kRight; ++col) set_cell(kTop + 2, col, ' ', 0x1F);
            text(kTop + 2, t.col, t.s);
            repaint();
            expected.push_back(t.s);
        }
        EXPECT_EQ(finish(), joined(expected));
    }
}

} // namespace
