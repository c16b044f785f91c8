// Record changes and flushing of the DB_ layer.
#include "db/db_layer.h"
#include "db/db_state.h"

#include "dbf/table.h"

namespace {

// Runs one change with the lock state put back as it was found, flushing
// the table afterwards when auto-flush is on.
template <typename Change>
int change(dbf::Table* tb, Change op)
{
    bool was_locked = tb->locked();
    if (!was_locked) tb->lock();
    int err = op();
    if (err == 0 && db_state::auto_flush) err = tb->flush();
    if (!was_locked) tb->unlock();
    return err == 0 ? 0 : -1;
}

} // namespace

int DB_AppendBlank(DB_Table* t)
{
    dbf::Table* tb = db_state::table_of(t);
    if (!tb) return -1;
    // Appending is what a walk to end of file is for (a new key of the
    // option table, the first record of an empty table): it is not refused there.
    return change(tb, [tb] { return tb->append_blank(); });
}

int DB_Delete(DB_Table* t)
{
    dbf::Table* tb = db_state::table_of(t);
    if (!tb || tb->eof()) return -1;
    return change(tb, [tb] { return tb->del(); });
}

int DB_Recall(DB_Table* t)
{
    dbf::Table* tb = db_state::table_of(t);
    if (!tb || tb->eof()) return -1;
    return change(tb, [tb] { return tb->recall(); });
}

int DB_Flush(DB_Table* t)
{
    dbf::Table* tb = db_state::table_of(t);
    if (!tb) return -1;
    if (tb->locked()) return tb->flush() == 0 ? 0 : -1;

    // Without a lock the table is closed and opened again, which also shows
    // what other programs of the station wrote meanwhile.
    uint32_t recno = tb->recno();
    int order = tb->selected_index();
    DB_Filter filter = db_state::filter_of(t);
    int closed = DB_Close(t);
    if (DB_Open(t, 0) != 0) return -1;
    tb = db_state::table_of(t);
    tb->select_index(order);
    tb->go(recno);
    if (filter) DB_SetFilter(t, filter);
    return closed == 0 ? 0 : -1;
}

int DB_SetAutoFlush(int on)
{
    int previous = db_state::auto_flush;
    db_state::auto_flush = on ? 1 : 0;
    return previous;
}
