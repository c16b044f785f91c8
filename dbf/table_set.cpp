// Locks, and the engine's table set: small references, as the DB_ layer
// keeps them.
#include "dbf/table_impl.h"

#include "platform/dos/dos.h"

namespace dbf {

// ---------------------------------------------------------------- locking

int Table::lock()
{
    // Leaves record locks alone, so both kinds can be held at once.
    p_->flock = true;
    return 0;
}

// Zero stands for the current record. Numbers run from 1 to count, so in an empty table every call
// fails with E_RECORD_NUMBER.
int Table::lock_record(uint32_t r)
{
    if (r == 0) r = p_->recno;
    if (r < 1 || r > p_->count) return p_->fail(E_RECORD_NUMBER);
    p_->rlocks.insert(r);
    return 0;
}

// Drops the file lock and every record lock together; there is no release of a single record here.
int Table::unlock()
{
    p_->flock = false;
    p_->rlocks.clear();
    return 0;
}

bool Table::locked() const { return p_->flock || !p_->rlocks.empty(); }
bool Table::file_locked() const { return p_->flock; }
int Table::last_error() const { return p_->err; }

// ---------------------------------------------------------------- the table set

namespace {
std::vector<std::unique_ptr<Table>>& table_set()
{
    static std::vector<std::unique_ptr<Table>> set;
    return set;
}
} // namespace

// Compares full paths in upper case, so two spellings of one file match; a path that cannot be
// expanded is compared as given. Emptied slots are skipped.
int engine_find(const std::string& dos_path)
{
    std::string full;
    if (!dos::full_path(dos_path.c_str(), full)) full = dos_path;
    full = upper(full);
    auto& set = table_set();
    for (size_t i = 0; i < set.size(); ++i)
        if (set[i] && upper(set[i]->path()) == full) return int(i);
    return -1;
}

int engine_open(const std::string& dos_path, int& err, bool read_only)
{
    err = 0;
    if (engine_find(dos_path) >= 0) {
        err = report(E_ALREADY_OPEN);
        return -1;
    }
    auto t = Table::open(dos_path, err, read_only);
    if (!t) return -1;
    auto& set = table_set();
    // Filling the first empty slot keeps references small: with 0 and 2 open, the next table gets
    // 1.
    for (size_t i = 0; i < set.size(); ++i) {
        if (!set[i]) {
            set[i] = std::move(t);
            return int(i);
        }
    }
    // The highest reference is therefore 0x7FFE. On this return t still owns the table and
    // destroys it.
    if (set.size() >= 0x7FFF) {
        err = report(E_OPEN);
        return -1;
    }
    set.push_back(std::move(t));
    return int(set.size() - 1);
}

Table* engine_table(int ref)
{
    auto& set = table_set();
    if (ref < 0 || size_t(ref) >= set.size()) return nullptr;
    return set[size_t(ref)].get();
}

int engine_close(int ref)
{
    auto& set = table_set();
    if (ref < 0 || size_t(ref) >= set.size() || !set[size_t(ref)]) return E_CLOSED;
    int e = set[size_t(ref)]->close();
    // The slot is emptied, not erased, so the references behind it keep their meaning. This
    // happens even when close() reports an error.
    set[size_t(ref)].reset();
    return e;
}

void engine_shutdown()
{
    auto& set = table_set();
    for (auto& t : set)
        if (t) t->close();
    set.clear();
}

} // namespace dbf
