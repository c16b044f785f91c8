// Indexes larger than the pages an open index keeps in memory: changed pages
// that leave memory early must still reach the file, cursors must find their
// pages again, and the entry count must see the changes not yet written.
#include "dbf/errors.h"
#include "dbf/ntx.h"
#include "dbf/ntx_key.h"
#include "platform/bytes.h"

#include "test_table_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

namespace {

using Entry = std::pair<std::string, uint32_t>;

// Keys of 120 bytes give six keys a page, so a few thousand entries make a
// tree of many hundred pages, far more than stay in memory.
constexpr int kKeySize = 120;

std::string key_of(int v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "K%07d", v);
    return dbf::char_key(buf, kKeySize);
}

class NtxCacheTest : public dbftest::ScratchDrive {
protected:
    std::vector<Entry> walk(dbf::Ntx& ntx)
    {
        std::vector<Entry> out;
        for (uint32_t r = ntx.first(); r; r = ntx.next()) out.emplace_back(ntx.current_key(), r);
        EXPECT_EQ(ntx.last_error(), 0);
        return out;
    }

    // A large index built in bulk, then changed at random without a flush:
    // most changed pages leave memory before close writes the rest.
    std::unique_ptr<dbf::Ntx> changed_index(const std::string& path, std::set<Entry>& model)
    {
        std::mt19937 rng{7};
        std::vector<Entry> initial;
        uint32_t rec = 1;
        for (int i = 0; i < 3000; ++i) {
            initial.emplace_back(key_of(int(rng() % 5000)), rec);
            model.emplace(initial.back().first, rec++);
        }
        int err = -1;
        auto ntx = dbf::Ntx::build(path, "KEY", kKeySize, 0, false, std::move(initial), err);
        EXPECT_TRUE(ntx) << err;
        if (!ntx) return nullptr;
        for (int step = 0; step < 4000; ++step) {
            if (rng() % 100 < 55) {
                std::string k = key_of(int(rng() % 5000));
                EXPECT_EQ(ntx->insert(k, rec), 0);
                model.emplace(k, rec++);
            } else {
                auto it = model.begin();
                std::advance(it, long(rng() % model.size()));
                EXPECT_EQ(ntx->remove(it->first, it->second), 0);
                model.erase(it);
            }
        }
        return ntx;
    }
};

TEST_F(NtxCacheTest, ChangesThatLeftMemoryEarlyReachTheFile)
{
    std::set<Entry> model;
    auto ntx = changed_index("C:\\BIG.NTX", model);
    ASSERT_TRUE(ntx);
    const std::vector<Entry> want(model.begin(), model.end());
    EXPECT_EQ(walk(*ntx), want);
    EXPECT_EQ(ntx->count(), model.size());
    ASSERT_EQ(ntx->close(), 0);

    int err = -1;
    auto again = dbf::Ntx::open("C:\\BIG.NTX", err, true);
    ASSERT_TRUE(again) << err;
    std::string why;
    EXPECT_EQ(again->check(why), 0) << why;
    EXPECT_EQ(walk(*again), want);
    EXPECT_EQ(again->count(), model.size());
}

// The same changes give the same file whether pages were written when they
// left memory or at the end: a flush after every change writes each page as
// soon as it changes.
TEST_F(NtxCacheTest, EarlyWritesGiveTheSameFileAsWritingEverythingAtOnce)
{
    std::set<Entry> model;
    auto lazy = changed_index("C:\\LAZY.NTX", model);
    ASSERT_TRUE(lazy);
    ASSERT_EQ(lazy->close(), 0);

    std::mt19937 rng{7};
    std::vector<Entry> initial;
    uint32_t rec = 1;
    std::set<Entry> replay;
    for (int i = 0; i < 3000; ++i) {
        initial.emplace_back(key_of(int(rng() % 5000)), rec);
        replay.emplace(initial.back().first, rec++);
    }
    int err = -1;
    auto eager = dbf::Ntx::build("C:\\EAGER.NTX", "KEY", kKeySize, 0, false, std::move(initial), err);
    ASSERT_TRUE(eager) << err;
    for (int step = 0; step < 4000; ++step) {
        if (rng() % 100 < 55) {
            std::string k = key_of(int(rng() % 5000));
            ASSERT_EQ(eager->insert(k, rec), 0);
            replay.emplace(k, rec++);
        } else {
            auto it = replay.begin();
            std::advance(it, long(rng() % replay.size()));
            ASSERT_EQ(eager->remove(it->first, it->second), 0);
            replay.erase(it);
        }
        ASSERT_EQ(eager->flush(), 0);
    }
    ASSERT_EQ(eager->close(), 0);
    std::string a = hostfs::read(host("LAZY.NTX")), b = hostfs::read(host("EAGER.NTX"));
    ASSERT_EQ(a.size(), b.size());
    // The header's version counts flushes; everything after it is the tree.
    EXPECT_TRUE(std::equal(a.begin() + 4, a.end(), b.begin() + 4));
}

