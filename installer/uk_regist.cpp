// The data-set registry: DATACTL and the DATAIDs of ARCHIVE, STORE and
// HISTORY.
#include "installer/uk_regist.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_natcase.h"
#include "ulib/ul_path.h"
#include "ulib/str_ar.h"
#include "ulib/ul_str.h"
#include "db/db_layer.h"

namespace {

// The registry lives in C:\LOCAL whatever option LOCALDIR says: other
// software of the station looks for it there.
constexpr const char* kRegDir = "C:\\LOCAL";
constexpr const char* kCtlFile = "C:\\LOCAL\\DATACTL.DBF";
constexpr const char* kWorkDir = "C:\\_TEMPO_";
constexpr size_t kPathWidth = 80;
constexpr size_t kDescrWidth = 32;
constexpr int kLastRoot = 999;

const char* const kCtlIndexNames[] = {"DATACTL", "CTLID", "CTLPATH"};
const char* const kCtlIndexKeys[] = {"DATAID+PATH", "DATAID", "PATH"};
enum { IX_BOTH = 0, IX_ID = 1, IX_PATH = 2 };

// A new registry is made and filled under work names and put in place by one
// rename, so that a run cut short leaves either no registry (and the next run
// makes and scans it again) or a complete one, never one that lacks data
// roots of C: or holds a half-written record.
constexpr const char* kCtlWorkName = "DATACTL$";
constexpr const char* kCtlWorkFile = "C:\\LOCAL\\DATACTL$.DBF";
const char* const kCtlWorkIndexNames[] = {"DATACTL$", "CTLID$", "CTLPATH$"};
const char* const kCtlWorkIndexFiles[] = {"C:\\LOCAL\\DATACTL$.NTX", "C:\\LOCAL\\CTLID$.NTX",
                                          "C:\\LOCAL\\CTLPATH$.NTX"};

DB_Table make_ctl(bool work = false);

// The registry's one state object: what this run has done with DATACTL,
// and the hooks a program (or a test) set, which outlast a run.
struct RunState {
    DB_Table ctl = make_ctl();
    bool created = false;      // the table was made in this run (at most once)
    bool creating = false;     // ctl is the new table under its work names
    bool indexed = false;      // DATACTL's indexes were built from it in this run
    int32_t renumber_from = 0; // the DATAID renumber_dataid takes away (its walk's filter)
    char new_root[16] = {};    // what new_data_root() hands back
    int calls = 0;             // registry_register / renumber_dataid under way
    unsigned long refused = 0; // dos::disk_refusals() when the outermost began
};
struct Hooks {
    ConflictDialog dialog = conflict_dialog;
    WindowCallback window = progress_window;
    RegistryWriteHook write_hook = nullptr;
};
struct RegistryState {
    char dir[sizeof "C:\\LOCAL"] = "C:\\LOCAL"; // where the tables are (a DB_Table takes it writable)
    RunState run;
    Hooks hooks;
};
RegistryState g_reg;

DB_Table make_ctl(bool work)
{
    DB_Table t;
    t.path = g_reg.dir;
    t.name = work ? kCtlWorkName : "DATACTL";
    t.n_index = 3;
    for (int i = 0; i < 3; ++i) {
        t.index_name[i] = work ? kCtlWorkIndexNames[i] : kCtlIndexNames[i];
        t.index_key[i] = kCtlIndexKeys[i];
    }
    return t;
}

void before_write()
{
    if (g_reg.hooks.write_hook) g_reg.hooks.write_hook();
}

bool exists(const char* path) { return dos::access(path, 0) == 0; }

// A DATAID as text, read in 64 bits: only 1 .. 2147483647 is a DATAID, any
// other text gives 0.
int32_t dataid_of_text(const char* text)
{
    const char* p = text;
    while (*p == ' ') ++p;
    int64_t value = 0;
    int digits = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        if (++digits > 10) return 0;
        value = value * 10 + (*p - '0');
    }
    while (*p == ' ') ++p;
    if (digits == 0 || *p || value < 1 || value > INT32_MAX) return 0;
    return int32_t(value);
}

