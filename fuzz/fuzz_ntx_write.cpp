// A sound table and its index, the index damaged by the input (bytes
// overwritten at offsets it gives, or the file cut), then opened for
// writing and changed as the rest of the input says.  Either a write fails
// or the index afterwards passes the whole check a technician runs: a
// sound tree whose entries are the table's records, each with its key, in
// key order.  A write through damage that reports success is a fault.
#include "dbf/ntx.h"
#include "dbf/table.h"
#include "platform/dos/dos.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir, g_dbf, g_ntx;

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spill(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string name_of(int i) { return "N" + std::to_string((i * 37) % 101); }

// The table of 400 records and its index on NAME, with a free list: a
// few hundred changes after the build merge pages and free some.
void setup()
{
    char tmpl[] = "/tmp/fuzzntxw-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    g_dir = tmpl;
    dos::reset();
    dos::map_drive('C', g_dir);
    dbf::Field id, name;
    id.name = "ID";
    id.type = 'N';
    id.len = 6;
    name.name = "NAME";
    name.type = 'C';
    name.len = 8;
    if (dbf::Table::create("C:\\T.DBF", {id, name}) != 0) std::abort();
    int err = 0;
    auto t = dbf::Table::open("C:\\T.DBF", err);
    if (!t) std::abort();
    for (int i = 1; i <= 400; ++i)
        if (t->append_blank() || t->put_long(0, i) || t->put_raw(1, name_of(i))) std::abort();
    if (t->create_index("C:\\T.NTX", "NAME") != 0) std::abort();
    for (uint32_t r = 1; r <= 400; r += 2) {
        if (t->go(r) != dbf::NAV_OK || t->put_raw(1, "ZZ") || t->commit()) std::abort();
    }
    for (uint32_t r = 1; r <= 400; r += 4) {
        if (t->go(r) != dbf::NAV_OK || t->put_raw(1, name_of(int(r))) || t->commit()) std::abort();
    }
    if (t->close() != 0) std::abort();
    g_dbf = slurp(g_dir + "/T.DBF");
    g_ntx = slurp(g_dir + "/T.NTX");
}

// What kdbf check asks of an index, on the table read again.
bool sound()
{
    int err = 0;
    auto t = dbf::Table::open("C:\\T.DBF", err, true);
    if (!t || t->open_index("C:\\T.NTX") != 0) return false;
    dbf::Ntx* x = t->index(0);
    std::string why;
    if (x->check(why) != 0) return false;
    std::vector<bool> seen(size_t(t->reccount()) + 1, false);
    std::string prev, want;
    uint32_t n = 0;
    for (uint32_t r = x->first(); r; r = x->next()) {
        std::string key = x->current_key();
        if (r > t->reccount() || seen[r] || (n && key < prev)) return false;
        seen[r] = true;
        ++n;
        if (t->go(r) != dbf::NAV_OK || t->current_key(0, want) != 0 || want != key) return false;
        prev = key;
    }
    return x->last_error() == 0 && n == t->reccount();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_dir.empty()) setup();
    // The damage: up to 8 edits of (offset 3 bytes, length 1..8, bytes);
    // an edit of length 0 cuts the file at its offset.
    std::string ntx = g_ntx;
    size_t i = 0;
    int edits = 0;
    while (i + 4 <= size && edits < 8) {
        size_t off = (size_t(data[i]) | size_t(data[i + 1]) << 8 | size_t(data[i + 2]) << 16) % (ntx.size() + 1);
        size_t len = data[i + 3] % 9;
        i += 4;
        ++edits;
        if (len == 0) {
            ntx.resize(off);
            continue;
        }
        for (size_t k = 0; k < len && i < size; ++k, ++i)
            if (off + k < ntx.size()) ntx[off + k] = char(data[i]);
    }
    spill(g_dir + "/T.DBF", g_dbf);
    spill(g_dir + "/T.NTX", ntx);

    int err = 0;
    auto t = dbf::Table::open("C:\\T.DBF", err);
    if (!t) std::abort();                          // the table is sound
    if (t->open_index("C:\\T.NTX") != 0) return 0; // refused: nothing written
    // The changes: the rest of the input, two bytes each.
    bool failed = false;
    for (int ops = 0; i + 2 <= size && ops < 40 && !failed; i += 2, ++ops) {
        uint32_t r = 1 + uint32_t(data[i] | data[i + 1] << 8) % (t->reccount() + 1);
        std::string name = "W" + std::to_string(data[i] % 23);
        if (r > t->reccount()) {
            failed = t->append_blank() || t->put_raw(1, name) || t->commit();
        } else {
            failed = t->go(r) != dbf::NAV_OK || t->put_raw(1, name) || t->commit();
        }
    }
    if (t->close() != 0) failed = true;
    if (!failed && !sound()) {
        std::fprintf(stderr, "a write through a damaged index reported success\n");
        std::abort();
    }
    return 0;
}
