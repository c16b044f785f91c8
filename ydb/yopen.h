// Locating and opening catalog tables.  A table is looked for at its
// locations from the most particular to the most general (local directory,
// sub-product, product, data root); the product and sub-product directories
// follow the current records of PRODUCTS and SUBPRODS, which the catalog
// never moves itself.
#pragma once

#include <string>
#include <vector>

#include "db/db_table.h"

// Opens the table with all its index files, building missing ones.  Null when
// it is open already, not found, or does not open.  Opening FRM reopens RULER
// beside it, so that a formula always comes with the ruler of its directory.
DB_Table* yopen(int index);
DB_Table* yopen_name(const char* name);
// The entry when it is open, else null.  yget does no range check; yget_name
// is silent about an unknown name.
DB_Table* yget(int index);
DB_Table* yget_name(const char* name);
// Locates the table and builds all its index files anew; the table stays
// closed.  1 on success, else 0.
int yreindex(int index);
// The tables (DOS paths of their .DBF) found whose index files a rebuild
// could not write (the disk refused it) since the list was last cleared.
const std::vector<std::string>& yreindex_failed();
void yreindex_failed_clear();
int yreindex_name(const char* name);

// The directory of one location bit in a static buffer that the next call
// overwrites, or null when it cannot be worked out (PRODUCTS or SUBPRODS not
// open or at end of file, or their PATH names no directory of the tree).
const char* ylocation_dir(int bit);

// 1 when a PATH value of PRODUCTS or SUBPRODS (already trimmed) can name a
// branch of the tree: not blank, not "." or "..", no "\", "/" or ":".  The
// PATH values arrive with updates; anything else would lead a walk out of
// its branch (a blank one to the data root itself).
int ybranch_name_ok(const char* path);

// Trimmed PATH of the current record of an open PRODUCTS or SUBPRODS, into
// out (size bytes).  1 when read and usable as a branch; 0 otherwise (at end
// of file, field missing, or a PATH that names no branch, which is traced).
int ybranch_path(DB_Table* t, char* out, unsigned size);
