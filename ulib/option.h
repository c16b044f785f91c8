// The station's options: key/value pairs of the option table VARIC.DBF, each
// key overridable for one process (and the programs it starts) through the
// environment variable VARIC ("KEY value;KEY value").
#pragma once

// Value of an option, or null when absent.  The text lives in a buffer of
// the option store that the next look-up overwrites.
const char* OptionGet(const char* key);
const char* OptionGetIn(const char* key, const char* dir);
// Where the last look-up found its value: 0 nowhere, 1 table, 2 environment.
int OptionSource();