int32_t read_dataid(DB_Table* t)
{
    char text[16];
    if (DB_FldGet(t, "DATAID", text, "%s") != 0) return 0;
    return dataid_of_text(text);
}

std::string read_text(DB_Table* t, const char* field)
{
    char text[kPathWidth + 1];
    if (DB_FldGet(t, field, text, "%s") != 0) return "";
    return ul_trim(text);
}

std::string dataid_text(int32_t id)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10" PRId32, id);
    return text;
}

bool put_text(DB_Table* t, const char* field, const std::string& value)
{
    before_write();
    if (DB_FldPut(t, field, value.c_str(), "%s") == 0) return true;
    UT_MSG(0, "uk_regist: DB_FldPut(%s) failure", field);
    return false;
}

bool append_record(const std::string& id_text, const std::string& path, const std::string& descr)
{
    // A run cut short between appending a record and filling it in leaves
    // a blank one, which names no data set: the next record takes its place.
    const std::string blank(10 + kPathWidth, ' ');
    if (DB_GoIndex(&g_reg.run.ctl, IX_BOTH, DB_GOTO, blank.c_str()) == 0 &&
        read_text(&g_reg.run.ctl, "DATAID").empty() && read_text(&g_reg.run.ctl, "PATH").empty())
        return put_text(&g_reg.run.ctl, "DATAID", id_text) && put_text(&g_reg.run.ctl, "PATH", path) &&
               put_text(&g_reg.run.ctl, "DESCR", descr);
    before_write();
    if (DB_AppendBlank(&g_reg.run.ctl) != 0) {
        UT_MSG(0, "registry_register() : DB_AppendBlank() failure");
        return false;
    }
    return put_text(&g_reg.run.ctl, "DATAID", id_text) && put_text(&g_reg.run.ctl, "PATH", path) &&
           put_text(&g_reg.run.ctl, "DESCR", descr);
}

// A description as DESCR can hold it: up to the first line end, control
// bytes as blanks, trimmed, at most 32 characters.
std::string clean_description(const char* text)
{
    std::string s;
    for (const char* p = text ? text : ""; *p && *p != '\r' && *p != '\n'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        s += c < 0x20 || c == 0x7F ? ' ' : char(c);
    }
    s = ul_trim(s.c_str());
    if (s.size() > kDescrWidth) s.resize(kDescrWidth);
    return ul_rtrim(s.c_str());
}

// Paths are compared as the title bar shows them: trimmed, in upper case,
// without a trailing backslash (a drive root keeps its own).
std::string normal_path(const char* path)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s", ul_trim(path ? path : ""));
    ul_natupper(buf);
    std::string s = buf;
    while (s.size() > 3 && s.back() == '\\') s.pop_back();
    if (s.size() > kPathWidth) s.resize(kPathWidth);
    return s;
}

// A call that may end in an error box: what the disk refuses from here on
// is the box's to name.
struct RegistryCall {
    RegistryCall()
    {
        if (g_reg.run.calls++ == 0) g_reg.run.refused = dos::disk_refusals();
    }
    ~RegistryCall() { --g_reg.run.calls; }
    RegistryCall(const RegistryCall&) = delete;
    RegistryCall& operator=(const RegistryCall&) = delete;
};

void error_box(int number, const char* what)
{
    // A full drive is what the operator can mend; told only that the
    // registry cannot be used, one would look for damage that is not there.
    int last = 0;
    const bool full = g_reg.run.calls > 0 && dos::disk_refusals(&last) != g_reg.run.refused && last == dos::E_DISK_FULL;
    if (full)
        show_message(g_reg.hooks.window, 0, number, 1, 0, " %s\nDrive C: is full", what ? what : "");
    else
        show_message(g_reg.hooks.window, 0, number, 1, 0, " %s", what ? what : "");
}

