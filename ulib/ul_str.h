// Text helpers that every module uses: trimming, comparing, cutting pieces
// out of texts, line copying and slash conversion.  The station's language
// lives in ul_lang.h, dates in ul_date.h, national casing in ul_natcase.h
// (included here, as callers expect ul_natupper/ul_natlower beside these).
//
// Functions that return char* without taking a destination hand out a buffer
// of their own, one per function: the result stays valid until the next call
// of the same function; copy it to keep it longer.  Those buffers hold 255
// characters; a longer input is cut there, never written past.
//
// White space here is blank, tab, line feed, vertical tab, form feed and
// carriage return (ASCII only: bytes above 0x7F are letters of the code page).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ulib/ul_natcase.h"

// Size of the result buffers of ul_trim, ul_ltrim, ul_rtrim and ul_substr,
// terminator included.
constexpr size_t UL_STR_BUFSIZE = 256;

// 1 for the six white-space characters above, else 0.
int ul_iswhite(int c);

// 0 when both texts are equal once surrounding white space is removed, -1 when
// they differ or memory runs out.  mode 1 ignores the case of A..Z/a..z; any
// other mode compares bytes exactly.  A null text counts as an empty one.
int str_match(const char* a, const char* b, int mode);

// 1 when the text is null or only white space, else 0.
int ul_isblank(const char* text);

// Copies without white space at both ends / at the start / at the end.
// A null text gives an empty result.
char* ul_trim(const char* text);
char* ul_ltrim(const char* text);
char* ul_rtrim(const char* text);
// The text without white space at both ends, as a string of its own (no
// shared buffer: safe where a caller may still hold a ul_trim result).
std::string ul_trimmed(std::string_view text);
// The part of text without white space at the start (left) and at the end
// (right): a view into text itself, nothing copied.  The one trim the others
// stand on.
std::string_view ul_trim_view(std::string_view text, bool left = true, bool right = true);

// At most length characters from position start (counted from 0); empty when
// start lies at or beyond the end, or when start or length is negative.
char* ul_substr(const char* text, int start, int length);

// Copies source up to (not including) its first CR, LF or terminator and
// terminates destination; returns 0.  The sized form never writes more than
// size bytes (terminator included) and cuts a longer line; prefer it.  The
// two-argument form trusts the caller that destination has room for the line.
int ul_copyline(const char* source, char* destination, size_t size);
int ul_copyline(const char* source, char* destination);

// In place: mode 0 turns every backslash into a slash, mode 1 every slash into
// a backslash (other modes change nothing).  Returns text (null stays null).
char* ul_slashes(char* text, int mode);
