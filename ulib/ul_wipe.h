// Deleting a directory tree, used by the installer for its work directory and
// by the diskette tool for the work directory, set directories and whole
// diskettes.
#pragma once

// Deletes everything below the directory and the directory itself.  Leading
// white space is skipped; "d:" alone means the current directory of drive d.
// Read-only files are deleted too; hidden and system files only when the
// path is exactly "A:\" (a whole diskette).  The root of a drive stays.
// The current drive and directory are the same afterwards as before.
// Returns 0, or -1 when the drive or the directory cannot be made current
// (then nothing is deleted).
int wipe_tree(const char* path);

// The same, with hidden and system files deleted wherever the tree lies: for
// a directory that must be gone afterwards (the diskette tool's work
// directory is made afresh right after).
int wipe_tree_all(const char* path);
