// State the DB_ layer keeps besides the descriptors, shared by its modules.
#pragma once

#include "db/db_layer.h"

#include <string>

namespace dbf {
class Table;
}

namespace db_state {

constexpr int kFilterSlots = 16;

// The record filters by slot number; a null entry is a free slot.
extern DB_Filter filters[kFilterSlots];
// After every change the table is flushed while this is set.
extern int auto_flush;

// The engine table of an open descriptor, or null (null or closed descriptor).
dbf::Table* table_of(DB_Table* t);
// The descriptor's filter, or null.
DB_Filter filter_of(const DB_Table* t);
// Frees the descriptor's filter slot.
void drop_filter(DB_Table* t);
// Directory + "\" + name + "." + ext; a name with an extension keeps it, an
// empty directory is the current one, and no second separator is put after
// a directory that ends in a backslash or a drive colon.
std::string file_name(const char* dir, const char* name, const char* ext);
// Engine navigation result to the layer's: 0 -> 0, BOF -> -3, EOF -> -4, else -1.
int map_move(int engine_result);

} // namespace db_state
