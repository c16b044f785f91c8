// Bulk builds of keys that differ only far into the key: the order must be
// the bytes' order to the last byte, then the record number.
#include "dbf/ntx.h"

#include "test_table_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using Entry = std::pair<std::string, uint32_t>;

class NtxBuildTest : public dbftest::ScratchDrive {};

TEST_F(NtxBuildTest, KeysSharingLongPrefixesComeOutInByteOrder)
{
    struct Case {
        int key_size;
        int shared; // leading bytes every key has in common
    };
    // Differences inside the first 16 bytes, just after them, in a later
    // block of 16, and in the last byte of a long key.
    const Case cases[] = {{12, 4}, {17, 16}, {40, 30}, {200, 199}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key_size);
        std::mt19937 rng{uint32_t(c.key_size)};
        std::vector<Entry> keys;
        for (uint32_t r = 1; r <= 3000; ++r) {
            std::string k(size_t(c.key_size), 'A');
            for (int b = c.shared; b < c.key_size; ++b) k[size_t(b)] = char(0x20 + rng() % 4);
            if (rng() % 4 == 0) k[size_t(c.key_size - 1)] = char(0xF0); // bytes above 0x7F sort last
            keys.emplace_back(k, r);
        }
        std::shuffle(keys.begin(), keys.end(), rng);
        std::vector<Entry> want = keys;
        std::sort(want.begin(), want.end());
        for (bool unique : {false, true}) {
            SCOPED_TRACE(unique);
            std::vector<Entry> expected;
            for (const Entry& e : want)
                if (!unique || expected.empty() || expected.back().first != e.first) expected.push_back(e);
            int err = -1;
            auto ntx = dbf::Ntx::build("C:\\B.NTX", "KEY", c.key_size, 0, unique, std::vector<Entry>(keys), err);
            ASSERT_TRUE(ntx) << err;
            std::vector<Entry> walked;
            for (uint32_t r = ntx->first(); r; r = ntx->next()) walked.emplace_back(ntx->current_key(), r);
            EXPECT_EQ(walked, expected);
            std::string why;
            EXPECT_EQ(ntx->check(why), 0) << why;
        }
    }
}

} // namespace
