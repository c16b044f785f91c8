// Copying one file to another, as the diskette tool does for the fixed files,
// the name substitution tables and the side files of a set.
#pragma once

// Copies source to destination (created or truncated), byte for byte.
// Every read, write and close is checked; a copy that did not complete is
// deleted, so a destination either holds the whole source or is gone.  The
// source is only read, and a destination naming the source itself is
// refused before anything is opened for writing.  The copy takes a buffer
// of 8192 bytes, or as little as 1024 when the heap has no more; with none at
// all it fails (E_NO_MEMORY) before anything is opened.
// Returns 0 copied, 1 failed.
int ul_copy(const char* source, const char* destination);
