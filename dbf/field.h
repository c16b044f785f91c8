// A field of a dBASE table as the engine and the key expressions see it.
#pragma once

#include <string>

namespace dbf {

struct Field {
    std::string name; // upper case, at most 10 characters
    char type = 'C';  // C, N, D, L, M
    int len = 0;
    int dec = 0;
    int offset = 0; // offset in the record buffer; byte 0 is the deleted flag
};

} // namespace dbf
