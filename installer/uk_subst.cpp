// Name substitution (see uk_subst.h).
#include "installer/uk_subst.h"

#include "installer/uk_window.h"

#include "platform/ascii.h"
#include "ulib/str_ar.h"
#include "ulib/ul_find.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_str.h"
#include "db/db_layer.h"
#include "ydb/ycatalog.h"
#include "ydb/ydoct.h"
#include "ydb/yopen.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The substitution table of the running substitution; its own descriptor, not
// a catalog entry.
struct SubstTable {
    char dir[81] = {};
    char name[13] = {};
    char index0[13] = {};
    DB_Table t{};
};
SubstTable* g_subst = nullptr;

// Set when a renamed record could not be written: nothing more is renamed in
// the run, and the update is not installed.
bool g_write_failed = false;
// Set when a record of the table being visited was renamed.
bool g_changed = false;

void write_failed(DB_Table* t, const char* what)
{
    UT_MSG(0, "substitute_in_table() : %s\\%s: %s", t->path ? t->path : "", t->name ? t->name : "", what);
    g_write_failed = true;
}

// A move of the walk over a table: it writes the record changed before it, so
// -1 is a change lost (the end of the table and a key not found are not).
bool moved_on(DB_Table* t, int moved)
{
    if (moved != -1) return true;
    write_failed(t, "a renamed record cannot be written");
    return false;
}

constexpr const char* KEY_BY_TEXT = "TYPE+DESCR_ORG+STR(N_LABEL,2,0)";
constexpr const char* KEY_BY_TYPE = "TYPE";
constexpr int TEXT_WIDTH = 24;

// Base name of a path: the file part up to its first ".", at most 8 characters.
std::string base_name(const char* path)
{
    const char* file = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') file = p + 1;
    std::string base;
    for (const char* p = file; *p && *p != '.' && base.size() < 8; ++p) base += *p;
    return base;
}

std::string rtrimmed(const char* s)
{
    std::string r = s ? s : "";
    while (!r.empty() && ul_iswhite(static_cast<unsigned char>(r.back()))) r.pop_back();
    return r;
}

// Width the texts of DESCR_ORG take in index 0: the field as stored.  The
// table's fields may be narrower than 24 characters, and a key padded to 24
// would then never meet the index.
int descr_org_width(DB_Table* st)
{
    char buf[256];
    if (DB_Go(st, DB_FIRST) != 0) return TEXT_WIDTH;
    if (DB_FldGet(st, "DESCR_ORG", buf, "%s") != 0) return TEXT_WIDTH;
    int w = static_cast<int>(std::strlen(buf));
    return w > 0 ? w : TEXT_WIDTH;
}

// Kinds other than FR: the field that is replaced, and whether the label
// number takes part in the key.
struct TextKind {
    const char* type;
    const char* field;
    bool label;
};

const TextKind* text_kind(int index)
{
    static const TextKind ps{"PS", "DESCR", false}, co{"CO", "DESCR", false}, ba{"BA", "DESCR", false},
        ca{"CA", "DESCR", false}, lb{"LB", "STRING", true};
    switch (index) {
        case Y_PRODUCTS:
        case Y_SUBPRODS: return &ps;
        case Y_CNTS: return &co;
        case Y_BASES: return &ba;
        case Y_CANS: return &ca;
        case Y_LABEL: return &lb;
        default: return nullptr;
    }
}

