// Borrowing a catalog table for a moment: an open one is put back on its record, a closed one closed again.
#include "ydb/ytmp.h"

#include "ulib/ul_msg.h"
#include "db/db_layer.h"
#include "ydb/ycatalog.h"
#include "ydb/yclose.h"
#include "ydb/yopen.h"
#include "ydb/ysearch.h"

DB_Table* ytmp_open(int index, int32_t* saved)
{
    int32_t dummy;
    if (!saved) saved = &dummy;
    *saved = -1;
    // Must come before yget, which indexes the catalog unchecked.
    if (index < 0 || index >= Y_COUNT) return nullptr;
    DB_Table* t = yget(index);
    if (!t) return yopen(index);
    *saved = DB_RecNo(t);
    // Moves only after DB_RecNo has read the caller's position, which would otherwise be lost.
    DB_Go(t, DB_FIRST);
    return t;
}

DB_Table* ytmp_open_name(const char* name, int32_t* saved)
{
    int i = ysearch(name);
    if (i < 0) {
        UT_MSG(0, "%s(%d): filename \"%s\" unknown", "ytmp", 77, name ? name : "");
        if (saved) *saved = -1;
        return nullptr;
    }
    return ytmp_open(i, saved);
}

int ytmp_close(DB_Table* t, int32_t saved)
{
    if (!t) return 0;
    if (saved == -1) return yclose(t);
    DB_Go(t, DB_GOTO, saved);
    return 1;
}
