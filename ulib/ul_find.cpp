#include "ulib/ul_find.h"

#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "ulib/mdebug.h"
#include "ulib/ul_natcase.h"
#include "ulib/ul_path.h"
#include "ulib/ul_state.h"

namespace {

using ul_detail::FindList;
using ul_detail::FindNode;

// This module's part of the library's state.
auto& g_lists = ul_detail::g_state.find.lists;

// Asks for every kind of entry, so that hidden and system files are found too; collect() sorts out
// directories and volume labels itself.
constexpr unsigned ALL_ATTRIBUTES =
    dos::A_RDONLY | dos::A_HIDDEN | dos::A_SYSTEM | dos::A_VOLID | dos::A_SUBDIR | dos::A_ARCH;

// DOS paths are shorter than this; a longer one can only come from a
// directory that contains itself.
constexpr size_t MAX_PATH_LEN = 260;

bool append(FindList& l, const std::string& path)
{
    auto* node = static_cast<FindNode*>(MD_ALLOC(sizeof(FindNode)));
    if (!node) return false;
    // The node joins the list only after both allocations succeed, so a failure leaves the list as
    // it was.
    node->path = MD_STRDUP(path.c_str());
    if (!node->path) {
        MD_FREE(node);
        return false;
    }
    node->prev = l.last;
    node->next = nullptr;
    if (l.last)
        l.last->next = node;
    else
        l.first = node;
    l.last = node;
    ++l.count;
    return true;
}

int release(FindList& l)
{
    int result = 0;
    while (l.first) {
        FindNode* node = l.first;
        FindNode* next = node->next;
        // The first node must have no predecessor, and its successor must point back to it.
        if (node->prev || (next && next->prev != node)) {
            // The links no longer agree: give up on the rest rather than
            // free a block twice.
            result = -1;
            break;
        }
        // Makes the successor a valid first node, so that it passes the check on the next round.
        if (next) next->prev = nullptr;
        l.first = next;
        MD_FREE(node->path);
        MD_FREE(node);
    }
    // Reset even after a broken link, so the list can be used for a new search whatever the
    // result.
    l.first = l.last = l.cursor = nullptr;
    l.count = 0;
    MD_FREE(l.head);
    l.head = nullptr;
    return result;
}

// drive letter, directory (with leading and trailing backslash), name, ext
// (with its dot) of a full or relative DOS pattern.
std::string normalise(const char* pattern)
{
    std::string p = pattern;
    std::string drive;
    if (p.size() >= 2 && p[1] == ':') {
        drive = p.substr(0, 2);
        p.erase(0, 2);
    } else {
        drive = std::string(1, static_cast<char>('A' + dos::get_drive() - 1)) + ":";
    }
    size_t slash = p.rfind('\\');
    std::string dir = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
    // A relative directory is put below the current one: "SUB\" with current directory "DATA"
    // gives "\DATA\SUB\", and in the root just "\SUB\". A failed query counts as the root.
    if (dir.empty() || dir[0] != '\\') {
        std::string cwd;
        int d = drive_number(drive.c_str());
        if (dos::get_cwd(d, cwd) != 0) cwd.clear();
        dir = "\\" + cwd + (cwd.empty() ? "" : "\\") + dir;
    }
    // Resolve "." and ".." the way DOS does, without touching the name part
    // (it may hold wildcards).
    std::string resolved;
    if (dos::full_path((drive + dir).c_str(), resolved)) {
        if (resolved.back() != '\\') resolved += '\\';
    } else {
        resolved = drive + dir;
    }
    // Splits at the last dot and fills the gaps: "README" becomes "README.*", ".PAK" becomes
    // "*.PAK", and an empty name "*.*".
    size_t dot = file.rfind('.');
    std::string name = dot == std::string::npos ? file : file.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : file.substr(dot);
    if (name.empty()) name = "*";
    if (ext.empty()) ext = ".*";
    return resolved + name + ext;
}

std::string dir_of(const std::string& pattern)
{
    size_t slash = pattern.rfind('\\');
    return slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
}

int collect(FindList& l, const std::string& pattern, int recursive)
{
    const std::string dir = dir_of(pattern);
    const std::string file = pattern.substr(dir.size());
    // Local to each call, so a nested search does not disturb the one its caller is still stepping
    // through.
    dos::FindData fd;
    for (int r = dos::findfirst(pattern.c_str(), ALL_ATTRIBUTES, fd); r == 0; r = dos::findnext(fd)) {
        if (fd.attrib & (dos::A_SUBDIR | dos::A_VOLID)) continue;
        if (!append(l, dir + fd.name)) return -1;
    }
    // Only the value 1 descends; any other non-zero flag searches the one directory.
    if (recursive != 1) return 0;
    // A second pass over all names is needed because a subdirectory seldom matches the file
    // pattern itself.
    std::string all = dir + "*.*";
    for (int r = dos::findfirst(all.c_str(), ALL_ATTRIBUTES, fd); r == 0; r = dos::findnext(fd)) {
        // Skipping names that start with a dot keeps "." and ".." from sending the search round in
        // circles.
        if (!(fd.attrib & dos::A_SUBDIR) || fd.name[0] == '.') continue;
        std::string sub = dir + fd.name + "\\" + file;
        if (sub.size() > MAX_PATH_LEN) continue;
        if (collect(l, sub, recursive) != 0) return -1;
    }
    return 0;
}

const char* first(FindList& l, const char* pattern, int recursive)
{
    // Done before the pattern is checked, so a refused pattern also empties the list. The pattern
    // must not be a text of this same list.
    release(l);
    if (!pattern || !*pattern) return nullptr;
    // The caller's text is left as it is; the list keeps its own copy.
    char* copy = MD_STRDUP(pattern);
    if (!copy) return nullptr;
    ul_natupper(copy);
    std::string normalised = normalise(copy);
    MD_FREE(copy);
    l.head = MD_STRDUP(normalised.c_str());
    if (!l.head) return nullptr;
    if (collect(l, l.head, recursive) != 0) {
        // A list cut short by lack of memory is dropped whole rather than passed off as complete.
        release(l);
        return nullptr;
    }
    l.cursor = l.first;
    // Not null even when nothing matched; the caller learns that from the first call of next().
    return l.head;
}

const char* next(FindList& l)
{
    if (!l.cursor) {
        release(l);
        return nullptr;
    }
    const char* path = l.cursor->path;
    l.cursor = l.cursor->next;
    return path;
}

} // namespace

const char* ul_find_first(const char* pattern, int recursive) { return first(g_lists[0], pattern, recursive); }
const char* ul_find_next() { return next(g_lists[0]); }
int ul_find_free() { return release(g_lists[0]); }
// Falls back to 0 once the list has been read to its end, so ask before that.
long ul_find_count() { return g_lists[0].count; }

const char* ul_find2_first(const char* pattern, int recursive) { return first(g_lists[1], pattern, recursive); }
const char* ul_find2_next() { return next(g_lists[1]); }
int ul_find2_free() { return release(g_lists[1]); }
long ul_find2_count() { return g_lists[1].count; }
