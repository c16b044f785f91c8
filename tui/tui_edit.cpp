// Input fields: a one-line field at the cursor and a multi-line editor in
// a rectangle.
#include <cstring>

#include "platform/machine/machine.h"
#include "tui/tui.h"
#include "tui/tui_local.h"
#include "ulib/mdebug.h"

namespace {

// Runs two keyboard loops over screen cells. The one-line field edits the caller's buffer
// directly, padded with blanks, and ends on Enter (1) or Esc (0). The multi-line editor lays the
// text out on a grid, edits the grid and turns it back into text on Esc, its one way out; text
// that did not fit is kept aside and appended. Both save the cursor's look, show their own while
// waiting in tui_getkey, and put the saved one back.
bool printable(int key) { return key >= 0x20 && key <= 0xFF && key != 0x7F; }

bool lead_byte(int key)
{
    return tui_get_dbcs() == 2 && tui_get_charset() != TUI_CS_437 && tui_in::is_lead((unsigned char)key);
}

} // namespace

// The buffer needs length + 1 bytes, for the terminating zero. Its old content is wiped, and the
// result keeps its trailing blanks, on Esc as well as on Enter.
int tui_input_line(char* buffer, int length)
{
    if (!buffer || length <= 0) return 0;
    std::memset(buffer, ' ', size_t(length));
    buffer[length] = '\0';
    int row = tui_get_cursor_row(), col = tui_get_cursor_col();
    int a = tui_get_attr();
    auto show = [&]() {
        for (int i = 0; i < length; ++i) tui_in::put_cell(row, col + i, (unsigned char)buffer[i], a);
    };
    show();
    tui_in::CursorLook look = tui_in::cursor_look();
    tui_set_cursor_shape(2);
    int pos = 0, result = 0;
    bool drop_trail = false;
    for (;;) {
        tui_set_cursor(row, col + pos);
        int key = tui_getkey();
        if (key == TUI_KEY_ENTER) {
            result = 1;
            break;
        }
        if (key == TUI_KEY_ESC) break;
        if (key == TUI_KEY_BACKSPACE) {
            if (pos == 0) continue;
            // A class of 2 is taken as the second half of a double-byte character, so both halves
            // go at once: with pos at 4 and class 2 at byte 3, pos becomes 2 and bytes 2 and 3 are
            // blanked.
            int k = pos >= 2 && tui_char_class(buffer, pos - 1) == 2 ? 2 : 1;
            pos -= k;
            std::memset(buffer + pos, ' ', size_t(k));
            show();
            continue;
        }
        if (!printable(key)) continue;
        bool second = drop_trail;
        drop_trail = false;
        if (second || pos >= length) continue;
        // A double-byte character is never cut at the end of the field:
        // neither of its bytes is taken.
        if (pos == length - 1 && lead_byte(key) && (pos == 0 || tui_char_class(buffer, pos - 1) != 1)) {
            // With a length of 5 this happens at pos 4, unless byte 3 is a lead byte still
            // waiting: then the key is its second half and fits.
            drop_trail = true;
            continue;
        }
        buffer[pos++] = char(key);
        show();
    }
    tui_set_cursor(row, col + pos);
    tui_in::set_cursor_look(look);
    return result;
}

namespace {

constexpr int MAXR = machine::ROWS, MAXC = machine::COLS;

// A row has no stored length: blanks after the last character are padding, so trailing blanks that
// were typed cannot be told from empty cells.
struct Grid {
    int rows, cols;
    char cell[MAXR][MAXC];

    int line_end(int r) const
    {
        int e = cols;
        while (e > 0 && cell[r][e - 1] == ' ') --e;
        return e;
    }
    bool row_blank(int r) const { return line_end(r) == 0; }
    void blank_row(int r) { std::memset(cell[r], ' ', size_t(cols)); }
};

bool word_char(char c) { return c != ' '; }

} // namespace

