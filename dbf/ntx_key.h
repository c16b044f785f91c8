// How values become index keys.  Keys are fixed-width byte strings compared
// as unsigned bytes, so every encoding here is chosen to make that byte
// order the order of the values:
//   character  the text padded with blanks (or cut) to the key size;
//   date       "YYYYMMDD" (eight blanks for an empty date);
//   numeric    STR(value, width, dec) with the leading blanks made '0'; a
//              negative value has every digit d turned into 0x5C - d and its
//              blanks and minus sign into ',', so it sorts below the
//              positive ones, the most negative first.
#pragma once

#include <string>
#include <string_view>

namespace dbf {

// STR(v, width, dec): right-aligned in width with dec decimals; asterisks
// across the whole width when the number does not fit (the decimals are
// never lowered to make it fit).  A value that rounds to zero shows no
// minus sign.  The rounding is the one of the other software of the
// stations (ntx_key.cpp states it); decimals beyond 16 significant digits
// are the exact expansion of v.
std::string str_number(double v, int width, int dec);
// The same into out (width bytes): no allocation, for keys made by the million.
void str_number_into(double v, int width, int dec, char* out);

// ROUND(v, dec) as the other software of the stations computes it: its
// own rule, not the one of STR() (ROUND(-0.955, 2) is -0.96 where
// STR(-0.955, 6, 2) shows -0.95); ntx_key.cpp states it.
double round_number(double v, int dec);

// The numeric key of v in width/dec (exactly width bytes).
std::string numeric_key(double v, int width, int dec);
void numeric_key_into(double v, int width, int dec, char* out);
// Turns a STR() text into its key in place.
void str_to_numeric_key(char* text, int width);

// The character key of text in key_size bytes.
std::string char_key(std::string_view text, int key_size);

// The key shown to a person: numbers back as STR() shows them, dates as
// "YYYY.MM.DD" ("    .  .  " when empty), other types as stored.
std::string display_key(std::string_view key, char type, int dec);

// Decodes a numeric key back to its value (0 for bytes that are not a key).
double numeric_key_value(std::string_view key);

} // namespace dbf
