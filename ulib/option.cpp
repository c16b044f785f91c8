// The option store: look-up, change and creation of the option table
// VARIC.DBF, and the VARIC environment override.
#include "ulib/option.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_path.h"
#include "ulib/ul_str.h"
#include "db/db_layer.h"
#include "ulib/ul_state.h"

namespace {

constexpr size_t kValue = ul_detail::OptionState::kValue;
constexpr size_t kKeyWord = 20;   // characters of a key in the override
constexpr size_t kOverride = 258; // characters of VARIC looked at
constexpr size_t kDir = ul_detail::OptionState::kDir;

// This module's part of the library's state.
auto& g_value = ul_detail::g_state.option.value;
auto& g_source = ul_detail::g_state.option.source;
auto& g_dir = ul_detail::g_state.option.dir;
auto& g_table = ul_detail::g_state.option.table;

bool table_open() { return g_table.ref != -1; }

const char* keep_value(const std::string& v)
{
    std::string t = ul_trimmed(v.substr(0, kValue));
    std::memcpy(g_value, t.data(), t.size());
    g_value[t.size()] = '\0';
    return g_value;
}

// The OPTION switch shows every key looked up: on the top row of the text
// screen once it runs, on the console before.
void show_key(const char* key)
{
    if (!dos::getenv("OPTION")) return;
    const TraceScreen* screen = trace_screen();
    screen->clear_line();
    screen->home();
    std::string line = std::string(key) + "\n";
    screen->print(line.c_str());
}

// The VARIC override: "KEY value;KEY value;*ignored".
const char* from_override(const char* key)
{
    const char* env = dos::getenv("VARIC");
    if (!env) return nullptr;
    std::string list = ul_trimmed(std::string(env).substr(0, kOverride)) + ";*";
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find(';', pos);
        if (end == std::string::npos) end = list.size();
        std::string entry = ul_trimmed(list.substr(pos, end - pos));
        pos = end + 1;
        if (!entry.empty() && entry[0] == '*') break;
        if (entry.empty()) continue;
        size_t sp = entry.find_first_of(" \t");
        std::string word = entry.substr(0, sp).substr(0, kKeyWord);
        if (str_match(word.c_str(), key, 1) != 0) continue;
        g_source = 2;
        return keep_value(sp == std::string::npos ? std::string() : entry.substr(sp + 1, kValue));
    }
    return nullptr;
}

// The KEY of the current record matches key.
bool key_here(const char* key)
{
    char stored[256];
    if (DB_FldGet(&g_table, "KEY", stored, "%s") != 0) return false;
    return str_match(stored, key, 1) == 0;
}

bool directory_exists(const std::string& dir)
{
    unsigned attr = 0;
    if (dos::get_attr(dir.c_str(), attr) == 0) return (attr & dos::A_SUBDIR) != 0;
    // A bare drive root has no attributes of its own.
    std::string probe = dir.back() == '\\' ? dir + "." : dir + "\\.";
    return dos::access(probe.c_str(), 0) == 0;
}

// Where the table is looked for: the directory given, or the one search_file
// finds the table in.  False (after the trace) for a directory that does not exist.
bool choose_directory(const char* dir)
{
    if (!dir) {
        const char* found = search_file("VARIC.DBF", 1);
        std::string d = found ? dir_part(found) : ".";
        std::snprintf(g_dir, sizeof g_dir, "%s", d.c_str());
        return true;
    }
    std::string d = ul_trimmed(std::string(dir).substr(0, kDir));
    if (d.empty() || d.back() != '\\') d += '\\';
    d.erase(d.size() - 1); // the directory part of a text ending in a backslash is all of it
    if (!d.empty() && d.back() == ':') d += '\\';
    if (d.empty() || !directory_exists(d)) {
        UT_MSG(1, "OptionAccessDBase() : PATH not found");
        return false;
    }
    std::snprintf(g_dir, sizeof g_dir, "%s", d.c_str());
    return true;
}

void open_failure()
{
    UT_MSG(1, "OptionAccessDBase() : DB_Open() failure : Path = [%s] Name = [%s]", g_dir, g_table.name);
}

// Closes the table, then traces: a trace looks option DEBUG up, which would
// find nothing while the table is still open.
int close_with(const char* trace, int result)
{
    DB_Close(&g_table);
    if (trace) UT_MSG(1, "%s", trace);
    return result;
}

// Walks every record from the first, deleted or not, to the first whose KEY
// matches.  1 on it, 0 at end of file, -1 when the engine fails on the way.
int find_record(const char* key)
{
    int r = DB_Go(&g_table, DB_FIRST);
    while (r == 0) {
        if (key_here(key)) return 1;
        r = DB_Go(&g_table, DB_NEXT);
    }
    return r == DB_AT_EOF ? 0 : -1;
}

