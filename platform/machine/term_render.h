// Turning the machine's screen into terminal output: what each cell shows
// (a Unicode character and two colours), kept for the cells the terminal
// shows now, so that a frame writes only the cells that changed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine/machine.h"

namespace machine::term {

enum class Depth { truecolor, c256, c16, c8 };

// The depth to use: DOS_SCREEN_COLORS, else COLORTERM, else the terminal's
// colour count (terminfo).
Depth choose_depth(int terminfo_colors);
// Whether the terminal takes UTF-8: unless DOS_SCREEN_ASCII=1 or a locale
// variable names another character set.
bool choose_utf8();

// The terminal colour of a 24-bit RGB, as an SGR parameter list for the
// foreground or the background ("38;2;r;g;b", "38;5;n", "94", "1;34").
std::string sgr_colour(Depth d, uint32_t rgb, bool background);
int nearest_256(uint32_t rgb);
int nearest_16(uint32_t rgb, int count); // count 8 or 16, ANSI numbering

class Renderer {
public:
    Renderer(Depth depth, bool utf8) : depth_(depth), utf8_(utf8) {}

    // The next frame repaints everything (after a resize, a child, a start).
    void invalidate(bool clear_first = true);
    // Appends what brings the terminal from what it shows now to the
    // machine's screen and cursor.  Returns the number of cells written.
    int frame(std::string& out);
    // The one-line notice shown instead while the terminal is too small.
    void too_small(std::string& out, int cols, int rows);

    // Which machine rows the terminal shows: ROWS from 0, or ROWS - 1 from
    // top (0 or 1) on a terminal one row short.  With mark set, the edge row
    // next to the hidden one carries an arrow at its right end that points
    // to the hidden row.  A change repaints everything at the next frame.
    void set_view(int top, int rows, bool mark);
    int view_top() const { return top_; }
    // A short text of the terminal's own over the right end of its last row
    // ("" takes it away), over the program's cells, which stay as they are.
    void set_notice(const std::string& utf8_text) { notice_ = utf8_text; }
    int view_rows() const { return rows_; }

    Depth depth() const { return depth_; }
    // The terminal sets the cursor's shape (DECSCUSR).
    void set_cursor_shapes(bool on) { shapes_ = on; }

private:
    struct Shown {
        char32_t text = 0xFFFFFFFF; // 0: right half of a wide character
        uint32_t fg = 0, bg = 0;    // 24-bit RGB
        uint8_t style = 0;          // bit 0 bold, bit 1 underline, bit 2 reverse
        bool operator==(const Shown&) const = default;
    };
    void cell_look(const Cell& c, Shown& s) const;
    void plan_few_colours(const Cell* all);
    void style_to(std::string& out, const Shown& s);

    Depth depth_;
    bool utf8_;
    Shown shown_[ROWS * COLS];
    bool clear_ = true;
    bool pen_known_ = false;
    Shown pen_;
    int at_row_ = -1, at_col_ = -1;
    int cursor_shown_ = -1; // -1 unknown, 0 hidden, 1 shown
    int cursor_row_ = -1, cursor_col_ = -1;
    bool shapes_ = false;
    bool mono_ = false, blink_ = true;
    uint32_t rgb_[16] = {};
    int shape_shown_ = -1;
    // With 16 colours or fewer: what each attribute shows this frame.
    bool planned_ = false;
    uint32_t plan_fg_[256] = {}, plan_bg_[256] = {};
    uint8_t plan_style_[256] = {};
    int top_ = 0, rows_ = ROWS;
    bool mark_ = false;
    std::string notice_;
};

} // namespace machine::term
