// Helpers of the tree walks: directories and files on the DOS drives, the
// catalog tables of one level, duplicate branch names, the pauses.
#include "ydb/ydoct.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/clock.h"
#include "platform/dos/dos.h"
#include "ulib/ul_path.h"
#include "ulib/ul_str.h"
#include "db/db_layer.h"
#include "ydb/ycatalog.h"
#include "ydb/yclose.h"
#include "ydb/yopen.h"

namespace {

// Last catalog index handed out by ydoct_first_at / ydoct_next_at; -1 before
// the first.
int g_at = -1;

// Deep enough for any tree of the station; only a directory that contains
// itself (a host link) would go further.
constexpr int MAX_DEPTH = 32;

// Covers "." and "..", which would otherwise lead a walk back into the same directory or up to its
// parent.
bool is_dot(const char* name) { return name[0] == '.'; }

bool is_link(const std::string& path) { return dos::is_link(path.c_str()) == 1; }

// Files go first, then subdirectories, then the directory itself. Failures on the way are not
// collected: anything left over makes the final rmdir fail, and that gives the result.
int remove_tree(const std::string& path, int depth)
{
    // A link goes as itself: what it leads to is no part of this tree.
    if (is_link(path)) return dos::remove_link(path.c_str()) == 0 ? 0 : -1;
    // At the depth limit nothing is listed any more; only the removal of the directory itself is
    // tried.
    if (depth < MAX_DEPTH) {
        dos::FindData fd;
        std::string pattern = path + "\\*.*";
        // Subdirectories are gathered first and entered after the search has ended, so no nested
        // search runs inside this one.
        std::vector<std::string> dirs;
        for (int r = dos::findfirst(pattern.c_str(), dos::A_HIDDEN | dos::A_SYSTEM | dos::A_SUBDIR, fd); r == 0;
             r = dos::findnext(fd)) {
            if (is_dot(fd.name)) continue;
            std::string child = path + "\\" + fd.name;
            if (fd.attrib & dos::A_SUBDIR)
                dirs.push_back(child);
            else
                ydoct_remove_file(child.c_str());
        }
        for (const std::string& d : dirs) remove_tree(d, depth + 1);
    }
    return ydoct_remove_dir(path.c_str());
}

} // namespace

std::string ydoct_root()
{
    std::string root = ul_trim(data_dir());
    // Callers add their own backslash before a name; "C:\DATA\" becomes "C:\DATA".
    if (!root.empty() && root.back() == '\\') root.pop_back();
    return root;
}

int ydoct_dir_exists(const char* path)
{
    if (!path || !*path) return 0;
    // The entry "." exists only inside a directory, so a plain file of that name does not pass.
    std::string probe = std::string(path) + "\\.";
    return dos::access(probe.c_str(), 0) == 0 ? 1 : 0;
}

int ydoct_subdir(const char* dir, int n, char name[13])
{
    name[0] = '\0';
    std::string pattern = std::string(dir) + "\\*.*";
    dos::FindData fd;
    int seen = 0;
    for (int r = dos::findfirst(pattern.c_str(), dos::A_SUBDIR | dos::A_HIDDEN | dos::A_SYSTEM, fd); r == 0;
         r = dos::findnext(fd)) {
        if (!(fd.attrib & dos::A_SUBDIR) || is_dot(fd.name)) continue;
        // With n = 1 the first subdirectory compares 0 and is passed over, the second compares 1
        // and is returned. Every call searches from the start, so after a removal the same n gives
        // the next one.
        if (seen++ == n) {
            std::strcpy(name, fd.name);
            return 1;
        }
    }
    return 0;
}

int ydoct_delete_files(const char* dir)
{
    std::string pattern = std::string(dir) + "\\*.*";
    dos::FindData fd;
    int result = 0;
    for (int r = dos::findfirst(pattern.c_str(), dos::A_HIDDEN | dos::A_SYSTEM, fd); r == 0; r = dos::findnext(fd)) {
        if (fd.attrib & (dos::A_SUBDIR | dos::A_VOLID)) continue;
        std::string file = std::string(dir) + "\\" + fd.name;
        // One failure does not end the loop; the remaining files are still tried.
        if (ydoct_remove_file(file.c_str()) != 0) result = -1;
    }
    return result;
}

int ydoct_remove_tree(const char* path)
{
    // An empty path would turn into the pattern "\*.*", the root of the current drive.
    if (!path || !*path) return -1;
    return remove_tree(path, 0);
}

int ydoct_remove_file(const char* path)
{
    // The attributes of a link are those of what it leads to: left alone.
    if (!is_link(path)) dos::set_attr(path, dos::A_NORMAL);
    return dos::remove(path) == 0 ? 0 : -1;
}

int ydoct_remove_dir(const char* path)
{
    if (is_link(path)) return dos::remove_link(path) == 0 ? 0 : -1;
    dos::set_attr(path, dos::A_NORMAL);
    return dos::rmdir(path) == 0 ? 0 : -1;
}

DB_Table* ydoct_first_at(int bit, int* index)
{
    g_at = -1;
    return ydoct_next_at(bit, index);
}

DB_Table* ydoct_next_at(int bit, int* index)
{
    // The position is shared by all callers, so only one walk can run at a time. After the last
    // table it equals Y_COUNT and nothing is closed here.
    if (g_at >= 0 && g_at < Y_COUNT) yclose(yget(g_at));
    while (++g_at < Y_COUNT) {
        DB_Table* t = &ycatalog[g_at];
        // A table that is already open belongs to someone else, such as the PRODUCTS a visit is
        // standing on; taking it would close it under its user.
        if (!(t->locations & bit) || t->ref != -1) continue;
        DB_Table* o = yopen(g_at);
        if (!o) continue;
        // A table allowed at several levels may open from another one, and is then closed and
        // passed over.
        if (o->found_at == bit) {
            if (index) *index = g_at;
            return o;
        }
        yclose(o);
    }
    g_at = Y_COUNT;
    return nullptr;
}

int ydoct_dup_path(DB_Table* t)
{
    if (!t || DB_Eof(t) != 0) return 0;
    char mine[256];
    if (!ybranch_path(t, mine, sizeof mine)) return 0;
    int32_t here = DB_RecNo(t);
    int dup = 0;
    // Only smaller record numbers are compared, so the first of several equal paths is no
    // duplicate: with paths A, B, A, record 3 gives 1 and record 1 gives 0.
    for (int32_t r = 1; r < here && !dup; ++r) {
        if (DB_Go(t, DB_GOTO, r) != 0 || DB_Eof(t) != 0) break;
        char other[256];
        if (DB_FldGet(t, "PATH", other, "%s", sizeof other) == 0 && str_match(mine, other, 1) == 0) dup = 1;
    }
    // Reached after a failed move too, so the caller's walk can go on from its own record.
    DB_Go(t, DB_GOTO, here);
    return dup;
}

void ydoct_wait(float seconds)
{
    // Half a tenth is added to round to the nearest: 2.0 gives 20 pauses of 100 ms, zero or less
    // gives none.
    for (int tenths = static_cast<int>(seconds * 10.0f + 0.5f); tenths > 0; --tenths) machine::sleep_ms(100);
}
