// Opening, closing, index building and table creation of the DB_ layer.
#include "db/db_layer.h"
#include "db/db_state.h"

#include "dbf/table.h"
#include "platform/dos/dos.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool g_exit_handler = false;

void shut_engine_down() { dbf::engine_shutdown(); }

// The engine closes every table at program end, so that record counts and
// index pages reach the files even when a program leaves without closing.
void register_exit_handler()
{
    if (g_exit_handler) return;
    g_exit_handler = true;
    // The engine's table set and the DOS layer must outlive the handler:
    // touching them first puts their destruction after it.
    dbf::engine_table(-1);
    dos::getenv("DBDEBUG");
    std::atexit(shut_engine_down);
}

int index_count(const DB_Table* t) { return std::clamp<int>(t->n_index, 0, DB_MAX_INDEX); }

std::string index_file(const DB_Table* t, int i) { return db_state::file_name(t->path, t->index_name[i], "ntx"); }

bool exists(const std::string& path) { return dos::access(path.c_str(), 0) == 0; }

std::string full(const std::string& path)
{
    std::string out;
    return dos::full_path(path.c_str(), out) ? out : path;
}

bool open_in_engine(const std::string& path) { return dbf::engine_find(full(path)) >= 0; }

// Opens the .dbf into the engine's set with every index file; 0, -1 or -2.
int open_with_indexes(DB_Table* t, const std::string& dbf_path)
{
    int err = 0;
    int ref = dbf::engine_open(dbf_path, err);
    if (ref < 0) return -1;
    dbf::Table* tb = dbf::engine_table(ref);
    for (int i = 0; i < index_count(t); ++i) {
        if (!t->index_name[i] || tb->open_index(index_file(t, i)) != 0) {
            dbf::engine_close(ref);
            return DB_INDEX_FAILURE;
        }
    }
    t->ref = static_cast<int16_t>(ref);
    t->reccount_at_open = static_cast<int32_t>(tb->reccount()) + 1;
    tb->select_index(-1);
    tb->top();
    return 0;
}

} // namespace

int DB_Open(DB_Table* t, int rebuild)
{
    if (!t) return -1;
    register_exit_handler();
    // A descriptor opened again must not keep an engine table nobody can reach.
    if (t->ref != -1) DB_Close(t);
    db_state::drop_filter(t);
    if (!t->name) return -1;

    std::string dbf_path = db_state::file_name(t->path, t->name, "dbf");
    if (!exists(dbf_path)) return -1;

    bool missing = false;
    for (int i = 0; i < index_count(t); ++i)
        if (!t->index_name[i] || !exists(index_file(t, i))) missing = true;
    if (missing) {
        if (rebuild != 1) return DB_INDEX_FAILURE;
        if (DB_Reindex(t, -1) != 0) return DB_INDEX_FAILURE;
    }

    int r = open_with_indexes(t, dbf_path);
    // An index file that exists but is damaged or out of date would keep the
    // table shut for good; with rebuild asked it is built anew like a missing one.
    if (r == DB_INDEX_FAILURE && rebuild == 1 && !missing) {
        if (DB_Reindex(t, -1) != 0) return DB_INDEX_FAILURE;
        r = open_with_indexes(t, dbf_path);
    }
    return r;
}

int DB_Reindex(DB_Table* t, int index)
{
    if (!t || !t->name || t->ref != -1) return -1;
    int n = index_count(t);
    if (n == 0 || index < -1 || index >= n) return -1;
    std::string dbf_path = db_state::file_name(t->path, t->name, "dbf");
    if (open_in_engine(dbf_path)) return -1;

    int err = 0;
    std::unique_ptr<dbf::Table> tb = dbf::Table::open(dbf_path, err);
    if (!tb) return -1;
    int first = index < 0 ? 0 : index;
    int last = index < 0 ? n - 1 : index;
    for (int i = first; i <= last; ++i) {
        if (!t->index_name[i] || !t->index_key[i] || tb->create_index(index_file(t, i), t->index_key[i]) != 0) {
            tb->close();
            return DB_INDEX_FAILURE;
        }
    }
    return tb->close() == 0 ? 0 : DB_INDEX_FAILURE;
}

int DB_Close(DB_Table* t)
{
    if (!t) return -1;
    db_state::drop_filter(t);
    int ref = t->ref;
    t->ref = -1;
    t->reccount_at_open = 0;
    if (ref == -1) return -1;
    return dbf::engine_close(ref) == 0 ? 0 : -1;
}

int DB_Create(const char* dir, const char* name, int n_fields, const DB_Field* fields)
{
    if (!name || !*name || n_fields <= 0 || !fields) return -1;
    std::string dbf_path = db_state::file_name(dir, name, "dbf");
    // Replacing a table under an open engine table would leave that one
    // writing into a file that is no longer its own.
    if (open_in_engine(dbf_path)) return -1;
    std::vector<dbf::Field> list;
    list.reserve(static_cast<size_t>(n_fields));
    for (int i = 0; i < n_fields; ++i) {
        if (!fields[i].name) return -1;
        dbf::Field f;
        f.name = fields[i].name;
        f.type = fields[i].type;
        f.len = fields[i].width;
        f.dec = fields[i].dec;
        list.push_back(std::move(f));
    }
    return dbf::Table::create(dbf_path, list) == 0 ? 0 : -1;
}
