// The table catalog: the 23 tables of the tinting database, each with its
// file name, its index files and key expressions, and the places in the tree
// where it may live.  Every other part addresses a table by its position here
// (the catalog index) or by its name; the open state lives in the entry
// itself, so that a table is open at most once in a run.
#pragma once

#include "db/db_table.h"

// Location bits of DB_Table::locations and DB_Table::found_at.
enum : int {
    Y_ROOT = 0x02,       // the data root
    Y_PRODUCT = 0x04,    // data root \ PRODUCTS.PATH
    Y_SUBPRODUCT = 0x08, // data root \ PRODUCTS.PATH \ SUBPRODS.PATH
    Y_LOCAL = 0x10,      // the station's local directory
};

// Catalog indices.
enum : int {
    Y_PRODUCTS = 0,
    Y_SUBPRODS,
    Y_CNTS,
    Y_BASES,
    Y_CNT_BLND,
    Y_CNT_KS,
    Y_BAS_BLND,
    Y_BAS_KS,
    Y_CANS,
    Y_CNT_HUE,
    Y_BAS_HUE,
    Y_FRM,
    Y_FRM_REFL,
    Y_CUS,
    Y_MASK,
    Y_CYLINDER,
    Y_APPROACH,
    Y_UCOAT,
    Y_SPECPROC,
    Y_ARCHIVE,
    Y_LABEL,
    Y_PARAM,
    Y_RULER,
    Y_COUNT // number of tables; ycatalog[Y_COUNT] is the end entry (name null)
};

extern DB_Table ycatalog[Y_COUNT + 1];
