// File search that hands out full paths: every match of a DOS pattern, and
// with the recursive flag of every subdirectory below it too, collected at
// once into a list that is then read entry by entry.  The matches of a
// directory come before those of its subdirectories.
//
// Two independent lists exist, so that a second search may run while the
// first is being read: ul_find_* works on the first, ul_find2_* on the
// second.
#pragma once

// Releases the previous list and collects the matches of pattern.  Returns
// the pattern as searched (upper case, full path, name and extension filled
// in: "*.pak" in C:\_TEMPO_ gives "C:\_TEMPO_\*.PAK"), valid until the list is
// released; null for a null or empty pattern or when memory runs out.
const char* ul_find_first(const char* pattern, int recursive);
// Full path of the next match, or null at the end (the list is then
// released).  A path stays valid until the list is released.
const char* ul_find_next();
// Releases the list; -1 when an entry could not be unlinked, else 0.
int ul_find_free();
// Number of matches in the list.
long ul_find_count();

const char* ul_find2_first(const char* pattern, int recursive);
const char* ul_find2_next();
int ul_find2_free();
long ul_find2_count();