bool empty_key(const char* key) { return !key || !*key; }

} // namespace

int OptionSource() { return g_source; }

const char* OptionGet(const char* key) { return OptionGetIn(key, nullptr); }

const char* OptionGetIn(const char* key, const char* dir)
{
    g_source = 0;
    if (table_open() || !key) return nullptr;
    show_key(key);
    if (const char* v = from_override(key)) return v;
    if (OptionAccessDBase(dir, 0) < 0) return nullptr;

    int r = DB_Go(&g_table, DB_FIRST);
    while (r == 0) {
        if (DB_Deleted(&g_table) == 0 && key_here(key)) {
            char value[256];
            int got = DB_FldGet(&g_table, "VALUE", value, "%s");
            DB_Close(&g_table);
            if (got != 0) return nullptr;
            g_source = 1;
            return keep_value(value);
        }
        r = DB_Go(&g_table, DB_NEXT);
    }
    DB_Close(&g_table);
    return nullptr;
}

int OptionAccessDBase(const char* dir, int create)
{
    if (table_open()) return -1;
    g_table.name = "VARIC.DBF";
    g_table.path = g_dir;
    if (!choose_directory(dir)) return -1;
    if (DB_Open(&g_table, 0) == 0) return 1;
    if (create != 1) {
        open_failure();
        DB_Close(&g_table);
        return -1;
    }
    static const DB_Field fields[] = {{"KEY", 'C', 20, 0}, {"VALUE", 'C', 80, 0}};
    if (DB_Create(g_dir, "VARIC", 2, fields) != 0) {
        UT_MSG(1, "OptionAccessDBase() : DB_Create() VARIC.DBF failure");
        return -1;
    }
    if (DB_Open(&g_table, 0) != 0) {
        open_failure();
        DB_Close(&g_table);
        return -1;
    }
    return 0;
}

int OptionUpdate(const char* key, const char* value)
{
    if (!table_open()) return -1;
    if (empty_key(key)) return close_with(nullptr, -1);
    std::string v = value ? std::string(value).substr(0, kValue) : std::string();

    int found = find_record(key);
    if (found < 0) return close_with(nullptr, -1);
    if (found == 1) {
        // The value must reach the file before success is reported.
        if (DB_FldPut(&g_table, "VALUE", v.c_str(), "%s") != 0)
            return close_with("OptionUpdate() : DB_FldPut() failure", -1);
        DB_Recall(&g_table);
        return DB_Close(&g_table) == 0 ? 1 : -1;
    }

    if (DB_AppendBlank(&g_table) != 0) return close_with("OptionUpdate() : DB_AppendBlank() failure", -1);
    if (DB_FldPut(&g_table, "KEY", key, "%s") != 0 || DB_FldPut(&g_table, "VALUE", v.c_str(), "%s") != 0) {
        // A half-written record must not answer later look-ups.
        DB_Delete(&g_table);
        return close_with("OptionUpdate() : DB_FldPut() failure", -1);
    }
    return DB_Close(&g_table) == 0 ? 0 : -1;
}

int OptionDelete(const char* key)
{
    if (!table_open()) return -1;
    if (empty_key(key)) return close_with(nullptr, -1);
    int found = find_record(key);
    if (found <= 0) return close_with(nullptr, found);
    if (DB_Delete(&g_table) != 0) return close_with("OptionDelete() : DB_Delete() failure", -1);
    return DB_Close(&g_table) == 0 ? 1 : -1;
}

int OptionRecall(const char* key)
{
    if (!table_open()) return -1;
    if (empty_key(key)) return close_with(nullptr, -1);
    int found = find_record(key);
    if (found <= 0) return close_with(nullptr, found);
    if (DB_Recall(&g_table) != 0) return close_with("OptionRecall() : DB_Recall() failure", -1);
    return DB_Close(&g_table) == 0 ? 1 : -1;
}

int OptionSetIn(const char* key, const char* value, const char* dir)
{
    if (empty_key(key)) return -1;
    if (OptionAccessDBase(dir, 1) < 0) return -1;
    return OptionUpdate(key, value);
}

int OptionSet(const char* key, const char* value) { return OptionSetIn(key, value, nullptr); }

int OptionRemoveIn(const char* key, const char* dir)
{
    if (empty_key(key)) return -1;
    if (OptionAccessDBase(dir, 0) < 0) return -1;
    return OptionDelete(key);
}

int OptionRemove(const char* key) { return OptionRemoveIn(key, nullptr); }

int OptionRestoreIn(const char* key, const char* dir)
{
    if (empty_key(key)) return -1;
    if (OptionAccessDBase(dir, 0) < 0) return -1;
    return OptionRecall(key);
}

int OptionRestore(const char* key) { return OptionRestoreIn(key, nullptr); }
