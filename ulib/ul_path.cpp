#include "ulib/ul_path.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ulib/option.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_state.h"
#include "ulib/ul_str.h"
#include "platform/ascii.h"

namespace {

constexpr size_t kSetting = ul_detail::PathState::kSetting;
constexpr size_t kPath = ul_detail::PathState::kPath;

// This module's part of the library's state.
ul_detail::PathState& g_paths = ul_detail::g_state.path;
auto& g_data = g_paths.data;
auto& g_data_resolved = g_paths.data_resolved;
auto& g_local = g_paths.local;
auto& g_local_resolved = g_paths.local_resolved;

auto& g_work = g_paths.work;
auto& g_tool = g_paths.tool;
auto& g_search = g_paths.search;
auto& g_built = g_paths.built;
auto& g_built_any = g_paths.built_any;
auto& g_found = g_paths.found;
auto& g_dir_part = g_paths.dir_part;

// Copies at most max characters of src into dst and trims it in place.
void copy_trimmed(char* dst, const char* src, size_t max)
{
    const std::string_view t = ul_trim_view(std::string_view(src, strnlen(src, max)));
    std::memmove(dst, t.data(), t.size());
    dst[t.size()] = '\0';
}

bool ends_in_backslash(const char* s)
{
    size_t n = std::strlen(s);
    return n > 0 && s[n - 1] == '\\';
}

// dir + a backslash when dir does not end in one + name.
std::string join(const char* dir, const char* name)
{
    std::string p = dir;
    if (!ends_in_backslash(dir)) p += '\\';
    return p + name;
}

const char* env_value(const char* name)
{
    // A variable that is set but empty counts as missing, so callers fall through to their next
    // choice.
    const char* v = dos::getenv(name);
    return v && *v ? v : nullptr;
}

// Stores a candidate path and tests that it exists.  A path too long for
// the buffer is never tested: cut short it would name some other file.
bool try_path(char (&buf)[kPath + 1], const std::string& path, int mode)
{
    std::snprintf(buf, sizeof buf, "%s", path.c_str());
    return path.size() <= kPath && dos::access(buf, mode) == 0;
}

bool is_separator(char c) { return c == ',' || c == ' '; }

// The directories of option PATHLIST, in order.
std::vector<std::string> path_list(const char* value)
{
    std::vector<std::string> dirs;
    std::string cur;
    for (const char* p = value;; ++p) {
        // The terminator is handled like a separator so that the last directory is stored too.
        // Runs of separators add no empty entries: "C:\A, D:\B" gives two directories.
        if (!*p || is_separator(*p)) {
            if (!cur.empty()) dirs.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
    return dirs;
}

} // namespace

const char* data_dir()
{
    if (!g_data_resolved) {
        // Set before the lookup, so that without DATADIR the default stands and the option is not
        // asked for again.
        g_data_resolved = true;
        if (const char* v = OptionGet("DATADIR")) copy_trimmed(g_data, v, kSetting);
    }
    return g_data;
}

int set_data_dir(const char* dir)
{
    if (!dir) return -1;
    copy_trimmed(g_data, dir, kSetting);
    g_data_resolved = true;
    return 0;
}

const char* local_dir()
{
    if (!g_local_resolved) {
        g_local_resolved = true;
        if (const char* v = OptionGet("LOCALDIR")) set_local_dir(v);
    }
    // The directory is made from a copy without the trailing backslash; g_local keeps its own
    // because callers append file names to it. The result of mkdir is ignored, as the directory
    // usually exists already.
    char dir[kSetting + 2];
    std::snprintf(dir, sizeof dir, "%.80s", g_local);
    size_t n = std::strlen(dir);
    if (n > 0 && dir[n - 1] == '\\') dir[n - 1] = '\0';
    dos::mkdir(dir);
    return g_local;
}

int set_local_dir(const char* dir)
{
    if (!dir) return -1;
    copy_trimmed(g_local, dir, kSetting);
    if (!ends_in_backslash(g_local)) std::strcat(g_local, "\\");
    g_local_resolved = true;
    return 0;
}

const char* work_dir()
{
    const char* list = OptionGet("PATHLIST");
    if (list) {
        std::vector<std::string> dirs = path_list(list);
        // Staying below kPath leaves room for the backslash that is put back after the name.
        if (!dirs.empty() && dirs[0].size() < kPath) {
            std::string dir = dirs[0];
            if (dir.back() == '\\') dir.pop_back();
            dos::mkdir(dir.c_str());
            std::snprintf(g_work, sizeof g_work, "%s\\", dir.c_str());
            return g_work;
        }
    }
    return local_dir();
}

const char* tool_dir()
{
    const char* v = env_value("UTPATH");
    if (!v) v = env_value("UIPATH");
    if (!v) v = ".";
    // One byte less than the buffer holds, so that the backslash appended next still fits after a
    // cut value.
    std::snprintf(g_tool, sizeof g_tool - 1, "%s", v);
    if (!ends_in_backslash(g_tool)) std::strcat(g_tool, "\\");
    return g_tool;
}

const char* search_file(const char* name, int mode)
{
    if (!name) return nullptr;
    g_search[0] = '\0';
    // The mode only decides whether the local directory is searched; the test itself asks for
    // existence in every place.
    bool found = try_path(g_search, name, 0);
    if (!found && mode == 0) found = try_path(g_search, join(local_dir(), name), 0);
    // UIPATH goes before UTPATH here, the reverse of the order in tool_dir.
    if (!found)
        if (const char* ui = env_value("UIPATH")) found = try_path(g_search, join(ui, name), 0);
    if (!found)
        if (const char* ut = env_value("UTPATH")) found = try_path(g_search, join(ut, name), 0);
    if (!found) {
        UT_MSG(0, "\nsearch_file(): File %s not found.\n", name);
        return nullptr;
    }
    return g_search;
}

int file_exists_in(const char* dir, const char* name, const char* ext, int mode)
{
    if (!dir || !name || !*name) return 0;
    std::string path = join(dir, name);
    g_built_any = true;
    if (try_path(g_built, path, mode)) return 1;
    // A dot is an extension only after the last backslash. With ext "NTX", "C:\VIDUZ\A.DBF"
    // becomes "C:\VIDUZ\A.NTX", while in ".\A" the dot at 0 lies before the backslash at 1 and
    // stays.
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('\\');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
    if (!ext) {
        // Without ext there is no second test; the stored path loses its extension but keeps the
        // directory that found_dir reads.
        std::snprintf(g_built, sizeof g_built, "%s", path.c_str());
        return 0;
    }
    if (ext[0] != '.') path += '.';
    path += ext;
    return try_path(g_built, path, mode) ? 1 : 0;
}

const char* found_dir()
{
    if (!g_built_any) return nullptr;
    // Cut in a separate buffer, so that a path handed out by find_file stays whole.
    std::snprintf(g_found, sizeof g_found, "%s", g_built);
    char* slash = std::strrchr(g_found, '\\');
    if (slash)
        slash[1] = '\0';
    else
        g_found[0] = '\0';
    return g_found;
}

const char* find_file(const char* name, const char* ext, int flag)
{
    if (!name) return nullptr;
    // Mode 6 asks for reading and writing, so a read-only file is passed over and the search goes
    // on.
    if (file_exists_in(".", name, ext, 6)) return g_built;
    if (const char* list = OptionGet("PATHLIST")) {
        // Once PATHLIST is set, the local directory is skipped whatever flag the caller gave; the
        // data root still comes last.
        flag = 1;
        for (const std::string& dir : path_list(list))
            if (file_exists_in(dir.c_str(), name, ext, 6)) return g_built;
    }
    if (flag == 0 && file_exists_in(local_dir(), name, ext, 6)) return g_built;
    if (file_exists_in(data_dir(), name, ext, 6)) return g_built;
    return nullptr;
}

dos::Stream* FileOpen(const char* name, const char* mode, const char* ext)
{
    if (!name || !mode) return nullptr;
    const char* path = find_file(name, ext, 0);
    if (!path) {
        UT_MSG(0, "FileOpen: Cannot open %s", name);
        return nullptr;
    }
    // path points into g_built, so it is used before anything can build another path.
    return dos::fopen(path, mode);
}

void FileClose(dos::Stream* f)
{
    if (f) dos::fclose(f);
}

int drive_number(const char* path)
{
    if (!path || !path[0] || path[1] != ':') return 0;
    const char l = static_cast<char>(ascii::upper(static_cast<unsigned char>(path[0])));
    return l >= 'A' && l <= 'Z' ? l - 'A' + 1 : 0;
}

const char* dir_part(const char* path)
{
    // The cut comes first, so a backslash beyond 127 characters is not seen.
    std::snprintf(g_dir_part, sizeof g_dir_part, "%s", path ? path : "");
    char* slash = std::strrchr(g_dir_part, '\\');
    if (slash)
        slash[1] = '\0';
    else
        g_dir_part[0] = '\0';
    return g_dir_part;
}

void paths_reset()
{
    std::strcpy(g_data, "C:\\VIDUZ");
    g_data_resolved = false;
    std::strcpy(g_local, "C:\\LOCAL\\");
    g_local_resolved = false;
    // Makes found_dir return null again until file_exists_in builds a new path.
    g_built_any = false;
    g_built[0] = '\0';
}
