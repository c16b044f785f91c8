// Engine errors: fixed numbers with fixed texts, so that a report read off a
// station's screen names the same fault on every machine.  Every engine call
// returns 0 or one of these numbers (DOS errors of dbf::File are turned into
// the file error of the operation that met them).
#pragma once

namespace dbf {

enum ErrorCode : int {
    E_NONE = 0,
    // files
    E_CREATE = 60,        // "Creating File"
    E_CLOSE = 90,         // "Closing File"
    E_OPEN = 120,         // "Opening File"
    E_READ = 140,         // "Reading File"
    E_WRITE = 150,        // "Writing to File"
    E_FLUSH = 160,        // "Flushing File"
    E_ALREADY_OPEN = 170, // "File is already Open"
    E_READ_ONLY = 180,    // "File is Read Only"
    // tables and fields
    E_NOT_DATA = 200,      // "Not a Data File"
    E_HEADER = 210,        // "Data File Header is Damaged"
    E_RECORD_LENGTH = 220, // "Record Length is Wrong"
    E_FIELD_NAME = 230,    // "Unrecognized Field Name"
    E_FIELD_TYPE = 240,    // "Unrecognized Field Type"
    E_FIELD_VALUE = 250,   // "Value does not fit the Field"
    E_TYPE_MISMATCH = 260, // "Field Type Mismatch"
    E_RECORD_NUMBER = 270, // "Record Number out of Range"
    E_NO_RECORD = 280,     // "No Current Record"
    E_CLOSED = 290,        // "Table is not Open"
    // indexes
    E_INDEX = 310,        // "Index File is Damaged"
    E_INDEX_NUMBER = 320, // "Index Number out of Range"
    E_OUT_OF_DATE = 330,  // "Index File is out of Date"
    E_UNIQUE = 340,       // "Key is not Unique"
    E_KEY_LENGTH = 350,   // "Key Length is Wrong"
    E_NO_INDEX = 360,     // "No Index is Selected"
    // expressions
    E_EXPRESSION = 400, // "Invalid Key Expression"
    // memos
    E_MEMO = 500,         // "Memo File is Damaged"
    E_MEMO_POINTER = 510, // "Memo Pointer past the Memo File"
    E_MEMO_MISSING = 520, // "Memo File is Missing"
    E_MEMO_TEXT = 530,    // "Memo Text holds an End Mark"
    E_MEMO_LONG = 540,    // "Memo Text too Long"
    // memory: the engine ends the program with status 1 on these
    E_MEMORY = 900,         // "Out of Memory"
    E_MEMORY_BLOCK = 920,   // "Memory Block too Large"
    E_MEMORY_DAMAGED = 950, // "Memory is Damaged"
};

// The fixed text of an engine error; "Unknown Error" for a number not listed.
const char* error_text(int code);

// Reports an engine error.  With DBDEBUG set in the DOS environment it shows
// a bell, "Error Number: " with the number and text, and waits at
// "Press a key ..." for a key; without it nothing is shown.  The memory
// errors (900, 920, 950) then end the program with exit status 1.
// Returns code, so that callers can write `return report(E_OPEN);`.
int report(int code);

// Ends the program after a memory error (reports it first).
[[noreturn]] void fatal_memory(int code = E_MEMORY);

// Where reports go: tests and the text UI may take them over.  The default
// writes to the DOS standard output and reads the key from standard input.
using ReportHook = void (*)(int code, const char* text);
ReportHook set_report_hook(ReportHook hook); // nullptr = the default; returns the previous

} // namespace dbf