void substitute_texts(DB_Table* t, DB_Table* st, const TextKind& kind)
{
    const int width = descr_org_width(st);
    for (; DB_Eof(t) == 0;) {
        char text[256];
        if (DB_FldGet(t, kind.field, text, "%s") != 0) {
            UT_MSG(0, "substitute_in_table() : %s.%s not readable", t->name ? t->name : "", kind.field);
            return;
        }
        // The database texts hold at most 24 characters; what the field
        // stores beyond them is padding.
        std::string value = rtrimmed(text);
        if (static_cast<int>(value.size()) <= width) {
            int16_t label = 0;
            if (kind.label) DB_FldGet(t, "LABEL", &label, "%d");
            char key[300];
            if (kind.label)
                std::snprintf(key, sizeof key, "%2s%-*s%2d", kind.type, width, value.c_str(), label);
            else
                std::snprintf(key, sizeof key, "%2s%-*s 0", kind.type, width, value.c_str());
            if (DB_GoIndex(st, 0, DB_GOTO, key) == 0) {
                char fin[256];
                // Written without the padding of the substitution table,
                // which may be wider than the field it goes to.
                if (DB_FldGet(st, "DESCR_FIN", fin, "%s") == 0 && !ul_isblank(fin)) {
                    if (DB_FldPut(t, kind.field, rtrimmed(fin).c_str(), "%s") != 0)
                        UT_MSG(0, "substitute_in_table() : %s.%s = \"%s\" not written", t->name ? t->name : "",
                               kind.field, rtrimmed(fin).c_str());
                    else
                        g_changed = true;
                }
            }
        }
        const int moved = DB_Go(t, DB_NEXT);
        if (!moved_on(t, moved) || moved != 0) break;
    }
}

int32_t id_of(int index)
{
    int32_t id = 0;
    DB_Table* t = yget(index);
    if (t && DB_Eof(t) == 0 && DB_FldGet(t, "ID", &id, "%ld") != 0) id = 0;
    return id;
}

// The current FRM record still answers the seek of key in the order of
// `field`: the write did not take it out of the key, so seeking again would
// find it for ever.
bool still_matches(DB_Table* frm, const char* field, const std::string& key)
{
    char stored[256];
    if (DB_FldGet(frm, field, stored, "%s") != 0) return true;
    size_t n = std::min(std::strlen(stored), key.size());
    return std::memcmp(stored, key.data(), n) == 0;
}

void replace_formula_keys(DB_Table* frm, const std::string& org, const char* replacement)
{
    static const char* const fields[3] = {"KEY1", "KEY2", "KEY3"};
    char key[64];
    std::snprintf(key, sizeof key, "%-24s", org.c_str());
    const std::string k = key;
    for (int i = 0; i < 3; ++i) {
        if (i + 1 >= frm->n_index) continue;
        if (!moved_on(frm, DB_GoIndex(frm, i + 1, DB_FIRST))) return;
        // Each write leaves the key, so there are at most as many writes as
        // records; the cap is a second guard behind still_matches.
        long left = frm->reccount_at_open > 0 ? frm->reccount_at_open : 1;
        int found = 0;
        while (left-- > 0 && (found = DB_GoIndex(frm, i + 1, DB_GOTO, key)) == 0) {
            if (DB_FldPut(frm, fields[i], replacement, "%s") != 0) {
                UT_MSG(0, "substitute_in_table() : FRM.%s = \"%s\" not written", fields[i], replacement);
                break;
            }
            g_changed = true;
            if (still_matches(frm, fields[i], k)) {
                UT_MSG(0, "substitute_in_table() : FRM.%s \"%s\" stays in its key", fields[i], org.c_str());
                break;
            }
        }
        if (!moved_on(frm, found)) return;
    }
}

