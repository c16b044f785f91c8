// Finding a catalog table at its places, from the local directory to the data root, and opening or reindexing it.
#include "ydb/yopen.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "ulib/mdebug.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_path.h"
#include "ulib/ul_str.h"
#include "db/db_layer.h"
#include "ydb/ycatalog.h"
#include "ydb/yclose.h"
#include "ydb/ysearch.h"

namespace {

// The trace and heap log name a call by module and line ("yopen(214)"), and
// service technicians look for the numbers these lines have always shown:
// they are written out here, not taken from __LINE__, so that an edit of the
// file leaves the log as it was.  yclose, ysearch and ytmp do the same.
constexpr const char* MODULE = "yopen";

enum LocateMode { LOCATE_OPEN, LOCATE_REINDEX };

char g_location[128];

// The trimmed text is never longer, so it goes back into the same buffer.
void trim_in_place(char* s)
{
    const std::string t = ul_trimmed(s);
    std::memcpy(s, t.c_str(), t.size() + 1);
}

// A setting copied into the location buffer: blank gives ".", one trailing
// backslash goes.
void setting_dir(const char* value)
{
    std::snprintf(g_location, sizeof g_location, "%s", value ? value : "");
    trim_in_place(g_location);
    size_t n = std::strlen(g_location);
    if (n == 0)
        std::strcpy(g_location, ".");
    else if (g_location[n - 1] == '\\')
        g_location[n - 1] = '\0';
}

// Appends "\" and the PATH of the current record of an open catalog table.
bool append_branch(int index)
{
    DB_Table* t = yget(index);
    if (!t || DB_Eof(t) != 0) return false;
    char path[256];
    if (!ybranch_path(t, path, sizeof path)) return false;
    size_t n = std::strlen(g_location);
    int w = std::snprintf(g_location + n, sizeof g_location - n, "\\%s", path);
    if (w < 0 || static_cast<size_t>(w) >= sizeof g_location - n) {
        g_location[n] = '\0';
        return false; // a directory that does not fit is no directory
    }
    return true;
}

std::vector<std::string> g_reindex_failed;

DB_Table* ylocate(int index, LocateMode mode)
{
    DB_Table* t = &ycatalog[index];
    if (t->ref != -1) {
        UT_MSG(0, "%s(%d): database \"%s\" already open", MODULE, 214, t->name);
        return nullptr;
    }
    static const int order[] = {Y_LOCAL, Y_SUBPRODUCT, Y_PRODUCT, Y_ROOT};
    for (int bit : order) {
        if (!(t->locations & bit)) continue;
        const char* dir = ylocation_dir(bit);
        if (!dir) continue;
        char file[160];
        int w = std::snprintf(file, sizeof file, "%s\\%s.dbf", dir, t->name);
        if (w < 0 || static_cast<size_t>(w) >= sizeof file) continue;
        if (dos::access(file, 0) != 0) continue;

        mdebug_free(t->path, MODULE, 237);
        t->path = mdebug_strdup(dir, MODULE, 238);
        if (!t->path) {
            UT_MSG(1, "%s(%d): memory allocation failure !!!", MODULE, 239);
            break;
        }
        dos::set_last_error(0);
        int r = mode == LOCATE_OPEN ? DB_Open(t, 1) : DB_Reindex(t, -1);
        if (r != 0) {
            // Found but unusable: other copies are not tried.  A rebuild
            // that the disk refused is noted; one whose keys do not fit the
            // table was never written, and the old files stand as before.
            const int e = dos::last_error();
            if (mode == LOCATE_REINDEX &&
                (e == dos::E_DISK_FULL || e == dos::E_WRITE_FAULT || e == dos::E_ACCESS_DENIED))
                g_reindex_failed.push_back(file);
            break;
        }
        t->found_at = static_cast<int16_t>(bit);
        return t;
    }
    UT_MSG(0, "%s(%d): could not open database \"%s\"", MODULE, 262, t->name);
    return nullptr;
}

} // namespace

int ybranch_name_ok(const char* path)
{
    if (!path || !*path) return 0;
    if (std::strcmp(path, ".") == 0 || std::strcmp(path, "..") == 0) return 0;
    if (std::strpbrk(path, "\\/:")) return 0;
    return ul_isblank(path) ? 0 : 1;
}

int ybranch_path(DB_Table* t, char* out, unsigned size)
{
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!t || DB_Eof(t) != 0) return 0;
    if (DB_FldGet(t, "PATH", out, "%s", size) != 0) {
        out[0] = '\0';
        return 0;
    }
    trim_in_place(out);
    if (!ybranch_name_ok(out)) {
        UT_MSG(0, "%s: record %ld: PATH \"%s\" names no branch, passed over", t->name ? t->name : "",
               static_cast<long>(DB_RecNo(t)), out);
        return 0;
    }
    return 1;
}

const char* ylocation_dir(int bit)
{
    if (bit == Y_LOCAL) {
        setting_dir(local_dir());
        return g_location;
    }
    if (bit != Y_ROOT && bit != Y_PRODUCT && bit != Y_SUBPRODUCT) return nullptr;
    setting_dir(data_dir());
    if (bit == Y_ROOT) return g_location;
    if (!append_branch(Y_PRODUCTS)) return nullptr;
    if (bit == Y_PRODUCT) return g_location;
    if (!append_branch(Y_SUBPRODS)) return nullptr;
    return g_location;
}

DB_Table* yopen(int index)
{
    if (index < 0 || index >= Y_COUNT) return nullptr;
    if (index == Y_FRM) yclose(yget(Y_RULER));
    DB_Table* t = ylocate(index, LOCATE_OPEN);
    if (index == Y_FRM) yopen(Y_RULER);
    return t;
}

DB_Table* yopen_name(const char* name)
{
    int i = ysearch(name);
    if (i < 0) {
        UT_MSG(0, "%s(%d): filename \"%s\" unknown", MODULE, 89, name ? name : "");
        return nullptr;
    }
    return yopen(i);
}

DB_Table* yget(int index) { return ycatalog[index].ref != -1 ? &ycatalog[index] : nullptr; }

DB_Table* yget_name(const char* name)
{
    int i = ysearch(name);
    return i < 0 ? nullptr : yget(i);
}

const std::vector<std::string>& yreindex_failed() { return g_reindex_failed; }
void yreindex_failed_clear() { g_reindex_failed.clear(); }

int yreindex(int index)
{
    if (index < 0 || index >= Y_COUNT) return 0;
    return ylocate(index, LOCATE_REINDEX) ? 1 : 0;
}

int yreindex_name(const char* name)
{
    int i = ysearch(name);
    if (i < 0) {
        UT_MSG(0, "%s(%d): filename \"%s\" unknown", MODULE, 188, name ? name : "");
        return 0;
    }
    return yreindex(i);
}
