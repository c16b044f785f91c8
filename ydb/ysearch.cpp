// Catalog look-up by a table's or an index file's name, whatever the path, case and blanks around it.
#include "ydb/ysearch.h"

#include <cctype>
#include <cstring>

#include "ulib/ul_msg.h"
#include "ydb/ycatalog.h"
#include "platform/ascii.h"

namespace {

// The part of a name that can match a catalog name: after the last
// backslash, blanks skipped, up to 8 characters in upper case, ending early
// at a dot or a blank.
void normalise(const char* name, char out[9])
{
    const char* p = std::strrchr(name, '\\');
    p = p ? p + 1 : name;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    int n = 0;
    while (n < 8 && *p && *p != '.' && !std::isspace(static_cast<unsigned char>(*p))) {
        unsigned char c = static_cast<unsigned char>(*p++);
        out[n++] = static_cast<char>(ascii::upper(c));
    }
    out[n] = '\0';
}

} // namespace

int ysearch(const char* name)
{
    if (!name) return -1;
    char key[9];
    normalise(name, key);
    for (int i = 0; ycatalog[i].name; ++i)
        if (std::strcmp(ycatalog[i].name, key) == 0) return i;
    return -1;
}

int ysearch_index(const char* index_name)
{
    if (!index_name) return -1;
    char key[9];
    normalise(index_name, key);
    for (int i = 0; ycatalog[i].name; ++i)
        for (int k = 0; k < ycatalog[i].n_index; ++k)
            if (std::strcmp(ycatalog[i].index_name[k], key) == 0) return i;
    return -1;
}

DB_Table* ydescr(int index) { return &ycatalog[index]; }

DB_Table* ydescr_name(const char* name)
{
    int i = ysearch(name);
    if (i < 0) {
        UT_MSG(0, "%s(%d): filename \"%s\" unknown", "ysearch", 58, name ? name : "");
        return nullptr;
    }
    return ydescr(i);
}