// Walks in both directions and seeks reach pages long gone from memory.
TEST_F(NtxCacheTest, CursorsFindTheirPagesAgain)
{
    std::set<Entry> model;
    auto ntx = changed_index("C:\\CUR.NTX", model);
    ASSERT_TRUE(ntx);
    std::vector<Entry> backward;
    for (uint32_t r = ntx->last(); r; r = ntx->prev()) backward.emplace_back(ntx->current_key(), r);
    std::vector<Entry> want(model.rbegin(), model.rend());
    EXPECT_EQ(backward, want);

    std::mt19937 rng{11};
    for (int i = 0; i < 500; ++i) {
        int v = int(rng() % 5000);
        bool found = false;
        uint32_t r = ntx->seek(key_of(v), found);
        auto it = model.lower_bound(Entry{key_of(v), 0});
        if (it == model.end()) {
            EXPECT_EQ(r, 0u);
            continue;
        }
        EXPECT_EQ(r, it->second) << v;
        EXPECT_EQ(found, it->first == key_of(v)) << v;
        EXPECT_EQ(ntx->current_key(), it->first);
        // A step on from the found entry, after the seek read its leaf.
        uint32_t n = ntx->next();
        auto after = std::next(it);
        EXPECT_EQ(n, after == model.end() ? 0u : after->second) << v;
    }
}

// Copies of a page reference in a branch page: a walk that reaches pages
// twice must not count their entries twice, nor go on for ever.
TEST_F(NtxCacheTest, CountRefusesATreeThatReachesPagesTwice)
{
    std::vector<Entry> keys;
    for (int i = 1; i <= 200; ++i) keys.emplace_back(key_of(i), uint32_t(i));
    int err = -1;
    auto ntx = dbf::Ntx::build("C:\\DAG.NTX", "KEY", kKeySize, 0, false, std::move(keys), err);
    ASSERT_TRUE(ntx) << err;
    ASSERT_EQ(ntx->count(), 200u);
    ASSERT_EQ(ntx->close(), 0);

    // Every child of every branch page made to name the root: a cycle.
    std::string d = hostfs::read(host("DAG.NTX"));
    auto u16 = [&](size_t o) { return unsigned(machine::get16(d.data() + o)); };
    auto u32 = [&](size_t o) { return machine::get32(d.data() + o); };
    const uint32_t root = u32(4);
    for (size_t page = 1024; page + 1024 <= d.size(); page += 1024) {
        unsigned n = u16(page);
        for (unsigned i = 0; i <= n; ++i) {
            size_t item = page + u16(page + 2 + 2 * i);
            if (u32(item) != 0) std::memcpy(&d[item], &root, 4);
        }
    }
    hostfs::write(host("DAG.NTX"), d);
    auto bad = dbf::Ntx::open("C:\\DAG.NTX", err, true);
    ASSERT_TRUE(bad) << err;
    bad->count();
    EXPECT_EQ(bad->last_error(), dbf::E_INDEX);
}

// The count the table compares with its records sees entries that are still
// only in memory, and a stale index is still refused.
TEST_F(NtxCacheTest, TableComparesEntriesWithRecordsOnLargeIndexes)
{
    ASSERT_EQ(dbf::Table::create("C:\\T.DBF", dbftest::fields({dbftest::fld("NAME", 'C', 120)})), 0);
    int err = -1;
    auto t = dbf::Table::open("C:\\T.DBF", err);
    ASSERT_TRUE(t) << err;
    char name[32];
    for (int i = 0; i < 1500; ++i) {
        ASSERT_EQ(t->append_blank(), 0);
        std::snprintf(name, sizeof name, "N%05d", (i * 7919) % 1500);
        ASSERT_EQ(t->put_raw(0, name), 0);
    }
    ASSERT_EQ(t->create_index("C:\\T.NTX", "NAME"), 0);
    ASSERT_EQ(t->close(), 0);

    // 500 more records while the index is open: the file holds them all at close.
    t = dbf::Table::open("C:\\T.DBF", err);
    ASSERT_TRUE(t) << err;
    ASSERT_EQ(t->open_index("C:\\T.NTX"), 0);
    for (int i = 1500; i < 2000; ++i) {
        ASSERT_EQ(t->append_blank(), 0);
        std::snprintf(name, sizeof name, "N%05d", i);
        ASSERT_EQ(t->put_raw(0, name), 0);
    }
    ASSERT_EQ(t->commit(), 0);
    EXPECT_EQ(t->index(0)->count(), 2000u);
    ASSERT_EQ(t->close(), 0);
    t = dbf::Table::open("C:\\T.DBF", err);
    ASSERT_TRUE(t) << err;
    ASSERT_EQ(t->open_index("C:\\T.NTX"), 0);
    ASSERT_EQ(t->close(), 0);

    // One record more without the index: the index is behind the table.
    t = dbf::Table::open("C:\\T.DBF", err);
    ASSERT_TRUE(t) << err;
    ASSERT_EQ(t->append_blank(), 0);
    ASSERT_EQ(t->close(), 0);
    t = dbf::Table::open("C:\\T.DBF", err);
    ASSERT_TRUE(t) << err;
    EXPECT_EQ(t->open_index("C:\\T.NTX"), dbf::E_OUT_OF_DATE);
}

} // namespace