bool same_nocase(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// ---------------------------------------------------------------- scan
// "C:\VIDUZ" holds a tinting database when it has PRODUCTS.DBF; its
// description is the version line of FVERS.DAT.
// 0 not a data root, 1 registered, -1 a data root the registry could not take.
int probe(const char* name, int32_t n)
{
    std::string candidate = std::string("C:\\") + name;
    if (same_nocase(candidate, "c:\\doravari") || same_nocase(candidate, "c:\\gdatatmp")) return 0;
    if (!registry_path_usable(candidate.c_str())) return 0;
    if (!exists((candidate + "\\PRODUCTS.DBF").c_str())) return 0;

    std::string description;
    if (dos::StreamPtr f{dos::fopen((candidate + "\\FVERS.DAT").c_str(), "rb")}) {
        char line[127];
        if (dos::fgets(line, sizeof line, f.get())) {
            line[kPathWidth] = '\0';
            line[std::strcspn(line, "\r\n")] = '\0';
            description = ul_trim(line);
        }
    }
    if (same_nocase(description, "0.00")) description.clear();

    char path[kPathWidth + 1];
    std::snprintf(path, sizeof path, "%c:\\%s", 'C', name);
    return registry_register(n, path, description.c_str()) == 0 ? -1 : 1;
}

// Registers the data roots of C:; false when one of them could not be.
bool scan_data_roots()
{
    bool all = true;
    int32_t n = 1;
    dos::FindData fd;
    for (int r = dos::findfirst("C:\\*.*", dos::A_SUBDIR, fd); r == 0 && n <= REG_PROVISIONAL_MAX;
         r = dos::findnext(fd)) {
        if (!(fd.attrib & dos::A_SUBDIR) || fd.name[0] == '.') continue;
        const int found = probe(fd.name, n);
        if (found != 0) ++n;
        if (found < 0) all = false;
    }
    return all;
}

void remove_if_there(const char* path)
{
    if (!exists(path)) return;
    before_write();
    dos::remove(path);
}

// Drops what a creation cut short left under the work names.
void remove_work_files()
{
    remove_if_there(kCtlWorkFile);
    for (const char* ntx : kCtlWorkIndexFiles) remove_if_there(ntx);
}

// ---------------------------------------------------------------- renumbering
struct DataSetTable {
    const char* name;
    const char* index;
    const char* index_file;
};
const DataSetTable kDataSetTables[] = {
    {"ARCHIVE", "ARDATAID", "C:\\LOCAL\\ARDATAID.NTX"},
    {"STORE", "STDATAID", "C:\\LOCAL\\STDATAID.NTX"},
    {"HISTORY", "HIDATAID", "C:\\LOCAL\\HIDATAID.NTX"},
};
const char* const kDataIdKey[] = {"DATAID"};

DB_Table data_set_table(const DataSetTable& d)
{
    DB_Table t;
    t.path = g_reg.dir;
    t.name = d.name;
    t.n_index = 1;
    t.index_name[0] = d.index;
    t.index_key[0] = kDataIdKey[0];
    return t;
}

bool table_exists(const DataSetTable& d) { return exists((std::string(kRegDir) + "\\" + d.name + ".DBF").c_str()); }

int other_data_set(DB_Table* t) { return read_dataid(t) != g_reg.run.renumber_from; }

// Every record of the open table on DATAID old gets new; natural order, so
// that the records rewritten never move under the walk.
bool renumber_table(DB_Table* t, int32_t new_id)
{
    const std::string text = dataid_text(new_id);
    if (DB_SetFilter(t, other_data_set) != 0) return false;
    int moved = DB_Go(t, DB_FIRST);
    while (moved == 0 && DB_Eof(t) == 0) {
        if (!put_text(t, "DATAID", text)) return false;
        moved = DB_Go(t, DB_NEXT);
    }
    // A record changed is written when the walk moves on: a move that fails
    // is a record that kept its old DATAID, not the end of the table.
    return moved == 0 || moved == DB_AT_EOF;
}

} // namespace

// ---------------------------------------------------------------- hooks
ConflictDialog registry_set_dialog(ConflictDialog dialog)
{
    ConflictDialog previous = g_reg.hooks.dialog;
    g_reg.hooks.dialog = dialog ? dialog : conflict_dialog;
    return previous;
}

WindowCallback registry_set_window(WindowCallback window)
{
    WindowCallback previous = g_reg.hooks.window;
    g_reg.hooks.window = window ? window : progress_window;
    return previous;
}

RegistryWriteHook registry_set_write_hook(RegistryWriteHook hook)
{
    RegistryWriteHook previous = g_reg.hooks.write_hook;
    g_reg.hooks.write_hook = hook;
    return previous;
}

