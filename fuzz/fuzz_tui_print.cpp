// Printing into a rectangle: any corners (far off the screen too), any
// cursor, any flags, any text, and any bytes in CODEPAGE.BIN.  Printing must
// end, and no cell outside the ordered and clamped rectangle may change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/machine/machine.h"
#include "tui/tui.h"
#include "support/scratch.h"

namespace {

// The folder is declared before the lambda runs because the lambda reads its path; being static,
// the drive is mapped once and then shared by all runs.
std::string& drive_dir()
{
    // The drive goes with the process.
    static const station::ScratchFolder folder("fuzz-tui-");
    static std::string dir = [] {
        const std::string d = folder.path().string();
        dos::reset();
        dos::map_drive('C', d);
        dos::set_drive(3);
        return d;
    }();
    return dir;
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 7) return 0;
    const std::string& dir = drive_dir();
    int corner[4];
    // A signed byte doubled gives even corners from -256 to 254, so a rectangle can start or end
    // beyond any screen edge: byte 0xFF becomes -2.
    for (int i = 0; i < 4; ++i) corner[i] = int(int8_t(data[i])) * 2;
    int crow = data[4] % 40, ccol = data[5] % 100;
    int flags = data[6];
    size_t pos = 7;
    static const int modes[4] = {0, 1, 2, 255};

    machine::reset();
    tui_reset();
    if (flags & 0x20) {
        std::string bin;
        // With no bytes left n is 0 and the file is written empty; whatever is taken here is not
        // printed, since pos moves past it.
        size_t n = size - pos < 261 ? size - pos : 261;
        bin.assign(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        std::ofstream(dir + "/CODEPAGE.BIN", std::ios::binary | std::ios::trunc) << bin;
    } else {
        // The folder outlives a run, so a file left by an earlier input would otherwise still be
        // there for this one.
        std::remove((dir + "/CODEPAGE.BIN").c_str());
    }
    tui_set_charset(modes[(flags >> 3) & 3]);
    tui_set_autoscroll(flags & 2 ? 1 : 0);
    tui_set_bios_output(flags & 4 ? 1 : 0);
    if (flags & 0x40) tui_set_dbcs(2);
    // Differs from the 0x12 of the filled cells, so even a '.' printed outside the rectangle shows
    // up by its attribute.
    tui_set_attr(0x4F);
    for (int r = 0; r < machine::ROWS; ++r)
        for (int c = 0; c < machine::COLS; ++c) machine::set_cell(r, c, '.', 0x12);

    std::string text(reinterpret_cast<const char*>(data + pos), size - pos);
    tui_set_cursor(crow, ccol);
    tui_puts_rect(corner[0], corner[1], corner[2], corner[3], text.c_str(), flags & 1);

    // Corners may come in either order, so they are sorted before clamping: rows 40 and -6 give 0
    // to 24. Columns 100 and 120 both clamp to 79, leaving one column that may change.
    int top = clamp(corner[0] < corner[2] ? corner[0] : corner[2], 0, 24);
    int bottom = clamp(corner[0] < corner[2] ? corner[2] : corner[0], 0, 24);
    int left = clamp(corner[1] < corner[3] ? corner[1] : corner[3], 0, 79);
    int right = clamp(corner[1] < corner[3] ? corner[3] : corner[1], 0, 79);
    for (int r = 0; r < machine::ROWS; ++r)
        for (int c = 0; c < machine::COLS; ++c) {
            if (r >= top && r <= bottom && c >= left && c <= right) continue;
            machine::Cell cell = machine::cell(r, c);
            if (cell.ch != '.' || cell.attr != 0x12) __builtin_trap();
        }
    // A cursor that starts outside, such as row 30, has no promised end position, so only the
    // cells are checked then.
    bool started_inside = crow >= top && crow <= bottom && ccol >= left && ccol <= right;
    if (started_inside) {
        int row = machine::cursor_row(), col = machine::cursor_col();
        if (row < top || row > bottom || col < left || col > right) __builtin_trap();
    }
    return 0;
}