int tui_edit_text(int top, int left, int bottom, int right, char* text, int size)
{
    if (!text || size <= 0) return 0;
    tui_in::Rect rect = tui_in::order_clamp(top, left, bottom, right);
    static Grid g;
    g.rows = rect.height();
    g.cols = rect.width();
    for (int r = 0; r < g.rows; ++r) g.blank_row(r);

    // Lay the text out on the grid; what does not fit stays as it is and
    // follows the edited rows when they are written back.
    size_t len = strnlen(text, size_t(size));
    int r = 0, c = 0;
    size_t i = 0;
    // Tells apart the two ways the rows can run out: a line feed that was consumed must be written
    // again before the tail, while a wrap in mid-line consumed nothing.
    bool tail_on_new_line = false;
    for (; i < len && r < g.rows; ++i) {
        char ch = text[i];
        if (ch == '\r') continue;
        if (ch == '\n') {
            ++r;
            c = 0;
            if (r == g.rows) tail_on_new_line = true;
            continue;
        }
        // The wrap waits for the next character, so a line that exactly fills the row and ends in
        // a line feed leaves no empty row behind it. With 3 columns, "abcde" becomes the rows
        // "abc" and "de".
        if (c == g.cols) {
            ++r;
            c = 0;
            if (r == g.rows) break;
        }
        g.cell[r][c++] = ch;
    }
    char* tail = nullptr;
    size_t tail_len = len > i ? len - i : 0;
    if (tail_len) {
        // The tail needs its own copy because the write-back goes into the same text buffer and
        // may run over it.
        tail = static_cast<char*>(MD_ALLOC(tail_len));
        if (!tail) return int(len); // the text cannot be kept whole: leave it untouched
        std::memcpy(tail, text + i, tail_len);
    }

    int a = tui_get_edit_attr();
    auto show_row = [&](int row) {
        for (int col = 0; col < g.cols; ++col)
            tui_in::put_cell(rect.top + row, rect.left + col, (unsigned char)g.cell[row][col], a);
    };
    for (int row = 0; row < g.rows; ++row) show_row(row);

    bool insert = true;
    tui_in::CursorLook look = tui_in::cursor_look();
    tui_set_cursor_shape(2);
    int cr = 0, cc = 0;
    for (;;) {
        tui_set_cursor(rect.top + cr, rect.left + cc);
        int key = tui_getkey();
        if (key == TUI_KEY_ESC) break;
        switch (key) {
            case TUI_KEY_LEFT:
                if (cc > 0) --cc;
                break;
            case TUI_KEY_RIGHT:
                if (cc < g.cols - 1) ++cc;
                break;
            case TUI_KEY_UP:
                if (cr > 0) --cr;
                break;
            case TUI_KEY_DOWN:
                if (cr < g.rows - 1) ++cr;
                break;
            case TUI_KEY_HOME: cc = 0; break;
            // The cursor lands just after the last character, or on it when the row is full: with
            // 10 columns, "abc" gives 3 and a full row 9.
            case TUI_KEY_END: cc = g.line_end(cr) < g.cols ? g.line_end(cr) : g.cols - 1; break;
            case TUI_KEY_PGUP: cr = 0; break;
            case TUI_KEY_PGDN: cr = g.rows - 1; break;
            case TUI_KEY_INS:
                insert = !insert;
                tui_set_cursor_shape(insert ? 2 : 3);
                break;
            case TUI_KEY_CTRL_LEFT:
                while (cc > 0 && !word_char(g.cell[cr][cc - 1])) --cc;
                while (cc > 0 && word_char(g.cell[cr][cc - 1])) --cc;
                break;
            case TUI_KEY_CTRL_RIGHT:
                while (cc < g.cols - 1 && word_char(g.cell[cr][cc])) ++cc;
                while (cc < g.cols - 1 && !word_char(g.cell[cr][cc])) ++cc;
                break;
            case TUI_KEY_DEL:
                std::memmove(&g.cell[cr][cc], &g.cell[cr][cc + 1], size_t(g.cols - cc - 1));
                g.cell[cr][g.cols - 1] = ' ';
                show_row(cr);
                break;
            case TUI_KEY_BACKSPACE:
                if (cc == 0) break;
                --cc;
                std::memmove(&g.cell[cr][cc], &g.cell[cr][cc + 1], size_t(g.cols - cc - 1));
                g.cell[cr][g.cols - 1] = ' ';
                show_row(cr);
                break;
            case TUI_KEY_CTRL_W: // the rest of the line goes
                std::memset(&g.cell[cr][cc], ' ', size_t(g.cols - cc));
                show_row(cr);
                break;
            case TUI_KEY_CTRL_Y: // the whole line goes, the lines below move up
                for (int row = cr; row + 1 < g.rows; ++row) std::memcpy(g.cell[row], g.cell[row + 1], size_t(g.cols));
                g.blank_row(g.rows - 1);
                cc = 0;
                for (int row = cr; row < g.rows; ++row) show_row(row);
                break;
            case TUI_KEY_ENTER:
                if (cr + 1 >= g.rows) break;
                // Inserting splits the line when the last row has room for
                // the lines moving down; otherwise Enter only moves on.
                if (insert && g.row_blank(g.rows - 1)) {
                    // Copied from the bottom up, so each row is read before it is overwritten. The
                    // last row was found blank, so nothing is lost.
                    for (int row = g.rows - 1; row > cr + 1; --row)
                        std::memcpy(g.cell[row], g.cell[row - 1], size_t(g.cols));
                    g.blank_row(cr + 1);
                    std::memcpy(g.cell[cr + 1], &g.cell[cr][cc], size_t(g.cols - cc));
                    std::memset(&g.cell[cr][cc], ' ', size_t(g.cols - cc));
                    for (int row = cr; row < g.rows; ++row) show_row(row);
                }
                ++cr;
                cc = 0;
                break;
            default:
                if (!printable(key)) break;
                // Inserting never pushes a character off the end of the row.
                if (insert) {
                    // A row with its last cell taken refuses the key and the cursor stays;
                    // overwrite mode has no such limit.
                    if (g.cell[cr][g.cols - 1] != ' ') break;
                    std::memmove(&g.cell[cr][cc + 1], &g.cell[cr][cc], size_t(g.cols - cc - 1));
                }
                g.cell[cr][cc] = char(key);
                show_row(cr);
                // After the last column, typing goes on at the start of the next row; in the last
                // row the cursor stays where it is.
                if (cc < g.cols - 1)
                    ++cc;
                else if (cr < g.rows - 1) {
                    ++cr;
                    cc = 0;
                }
                break;
        }
    }
    tui_in::set_cursor_look(look);

    // Rows without their trailing blanks, joined by line feeds; empty rows at
    // the end are dropped unless text follows them.
    int last = g.rows - 1;
    // With a tail, blank rows at the end are written too, to keep its distance from the text
    // above. Without one, an all-blank grid leaves last at -1 and gives an empty string.
    if (!tail_len)
        while (last >= 0 && g.row_blank(last)) --last;
    size_t out = 0, cap = size_t(size) - 1;
    auto put = [&](char ch) {
        // Characters beyond the capacity are dropped: a size of 8 keeps 7 and leaves the last byte
        // for the zero.
        if (out < cap) text[out++] = ch;
    };
    for (int row = 0; row <= last; ++row) {
        if (row) put('\n');
        int e = g.line_end(row);
        for (int col = 0; col < e; ++col) put(g.cell[row][col]);
    }
    if (tail_len) {
        if (tail_on_new_line) put('\n');
        for (size_t k = 0; k < tail_len; ++k) put(tail[k]);
        MD_FREE(tail);
    }
    text[out] = '\0';
    return int(out);
}
