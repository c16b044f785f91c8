// The table descriptor.  Every table the programs read or write is described
// by one of these records: the catalog keeps 23 of them, the option store and
// the data-set registry their own.  The DB_ layer (db/db_layer.h) opens,
// moves and changes a table through its descriptor and keeps the engine's
// state of the open table in `ref`.
#pragma once

#include <cstdint>

constexpr int DB_MAX_INDEX = 8;

struct DB_Table {
    int16_t ref = -1;                          // engine reference of the open table; -1 while closed
    int32_t reccount_at_open = 0;              // record count + 1 at DB_Open; 0 after DB_Close
    char* path = nullptr;                      // directory of the table's files, without trailing backslash
    const char* name = nullptr;                // table name (file name of the .dbf without extension)
    int16_t slot = -1;                         // filter slot of the DB_ layer; -1 = no filter
    int16_t n_index = 0;                       // index files in use, 0 to DB_MAX_INDEX
    const char* index_name[DB_MAX_INDEX] = {}; // index file names without .ntx
    const char* index_key[DB_MAX_INDEX] = {};  // key expression of each index file
    uint16_t locations = 0;                    // catalog location bits where the table may live (low byte)
    int16_t found_at = -1;                     // location bit the open table was found at; -1 while closed
};