void registry_reset(RegistryReset what)
{
    if (g_reg.run.ctl.ref != -1) DB_Close(&g_reg.run.ctl);
    g_reg.run = RunState{};
    if (what == RegistryReset::all) g_reg.hooks = Hooks{};
}

// ---------------------------------------------------------------- checks
int registry_path_usable(const char* path)
{
    if (!path) return 0;
    std::string p = normal_path(path);
    if (p.size() < 4 || !std::isalpha(static_cast<unsigned char>(p[0])) || p[1] != ':' || p[2] != '\\') return 0;
    if (p.find_first_of("*?") != std::string::npos) return 0;
    std::string full;
    // "." and ".." would name some other directory than the one registered.
    if (!dos::full_path(p.c_str(), full) || full != p) return 0;
    if (full == "C:\\LOCAL" || full == kWorkDir) return 0;
    std::string local = normal_path(local_dir());
    std::string local_full;
    if (dos::full_path(local.c_str(), local_full) && full == local_full) return 0;
    unsigned attr = 0;
    if (dos::get_attr(full.c_str(), attr) == 0 && !(attr & dos::A_SUBDIR)) return 0;
    return 1;
}

// ---------------------------------------------------------------- table
int registry_open()
{
    if (g_reg.run.ctl.ref != -1) return 1;
    // A run cut short after a change reached the table but before its index
    // pages did leaves indexes that point past the records: a data set known
    // by its table would look unknown, or its directory like another data
    // set's.  So the first opening of a run builds them anew from the table
    // (a few records); should that fail, the opening below says whether the
    // table can be used at all.
    if (!g_reg.run.creating && !g_reg.run.indexed && exists(kCtlFile)) {
        before_write();
        if (DB_Reindex(&g_reg.run.ctl, -1) == 0)
            g_reg.run.indexed = true;
        else
            UT_MSG(0, "registry_open() : indexes of %s not rebuilt", kCtlFile);
    }
    if (DB_Open(&g_reg.run.ctl, 1) == 0) return 1;
    // A table that exists but does not open (damaged, read-only, locked)
    // holds the station's registrations: it is never made anew over them.
    if (exists(kCtlFile)) {
        UT_MSG(0, "registry_open() : %s exists but does not open", kCtlFile);
        return 0;
    }
    if (!registry_create()) return 0;
    return DB_Open(&g_reg.run.ctl, 1) == 0 ? 1 : 0;
}

int registry_close()
{
    if (g_reg.run.ctl.ref == -1) return 0;
    before_write();
    if (DB_Close(&g_reg.run.ctl) != 0) {
        UT_MSG(0, "registry_close() : DB_Close() failure");
        return 0;
    }
    return 1;
}

int registry_create()
{
    // Once per run: the scan below registers through registry_open, which
    // must not come back here when the new table will not open.
    if (g_reg.run.created || exists(kCtlFile)) return 0;
    g_reg.run.created = true;
    local_dir();
    if (!exists(kRegDir)) dos::mkdir(kRegDir);
    static const DB_Field fields[] = {
        {"DATAID", 'C', 10, 0},
        {"PATH", 'C', int(kPathWidth), 0},
        {"DISP_ID", 'C', 48, 0},
        {"DESCR", 'C', int(kDescrWidth), 0},
    };
    remove_work_files();
    before_write();
    if (DB_Create(kRegDir, kCtlWorkName, 4, fields) != 0) {
        UT_MSG(0, "registry_create() : DB_Create() failure");
        remove_work_files();
        return 0;
    }
    g_reg.run.ctl = make_ctl(true);
    g_reg.run.creating = true;
    const bool scanned = scan_data_roots();
    if (g_reg.run.ctl.ref != -1) DB_Close(&g_reg.run.ctl);
    g_reg.run.ctl = make_ctl();
    g_reg.run.creating = false;
    // The work indexes go first: once the table has its name, its own are
    // built from it at its next opening.
    for (const char* ntx : kCtlWorkIndexFiles) remove_if_there(ntx);
    if (!scanned) {
        UT_MSG(0, "registry_create() : the data roots of C: could not all be registered");
        remove_work_files();
        return 0;
    }
    before_write();
    if (dos::rename(kCtlWorkFile, kCtlFile) != 0) {
        UT_MSG(0, "registry_create() : %s not renamed (%s)", kCtlWorkFile, dos::error_text(dos::last_error()));
        remove_work_files();
        return 0;
    }
    g_reg.run.indexed = false;
    return 1;
}

