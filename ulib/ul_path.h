// Where the programs find their files: the data root of the tinting database
// (option DATADIR), the station's local directory (option LOCALDIR), the
// further directories of option PATHLIST, and the directories named by the
// environment variables UIPATH and UTPATH.
//
// Results are static buffers of this module, valid for the run unless a
// comment says otherwise; callers must not change them.
#pragma once

#include "platform/dos/dos.h"

// The data root, default C:\VIDUZ, no trailing backslash added.  Option
// DATADIR is read on the first call unless set_data_dir came first.
const char* data_dir();
// Keeps at most 80 characters, blanks trimmed; -1 for null, else 0.
int set_data_dir(const char* dir);

// The local directory, default C:\LOCAL\, always ending in a backslash.
// Option LOCALDIR is read on the first call unless set_local_dir came first;
// every call makes the directory (an existing one is fine).
const char* local_dir();
int set_local_dir(const char* dir); // -1 for null, else 0

// The first directory of option PATHLIST (made when missing), ending in a
// backslash; else local_dir().  Valid until the next call.
const char* work_dir();
// UTPATH, else UIPATH, else ".\", always ending in a backslash.  Valid until
// the next call.
const char* tool_dir();

// Full path of the first existing file among: the name itself, the local
// directory (mode 0 only), UIPATH, UTPATH; null (and a trace) when none.
// Valid until the next call.
const char* search_file(const char* name, int mode);

// 1 when dir\name passes the access test (0 exists, 2 writable, 4 readable,
// 6 both), or else, with ext given, the same path with its extension
// replaced by ext ("NTX" or ".NTX"); 0 otherwise.  The path built last is
// kept for found_dir() and find_file().
int file_exists_in(const char* dir, const char* name, const char* ext, int mode);
// Directory part (with trailing backslash) of the path last built by
// file_exists_in; null when none was built.
const char* found_dir();

// Full path of a file that exists and is writable: the current directory,
// then every PATHLIST directory, else (flag 0) the local directory, then the
// data root.  Null when none.
const char* find_file(const char* name, const char* ext, int flag);
// find_file (flag 0), then opened with the fopen mode; null when not found
// (traced) or when the open fails.
dos::Stream* FileOpen(const char* name, const char* mode, const char* ext);
void FileClose(dos::Stream* f); // null is ignored

// Drive number (1 = A: .. 26 = Z:) of a path that starts with a drive
// letter, either case, and a colon; 0 for any other path (no drive named, or
// something else before the colon).
int drive_number(const char* path);
// The path up to and including its last backslash (of at most 127
// characters); "" without a backslash.  Valid until the next call.
const char* dir_part(const char* path);

// Forgets the resolved data root and local directory, as at the start of a
// new run (test programs that run several runs in a process).
void paths_reset();
