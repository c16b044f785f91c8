// Extended headers of other writers, read so that the member they announce
// keeps its whole name: POSIX "x" records (path, linkpath, size, mtime), GNU
// "L" and "K" blocks (long name, long link name).  "g" (global) records are
// stepped over.  What they carry goes onto the next ordinary header before
// any operation sees it.
#pragma once

#include <string>

#include "archiver/t_header.h"

struct TarExtended {
    bool any = false; // something is waiting for the next header
    bool bad = false; // an extended header could not be read: its member is refused
    bool have_path = false, have_linkpath = false, have_size = false, have_mtime = false;
    std::string path, linkpath;
    long long size = 0, mtime = 0;
    // GNU's sparse records: the data holds a map and pieces, not the file;
    // its real name when they give it.
    bool gnu_sparse = false;
    std::string sparse_name;
};

// Types of extended headers.
bool tar_is_extension(char typeflag);
// Takes the data of an "x" record set into `into`; false when the data is
// not a well-formed set of "LENGTH KEY=VALUE\n" records.
bool tar_parse_pax(const std::string& data, TarExtended& into);
// Takes the data of an "L" or "K" block (a name ending in NUL or at the end
// of the data); false when it is empty.
bool tar_parse_gnu_name(const std::string& data, char typeflag, TarExtended& into);
// Puts what was gathered onto the header that follows.
void tar_apply_extended(const TarExtended& x, TarEntry& e);
