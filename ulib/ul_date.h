// Dates between the dBASE storage form (YYYYMMDD) and the form the station
// displays, whose order the option DATEDOS gives (three letters of D, M and
// Y in any case, e.g. "DMY" or "ymd"; DMY when absent).  Displayed pieces are
// joined with "-"; an order letter other than D, M or Y shows as "**".
// DATEDOS is read at every call.
//
// Each function returns a buffer of its own that the next call of the same
// function overwrites.
#pragma once

// Size of each result buffer, terminator included.
constexpr int DATE_BUFSIZE = 128;

// Today's date as displayed.  order (may be null) receives exactly three
// characters, no terminator: the DATEDOS letters as written, or "DMY".
char* date_today(char* order);
// "19990305" -> "05-03-1999" (with DMY); empty unless the text, surrounding
// white space dropped, has exactly 8 characters.
char* date_from_dbf(const char* dbf_date);
// "05-03-1999" -> "19990305" (with DMY); empty unless the text, surrounding
// white space dropped, has exactly 10 characters.  A piece whose letter is
// missing from the order stays empty.
char* date_to_dbf(const char* display_date);
