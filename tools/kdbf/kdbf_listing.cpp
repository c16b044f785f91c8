/*
 * Turns records and keys into listing text and verifies an index against its table. For a dump the
 * caller takes csv_header once, then moves to each record and calls csv_row, which clears its
 * output, so the caller must append each line before the next call. check_index moves the table's
 * current record as it walks and does not put it back.
 */
#include "kdbf_listing.h"

#include "dbf/ntx.h"
#include "dbf/ntx_key.h"

#include <vector>

namespace kdbf {

std::string csv_header(const dbf::Table& t)
{
    std::string s = "DELETED";
    for (const auto& f : t.fields()) s += "," + f.name;
    s += "\n";
    return s;
}

int csv_row(dbf::Table& t, std::string& out)
{
    out.clear();
    out += t.deleted() ? '*' : ' ';
    std::string v;
    for (int i = 0; i < t.field_count(); ++i) {
        out += ',';
        if (t.field(i)->type == 'M') {
            if (int e = t.get_memo(i, v)) return e;
            out += std::to_string(v.size());
        } else {
            t.get_raw(i, v);
            out += v;
        }
    }
    out += '\n';
    return 0;
}

std::string show_key(const std::string& key, char type, int decimals) { return dbf::display_key(key, type, decimals); }

bool check_index(dbf::Table& t, int i, std::string& why)
{
    dbf::Ntx* ntx = t.index(i);
    if (!ntx) {
        why = "no such index";
        return false;
    }
    if (ntx->check(why) != 0) {
        if (why.empty()) why = "damaged tree";
        return false;
    }
    uint32_t n = t.reccount();
    std::vector<bool> seen(size_t(n) + 1, false);
    std::string prev, key;
    uint32_t entries = 0;
    for (uint32_t r = ntx->first(); r != 0; r = ntx->next()) {
        key = ntx->current_key();
        ++entries;
        // Records count from 1, hence the extra slot in seen; this test must precede the lookup
        // there.
        if (r > n) {
            why = "entry for record " + std::to_string(r) + " beyond the table's " + std::to_string(n);
            return false;
        }
        if (seen[r]) {
            why = "record " + std::to_string(r) + " indexed twice";
            return false;
        }
        seen[r] = true;
        // Equal keys pass in either direction, and the first entry has no predecessor to compare
        // with.
        if (entries > 1 && (ntx->descending() ? key > prev : key < prev)) {
            why = "key of record " + std::to_string(r) + " out of order";
            return false;
        }
        std::string want;
        t.go(r);
        t.current_key(i, want);
        if (want != key) {
            why = "record " + std::to_string(r) + " has key \"" + want + "\", index has \"" + key + "\"";
            return false;
        }
        prev = key;
    }
    // Range and repeats are already checked, so a shortfall means absent records: 9 keys for 10
    // records fails. A unique index may leave out records with repeated keys, so its count is not
    // compared.
    if (!ntx->unique() && entries != n) {
        why = "index has " + std::to_string(entries) + " keys, table has " + std::to_string(n) + " records";
        return false;
    }
    return true;
}

} // namespace kdbf