void registry_scan() { scan_data_roots(); }

const char* new_data_root()
{
    char* name = g_reg.run.new_root;
    for (int n = 1; n <= kLastRoot; ++n) {
        std::snprintf(name, sizeof g_reg.run.new_root, "C:\\VIDUZ%03d", n);
        if (dos::mkdir(name) == 0) return name;
        if (!exists(name)) {
            UT_MSG(0, "new_data_root() : %s cannot be made (%s)", name, dos::error_text(dos::last_error()));
            return nullptr;
        }
    }
    UT_MSG(0, "new_data_root() : C:\\VIDUZ001 to C:\\VIDUZ%03d all exist", kLastRoot);
    return nullptr;
}

int renumber_dataid(int32_t old_id, int32_t new_id)
{
    RegistryCall call;
    DB_SetAutoFlush(0);
    // Every table that exists must open before any of them is changed: a
    // data set half renumbered would leave records on a DATAID that the
    // registry does not name.
    for (const DataSetTable& d : kDataSetTables) {
        if (!table_exists(d)) continue;
        DB_Table t = data_set_table(d);
        if (DB_Open(&t, 1) != 0) {
            UT_MSG(0, "renumber_dataid() : %s does not open", d.name);
            error_box(MSG_REG_RENUMBER, (std::string(kRegDir) + "\\" + d.name + ".DBF").c_str());
            return 0;
        }
        DB_Close(&t);
    }
    g_reg.run.renumber_from = old_id;
    for (const DataSetTable& d : kDataSetTables) {
        if (!table_exists(d)) continue;
        DB_Table t = data_set_table(d);
        bool renumbered = DB_Open(&t, 1) == 0 && renumber_table(&t, new_id);
        if (renumbered) before_write();
        if (!renumbered || DB_Close(&t) != 0) {
            if (t.ref != -1) DB_Close(&t);
            UT_MSG(0, "renumber_dataid() : %s not renumbered", d.name);
            error_box(MSG_REG_RENUMBER, (std::string(kRegDir) + "\\" + d.name + ".DBF").c_str());
            return 0;
        }
        // The DATAID index is made anew from the table as it is now; should
        // that fail, the next opening builds it.
        before_write();
        dos::remove(d.index_file);
        before_write();
        if (DB_Reindex(&t, -1) != 0) UT_MSG(0, "renumber_dataid() : %s not rebuilt", d.index_file);
    }
    return 1;
}

