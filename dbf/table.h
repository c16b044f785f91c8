// A dBASE III table (.DBF, with its .DBT memo file) and the Clipper indexes
// (.NTX) opened on it.  The engine keeps one record buffer per table: field
// writes go to the buffer and reach the file, together with the index
// updates they cause, when the record is committed (on any movement, append,
// delete, recall, seek, index selection, flush or close).
//
// Results: 0 or an engine error number (dbf/errors.h) unless stated.
// Movements and seeks return a small navigation result:
//   NAV_OK 0      positioned on a record
//   NAV_BOF 1     stepped backward past the first record (stays on the first; bof() true)
//   NAV_AFTER 2   seek: key not found, positioned on the next greater key
//   NAV_EOF 3     past the last record (or empty table, or seek beyond every key); eof() true
//   or an engine error number (>= 60).
#pragma once

#include "dbf/field.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dbf {

class File;
class Memo;
class Ntx;
class Expr;

enum NavResult : int { NAV_OK = 0, NAV_BOF = 1, NAV_AFTER = 2, NAV_EOF = 3 };

class Table {
public:
    // Opens an existing .DBF by DOS path (and its .DBT when the table has
    // memo fields).  read_only opens the files for reading only.
    static std::unique_ptr<Table> open(const std::string& dos_path, int& err, bool read_only = false);
    // Creates a table from a field list (name, type C N D L M, len, dec;
    // offsets are computed), replacing a file of that name, with an empty
    // .DBT beside it when a memo field is listed.  Names are upper-cased.
    // D, L and M get their fixed widths (8, 1, 10) whatever len says.
    static int create(const std::string& dos_path, const std::vector<Field>& fields);

    ~Table(); // commits and closes (errors are lost: call close() to see them)
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Commits, writes the header, closes indexes and files.  Afterwards the
    // object may only be destroyed (the engine's table set does this for you).
    int close();
    int flush();                     // commit and write everything through to the disk
    const std::string& path() const; // full DOS path of the .DBF
    bool read_only() const;

    // ---- structure
    const std::vector<Field>& fields() const;
    int field_count() const;
    int field_index(std::string_view name) const; // case-insensitive; -1 when absent
    const Field* field(int i) const;              // nullptr out of range
    int record_length() const;
    uint32_t reccount() const;
    // The records the file holds whole: fewer than reccount() in a file cut
    // short, whose missing records are errors (E_HEADER) and which opens
    // for reading only.
    uint32_t whole_records() const;
    // Date of last update from the header.
    int update_year() const;
    int update_month() const;
    int update_day() const;

    // ---- position (natural order, or the selected index's order)
    uint32_t recno() const; // reccount()+1 at end of file
    bool eof() const;
    bool bof() const;
    int top();              // NAV_OK or NAV_EOF (empty)
    int bottom();           // NAV_OK or NAV_EOF (empty)
    int skip(long n = 1);   // NAV_OK, NAV_BOF or NAV_EOF
    int go(uint32_t recno); // NAV_OK; NAV_EOF (and eof) for 0 or > reccount()

    // ---- the current record
    bool deleted() const; // false at end of file
    int del();            // mark deleted (E_NO_RECORD at end of file)
    int recall();
    int append_blank();                  // adds a blank record, makes it current, indexes it
    const unsigned char* record() const; // the record buffer, deleted flag at 0

    // Field reads (E_FIELD_NAME / E_NO_RECORD / E_TYPE_MISMATCH; the out value is
    // cleared first).  At end of file the record is blank, as dBASE shows it.
    int get_raw(int f, std::string& out) const; // bytes as stored, not trimmed
    int get_char(int f, char& out) const;       // first byte
    int get_int16(int f, int16_t& out) const;   // N and C fields, as a number (truncated)
    int get_int32(int f, int32_t& out) const;
    int get_double(int f, double& out) const; // N fields (and C holding a number)
    int get_logical(int f, bool& out) const;  // L: T t Y y are true
    int get_memo(int f, std::string& out);    // memo text, "" when none

    // Field writes into the record buffer.  Text is padded with blanks or cut
    // to the width; numbers are written right-aligned with the field's
    // decimals, and a number that does not fit gives E_FIELD_VALUE and leaves
    // the field as it was.
    int put_raw(int f, std::string_view text);  // any type, copied as text
    int put_char(int f, char c);                // C (first byte, rest blank) and L
    int put_long(int f, long v);                // N and C
    int put_double(int f, double v);            // N
    int put_logical(int f, bool v);             // L
    int put_memo(int f, std::string_view text); // M: stores a new memo, points the field at it
    int commit();                               // writes a changed record and its index keys

    // ---- indexes
    // Adds an index file to the open indexes.  E_OUT_OF_DATE when it does not
    // hold one entry per record (a write that never reached it): rebuild it
    // with create_index().
    int open_index(const std::string& dos_path);
    // Builds the index file anew from the expression over every record (deleted
    // ones included), opens it and adds it to the open indexes.
    // descending: keys from the greatest (walks and seeks in that order).
    int create_index(const std::string& dos_path, const std::string& expression, bool unique = false,
                     bool descending = false);
    int index_count() const;
    Ntx* index(int i); // nullptr out of range
    const std::string& index_path(int i) const;
    std::string index_expression(int i) const;
    char index_key_type(int i) const; // 'C', 'N' or 'D' (the key's type); 0 out of range
    int select_index(int i);          // -1 = natural order; E_INDEX_NUMBER
    int selected_index() const;       // -1 in natural order
    int reindex(int i);               // rebuilds one open index in bulk
    int reindex_all();
    int close_indexes();
    // Seeks in the selected index: key text (a character or date key; may be
    // shorter than the key: compared on its length) or a number for a numeric
    // key.  soft = true leaves the table on the next greater key (NAV_AFTER);
    // soft = false goes to end of file when the key is absent (NAV_EOF).
    // NAV_OK when found; E_NO_INDEX when no index is selected.
    int seek(std::string_view key, bool soft = true);
    int seek_number(double key, bool soft = true);
    bool found() const; // result of the last seek
    // The key of the current record in index i, exactly as stored in the index.
    int current_key(int i, std::string& out) const;

    // ---- locking: the stations run single-user; locks always succeed and are tracked
    int lock();                      // file lock
    int lock_record(uint32_t recno); // 0 = the current record
    int unlock();                    // releases every lock
    bool locked() const;             // any lock held
    bool file_locked() const;

    int last_error() const; // last engine error of this table

    struct Impl;

private:
    explicit Table(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> p_;
};

// ---- the engine's table set: small references, as the DB_ layer keeps them
// Opens a table into the set; returns its reference (>= 0) or -1 with err.
// A table already open under the same full DOS path gives E_ALREADY_OPEN.
int engine_open(const std::string& dos_path, int& err, bool read_only = false);
Table* engine_table(int ref);                 // nullptr for a free or bad reference
int engine_find(const std::string& dos_path); // reference of the table open under that path, or -1
int engine_close(int ref);                    // 0 or an engine error (E_CLOSED for a bad ref)
void engine_shutdown();                       // closes every table of the set

// Formats a number as dBASE STR() does: right-aligned in width with dec
// decimals; false when it does not fit.
bool format_number(double v, int width, int dec, std::string& out);
// Reads the number in a N field's text ("" or blanks = 0); false on garbage.
bool parse_number(std::string_view text, double& out);

} // namespace dbf
