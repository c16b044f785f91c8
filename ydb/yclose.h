// Closing catalog tables.
#pragma once

#include "db/db_table.h"

// 1 when the table was open and closed without error, else 0 (null gives 0).
// The entry is left closed and its directory released in every case; closing
// FRM closes RULER too.
int yclose(DB_Table* t);
void yclose_all();
// Closes every open entry found at a location bit in mask; returns 1.
int yclose_where(int mask);
