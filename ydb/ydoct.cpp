// Tree maintenance: branches that no PRODUCTS or SUBPRODS record names are
// pruned, files that do not belong to their level are deleted, missing
// branches are created.
#include "ydb/ydoct.h"

#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_str.h"
#include "db/db_layer.h"
#include "ydb/ycatalog.h"
#include "ydb/yclose.h"
#include "ydb/yopen.h"
#include "ydb/ysearch.h"
#include "ydb/ytmp.h"

namespace {

int send(ydoct_event_fn cb, int code, const std::string& text) { return cb ? cb(code, text.c_str()) : 0; }

// Opens and closes PRODUCTS to prove the database is there at all; the steps
// do nothing without it.  A blank data root is refused the same way.
bool products_present()
{
    yclose_all();
    if (!ydoct_root().empty() && yopen(Y_PRODUCTS)) {
        yclose_all();
        return true;
    }
    yclose_all();
    UT_MSG(1, "ERROR: PRODUCTS.DBF NOT FOUND");
    return false;
}

std::string trimmed_field(DB_Table* t, const char* field)
{
    char buf[256];
    if (DB_FldGet(t, field, buf, "%s", sizeof buf) != 0) return std::string();
    return ul_trim(buf);
}

// Matches a directory name against the PATH values of an open table, from its
// first record; the table stays on the matching record (at end of file when
// none matches).  1 found, 0 not found, -1 the table has no field PATH at all
// (then it names no branches, and cannot tell which are stray either) or
// could not be read to its end (nor can it then).
int path_in_table(DB_Table* t, const char* name)
{
    int moved = DB_Go(t, DB_FIRST);
    for (; moved != -1 && DB_Eof(t) == 0; moved = DB_Go(t, DB_NEXT)) {
        char path[256];
        if (DB_FldGet(t, "PATH", path, "%s", sizeof path) != 0) return -1;
        if (ybranch_path(t, path, sizeof path) && str_match(path, name, 1) == 0) return 1;
    }
    return moved == -1 ? -1 : 0;
}

bool is_custom(const char* name) { return str_match(name, "CUSTOM", 1) == 0; }

bool ends_with_ci(const char* name, const char* ext)
{
    const char* dot = std::strrchr(name, '.');
    return dot && str_match(dot, ext, 1) == 0;
}

// Whether a file of a directory at a tree level belongs there.
bool file_belongs(const std::string& dir, const char* name, int level, int bit)
{
    if (level == YDOCT_ROOT && (str_match(name, "FVERS.DAT", 1) == 0 || str_match(name, "TANKS.DBF", 1) == 0 ||
                                str_match(name, "DISPS.DBF", 1) == 0))
        return true;
    if (ends_with_ci(name, ".DBF")) {
        int i = ysearch(name);
        return i >= 0 && (ycatalog[i].locations & bit);
    }
    if (ends_with_ci(name, ".DBT")) {
        // The memo file of a table that stays: without it the table could
        // not be read any more.
        int i = ysearch(name);
        if (i < 0 || !(ycatalog[i].locations & bit)) return false;
        std::string table = dir + "\\" + ycatalog[i].name + ".DBF";
        return dos::access(table.c_str(), 0) == 0;
    }
    if (ends_with_ci(name, ".NTX")) {
        int i = ysearch_index(name);
        if (i < 0 || !(ycatalog[i].locations & bit)) return false;
        std::string table = dir + "\\" + ycatalog[i].name + ".DBF";
        return dos::access(table.c_str(), 0) == 0;
    }
    return false;
}

// A branch that is a host link holds what lies in some other place: none of
// it is this tree's to delete, and no walk goes into it.
bool is_link(const std::string& dir)
{
    if (dos::is_link(dir.c_str()) != 1) return false;
    UT_MSG(0, "ydoct: %s is a link, not looked into", dir.c_str());
    return true;
}

int check_dir(ydoct_event_fn cb, const std::string& dir, int level, int bit)
{
    int answer = send(cb, YDOCT_EV_CHECK, dir);
    if (is_link(dir)) return answer;
    std::string pattern = dir + "\\*.*";
    dos::FindData fd;
    for (int r = dos::findfirst(pattern.c_str(), dos::A_HIDDEN | dos::A_SYSTEM, fd); r == 0; r = dos::findnext(fd)) {
        if (fd.attrib & (dos::A_SUBDIR | dos::A_VOLID)) continue;
        if (file_belongs(dir, fd.name, level, bit)) continue;
        std::string file = dir + "\\" + fd.name;
        answer |= send(cb, YDOCT_EV_DELETE, file);
        ydoct_remove_file(file.c_str());
    }
    return answer;
}

// Removes the subdirectories of dir one by one.  A removal that fails leaves
// the directory in place: the position then moves on, or the same directory
// would be found again for ever.
int remove_subdirs(ydoct_event_fn cb, const std::string& dir)
{
    int answer = 0;
    char name[13];
    for (int n = 0; ydoct_subdir(dir.c_str(), n, name);) {
        std::string sub = dir + "\\" + name;
        ydoct_remove_tree(sub.c_str());
        answer |= send(cb, YDOCT_EV_DELETE, sub);
        if (ydoct_dir_exists(sub.c_str())) ++n;
    }
    return answer;
}

} // namespace

