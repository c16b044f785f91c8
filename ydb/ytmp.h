// Temporary use of a catalog table by code that does not know whether its
// caller holds the table open: an open table is borrowed and put back on its
// record, a closed one is opened and closed again.
#pragma once

#include <cstdint>

#include "db/db_table.h"

// On its first record (filter honoured) when it was open; *saved receives the
// record to return to, or -1 when the table was opened here.
DB_Table* ytmp_open(int index, int32_t* saved);
DB_Table* ytmp_open_name(const char* name, int32_t* saved);
// 1 (back on the saved record) or the result of yclose; 0 for null.
int ytmp_close(DB_Table* t, int32_t saved);
