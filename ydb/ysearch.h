// Look-up of catalog tables by name.  A name may be given as a file name or a
// full path: "c:\viduz\products.dbf", " Products" and "PRODUCTS" all name the
// same table.
#pragma once

#include "db/db_table.h"

// Catalog index of the table of that name, or -1.
int ysearch(const char* name);
// Catalog index of the first table having an index file of that name, or -1.
int ysearch_index(const char* index_name);

// The catalog entry, open or not.  ydescr does no range check.
DB_Table* ydescr(int index);
DB_Table* ydescr_name(const char* name); // null (and a trace) for an unknown name
