/*
 * Turns engine error codes into texts, shows them on request and ends the program when memory
 * fails. An error passes through report, which looks up its text and hands both to the installed
 * hook, or to default_hook when there is none. Display depends on the DBDEBUG environment variable
 * being set, while the exit on a memory error does not. Other codes are returned unchanged, so a
 * caller can report and return in one step.
 */
#include "dbf/errors.h"

#include "platform/dos/dos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace dbf {

namespace {

struct Entry {
    int code;
    const char* text;
};

constexpr Entry kTexts[] = {
    {E_NONE, "No Error"},
    {E_CREATE, "Creating File"},
    {E_CLOSE, "Closing File"},
    {E_OPEN, "Opening File"},
    {E_READ, "Reading File"},
    {E_WRITE, "Writing to File"},
    {E_FLUSH, "Flushing File"},
    {E_ALREADY_OPEN, "File is already Open"},
    {E_READ_ONLY, "File is Read Only"},
    {E_NOT_DATA, "Not a Data File"},
    {E_HEADER, "Data File Header is Damaged"},
    {E_RECORD_LENGTH, "Record Length is Wrong"},
    {E_FIELD_NAME, "Unrecognized Field Name"},
    {E_FIELD_TYPE, "Unrecognized Field Type"},
    {E_FIELD_VALUE, "Value does not fit the Field"},
    {E_TYPE_MISMATCH, "Field Type Mismatch"},
    {E_RECORD_NUMBER, "Record Number out of Range"},
    {E_NO_RECORD, "No Current Record"},
    {E_CLOSED, "Table is not Open"},
    {E_INDEX, "Index File is Damaged"},
    {E_INDEX_NUMBER, "Index Number out of Range"},
    {E_OUT_OF_DATE, "Index File is out of Date"},
    {E_UNIQUE, "Key is not Unique"},
    {E_KEY_LENGTH, "Key Length is Wrong"},
    {E_NO_INDEX, "No Index is Selected"},
    {E_EXPRESSION, "Invalid Key Expression"},
    {E_MEMO, "Memo File is Damaged"},
    {E_MEMO_POINTER, "Memo Pointer past the Memo File"},
    {E_MEMO_MISSING, "Memo File is Missing"},
    {E_MEMO_TEXT, "Memo Text holds an End Mark"},
    {E_MEMO_LONG, "Memo Text too Long"},
    {E_MEMORY, "Out of Memory"},
    {E_MEMORY_BLOCK, "Memory Block too Large"},
    {E_MEMORY_DAMAGED, "Memory is Damaged"},
};

bool is_memory_error(int code) { return code == E_MEMORY || code == E_MEMORY_BLOCK || code == E_MEMORY_DAMAGED; }

// The report as a DOS program shows it: straight to the standard handles,
// because the engine may fail while the screen library is not running.
void default_hook(int code, const char* text)
{
    char line[160];
    int n = std::snprintf(line, sizeof line, "\a\r\nError Number: %d  %s\r\nPress a key ...", code, text);
    // snprintf returns the length the full text would have had, even when it was cut. The count is
    // therefore capped at 159, the characters that fit in line without the terminator.
    if (n > 0) dos::write(1, line, unsigned(n < int(sizeof line) ? n : int(sizeof line) - 1));
    char key = 0;
    dos::read(0, &key, 1);
    dos::write(1, "\r\n", 2);
}

ReportHook g_hook = nullptr;

} // namespace

const char* error_text(int code)
{
    // A linear search; a code without an entry falls through to the text below.
    for (const Entry& e : kTexts)
        if (e.code == code) return e.text;
    return "Unknown Error";
}

ReportHook set_report_hook(ReportHook hook)
{
    // The previous hook is handed back so that a caller can put it back later; null selects
    // default_hook again.
    ReportHook old = g_hook;
    g_hook = hook;
    return old;
}

int report(int code)
{
    if (code == E_NONE) return code;
    const char* dbdebug = dos::getenv("DBDEBUG");
    if (dbdebug != nullptr) (g_hook ? g_hook : default_hook)(code, error_text(code));
    // std::exit runs the atexit handlers, so the engine shut-down registered by DB_Open still
    // takes place.
    if (is_memory_error(code)) std::exit(1);
    return code;
}

void fatal_memory(int code)
{
    // A code outside the memory group becomes E_MEMORY, so the report names a memory failure and
    // this function does not return.
    if (!is_memory_error(code)) code = E_MEMORY;
    report(code);
    std::exit(1);
}

} // namespace dbf
