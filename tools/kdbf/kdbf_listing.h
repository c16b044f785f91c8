// How kdbf shows records and keys: the layout of the listings that other
// dBASE software writes of the same tables, so that the two can be compared
// byte for byte.
#pragma once

#include "dbf/table.h"

#include <string>

namespace kdbf {

// "DELETED,NAME,..." with a newline.
std::string csv_header(const dbf::Table& t);
// The current record: deleted flag ('*' or blank), then every field as
// stored, memos as the memo's length in bytes; with a newline.  0 or an
// engine error (a memo that cannot be read).
int csv_row(dbf::Table& t, std::string& out);
// A key as the listings show it: character keys as stored, dates as
// YYYY.MM.DD, numbers as STR() of the key's width and decimals.
std::string show_key(const std::string& key, char type, int decimals);
// Walks index i in key order and compares it with the records: one entry
// per record, each with the key its record gives, in order.  why names the
// first difference.
bool check_index(dbf::Table& t, int i, std::string& why);

} // namespace kdbf
