// The installer tests' look at the text screen: a copy of every cell, the
// copies taken each time the program starts waiting for a key, and the text
// and attributes of a copy.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace screen_test {

using Screen = std::array<machine::Cell, machine::ROWS * machine::COLS>;

inline Screen screen()
{
    Screen s;
    const machine::Cell* c = machine::cells();
    std::copy(c, c + s.size(), s.begin());
    return s;
}

// Filled by capture(), the UI library's idle callback.
inline std::vector<Screen> g_at_key;
inline void capture(int phase)
{
    if (phase == 0) g_at_key.push_back(screen());
}

inline std::string text(const Screen& s, int row, int col, int len)
{
    std::string out;
    for (int c = col; c < col + len; ++c) out += char(s[size_t(row * machine::COLS + c)].ch);
    return out;
}
inline std::string row_of(const Screen& s, int row) { return text(s, row, 0, machine::COLS); }
inline int attr(const Screen& s, int row, int col) { return s[size_t(row * machine::COLS + col)].attr; }

} // namespace screen_test
