// Movements of the DB_ layer: record order, the per-table record filter and
// key seeks.
#include "db/db_layer.h"
#include "db/db_state.h"

#include "dbf/table.h"

#include <cstdlib>

namespace {

using db_state::map_move;

// The filter judges the record the table stands on, so it must not move the table. At end of file
// it is not called, as there is no record to judge.
bool filtered(DB_Table* t, dbf::Table* tb)
{
    DB_Filter f = db_state::filter_of(t);
    return f && !tb->eof() && f(t) != 0;
}

// Modes 1 to 4 in the table's current order, stepping over filtered records.
int move(DB_Table* t, dbf::Table* tb, int mode)
{
    int r;
    switch (mode) {
        case DB_PREV: {
            // Taken before the first skip. With the table on record 3 and records 2 and 1
            // filtered, the skips run into the top, go(3) returns to the start and the result is
            // still DB_AT_BOF.
            uint32_t start = tb->recno();
            r = map_move(tb->skip(-1));
            while (r == 0 && filtered(t, tb)) r = map_move(tb->skip(-1));
            // Ran into the top over filtered records: stay where the caller was
            // rather than on a record the filter hides.
            if (tb->bof() && start > 1) tb->go(start);
            return r;
        }
        case DB_NEXT:
            // Unlike the backward move, running out of records here does not restore the starting
            // record.
            r = map_move(tb->skip(1));
            while (r == 0 && filtered(t, tb)) r = map_move(tb->skip(1));
            return r;
        case DB_FIRST:
            r = map_move(tb->top());
            while (r == 0 && filtered(t, tb)) r = map_move(tb->skip(1));
            return r;
        case DB_LAST:
            r = map_move(tb->bottom());
            while (r == 0 && filtered(t, tb)) r = map_move(tb->skip(-1));
            if (r == DB_AT_BOF) {
                // Every record is filtered: leave the table at end of file.
                tb->bottom();
                // Steps past the last record without asking the filter, since bottom alone stops
                // on a record.
                tb->skip(1);
                return DB_AT_EOF;
            }
            return r;
        default: return -1;
    }
}

// Kept apart from map_move, which would turn NAV_AFTER into -1 and so lose the difference between
// an absent key and a failure.
int map_seek(int engine_result)
{
    switch (engine_result) {
        case dbf::NAV_OK: return 0;
        case dbf::NAV_BOF: return DB_SEEK_BOF;
        case dbf::NAV_AFTER: return DB_SEEK_AFTER;
        case dbf::NAV_EOF: return DB_AT_EOF;
        default: return -1;
    }
}

} // namespace

int DB_Go(DB_Table* t, int mode, int32_t recno)
{
    dbf::Table* tb = db_state::table_of(t);
    if (!tb) return -1;
    if (mode < DB_PREV || mode > DB_GOTO) return -1;
    // Record-number order; DB_GoIndex is the way through an index.
    if (tb->selected_index() != -1 && tb->select_index(-1) != 0) return -1;
    // Zero and negative numbers are passed as 0; a plain cast would turn -1 into 4294967295. The
    // filter is not consulted.
    if (mode == DB_GOTO) return map_move(tb->go(recno > 0 ? static_cast<uint32_t>(recno) : 0));
    return move(t, tb, mode);
}

int DB_GoIndex(DB_Table* t, int index, int mode, const char* key)
{
    dbf::Table* tb = db_state::table_of(t);
    if (!tb) return -1;
    if (index < 0 || index >= tb->index_count()) return -1;
    if (mode < DB_PREV || mode > DB_GOTO) return -1;
    // The order is switched before the key is checked, so a seek with a null key returns -1 with
    // this index already selected.
    if (tb->select_index(index) != 0) return -1;
    if (mode != DB_GOTO) return move(t, tb, mode);
    if (!key) return -1;
    // strtod stops at the first character that does not fit: "12abc" seeks 12, and text without a
    // leading number seeks 0.
    if (tb->index_key_type(index) == 'N') return map_seek(tb->seek_number(std::strtod(key, nullptr)));
    return map_seek(tb->seek(key));
}

int32_t DB_RecNo(DB_Table* t)
{
    dbf::Table* tb = db_state::table_of(t);
    return tb ? static_cast<int32_t>(tb->recno()) : -1;
}

int DB_Eof(DB_Table* t)
{
    dbf::Table* tb = db_state::table_of(t);
    return tb ? (tb->eof() ? 1 : 0) : -1;
}

int DB_Deleted(DB_Table* t)
{
    dbf::Table* tb = db_state::table_of(t);
    if (!tb) return -1;
    return !tb->eof() && tb->deleted() ? 1 : 0;
}

int DB_SetFilter(DB_Table* t, DB_Filter filter)
{
    if (!db_state::table_of(t)) return -1;
    if (!filter) {
        db_state::drop_filter(t);
        return 0;
    }
    // A descriptor that already owns a slot has its filter replaced in place, so changing filters
    // does not use up a second slot.
    if (t->slot >= 0 && t->slot < db_state::kFilterSlots) {
        db_state::filters[t->slot] = filter;
        return 0;
    }
    // Takes the first free slot and records its number in the descriptor, where filter_of and
    // drop_filter look for it.
    for (int i = 0; i < db_state::kFilterSlots; ++i) {
        if (!db_state::filters[i]) {
            db_state::filters[i] = filter;
            t->slot = static_cast<int16_t>(i);
            return 0;
        }
    }
    return -1;
}
