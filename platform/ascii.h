// Upper and lower case of the ASCII letters alone, the same on every code
// page: DOS names, drive letters, keys and words typed at the station.  The
// national letters go through the code page's own tables instead.  This is
// the one copy.
#pragma once

#include <string>

namespace ascii {

constexpr int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
constexpr int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

inline std::string upper(std::string s)
{
    for (char& c : s) c = char(upper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace ascii
