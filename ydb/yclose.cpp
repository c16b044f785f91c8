// Closing a catalog table, every open one, or those found at given places.
#include "ydb/yclose.h"

#include <cstring>

#include "ulib/mdebug.h"
#include "db/db_layer.h"
#include "ydb/ycatalog.h"
#include "ydb/yopen.h"

int yclose(DB_Table* t)
{
    if (!t) return 0;
    int result = 1;
    if (t->ref == -1)
        result = 0;
    else if (DB_Close(t) != 0)
        result = 0;
    // Reset even after a failed close, so the entry does not pass for open.
    t->ref = -1;
    t->found_at = -1;
    if (t->path) {
        mdebug_free(t->path, "yclose", 58);
        t->path = nullptr;
    }
    // yget may give null here, which yclose accepts; RULER's own result is dropped.
    if (t->name && std::strcmp(t->name, "FRM") == 0) yclose(yget(Y_RULER));
    return result;
}

void yclose_all()
{
    for (int i = 0; ycatalog[i].name; ++i) yclose(&ycatalog[i]);
}

int yclose_where(int mask)
{
    // found_at -1 has every bit set and would match any nonzero mask, so it is ruled out first.
    for (int i = 0; ycatalog[i].name; ++i)
        if (ycatalog[i].ref != -1 && ycatalog[i].found_at != -1 && (ycatalog[i].found_at & mask)) yclose(&ycatalog[i]);
    return 1;
}
