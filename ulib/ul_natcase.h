// National upper- and lower-casing in the active DOS code page, and the code
// page itself.
//
// The accented letters above 0x7F are cased as DOS defines them: the upper map
// comes from the upper-case table that DOS publishes for the code page
// (function 65h, subfunction 02h), and the lower map inverts it where it maps
// into the upper half.  The maps are built on the first conversion and built
// again whenever the active code page has changed.  On the double-byte code
// pages 932 and 936 nothing is converted: single-byte maps would break the
// second bytes of their characters.
#pragma once

// The active code page, or 0 on failure.  The pointers (each may be null)
// receive the system code page and the active code page.
int ul_get_active_codepage(int* system_cp, int* active_cp);
// 1 when code page cp is now active, 0 when DOS refused it.
int ul_set_active_codepage(int cp);

// Makes both maps fit code page cp: 1 when they do (built now or earlier),
// 0 for cp 0 or when the DOS table cannot be had (the next call tries again).
int natcase_load(int cp);
// Both maps back to "every byte maps to itself, ASCII letters cased".
void natcase_reset();
// The DOS upper-case table of code page cp: the upper-case forms of the codes
// 0x80..0xFF.  1 on success, 0 when DOS has none (traced).
int natcase_table(int cp, unsigned char table[128]);

// Convert text in place; null and empty texts are left alone, and so is every
// text when the code page cannot be read, is 932 or 936, or its table cannot
// be had.  Return text.
char* ul_natupper(char* text);
char* ul_natlower(char* text);

// Where natcase_table gets the DOS table from: by default the DOS machine.
// Diagnostics and tests put in a table of their own; null restores the
// default.  Returns the previous source.  Setting a source forgets the maps,
// so that the next conversion builds them from the new source.
using natcase_source = bool (*)(int cp, unsigned char table[128]);
natcase_source natcase_set_source(natcase_source source);
