/*
 * Links descriptors to the engine and holds the filter slots and flush switch shared by the DB_
 * modules. A descriptor carries two small numbers: ref leads to its engine table and slot to its
 * entry in filters, with negative values meaning none. The remaining helpers build file names and
 * translate movement results.
 */
#include "db/db_state.h"

#include "dbf/table.h"

#include <cstring>

namespace db_state {

DB_Filter filters[kFilterSlots] = {};
int auto_flush = 1;

dbf::Table* table_of(DB_Table* t)
{
    if (!t || t->ref < 0) return nullptr;
    return dbf::engine_table(t->ref);
}

DB_Filter filter_of(const DB_Table* t)
{
    if (!t || t->slot < 0 || t->slot >= kFilterSlots) return nullptr;
    return filters[t->slot];
}

void drop_filter(DB_Table* t)
{
    if (t->slot >= 0 && t->slot < kFilterSlots) filters[t->slot] = nullptr;
    t->slot = -1;
}

std::string file_name(const char* dir, const char* name, const char* ext)
{
    std::string out;
    if (dir && *dir) {
        out = dir;
        char last = out.back();
        if (last != '\\' && last != ':') out += '\\';
    }
    out += name ? name : "";
    // Only the part after the last backslash is searched for a dot, so "a.b\stock" still gets its
    // extension.
    const char* base = name ? std::strrchr(name, '\\') : nullptr;
    base = base ? base + 1 : (name ? name : "");
    if (!std::strchr(base, '.')) {
        out += '.';
        out += ext;
    }
    return out;
}

int map_move(int engine_result)
{
    switch (engine_result) {
        case dbf::NAV_OK: return 0;
        case dbf::NAV_BOF: return DB_AT_BOF;
        case dbf::NAV_EOF: return DB_AT_EOF;
        default: return -1;
    }
}

} // namespace db_state
