// The DB_ layer: the programs' one way to their dBASE tables.  It works on a
// table descriptor (db/db_table.h), opens a table with all of its index
// files (rebuilding missing ones on request), moves through records with an
// optional record filter per table, reads and writes fields through
// printf-style format letters, appends, deletes and recalls records, and
// creates tables.  The engine below (dbf/) owns the files.
//
// Every operation takes a descriptor; a null descriptor or a closed table
// (`ref` -1) gives -1 unless a comment says otherwise.  Table files are named
// directory + "\" + name + ".dbf" and index files directory + "\" + index
// name + ".ntx"; a name that already carries an extension keeps it, and an
// empty directory means the current one.
#pragma once

#include "db/db_table.h"

#include <cstddef>
#include <cstdint>

// Movements of DB_Go and DB_GoIndex.
enum : int {
    DB_PREV = 1,  // previous record, skipping filtered ones
    DB_NEXT = 2,  // next record, skipping filtered ones
    DB_FIRST = 3, // first record, then forward past filtered ones
    DB_LAST = 4,  // last record, then backward past filtered ones
    DB_GOTO = 5,  // DB_Go: record number, no filter; DB_GoIndex: key seek
};

// Results beyond 0 / -1.
enum : int {
    DB_INDEX_FAILURE = -2, // DB_Open / DB_Reindex: an index file missing or not buildable
    DB_AT_BOF = -3,        // a backward move ran past the first record
    DB_AT_EOF = -4,        // a move or seek ran past the last record
    DB_SEEK_BOF = 11,      // seek: the engine reported beginning of file (ours never does)
    DB_SEEK_AFTER = 12,    // seek: key absent, positioned on the next greater key
};

// One field of DB_Create: name of up to 10 characters, type letter
// (C, N, D, L, M), width and decimals.
struct DB_Field {
    const char* name;
    char type;
    int width;
    int dec;
};

// Record filter: non-zero for a record that the movements must skip.
using DB_Filter = int (*)(DB_Table* table);

// 0; -1 (.dbf missing or not openable); -2 (an index file missing and no
// rebuild asked, or an index file that cannot be built or opened).  With
// rebuild 1 a missing index file has all index files built anew first.  The
// table is then in natural order on its first record.  The first call
// registers the engine shut-down for program end.
int DB_Open(DB_Table* t, int rebuild);
// Builds one index file (0 .. n_index-1) or all (-1) anew from their key
// expressions; the table must not be open.  0; -1 (no index files, number out
// of range, table open, .dbf not openable); -2 (an index cannot be built).
int DB_Reindex(DB_Table* t, int index);
// Drops the filter, closes the table and its index files.  -1 when the table
// was not open or the engine reports an error on closing.
int DB_Close(DB_Table* t);
// Creates (replacing) directory\name.dbf from the field list.  0 or -1; -1
// also when that table is open at this moment.
int DB_Create(const char* dir, const char* name, int n_fields, const DB_Field* fields);

// Moves in natural (record-number) order.  0, -3, -4 or -1 (see above).
// Mode 4 on a table whose every record is filtered ends at end of file with -4.
int DB_Go(DB_Table* t, int mode, int32_t recno = 0);
// Selects index file `index` (0-based) and moves in its order from the
// current record (modes 1-4), or
// seeks key (mode 5; converted to a number for a numeric key): 0 found (the
// record is current), 12 not found (on the next greater key), -4 not found
// and beyond every key (end of file), -1 bad index number or other failure.
int DB_GoIndex(DB_Table* t, int index, int mode, const char* key = nullptr);
int32_t DB_RecNo(DB_Table* t); // current record number; -1 when closed
int DB_Eof(DB_Table* t);       // the end-of-file flag (non-zero at end of file); -1 when closed
int DB_Deleted(DB_Table* t);   // deleted flag of the current record; 0 at end of file; -1 when closed

// Field access by format: "%c" one char, "%d" int16_t, "%ld" int32_t,
// "%f" float, "%lf" double, "%s" text as stored (char buffer), "b" int16_t
// truth value written as T or F.  The leading '%' is optional, 'l' or 'L'
// selects the long form.
// DB_FldGet clears the destination to the empty value of the format first
// (after checking the format: a bad format leaves it untouched), then reads:
// 0; -1 closed, field not found, bad format.  dest_size bounds "%s" (bytes
// including the terminator; 0 = the caller guarantees field width + 1); the
// array overload below fills it in.
int DB_FldGet(DB_Table* t, const char* field, void* dest, const char* format, size_t dest_size = 0);
template <size_t N>
inline int DB_FldGet(DB_Table* t, const char* field, char (&dest)[N], const char* format)
{
    return DB_FldGet(t, field, static_cast<void*>(dest), format, N);
}
// Writes a field of the current record: "%c" into C and L fields, "%d"/"%ld"
// into C and N (right-aligned), "%f"/"%lf" into N, "%s" into any field as
// text, "b" into L.  0; -1 closed, end of file, field not found, type
// mismatch, a value that does not fit.
int DB_FldPut(DB_Table* t, const char* field, const void* src, const char* format);

// Changes, each flushed when auto-flush is on, with the lock state as it was.
int DB_AppendBlank(DB_Table* t); // adds a blank record and makes it current; 0 or -1
int DB_Delete(DB_Table* t);      // marks the current record; -1 at end of file
int DB_Recall(DB_Table* t);      // unmarks the current record; -1 at end of file

// Installs (or with null removes) the table's record filter.  0; -1 when all
// 16 filter slots are taken.
int DB_SetFilter(DB_Table* t, DB_Filter filter);
// Writes the table's buffers through.  Without a lock held the table is
// closed and opened again (no rebuild) and put back on its record, order and
// filter.  0 or -1.
int DB_Flush(DB_Table* t);
// Auto-flush after every change (initially on).  Returns the previous value.
int DB_SetAutoFlush(int on);
