// Host entries that DOS programs cannot see.  A host directory may hold names
// that are no 8.3 names (long names, several dots, characters DOS refuses) or
// two names that differ only in case; DOS shows none of the first and one of
// the second.  A program that stores a whole tree asks for them, so that a
// file left out is said, not lost without a word.
#pragma once

#include <string>
#include <vector>

namespace dos {

// The host names of the entries of a DOS directory that DOS does not show,
// as the host spells them.  0, or -1 with the error set when the directory
// cannot be resolved.
int hidden_host_names(const char* dos_dir, std::vector<std::string>& out);

} // namespace dos
