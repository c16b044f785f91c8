// The engine's file: positioned reads and writes in any order, truncation
// and reads past the end, against a copy of the bytes kept in memory.  The
// file skips seeks where the handle already stands, so every transfer must
// still land where it was asked to.
#include "dbf/io.h"

#include "test_table_env.h"

#include <gtest/gtest.h>

#include <random>

namespace {

class EngineFileTest : public dbftest::ScratchDrive {};

TEST_F(EngineFileTest, TransfersLandWhereAskedInAnyOrder)
{
    dbf::File f;
    ASSERT_EQ(f.open("C:\\IO.BIN", dbf::File::CREATE), 0);
    std::string model;
    std::mt19937 rng{3};
    // Where the previous transfer began, where it ended, and where it would
    // have ended had it got all it asked for: most steps go on at one of them.
    uint64_t last_start = 0, last_end = 0, asked_end = 0;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        const unsigned pick = rng() % 4;
        const uint64_t off = pick == 0 ? last_end : pick == 1 ? asked_end : pick == 2 ? last_start : rng() % 6000;
        const size_t n = 1 + rng() % 700;
        last_start = off;
        asked_end = off + n;
        switch (rng() % 8) {
            case 0: {
                uint64_t size = rng() % 5000;
                ASSERT_EQ(f.truncate(size), 0);
                model.resize(size_t(size), '\0');
                last_start = last_end = asked_end = size;
                break;
            }
            case 1:
            case 2:
            case 3: {
                std::string data(n, '\0');
                for (char& c : data) c = char('a' + rng() % 26);
                ASSERT_EQ(f.write_at(off, data.data(), n), 0);
                if (model.size() < off + n) model.resize(size_t(off + n), '\0');
                model.replace(size_t(off), n, data);
                last_end = off + n;
                break;
            }
            default: {
                std::string got(n, '\0');
                size_t have = 0;
                ASSERT_EQ(f.read_some(off, got.data(), n, have), 0);
                size_t want = off < model.size() ? std::min(n, model.size() - size_t(off)) : 0;
                ASSERT_EQ(have, want);
                if (want) {
                    ASSERT_EQ(got.substr(0, want), model.substr(size_t(off), want));
                }
                // A read of whole structures fails where the file ends short.
                if (want < n) {
                    EXPECT_NE(f.read_at(off, got.data(), n), 0);
                }
                last_end = off + have;
                break;
            }
        }
    }
    ASSERT_EQ(f.close(), 0);
    EXPECT_EQ(hostfs::read(host("IO.BIN")), model);
}

} // namespace
