// Archive names made into names DOS can hold, and kept inside the directory
// the archive is extracted into.
#pragma once

#include <string>

enum TarNameVerdict : int {
    TAR_NAME_OK = 0,
    TAR_NAME_EMPTY = 1,  // nothing left (".", "/", "c:"): nothing to extract
    TAR_NAME_UPWARD = 2, // a ".." part: refused
};

// Drops a drive spec and every leading "/" and "\", and "." parts; refuses a
// name with a ".." part.  `stripped` tells whether anything was dropped from
// the front.  A directory keeps its one trailing "/".
int tar_safe_name(const std::string& in, std::string& out, bool& stripped);

// The DOS name conversion, in place: each component cut to 8 characters and
// a 3-character extension at its last dot, other dots turned into "_", and
// characters DOS refuses in names turned into "_".  A leading drive spec and
// slash are kept as they are.
void tar_dos_name(std::string& name);

// A name DOS takes for a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9),
// with or without an extension, in any case: a file of that name cannot be
// made.
bool tar_dos_device_name(const std::string& component);
// Renames every component of a converted name that is a device name ("con"
// becomes "_con", "nul.txt" "_nul.txt"); true when one was renamed.
bool tar_rename_devices(std::string& name);
