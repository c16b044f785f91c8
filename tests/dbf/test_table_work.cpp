// Files the engine writes whole (indexes, new tables) are written under a
// work name and take their own in one step: a build that fails for a full
// disk or dies leaves the old file as it was, and says so.
#include "dbf/errors.h"
#include "dbf/io.h"
#include "dbf/ntx.h"

#include "test_table_env.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using dbftest::fld;

class WorkFileTest : public dbftest::ScratchDrive {
protected:
    // T.DBF (KEY C20, N N6) with n records written straight to the host.
    void write_table(const std::string& name, uint32_t n)
    {
        const int rec_len = 1 + 20 + 6;
        std::string h(32 + 2 * 32 + 2, '\0');
        h[0] = 0x03;
        h[1] = 126;
        h[2] = 1;
        h[3] = 1;
        for (int b = 0; b < 4; ++b) h[size_t(4 + b)] = char((n >> (8 * b)) & 0xFF);
        h[8] = char(h.size() & 0xFF);
        h[9] = char(h.size() >> 8);
        h[10] = char(rec_len);
        auto desc = [&](size_t at, const char* field, char type, int len) {
            std::memcpy(&h[at], field, std::strlen(field));
            h[at + 11] = type;
            h[at + 16] = char(len);
        };
        desc(32, "KEY", 'C', 20);
        desc(64, "N", 'N', 6);
        h[h.size() - 2] = 0x0D;
        std::string body;
        body.reserve(size_t(n) * rec_len + 1);
        char rec[64];
        for (uint32_t r = 1; r <= n; ++r) {
            std::snprintf(rec, sizeof rec, " KEY%08u%9s%6u", (r * 7919u) % 1000003u, "", r % 1000u);
            body.append(rec, rec_len);
        }
        body += '\x1A';
        hostfs::write(host(name), h + body);
    }

    uint64_t used_bytes() const
    {
        uint64_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir_))
            if (e.is_regular_file()) n += (e.file_size() + 511) / 512 * 512;
        return n;
    }

    std::vector<std::string> work_files() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().extension().string().rfind(".$", 0) == 0) out.push_back(e.path().filename().string());
        return out;
    }

    // Opens T.DBF with its index and checks the index against the records.
    void expect_index_sound(const std::string& index)
    {
        int err = 0;
        auto t = dbf::Table::open("C:\\T.DBF", err, true);
        ASSERT_TRUE(t) << err;
        ASSERT_EQ(t->open_index("C:\\" + index), 0);
        std::string why;
        EXPECT_EQ(t->index(0)->check(why), 0) << why;
        ASSERT_EQ(t->select_index(0), 0);
        EXPECT_EQ(t->seek("KEY00007919"), dbf::NAV_OK);
        EXPECT_EQ(t->recno(), 1u);
    }
};

