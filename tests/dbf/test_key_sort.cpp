// The sorter of a bulk build: keys in (key, record) order whether they stay
// in memory or go through runs on disk, with or without helper threads; and
// an index built through runs is the same file as one built in memory.
#include "dbf/errors.h"
#include "dbf/key_sort.h"
#include "dbf/ntx.h"
#include "dbf/workers.h"

#include "test_table_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace {

using Entry = std::pair<std::string, uint32_t>;

class KeySortTest : public dbftest::ScratchDrive {
protected:
    // Keys from a small alphabet, so that equal keys and long shared
    // prefixes are common; some bytes above 0x7F, which sort last.
    static std::vector<Entry> make_keys(size_t n, int key_size, uint32_t seed, bool ascending_records)
    {
        std::mt19937 rng{seed};
        std::vector<Entry> keys;
        for (size_t i = 0; i < n; ++i) {
            std::string k(size_t(key_size), ' ');
            const int varied = std::min(key_size, 3 + int(rng() % 12));
            for (int b = 0; b < varied; ++b) k[size_t(rng() % size_t(key_size))] = char("AB C\xF0"[rng() % 5]);
            keys.emplace_back(k, ascending_records ? uint32_t(i + 1) : uint32_t(rng() % 50000 + 1));
        }
        return keys;
    }

    static std::vector<Entry> drain(dbf::KeySorter& s)
    {
        std::vector<Entry> out;
        uint32_t rec = 0;
        while (const char* k = s.next(rec)) out.emplace_back(std::string(k, size_t(s.key_size())), rec);
        return out;
    }

    bool host_has_file_with_dollar() const
    {
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            if (e.path().extension().string().rfind(".$", 0) == 0) return true;
        return false;
    }
};

TEST_F(KeySortTest, KeysComeOutInKeyThenRecordOrderInMemoryAndThroughRuns)
{
    struct Case {
        int key_size;
        size_t count;
        size_t budget; // 0: no limit
        size_t helpers;
        bool ascending_records; // as a table gives them, or in any order
    };
    const Case cases[] = {
        {8, 0, 0, 0, true},             // nothing at all
        {1, 5000, 0, 0, true},          // one-byte keys, all in memory
        {5, 5000, 4096, 0, false},      // short keys, many small runs, records in any order
        {8, 70000, 0, 3, true},         // one word a key, sorted in slices by helpers
        {12, 70000, 1 << 20, 3, true},  // runs on disk, each sorted in slices
        {24, 30000, 1 << 18, 0, false}, // runs on disk, records in any order
        {40, 90000, 1 << 20, 2, true},  // long keys sharing prefixes, through runs and slices
        {250, 3000, 1 << 16, 0, true},  // the longest keys, a few per run
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key_size << ", " << c.count << " keys, budget " << c.budget
                                        << ", helpers " << c.helpers);
        std::vector<Entry> keys = make_keys(c.count, c.key_size, uint32_t(c.count + c.key_size), c.ascending_records);
        dbf::Workers workers(c.helpers);
        {
            dbf::KeySorter sorter(c.key_size, "C:\\K.$$$", c.budget, &workers);
            // Given as a table gives them (in blocks written in place) or one by one.
            if (c.ascending_records) {
                for (size_t i = 0; i < keys.size();) {
                    size_t got = 0;
                    char* at = sorter.space(std::min<size_t>(777, keys.size() - i), got);
                    ASSERT_NE(at, nullptr);
                    for (size_t j = 0; j < got; ++j) keys[i + j].first.copy(at + j * size_t(c.key_size), c.key_size);
                    sorter.added(got, keys[i].second);
                    i += got;
                }
            } else {
                for (const Entry& e : keys) ASSERT_EQ(sorter.add(e.first.data(), e.second), 0);
            }
            ASSERT_EQ(sorter.finish(), 0);
            EXPECT_EQ(sorter.size(), keys.size());
            if (c.budget && c.count * size_t(c.key_size) > c.budget) {
                EXPECT_GT(sorter.runs_on_disk(), 0u) << "the keys passed the budget";
            }
            if (c.budget == 0) {
                EXPECT_EQ(sorter.runs_on_disk(), 0u);
            }
            std::vector<Entry> want = keys;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(drain(sorter), want);
            // A second walk gives the same again.
            ASSERT_EQ(sorter.rewind(), 0);
            EXPECT_EQ(drain(sorter), want);
        }
        EXPECT_FALSE(host_has_file_with_dollar()) << "the run file stays behind";
    }
}

TEST_F(KeySortTest, IndexBuiltThroughRunsIsTheFileBuiltInMemory)
{
    for (bool unique : {false, true}) {
        SCOPED_TRACE(unique);
        const int ks = 16;
        std::vector<Entry> keys = make_keys(40000, ks, 7, true);
        std::string flat;
        for (const Entry& e : keys) flat += e.first;
        int err = -1;
        auto in_memory = dbf::Ntx::build_flat("C:\\MEM.NTX", "KEY", ks, 0, unique, std::string(flat), {}, err);
        ASSERT_TRUE(in_memory) << err;
        ASSERT_EQ(in_memory->close(), 0);

        dbf::Workers workers(2);
        dbf::KeySorter sorter(ks, "C:\\RUNS.$$$", 64 << 10, &workers);
        for (const Entry& e : keys) ASSERT_EQ(sorter.add(e.first.data(), e.second), 0);
        auto through_runs = dbf::Ntx::build_sorted("C:\\DISK.NTX", "KEY", 0, unique, sorter, err);
        ASSERT_TRUE(through_runs) << err;
        EXPECT_GT(sorter.runs_on_disk(), 10u);
        ASSERT_EQ(through_runs->close(), 0);
        EXPECT_EQ(hostfs::read(host("DISK.NTX")), hostfs::read(host("MEM.NTX")));
    }
}

TEST_F(KeySortTest, RunFileThatCannotBeWrittenFailsTheSorter)
{
    // A drive too small for the first run: the keys cannot go anywhere.
    dos::map_drive('D', dir_, 4096);
    dbf::KeySorter sorter(32, "D:\\FULL.$$$", 16 << 10);
    int result = 0;
    std::string key(32, 'K');
    for (uint32_t r = 1; r <= 5000 && result == 0; ++r) result = sorter.add(key.data(), r);
    EXPECT_EQ(result, dbf::E_WRITE);
    EXPECT_EQ(sorter.finish(), dbf::E_WRITE);
    uint32_t rec = 0;
    EXPECT_EQ(sorter.next(rec), nullptr);
    int err = 0;
    EXPECT_FALSE(dbf::Ntx::build_sorted("C:\\NONE.NTX", "KEY", 0, false, sorter, err));
    EXPECT_EQ(err, dbf::E_WRITE);
}

} // namespace