// ---------------------------------------------------------------- register
int registry_register(int32_t dataid, char* path, const char* description)
{
    UT_MSG(0, "registry_register(%" PRId32 ", %s, %s)", dataid, path ? path : "", description ? description : "");
    if (dataid <= 0) return 1;
    if (!path) return 0;
    RegistryCall call;
    if (!registry_open()) {
        error_box(MSG_REG_UNUSABLE, kCtlFile);
        return 0;
    }
    const std::string root = normal_path(path);
    const std::string descr = clean_description(description);
    const std::string id_text = dataid_text(dataid);
    char path_key[kPathWidth + 1];
    std::snprintf(path_key, sizeof path_key, "%-80s", root.c_str());
    const std::string both_key = id_text + path_key;

    // Ends the call: DATACTL closed, and a failure to write it stops the run.
    auto done = [&](int result, bool wrote) {
        bool closed = registry_close() == 1;
        if (wrote && !closed) {
            error_box(MSG_REG_UNUSABLE, kCtlFile);
            return 0;
        }
        return result;
    };
    auto write_failed = [&]() {
        registry_close();
        error_box(MSG_REG_UNUSABLE, kCtlFile);
        return 0;
    };

    // The data set is registered for this very directory.
    DB_GoIndex(&g_reg.run.ctl, IX_BOTH, DB_FIRST);
    if (DB_GoIndex(&g_reg.run.ctl, IX_BOTH, DB_GOTO, both_key.c_str()) == 0) {
        if (!put_text(&g_reg.run.ctl, "DESCR", descr)) return write_failed();
        std::snprintf(path, kPathWidth + 1, "%s", root.c_str());
        return done(4, true);
    }

    // Registered elsewhere: the update goes to its own directory.
    if (DB_GoIndex(&g_reg.run.ctl, IX_ID, DB_GOTO, id_text.c_str()) == 0) {
        std::string registered = normal_path(read_text(&g_reg.run.ctl, "PATH").c_str());
        if (!registry_path_usable(registered.c_str())) {
            UT_MSG(0, "registry_register() : DATAID %" PRId32 " registered for \"%s\"", dataid, registered.c_str());
            registry_close();
            error_box(MSG_REG_BAD_PATH, registered.c_str());
            return 0;
        }
        std::snprintf(path, kPathWidth + 1, "%s", registered.c_str());
        if (!put_text(&g_reg.run.ctl, "DESCR", descr)) return write_failed();
        return done(3, true);
    }

    // The directory holds another data set.  The tables of the data set are
    // renumbered before DATACTL names the new DATAID, so that no run cut
    // short leaves their records on a DATAID nobody has registered.
    if (DB_GoIndex(&g_reg.run.ctl, IX_PATH, DB_GOTO, path_key) == 0) {
        const int32_t old_id = read_dataid(&g_reg.run.ctl);
        // 0 when the run must stop (its error box shown).
        auto relabel = [&]() {
            if (!renumber_dataid(old_id, dataid)) {
                registry_close();
                return 0;
            }
            if (!put_text(&g_reg.run.ctl, "DATAID", id_text) || !put_text(&g_reg.run.ctl, "DESCR", descr))
                return write_failed();
            std::snprintf(path, kPathWidth + 1, "%s", root.c_str());
            return done(2, true);
        };
        if (old_id >= 1 && old_id <= REG_PROVISIONAL_MAX) return relabel();
        const char* made = new_data_root();
        if (!made) {
            registry_close();
            error_box(MSG_REG_NO_ROOT, "C:\\VIDUZ001 - C:\\VIDUZ999");
            return 0;
        }
        const std::string new_dir = made;
        const int answer = g_reg.hooks.dialog(old_id, dataid, root.c_str(), new_dir.c_str());
        if (answer == 1) {
            if (!append_record(id_text, new_dir, descr)) {
                dos::rmdir(new_dir.c_str());
                return write_failed();
            }
            std::snprintf(path, kPathWidth + 1, "%s", new_dir.c_str());
            return done(2, true);
        }
        dos::rmdir(new_dir.c_str());
        if (answer == 2) return relabel();
        // Cancel, and whatever else the dialog may answer (Esc, buttons that
        // did not fit): nothing is installed over another data set.
        UT_MSG(0, "registry_register() : conflict answered %d, not installed", answer);
        registry_close();
        return 0;
    }

    if (!append_record(id_text, root, descr)) return write_failed();
    std::snprintf(path, kPathWidth + 1, "%s", root.c_str());
    return done(1, true);
}

// ---------------------------------------------------------------- listing
int registry_lines(int32_t dataid, str_ar& lines)
{
    lines.clear();
    if (!registry_open()) return -1;
    int marked = 0;
    for (int moved = DB_Go(&g_reg.run.ctl, DB_FIRST); moved == 0 && DB_Eof(&g_reg.run.ctl) == 0;
         moved = DB_Go(&g_reg.run.ctl, DB_NEXT)) {
        const int32_t id = read_dataid(&g_reg.run.ctl);
        const std::string path = read_text(&g_reg.run.ctl, "PATH");
        const std::string descr = read_text(&g_reg.run.ctl, "DESCR");
        char line[256];
        std::snprintf(line, sizeof line, "%s ID : %10" PRId32 "-%-12s (%s)", id == dataid ? "->" : "  ", id,
                      path.c_str(), descr.c_str());
        if (!lines.add(0, 0, line)) break;
        if (id == dataid) marked = lines.count();
    }
    registry_close();
    return marked;
}
