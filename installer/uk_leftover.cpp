#include "installer/uk_leftover.h"

#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_path.h"
#include "ydb/ydoct.h"

namespace {

// The work names, as DOS patterns.  A writer that puts files in place through
// a name of its own adds that name here.
constexpr const char* kLeftovers[] = {
    "UKPAK$$$.TMP", // a package member being decoded
    "UKPAK$$$.NEW", // a decoded member, checked, not yet in place
    "UKPAK$$2.TMP", // the same for a target that has one of the names above
    "UKPAK$$2.NEW",
    "*.$*", // a file the table engine writes whole (FRM.$TX for FRM.NTX) or its sorted runs (FRM.$$$)
};

// Deep enough for any station; only a tree that holds itself goes further.
constexpr int kMaxDepth = 32;

int sweep(const std::string& dir, int depth)
{
    int removed = 0;
    std::vector<std::string> dirs;
    dos::FindData fd;
    const std::string pattern = dir + "\\*.*";
    for (int r = dos::findfirst(pattern.c_str(), dos::A_SUBDIR | dos::A_HIDDEN | dos::A_SYSTEM, fd); r == 0;
         r = dos::findnext(fd)) {
        if (fd.name[0] == '.') continue;
        const std::string path = dir + "\\" + fd.name;
        if (dos::is_link(path.c_str()) == 1) continue; // what it leads to is no part of this tree
        if (fd.attrib & dos::A_SUBDIR) {
            dirs.push_back(path);
        } else if (is_leftover_name(fd.name)) {
            dos::set_attr(path.c_str(), dos::A_NORMAL);
            if (dos::remove(path.c_str()) == 0) {
                UT_MSG(0, "sweep_leftovers(): %s left by an earlier run, removed", path.c_str());
                ++removed;
            }
        }
    }
    if (depth < kMaxDepth)
        for (const std::string& d : dirs) removed += sweep(d, depth + 1);
    return removed;
}

} // namespace

int is_leftover_name(const char* name)
{
    for (const char* pattern : kLeftovers)
        if (dos::wild_match(pattern, name)) return 1;
    return 0;
}

int sweep_leftovers()
{
    int removed = 0;
    const std::string root = ydoct_root();
    if (!root.empty() && ydoct_dir_exists(root.c_str())) removed += sweep(root, 0);
    std::string local = local_dir();
    while (!local.empty() && local.back() == '\\') local.pop_back();
    // The local directory often lies inside the data root's drive but not
    // below the root; when it does lie below, it was swept already.
    const std::string below = root + "\\";
    if (!local.empty() && local.compare(0, below.size(), below) != 0 && ydoct_dir_exists(local.c_str()))
        removed += sweep(local, 0);
    return removed;
}
