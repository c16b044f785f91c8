// Clearing the data root before a replacing update: everything goes except
// the customer branch CUSTOM and the station tables TANKS.DBF and DISPS.DBF.
#pragma once

#include "ydb/ydoct.h"

// -1 PRODUCTS cannot be opened (nothing is cleared); 1 a callback answer was
// non-zero (the clearing stopped there); 0 otherwise.  The callback (may be
// null) receives event 4 for every removed directory or file and event 5 for
// what stays.  Option CODEPAGECHECK is set to "1" in C:\USER in every case.
int ydoct_clear_root(ydoct_event_fn cb);