void substitute_formulas(DB_Table* frm, DB_Table* st)
{
    if (DB_GoIndex(st, 1, DB_GOTO, "FR") != 0) return;
    const char* blank_marker = msg_table && msg_count() > MSG_BLANK_MARKER ? msg_table[MSG_BLANK_MARKER] : nullptr;
    for (;;) {
        char org[256], fin[256];
        int32_t prod = 0, subp = 0;
        bool readable = DB_FldGet(st, "DESCR_ORG", org, "%s") == 0 && DB_FldGet(st, "DESCR_FIN", fin, "%s") == 0 &&
                        DB_FldGet(st, "PROD_ID", &prod, "%ld") == 0 && DB_FldGet(st, "SUBP_ID", &subp, "%ld") == 0;
        if (!readable) {
            // A table without the fields of a formula row changes no formula.
            UT_MSG(0, "substitute_in_table() : FR row %ld lacks a field", static_cast<long>(DB_RecNo(st)));
            return;
        }
        int32_t cur_prod = id_of(Y_PRODUCTS), cur_subp = id_of(Y_SUBPRODS);
        bool applies = (prod == -1 && subp == -1) || (prod == cur_prod && (subp == cur_subp || subp == -1));
        // A replacement equal to its original once padded would be found by
        // every seek again: such a row is passed over.
        std::string o = rtrimmed(org), f = rtrimmed(fin);
        if (applies && !ul_isblank(org) && !ul_isblank(fin) && std::strcmp(org, fin) != 0 && o != f) {
            const char* replacement =
                blank_marker && !ul_isblank(blank_marker) && std::strstr(fin, ul_trim(blank_marker)) ? "" : f.c_str();
            replace_formula_keys(frm, o, std::string(replacement).c_str());
            if (g_write_failed) return;
        }
        if (DB_GoIndex(st, 1, DB_NEXT) != 0 || DB_Eof(st) != 0) return;
        char type[16];
        if (DB_FldGet(st, "TYPE", type, "%s") != 0 || ascii::upper(rtrimmed(type)) != "FR") return;
    }
}

} // namespace

int substitute_in_table(DB_Table*, int, int index, long, long)
{
    if (!g_subst || g_write_failed) return 1;
    DB_Table* st = &g_subst->t;
    DB_Table* t = yget(index);
    if (!t) return 1;
    g_changed = false;
    if (index == Y_FRM)
        substitute_formulas(t, st);
    else if (const TextKind* kind = text_kind(index))
        substitute_texts(t, st, *kind);
    // The visit closes the table without looking at the result: what was
    // renamed is written through here, index pages too, where a failure
    // still counts.
    if (g_changed && !g_write_failed && DB_Flush(t) != 0) write_failed(t, "the renamed table cannot be written");
    return 1;
}

int substitute_names(const char* work_dir, WindowCallback callback)
{
    if (!work_dir) return 0;
    str_ar found;
    char pattern[160];
    std::snprintf(pattern, sizeof pattern, "%s\\*.DBF", work_dir);
    if (ul_find_first(pattern, 0)) {
        for (const char* p = ul_find_next(); p; p = ul_find_next())
            if (ascii::upper(base_name(p)).find("CLRST") != std::string::npos) found.add(0, 0, p);
        ul_find_free();
    }
    if (found.count() == 0) return 1;
    if (found.count() > 1) {
        UT_MSG(0, "substitute_names() : %d substitution tables in %s", found.count(), work_dir);
        return 0;
    }

    SubstTable st;
    // A directory cut to fit the buffer would name another directory.
    if (std::strlen(work_dir) >= sizeof st.dir) {
        UT_MSG(0, "substitute_names() : work directory name too long");
        return 0;
    }
    std::snprintf(st.dir, sizeof st.dir, "%s", work_dir);
    std::snprintf(st.name, sizeof st.name, "%s", base_name(found.get(0)).c_str());
    std::snprintf(st.index0, sizeof st.index0, "%s", st.name);
    st.t.path = st.dir;
    st.t.name = st.name;
    st.t.n_index = 2;
    st.t.index_name[0] = st.index0;
    st.t.index_key[0] = KEY_BY_TEXT;
    // A table named just CLRST would give both index files one name, and the
    // second build would overwrite the first.
    st.t.index_name[1] = ascii::upper(st.name) == "CLRST" ? "CLRST_TY" : "CLRST";
    st.t.index_key[1] = KEY_BY_TYPE;
    if (DB_Open(&st.t, 1) != 0) {
        UT_MSG(0, "substitute_names() : cannot open %s\\%s", st.dir, st.name);
        return 0;
    }

    show_message(callback, WIN_INFO, MSG_SUBSTITUTING, 0, 0, nullptr);
    g_subst = &st;
    g_write_failed = false;
    ydoct_visit(substitute_in_table, 0);
    g_subst = nullptr;
    show_message(callback, WIN_CLOSE, MSG_SUBSTITUTING, 0, 0, nullptr);
    DB_Close(&st.t);
    return g_write_failed ? -1 : 1;
}
