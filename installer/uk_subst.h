// Name substitution: a distributor's table (file name containing CLRST) in
// the work directory lists texts of the tinting database and the texts that
// replace them on this station.  It is applied to every catalog table at
// every level of the tree once the packages, the maintenance and the index
// rebuild are done.
#pragma once

#if __has_include("installer/uk_window.h")
#include "installer/uk_window.h"
#else
using WindowCallback = int (*)(int mode, int number, int wait, int ask, const char* text);
#endif

#include "db/db_table.h"

// 1 when done or when the work directory holds no substitution table; 0 when
// it holds more than one, or the table (or its index files) cannot be opened;
// -1 when a renamed record could not be written, where the renaming stopped.
int substitute_names(const char* work_dir, WindowCallback callback);

// The visit callback: applies the open substitution table to the catalog
// table of `index` as the visit hands it over.  Always 1, so the visit goes on.
int substitute_in_table(DB_Table* t, int level, int index, long product_id, long subproduct_id);