TEST_F(WorkFileTest, WorkNamesKeepTheNameAndMarkTheExtension)
{
    struct Case {
        const char* path;
        const char* work;
        const char* runs;
    };
    const Case cases[] = {
        {"C:\\DATA\\FRM.NTX", "C:\\DATA\\FRM.$TX", "C:\\DATA\\FRM.$$$"},
        {"C:\\FRM.DBF", "C:\\FRM.$BF", "C:\\FRM.$$$"},
        {"c:\\frm.dbt", "c:\\frm.$bt", "c:\\frm.$$$"},
        {"FRM.N", "FRM.$", "FRM.$$$"},
        {"C:\\NOEXT", "C:\\NOEXT.$", "C:\\NOEXT.$$$"},
        {"C:\\A.B\\NOEXT", "C:\\A.B\\NOEXT.$", "C:\\A.B\\NOEXT.$$$"}, // a dot in a directory is no extension
        {"C:\\ODD.$TX", "C:\\ODD.$$_", "C:\\ODD.$$$"},                // never the file itself
        {"C:\\ODD.$$$", "C:\\ODD.$$_", "C:\\ODD.$_$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(dbf::work_path(c.path), c.work);
        EXPECT_EQ(dbf::run_path(c.path), c.runs);
    }
}

TEST_F(WorkFileTest, BuildThatFindsTheDiskFullLeavesTheOldIndexAndFails)
{
    write_table("T.DBF", 3000);
    {
        int err = 0;
        auto t = dbf::Table::open("C:\\T.DBF", err);
        ASSERT_TRUE(t) << err;
        ASSERT_EQ(t->create_index("C:\\T.NTX", "KEY"), 0);
        ASSERT_EQ(t->close(), 0);
    }
    const std::string before = hostfs::read(host("T.NTX"));
    ASSERT_GT(before.size(), 50000u);

    // Room for half an index more: both a new build and a rebuild of the
    // open index run out of space.
    dos::map_drive('C', dir_, used_bytes() + before.size() / 2);
    {
        int err = 0;
        auto t = dbf::Table::open("C:\\T.DBF", err);
        ASSERT_TRUE(t) << err;
        EXPECT_NE(t->create_index("C:\\T.NTX", "KEY"), 0) << "a failed build reported as done";
        EXPECT_EQ(hostfs::read(host("T.NTX")), before);

        ASSERT_EQ(t->open_index("C:\\T.NTX"), 0);
        EXPECT_NE(t->reindex(0), 0);
        // The old index stays open and in use.
        ASSERT_EQ(t->index_count(), 1);
        ASSERT_EQ(t->select_index(0), 0);
        EXPECT_EQ(t->seek("KEY00015838"), dbf::NAV_OK);
        EXPECT_EQ(t->recno(), 2u);
        EXPECT_EQ(t->close(), 0);
    }
    EXPECT_EQ(hostfs::read(host("T.NTX")), before);
    EXPECT_TRUE(work_files().empty()) << work_files().front();

    // With room again the same build succeeds and leaves nothing behind.
    dos::map_drive('C', dir_);
    expect_index_sound("T.NTX");
    {
        int err = 0;
        auto t = dbf::Table::open("C:\\T.DBF", err);
        ASSERT_TRUE(t) << err;
        ASSERT_EQ(t->open_index("C:\\T.NTX"), 0);
        EXPECT_EQ(t->reindex(0), 0);
        EXPECT_EQ(t->close(), 0);
    }
    EXPECT_TRUE(work_files().empty());
    expect_index_sound("T.NTX");
}

TEST_F(WorkFileTest, NewTableOnAFullDiskLeavesTheOldTable)
{
    for (bool memo : {false, true}) {
        SCOPED_TRACE(memo);
        std::vector<dbf::Field> old_fields = {fld("KEY", 'C', 20)};
        if (memo) old_fields.push_back(fld("NOTE", 'M', 10));
        ASSERT_EQ(dbf::Table::create("C:\\OLD.DBF", old_fields), 0);
        const std::string table = hostfs::read(host("OLD.DBF"));
        const std::string memo_file = memo ? hostfs::read(host("OLD.DBT")) : std::string();

        dos::map_drive('C', dir_, used_bytes());
        EXPECT_NE(dbf::Table::create("C:\\OLD.DBF", {fld("OTHER", 'N', 5), fld("TEXT", 'M', 10)}), 0);
        EXPECT_EQ(hostfs::read(host("OLD.DBF")), table);
        if (memo) {
            EXPECT_EQ(hostfs::read(host("OLD.DBT")), memo_file);
        }
        EXPECT_TRUE(work_files().empty());
        dos::map_drive('C', dir_);
        int err = 0;
        auto t = dbf::Table::open("C:\\OLD.DBF", err);
        ASSERT_TRUE(t) << err;
        EXPECT_EQ(t->field_index("KEY"), 0);
    }
}

TEST_F(WorkFileTest, BuildKilledHalfwayLeavesTheOldIndex)
{
    // Big enough that the build takes a while and goes through runs.
    write_table("T.DBF", 700000);
    {
        int err = 0;
        auto t = dbf::Table::open("C:\\T.DBF", err);
        ASSERT_TRUE(t) << err;
        ASSERT_EQ(t->create_index("C:\\T.NTX", "N"), 0);
        ASSERT_EQ(t->close(), 0);
    }
    const std::string before = hostfs::read(host("T.NTX"));
    // Killed once the sorted runs are there, and once the new index is
    // being written.
    for (const char* wait_for : {"T.$$$", "T.$TX"}) {
        SCOPED_TRACE(wait_for);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int err = 0;
            auto t = dbf::Table::open("C:\\T.DBF", err);
            if (t) t->create_index("C:\\T.NTX", "KEY");
            ::_exit(0);
        }
        bool seen = false;
        for (int i = 0; i < 20000 && !seen; ++i) {
            seen = fs::exists(host(wait_for));
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(seen) << "the build never reached " << wait_for;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the build ended before it was killed";
        EXPECT_EQ(hostfs::read(host("T.NTX")), before);
        // What the dead build leaves is only work files, which a later run
        // may remove.
        EXPECT_FALSE(work_files().empty());
        for (const std::string& f : work_files()) fs::remove(host(f));
    }
    int err = 0;
    auto t = dbf::Table::open("C:\\T.DBF", err, true);
    ASSERT_TRUE(t) << err;
    ASSERT_EQ(t->open_index("C:\\T.NTX"), 0);
    EXPECT_EQ(t->index_expression(0), "N");
    // That old index went through runs on disk: it is sound all the same.
    std::string why;
    EXPECT_EQ(t->index(0)->check(why), 0) << why;
}

} // namespace
