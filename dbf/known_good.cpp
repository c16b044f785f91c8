// Indexes this process knows to be in step with their tables (see known_good.h).
#include "dbf/known_good.h"

#include "platform/dos/dos.h"

#include <map>
#include <memory>
#include <utility>

namespace dbf::known_good {

struct Entry {
    uint64_t writes = 0;
    // By the index file's identity: the stamps of the table and of the index.
    std::map<std::pair<uint64_t, uint64_t>, std::pair<dos::FileStamp, dos::FileStamp>> good;
};

namespace {

using Tables = std::map<std::pair<uint64_t, uint64_t>, std::unique_ptr<Entry>>;

// By the table file's identity; entries stay for the run (a few per table).
// Never destroyed: tables still open at the program's end close after the
// static objects are gone.
Tables& tables()
{
    static Tables* all = new Tables;
    return *all;
}

} // namespace

Entry* entry(const std::string& dos_path, uint64_t& writes)
{
    writes = 0;
    dos::FileStamp s;
    if (dos::file_stamp(dos_path.c_str(), s) != 0) return nullptr;
    std::unique_ptr<Entry>& e = tables()[{s.dev, s.ino}];
    if (!e) e = std::make_unique<Entry>();
    writes = e->writes;
    return e.get();
}

void wrote(Entry* e)
{
    if (!e) return;
    ++e->writes;
    e->good.clear();
}

bool sound(Entry* e, const std::string& table_path, const std::string& index_path)
{
    if (!e || e->good.empty()) return false;
    dos::FileStamp t, x;
    if (dos::file_stamp(table_path.c_str(), t) != 0 || dos::file_stamp(index_path.c_str(), x) != 0) return false;
    auto it = e->good.find({x.dev, x.ino});
    return it != e->good.end() && it->second.first == t && it->second.second == x;
}

void closed(Entry* e, bool clean, uint64_t writes_at_open, uint64_t own, const std::string& table_path,
            const std::vector<std::string>& index_paths)
{
    if (!e) return;
    if (!clean || e->writes != writes_at_open + own) {
        // Another open wrote too, or this one failed: nothing is known.
        if (!clean) e->good.clear();
        return;
    }
    dos::FileStamp t;
    if (dos::file_stamp(table_path.c_str(), t) != 0) {
        e->good.clear();
        return;
    }
    for (const std::string& path : index_paths) {
        dos::FileStamp x;
        if (dos::file_stamp(path.c_str(), x) == 0) e->good[{x.dev, x.ino}] = {t, x};
    }
}

} // namespace dbf::known_good
