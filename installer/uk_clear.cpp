/*
 * Empties the data root in two passes, first its directories and then its own files, telling the
 * callback about each entry removed or kept. Nothing is touched until PRODUCTS has opened there,
 * and the tables are closed again before deletion starts. Callback answers are OR-ed together, and
 * the first non-zero one ends the clearing.
 */
#include "installer/uk_clear.h"

#include <string>

#include "platform/dos/dos.h"
#include "ulib/option.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_str.h"
#include "ydb/ycatalog.h"
#include "ydb/yclose.h"
#include "ydb/yopen.h"

namespace {

int send(ydoct_event_fn cb, int code, const std::string& text) { return cb ? cb(code, text.c_str()) : 0; }

bool same_name(const char* a, const char* b) { return str_match(a, b, 1) == 0; }

int clear(ydoct_event_fn cb, const std::string& root)
{
    int answer = 0;

    // A directory that would not go stays where it is in the listing; the
    // walk steps past it, so it is reported once and never tried again.
    char name[13];
    // The index moves on only past an entry that stays: once entry 0 is gone, the next directory
    // is expected at 0.
    for (int n = 0; answer == 0 && ydoct_subdir(root.c_str(), n, name);) {
        std::string dir = root + "\\" + name;
        if (same_name(name, "CUSTOM")) {
            answer |= send(cb, YDOCT_EV_KEEP, dir);
            ++n;
            continue;
        }
        ydoct_remove_tree(dir.c_str());
        answer |= send(cb, YDOCT_EV_DELETE, dir);
        if (ydoct_dir_exists(dir.c_str())) ++n;
    }
    // A stop during the directories leaves the root's own files untouched.
    if (answer) return answer;

    std::string pattern = root + "\\*.*";
    dos::FindData fd;
    for (int r = dos::findfirst(pattern.c_str(), dos::A_HIDDEN | dos::A_SYSTEM, fd); answer == 0 && r == 0;
         r = dos::findnext(fd)) {
        if (fd.attrib & (dos::A_SUBDIR | dos::A_VOLID)) continue;
        std::string file = root + "\\" + fd.name;
        if (same_name(fd.name, "TANKS.DBF") || same_name(fd.name, "DISPS.DBF")) {
            answer |= send(cb, YDOCT_EV_KEEP, file);
        } else {
            ydoct_remove_file(file.c_str());
            answer |= send(cb, YDOCT_EV_DELETE, file);
        }
    }
    return answer;
}

} // namespace

int ydoct_clear_root(ydoct_event_fn cb)
{
    yclose_all();
    const std::string root = ydoct_root();
    if (root.empty() || !yopen(Y_PRODUCTS)) {
        yclose_all();
        UT_MSG(0, "ERROR: PRODUCTS.DBF NOT FOUND");
        return -1;
    }
    yclose_all();
    int answer = clear(cb, root);
    // Set even when a callback answer cut the clearing short.
    OptionSetIn("CODEPAGECHECK", "1", "C:\\USER");
    return answer ? 1 : 0;
}
