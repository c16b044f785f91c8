// Feeds arbitrary bytes to the table reader as a .DBF (and, after a split
// point taken from the first two bytes, as its .DBT), then reads every
// record and field every way the engine offers.  Any crash, hang or read
// outside the files is a fault; engine errors are the expected answer.
#include "dbf/table.h"
#include "platform/dos/dos.h"
#include "support/scratch.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string g_dir;

void write_file(const std::string& path, const uint8_t* data, size_t n)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(n));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_dir.empty()) {
        static const station::ScratchFolder folder("fuzz-dbf-"); // gone with the process
        g_dir = folder.path().string();
        dos::reset();
        dos::map_drive('C', g_dir);
    }
    if (size < 2) return 0;
    size_t split = size_t(data[0] | data[1] << 8);
    data += 2;
    size -= 2;
    if (split > size) split = size;
    write_file(g_dir + "/T.DBF", data, split);
    write_file(g_dir + "/T.DBT", data + split, size - split);

    int err = 0;
    auto t = dbf::Table::open("C:\\T.DBF", err, true);
    if (!t) return 0;
    std::string s;
    int steps = 0;
    for (int r = t->top(); r == dbf::NAV_OK && steps < 2000; r = t->skip(1), ++steps) {
        t->deleted();
        for (int f = 0; f < t->field_count(); ++f) {
            char c;
            int16_t i16;
            int32_t i32;
            double d;
            bool b;
            t->get_raw(f, s);
            t->get_char(f, c);
            t->get_int16(f, i16);
            t->get_int32(f, i32);
            t->get_double(f, d);
            t->get_logical(f, b);
            t->get_memo(f, s);
        }
    }
    t->bottom();
    t->skip(-3);
    t->go(t->reccount() / 2 + 1);
    t->close();
    return 0;
}
