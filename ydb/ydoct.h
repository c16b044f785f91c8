// The database directory tree: the data root with its tables and one
// directory per product (field PATH of PRODUCTS), each product directory with
// its tables and one directory per sub-product (field PATH of SUBPRODS in the
// product directory), and the station's local directory.  This module walks
// that tree through the catalog: it rebuilds every index, visits every table
// with the product and sub-product it belongs to, and brings the directories
// and files on disk in line with the tables.
//
// Every public operation starts by closing all catalog tables and ends with
// all of them closed.
#pragma once

#include <string>
#include <vector>

#include "db/db_table.h"

// Tree levels, as passed to the visit callback.
enum : int { YDOCT_ROOT = 1, YDOCT_PRODUCT = 2, YDOCT_SUBPRODUCT = 3, YDOCT_LOCAL = 4 };

// Maintenance events (code, text).
enum : int {
    YDOCT_EV_PRUNE = 0,  // announcement of the pruning step, text " "
    YDOCT_EV_EXTRA = 1,  // announcement of the extra-file step
    YDOCT_EV_CREATE = 2, // announcement of the creation step
    YDOCT_EV_CHECK = 3,  // a directory is about to be examined
    YDOCT_EV_DELETE = 4, // a file or a whole directory has been removed
    YDOCT_EV_KEEP = 5,   // a directory (or, when clearing, a file) stays
    YDOCT_EV_NEW = 6,    // a directory has been created
    YDOCT_EV_OLD = 7,    // the directory exists already
};

// Event callback of the maintenance: non-zero asks to stop (where a step
// honours it).  A null callback answers 0 to everything.
using ydoct_event_fn = int (*)(int code, const char* text);
// Callback of the index rebuild: announcements ("[ - LOCAL - ]", "[ - ROOT - ]",
// "[ DESCRIPTION ]") and the name of every rebuilt table; 1 stops.
using ydoct_text_fn = int (*)(const char* text);
// Callback of the visit: the open table, its level, catalog index and the IDs
// of its product and sub-product (0 where the level has none); 0 stops.
using ydoct_table_fn = int (*)(DB_Table* t, int level, int index, long product_id, long subproduct_id);

// -1 PRODUCTS cannot be opened; 1 an announcement was answered non-zero or a
// step returned 1; 0 otherwise.  Each step is announced and followed by a
// pause of two seconds.
int ydoct_maintain(ydoct_event_fn cb);
// The three steps; each -1 (PRODUCTS cannot be opened), 1 (some callback
// answered non-zero) or 0.
int ydoct_prune(ydoct_event_fn cb);
int ydoct_delete_extra(ydoct_event_fn cb);
int ydoct_create(ydoct_event_fn cb);

// 1 when the callback stopped the rebuild, else 0.
int ydoct_reindex_all(ydoct_text_fn cb);
// The catalog tables (DOS paths of their .DBF) whose index files the last
// ydoct_reindex_all could not write, the disk refusing them.
const std::vector<std::string>& ydoct_reindex_failed();
// Every catalog table at every level; `all` also visits products and
// sub-products whose PATH repeats an earlier one.
void ydoct_visit(ydoct_table_fn cb, int all);

// 1 when the directory names (trimmed, any case) are a known branch: the
// product is CUSTOM or the PATH of a PRODUCTS record; the sub-product (when
// not null) is CUSTOM or the PATH of a SUBPRODS record of that product.
int ydoct_valid_branch(const char* product, const char* subproduct);

// ---------------------------------------------------------------- helpers
// The data root as the tree walks use it: DATADIR trimmed, without a trailing
// backslash.  Empty when the setting is blank: a blank root would make every
// walk work on the root of the drive, so the walks refuse it.
std::string ydoct_root();
// 1 when the path names an existing directory.
int ydoct_dir_exists(const char* path);
// The n-th subdirectory (from 0, "." and ".." not counted, hidden and system
// ones included) of dir, its name in name; 1 found, 0 none.
int ydoct_subdir(const char* dir, int n, char name[13]);
// Deletes every file of dir (attributes set to normal first); 0, or -1 when
// some file stayed.
int ydoct_delete_files(const char* dir);
// Deletes a directory with everything below it; 0 when it is gone, else -1.
int ydoct_remove_tree(const char* path);
int ydoct_remove_file(const char* path); // attributes to normal, then delete; 0 or -1
int ydoct_remove_dir(const char* path);  // the same for an empty directory
// The catalog tables that open at one location bit, each opened with yopen and
// kept only when found at that bit; the previous one is closed when the next
// is asked for.  *index receives the catalog index.
DB_Table* ydoct_first_at(int bit, int* index);
DB_Table* ydoct_next_at(int bit, int* index);
// 1 when the PATH of the current record (any case) is the PATH of a record
// with a smaller record number; the table is put back on its record.
int ydoct_dup_path(DB_Table* t);
// Waits a number of seconds, in tenths, on the machine clock.
void ydoct_wait(float seconds);
