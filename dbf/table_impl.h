// Inside a table: the state the parts of the engine's table share (the
// file and its header, the record buffer, the open indexes, the position).
// Only the table's own sources include this.
#pragma once

#include "dbf/errors.h"
#include "dbf/expr.h"
#include "dbf/io.h"
#include "dbf/known_good.h"
#include "dbf/memo.h"
#include "dbf/ntx.h"
#include "dbf/table.h"
#include "platform/ascii.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dbf {

class KeySorter;
class Workers;

inline std::string upper(std::string_view s) { return ascii::upper(std::string(s)); }

inline std::string trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\0')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
    return std::string(s.substr(b, e - b));
}

struct IndexSlot {
    std::string path;
    std::string full_path; // path made full where it was opened, for its stamp
    std::unique_ptr<Ntx> ntx;
    std::unique_ptr<Expr> expr;
    bool cursor_ok = false; // the Ntx cursor stands on the table's current record
};

struct Table::Impl {
    File file;
    Memo memo;
    bool has_memo = false;
    bool ro = false;
    std::string path;
    unsigned char version = 0x03;
    int year = 0, month = 0, day = 0;
    uint32_t count = 0;
    uint16_t hdr_len = 0, rec_len = 0;
    std::vector<Field> fields;
    std::vector<unsigned char> rec, orig; // current buffer, and the record as the file holds it
    uint32_t recno = 1;
    uint32_t whole = 0; // records the file holds completely (fewer than count: cut)
    bool at_eof = true, at_bof = false;
    bool dirty = false, header_dirty = false;
    std::vector<IndexSlot> idx;
    int sel = -1;
    bool found = false;
    bool flock = false;
    std::set<uint32_t> rlocks;
    int err = 0;
    // What the process knows of this table's indexes (known_good.h).
    known_good::Entry* kg = nullptr;
    uint64_t kg_writes_at_open = 0, kg_own = 0;

    void about_to_write()
    {
        ++kg_own;
        known_good::wrote(kg);
    }

    int fail(int code)
    {
        err = code;
        return report(code);
    }
    uint64_t rec_off(uint32_t r) const { return uint64_t(hdr_len) + uint64_t(r - 1) * rec_len; }

    void set_eof()
    {
        recno = count + 1;
        at_eof = true;
        std::fill(rec.begin(), rec.end(), ' ');
        orig = rec;
        dirty = false;
    }

    int load(uint32_t r)
    {
        if (r < 1 || r > count) {
            set_eof();
            return fail(E_OUT_OF_DATE);
        }
        if (r > whole) { // counted by the header, cut from the file
            set_eof();
            return fail(E_HEADER);
        }
        if (file.read_at(rec_off(r), rec.data(), rec_len)) {
            set_eof();
            return fail(E_READ);
        }
        orig = rec;
        recno = r;
        at_eof = false;
        at_bof = false;
        dirty = false;
        return 0;
    }

    void invalidate_cursors()
    {
        for (auto& s : idx) s.cursor_ok = false;
    }

    int write_header(); // the header's first 12 bytes: version, date of last update, count
    int commit();
    int sync(IndexSlot& s); // puts the index's cursor on the current record
    int land(IndexSlot& s, uint32_t r);
    int step_forward();
    int step_backward();
    int collect_keys(const std::vector<const Expr*>& exprs, KeySorter& keys, bool descending, Workers& workers);
    int build_work(const Expr& expr, const std::string& expression, bool unique, bool descending,
                   const std::string& index_path);
    int put_in_place(IndexSlot& s);
    // Every entry of an index names a record once and holds that record's
    // key: what an index must be before anything is written through it.
    int verify_entries(IndexSlot& s);
};

} // namespace dbf