namespace {

enum BranchState { BRANCH_UNKNOWN = -1, BRANCH_INVALID = 0, BRANCH_VALID = 1 };

// True when the table's file lies in the directory of that location but will
// not open: then nothing can be said about the branches it lists.
bool present_but_unusable(int index, int bit)
{
    const char* dir = ylocation_dir(bit);
    if (!dir) return false;
    std::string file = std::string(dir) + "\\" + ycatalog[index].name + ".DBF";
    return dos::access(file.c_str(), 0) == 0;
}

// Whether the names are a known branch, or BRANCH_UNKNOWN when a table that
// would tell is there but cannot be read: pruning must then leave the
// directory alone rather than take it for a stray one.
int branch_state(const char* product, const char* subproduct)
{
    if (!product) return BRANCH_INVALID;
    int32_t psaved;
    DB_Table* p = ytmp_open(Y_PRODUCTS, &psaved);
    if (!p) return BRANCH_UNKNOWN;
    char probe[256];
    if (DB_Eof(p) == 0 && DB_FldGet(p, "PATH", probe, "%s", sizeof probe) != 0) {
        ytmp_close(p, psaved);
        return BRANCH_UNKNOWN;
    }
    const bool custom = is_custom(product);
    int state = custom ? BRANCH_VALID : path_in_table(p, product);
    if (state == BRANCH_VALID && subproduct) {
        state = BRANCH_INVALID;
        if (is_custom(subproduct)) {
            state = BRANCH_VALID;
        } else if (DB_Eof(p) == 0) {
            const bool caller_holds_subprods = yget(Y_SUBPRODS) != nullptr;
            int32_t ssaved;
            DB_Table* s = ytmp_open(Y_SUBPRODS, &ssaved);
            if (s) {
                state = path_in_table(s, subproduct);
                ytmp_close(s, ssaved);
            } else if (present_but_unusable(Y_SUBPRODS, Y_PRODUCT)) {
                state = BRANCH_UNKNOWN;
            }
            // Below the customer branch a sub-product directory may be named
            // after a sub-product of any product.  Which product PRODUCTS
            // happens to stand on must not decide whether customer data is
            // pruned.
            if (state == BRANCH_INVALID && custom && !caller_holds_subprods) {
                while (state == BRANCH_INVALID && DB_Go(p, DB_NEXT) == 0 && DB_Eof(p) == 0) {
                    if (DB_Table* other = yopen(Y_SUBPRODS)) {
                        state = path_in_table(other, subproduct);
                        yclose(other);
                    } else if (present_but_unusable(Y_SUBPRODS, Y_PRODUCT)) {
                        state = BRANCH_UNKNOWN;
                    }
                }
            }
        }
    }
    ytmp_close(p, psaved);
    return state;
}

} // namespace

int ydoct_valid_branch(const char* product, const char* subproduct)
{
    return branch_state(product, subproduct) == BRANCH_VALID ? 1 : 0;
}

int ydoct_prune(ydoct_event_fn cb)
{
    if (!products_present()) return -1;
    const std::string root = ydoct_root();
    int answer = 0;
    char pname[13];
    for (int n = 0; ydoct_subdir(root.c_str(), n, pname);) {
        std::string pdir = root + "\\" + pname;
        const int pstate = branch_state(pname, nullptr);
        if (pstate == BRANCH_INVALID) {
            ydoct_remove_tree(pdir.c_str());
            answer |= send(cb, YDOCT_EV_DELETE, pdir);
            if (ydoct_dir_exists(pdir.c_str())) ++n;
            continue;
        }
        answer |= send(cb, YDOCT_EV_KEEP, pdir);
        ++n;
        if (is_link(pdir)) continue;
        if (pstate == BRANCH_UNKNOWN) {
            UT_MSG(1, "ydoct_prune(): PRODUCTS unreadable, %s kept as it is", pdir.c_str());
            continue;
        }
        char sname[13];
        for (int m = 0; ydoct_subdir(pdir.c_str(), m, sname);) {
            std::string sdir = pdir + "\\" + sname;
            const int sstate = branch_state(pname, sname);
            if (sstate == BRANCH_INVALID) {
                ydoct_remove_tree(sdir.c_str());
                answer |= send(cb, YDOCT_EV_DELETE, sdir);
                if (ydoct_dir_exists(sdir.c_str())) ++m;
                continue;
            }
            answer |= send(cb, YDOCT_EV_KEEP, sdir);
            ++m;
            if (is_link(sdir)) continue;
            if (sstate == BRANCH_UNKNOWN)
                UT_MSG(1, "ydoct_prune(): SUBPRODS of %s unreadable, %s kept as it is", pdir.c_str(), sdir.c_str());
            else
                answer |= remove_subdirs(cb, sdir);
        }
    }
    yclose_all();
    return answer ? 1 : 0;
}

