// Walks over every table of the tree: the index rebuild and the visit.
#include "ydb/ydoct.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "ulib/ul_natcase.h"
#include "ulib/ul_str.h"
#include "db/db_layer.h"
#include "ydb/ycatalog.h"
#include "ydb/yclose.h"
#include "ydb/yopen.h"

namespace {

// "[ DESCRIPTION ]" in national upper case.
std::string announcement(DB_Table* t)
{
    char descr[256];
    if (DB_FldGet(t, "DESCR", descr, "%s", sizeof descr) != 0) descr[0] = '\0';
    ul_natupper(descr);
    return std::string("[ ") + ul_trim(descr) + " ]";
}

// Rebuilds the index files of every catalog table lying in dir.  1 when the
// callback asked to stop.
int reindex_dir(ydoct_text_fn cb, const std::string& dir)
{
    std::string pattern = dir + "\\*.DBF";
    dos::FindData fd;
    for (int r = dos::findfirst(pattern.c_str(), dos::A_HIDDEN | dos::A_SYSTEM, fd); r == 0; r = dos::findnext(fd)) {
        if (fd.attrib & (dos::A_SUBDIR | dos::A_VOLID)) continue;
        if (yreindex_name(fd.name) && cb && cb(fd.name) == 1) return 1;
    }
    return 0;
}

int say(ydoct_text_fn cb, const std::string& text) { return cb ? cb(text.c_str()) : 0; }

int reindex_tree(ydoct_text_fn cb)
{
    if (say(cb, "[ - LOCAL - ]") == 1) return 1;
    if (reindex_dir(cb, ylocation_dir(Y_LOCAL))) return 1;

    const std::string root = ydoct_root();
    if (root.empty()) return 0;
    if (say(cb, "[ - ROOT - ]") == 1) return 1;
    if (reindex_dir(cb, root)) return 1;

    DB_Table* p = yopen(Y_PRODUCTS);
    if (!p) return 0;
    for (int moved = DB_Go(p, DB_FIRST); moved != -1 && DB_Eof(p) == 0; moved = DB_Go(p, DB_NEXT)) {
        char ppath[256];
        if (!ybranch_path(p, ppath, sizeof ppath)) continue;
        const std::string pdir = root + "\\" + ppath;
        if (say(cb, announcement(p)) == 1) return 1;
        if (reindex_dir(cb, pdir)) return 1;
        DB_Table* s = yopen(Y_SUBPRODS);
        if (!s) continue;
        for (int sub_moved = DB_Go(s, DB_FIRST); sub_moved != -1 && DB_Eof(s) == 0; sub_moved = DB_Go(s, DB_NEXT)) {
            char spath[256];
            if (!ybranch_path(s, spath, sizeof spath)) continue;
            if (say(cb, announcement(s)) == 1) return 1;
            if (reindex_dir(cb, pdir + "\\" + spath)) return 1;
        }
        yclose(s);
    }
    return 0;
}

long field_id(DB_Table* t)
{
    int32_t id = 0;
    DB_FldGet(t, "ID", &id, "%ld");
    return id;
}

// Every table that opens at one bit; false when the callback said stop.
bool visit_level(ydoct_table_fn cb, int bit, int level, long pid, long sid)
{
    int index = 0;
    for (DB_Table* t = ydoct_first_at(bit, &index); t; t = ydoct_next_at(bit, &index))
        if (cb(t, level, index, pid, sid) == 0) return false;
    return true;
}

bool usable_branch(DB_Table* t, int all)
{
    char path[256];
    if (!ybranch_path(t, path, sizeof path)) return false;
    return all || !ydoct_dup_path(t);
}

// Moves through a table in the order of its first index (ID) to the next
// record (the first one with `first`) that names a branch; unless all is set,
// records whose PATH repeats an earlier one are passed over too.
bool branch_first(DB_Table* t, int all, bool first)
{
    // A move that fails (a table or index that cannot be read) ends the
    // walk: staying on the record would hand it out for ever.
    for (int moved = DB_GoIndex(t, 0, first ? DB_FIRST : DB_NEXT); moved != -1 && DB_Eof(t) == 0;
         moved = DB_GoIndex(t, 0, DB_NEXT))
        if (usable_branch(t, all)) return true;
    return false;
}

bool visit_tree(ydoct_table_fn cb, int all)
{
    yclose_all();
    if (!visit_level(cb, Y_ROOT, YDOCT_ROOT, 0, 0)) return false;

    yclose_all();
    if (DB_Table* p = yopen(Y_PRODUCTS)) {
        for (bool more = branch_first(p, all, true); more; more = branch_first(p, all, false)) {
            yclose_where(Y_PRODUCT | Y_SUBPRODUCT);
            if (!visit_level(cb, Y_PRODUCT, YDOCT_PRODUCT, field_id(p), 0)) return false;
        }
    }

    yclose_all();
    if (DB_Table* p = yopen(Y_PRODUCTS)) {
        for (bool more = branch_first(p, all, true); more; more = branch_first(p, all, false)) {
            yclose_where(Y_PRODUCT | Y_SUBPRODUCT);
            DB_Table* s = yopen(Y_SUBPRODS);
            if (!s) continue;
            for (bool sub = branch_first(s, all, true); sub; sub = branch_first(s, all, false)) {
                yclose_where(Y_SUBPRODUCT);
                if (!visit_level(cb, Y_SUBPRODUCT, YDOCT_SUBPRODUCT, field_id(p), field_id(s))) return false;
            }
        }
    }

    yclose_all();
    return visit_level(cb, Y_LOCAL, YDOCT_LOCAL, 0, 0);
}

} // namespace

int ydoct_reindex_all(ydoct_text_fn cb)
{
    yreindex_failed_clear();
    yclose_all();
    int stopped = reindex_tree(cb);
    yclose_all();
    return stopped;
}

const std::vector<std::string>& ydoct_reindex_failed() { return yreindex_failed(); }

void ydoct_visit(ydoct_table_fn cb, int all)
{
    if (!cb) return;
    visit_tree(cb, all);
    yclose_all();
}
