// The station's language: a fixed table of 15 languages (the row number is the
// language index), the current language taken from option LANGUAGE, and the
// words and keys that answer yes and no in it.  Words are bytes in the
// language's own code page (869 for GREEK, Shift-JIS for JAPANESE, 437 for
// the accented Latin ones).
#pragma once

constexpr int LANG_COUNT = 15;
// Longest language name kept as current (terminator not counted).
constexpr int LANG_NAME_MAX = 8;

// Row of the name (surrounding white space dropped, first 8 characters,
// ASCII case ignored), or -1.
int lang_index(const char* name);
// The current language name.  The first call of a run (while nothing was set)
// takes option LANGUAGE, or ENGLISH when the option is absent.  A name that
// is not in the table stays current and is returned as it was set.
const char* lang_current();
// 1 when the name is in the table (it becomes current, spelt as in the
// table); 0 otherwise, and then its first 8 characters become the current
// name with no row (index -1; yes/no fall back to ENGLISH).
int lang_set(const char* name);
// Row of the current language, -1 when it has none.
int lang_current_index();

// Upper- and lower-case key that answers yes / no, as a 2-character text
// (own buffer of each function).
const char* lang_yes_keys();
const char* lang_no_keys();
// { yes word, no word, null } of the current language.
const char* const* lang_yes_no();

// The names of the table in order; null after the last.  One position for the
// whole program.
const char* lang_first();
const char* lang_next();