int ydoct_delete_extra(ydoct_event_fn cb)
{
    if (!products_present()) return -1;
    const std::string root = ydoct_root();
    int answer = 0;
    DB_Table* p = yopen(Y_PRODUCTS);
    if (!p) return -1;
    for (int moved = DB_Go(p, DB_FIRST); moved != -1 && DB_Eof(p) == 0; moved = DB_Go(p, DB_NEXT)) {
        char ppath[256];
        if (!ybranch_path(p, ppath, sizeof ppath)) continue;
        std::string pdir = root + "\\" + ppath;
        if (!ydoct_dir_exists(pdir.c_str())) continue;
        if (DB_Table* s = yopen(Y_SUBPRODS)) {
            for (int sub_moved = DB_Go(s, DB_FIRST); sub_moved != -1 && DB_Eof(s) == 0; sub_moved = DB_Go(s, DB_NEXT)) {
                char spath[256];
                if (!ybranch_path(s, spath, sizeof spath)) continue;
                std::string sdir = pdir + "\\" + spath;
                if (ydoct_dir_exists(sdir.c_str())) answer |= check_dir(cb, sdir, YDOCT_SUBPRODUCT, Y_SUBPRODUCT);
            }
            yclose(s);
        }
        answer |= check_dir(cb, pdir, YDOCT_PRODUCT, Y_PRODUCT);
    }
    yclose_all();
    answer |= check_dir(cb, root, YDOCT_ROOT, Y_ROOT);
    return answer ? 1 : 0;
}

int ydoct_create(ydoct_event_fn cb)
{
    if (!products_present()) return -1;
    const std::string root = ydoct_root();
    int answer = 0;
    DB_Table* p = yopen(Y_PRODUCTS);
    if (!p) return -1;
    for (int moved = DB_Go(p, DB_FIRST); moved != -1 && DB_Eof(p) == 0; moved = DB_Go(p, DB_NEXT)) {
        char ppath[256];
        if (!ybranch_path(p, ppath, sizeof ppath)) continue;
        std::string pdir = root + "\\" + ppath;
        std::string pshown = root + "\\" + trimmed_field(p, "DESCR");
        if (!ydoct_dir_exists(pdir.c_str())) {
            dos::mkdir(pdir.c_str());
            answer |= send(cb, YDOCT_EV_NEW, pshown);
            continue; // its sub-products follow on the next run
        }
        answer |= send(cb, YDOCT_EV_OLD, pshown);
        if (DB_Table* s = yopen(Y_SUBPRODS)) {
            for (int sub_moved = DB_Go(s, DB_FIRST); sub_moved != -1 && DB_Eof(s) == 0; sub_moved = DB_Go(s, DB_NEXT)) {
                char spath[256];
                if (!ybranch_path(s, spath, sizeof spath)) continue;
                std::string sdir = pdir + "\\" + spath;
                std::string sshown = pshown + "\\" + trimmed_field(s, "DESCR");
                if (!ydoct_dir_exists(sdir.c_str())) {
                    dos::mkdir(sdir.c_str());
                    answer |= send(cb, YDOCT_EV_NEW, sshown);
                } else {
                    answer |= send(cb, YDOCT_EV_OLD, sshown);
                }
            }
            yclose(s);
        }
    }
    yclose_all();
    return answer ? 1 : 0;
}

int ydoct_maintain(ydoct_event_fn cb)
{
    if (!products_present()) return -1;
    using Step = int (*)(ydoct_event_fn);
    static const struct {
        int code;
        Step run;
    } steps[] = {
        {YDOCT_EV_PRUNE, ydoct_prune},
        {YDOCT_EV_EXTRA, ydoct_delete_extra},
        {YDOCT_EV_CREATE, ydoct_create},
    };
    int result = 0;
    for (const auto& step : steps) {
        if (send(cb, step.code, " ") != 0) {
            result = 1;
            break;
        }
        ydoct_wait(2.0f);
        result = step.run(cb);
        if (result != 0) break;
    }
    yclose_all();
    return result;
}
