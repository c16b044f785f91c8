// A set run that does not get through keeps the name substitution table in
// the work directory, so that the next run makes a whole set: interrupted at
// a prompt, killed at any change it makes to the disk, or stopped by a full
// C: in directory mode (which also takes away what it made of the set).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "kt_fixture.h"

using namespace kttest;

namespace {

// The names of a tree and the size of each, for a message.
std::string listing(const std::map<std::string, std::string>& t)
{
    std::string s;
    for (auto& [name, data] : t) s += name + " (" + std::to_string(data.size()) + ") ";
    return s;
}

class Interrupted : public Station {
protected:
    const std::string table = "the substitution table";
    // One time for every file of the work directory, in every run.
    const fs::file_time_type when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);

    void SetUp() override
    {
        Station::SetUp();
        prepare_update();
        fs::remove(c / "_TEMPO_" / "CLRSTA.DBF");
        fs::remove(c / "_TEMPO_" / "CLRSTB.DBF");
        hostfs::write(c / "_TEMPO_" / "CLRSTITA.DBF", table);
    }
    fs::path set_dir() const { return c / "DISKINST" / "SET1"; }
    // Puts the work directory back as it was, times and all (the archive
    // holds them), and removes every set made from it.
    void restore(const std::map<std::string, std::string>& work)
    {
        fs::remove_all(c / "_TEMPO_");
        fs::remove_all(c / "DISKINST");
        for (auto& [name, data] : work) {
            if (data == "<dir>")
                fs::create_directories(c / "_TEMPO_" / name);
            else
                hostfs::write(c / "_TEMPO_" / name, data);
        }
        for (auto& e : fs::recursive_directory_iterator(c / "_TEMPO_")) fs::last_write_time(e.path(), when);
        fs::last_write_time(c / "_TEMPO_", when);
    }
    // The set directory as a clean run makes it.
    std::map<std::string, std::string> reference()
    {
        auto work = tree_of(c / "_TEMPO_");
        restore(work);
        EXPECT_EQ(run({"/C", "SET1"}).exit_code, 1);
        auto set = tree_of(set_dir());
        restore(work);
        return set;
    }
};

TEST_F(Interrupted, EscAtDisketteTwoKeepsTheTableForTheNextRun)
{
    ToolRun r = run({"/C"}, "Enter; expect \"number 2\"; insert 2; Esc");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(hostfs::read(c / "_TEMPO_" / "CLRSTITA.DBF"), table);
    r = run({"/C"}, "insert 1; Enter; expect \"number 2\"; insert 2; Enter; expect \"number 3\"; insert 3; Enter; "
                    "expect \"number 4\"; insert 4; Enter");
    ASSERT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(hostfs::read(disk(1) / "CLRSTITA.DBF"), table);
    EXPECT_FALSE(fs::exists(c / "_TEMPO_" / "CLRSTITA.DBF")) << "a whole set takes the table with it";
}

TEST_F(Interrupted, AKillAtAnyPointLeavesWhatTheNextRunNeeds)
{
    auto want = reference();
    ASSERT_EQ(want["CLRSTITA.DBF"], table);
    auto work = tree_of(c / "_TEMPO_");
    ToolRun counted = run({"/C", "SET1"}, "", {}, {{"DOS_FAULT", "count:" + (base / "count.txt").string()}});
    ASSERT_EQ(counted.exit_code, 1) << counted.out;
    std::string counts = hostfs::read(base / "count.txt");
    size_t at = counts.find("any ");
    ASSERT_NE(at, std::string::npos) << counts;
    int points = std::stoi(counts.substr(at + 4));
    ASSERT_GT(points, 10);
    for (int k = 1; k <= points; ++k) {
        SCOPED_TRACE("killed at point " + std::to_string(k) + " of " + std::to_string(points));
        restore(work);
        ToolRun killed = run({"/C", "SET1"}, "", {}, {{"DOS_FAULT", "kill:any:" + std::to_string(k)}});
        ASSERT_NE(killed.exit_code, 1) << killed.out;
        ToolRun again = run({"/C", "SET1"});
        ASSERT_EQ(again.exit_code, 1) << again.out;
        EXPECT_FALSE(marker());
        auto got = tree_of(set_dir());
        EXPECT_TRUE(got == want) << listing(got) << "\nwanted " << listing(want);
        EXPECT_FALSE(fs::exists(c / "DISKINST" / "VARIC.TAR"));
    }
}

TEST_F(Interrupted, AFullStationDiskInDirectoryModeTakesBackWhatItMade)
{
    auto want = reference();
    auto work = tree_of(c / "_TEMPO_");
    // Room for the kit and the table, not for the archive too.
    ToolRun full = run({"/C", "SET1"}, "", {}, {{"DOS_DRIVE_C_SIZE", "70000"}});
    EXPECT_EQ(full.exit_code, TAR_EXIT_ARCHIVE) << full.out;
    EXPECT_NE(full.out.find("the volume is full and cannot be changed"), std::string::npos) << full.out;
    EXPECT_TRUE(marker());
    EXPECT_FALSE(fs::exists(set_dir())) << "the unfinished set directory goes";
    EXPECT_FALSE(fs::exists(c / "DISKINST" / "VARIC.TAR")) << "the unfinished archive goes";
    EXPECT_FALSE(fs::exists(c / "DISKINST")) << "the set root the run made goes too";
    EXPECT_TRUE(tree_of(c / "_TEMPO_") == work) << listing(tree_of(c / "_TEMPO_"));
    ToolRun again = run({"/C", "SET1"});
    ASSERT_EQ(again.exit_code, 1) << again.out;
    auto got = tree_of(set_dir());
    EXPECT_TRUE(got == want) << listing(got) << "\nwanted " << listing(want);

    // A set root that was there before stays, with what else it holds.
    hostfs::write(c / "DISKINST" / "OTHER" / "VARIC.TAR", "another set");
    fs::remove_all(set_dir());
    full = run({"/C", "SET1"}, "", {}, {{"DOS_DRIVE_C_SIZE", "70000"}});
    EXPECT_EQ(full.exit_code, TAR_EXIT_ARCHIVE) << full.out;
    EXPECT_FALSE(fs::exists(set_dir()));
    EXPECT_EQ(hostfs::read(c / "DISKINST" / "OTHER" / "VARIC.TAR"), "another set");
}

// A whole set took the table out of the work directory: making the set
// again over the old one would destroy the table's only copy and make a set
// without it.  The run is refused and changes nothing; with the table back
// in the work directory the same set is made again.
TEST_F(Interrupted, MakingASetDirectoryAgainKeepsTheTableOnlyTheOldSetHolds)
{
    ASSERT_EQ(run({"/C", "SET1"}).exit_code, 1);
    ASSERT_FALSE(fs::exists(c / "_TEMPO_" / "CLRSTITA.DBF"));
    auto first = tree_of(set_dir());
    ASSERT_EQ(first["CLRSTITA.DBF"], table);
    auto work = tree_of(c / "_TEMPO_");

    ToolRun again = run({"/C", "SET1"});
    EXPECT_EQ(again.exit_code, 0) << again.out;
    EXPECT_TRUE(marker());
    EXPECT_NE(again.out.find("CLRSTITA.DBF is only in"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("C:\\_TEMPO_"), std::string::npos) << "the work directory as the tool names it";
    EXPECT_EQ(again.out.find("c:\\_tempo_"), std::string::npos) << again.out;
    EXPECT_TRUE(tree_of(set_dir()) == first) << listing(tree_of(set_dir()));
    EXPECT_TRUE(tree_of(c / "_TEMPO_") == work) << listing(tree_of(c / "_TEMPO_"));

    fs::copy_file(set_dir() / "CLRSTITA.DBF", c / "_TEMPO_" / "CLRSTITA.DBF");
    again = run({"/C", "SET1"});
    ASSERT_EQ(again.exit_code, 1) << again.out;
    EXPECT_FALSE(marker());
    auto second = tree_of(set_dir());
    EXPECT_EQ(second["CLRSTITA.DBF"], table);
    second.erase("VARIC.TAR");
    first.erase("VARIC.TAR");
    EXPECT_TRUE(second == first) << listing(second);
}

// The same on diskettes: the first diskette of a whole set, offered again
// to a new run as any diskette, is refused and left as it is.
TEST_F(Interrupted, ADisketteHoldingTheOnlyCopyOfTheTableIsNotWrittenOver)
{
    const std::string whole = "insert 1; Enter; expect \"number 2\"; insert 2; Enter; expect \"number 3\"; "
                              "insert 3; Enter; expect \"number 4\"; insert 4; Enter";
    ASSERT_EQ(run({"/C"}, whole).exit_code, 1);
    ASSERT_FALSE(fs::exists(c / "_TEMPO_" / "CLRSTITA.DBF"));
    // Made on an earlier day (the clock of these runs stands still, and a
    // label of the same time would read as one of the new run).
    fs::last_write_time(disk(1) / "DISK.DAT", when);
    auto old_one = tree_of(disk(1));
    ASSERT_EQ(old_one["CLRSTITA.DBF"], table);
    struct Case {
        const char* name;
        std::string keys;
    } cases[] = {
        {"as diskette 1", "insert 1; Enter; expect \"only on this diskette\"; Enter; expect \"Invalid\"; Enter; "
                          "expect \"number 1\"; Esc"},
        {"as diskette 3",
         "insert 5; Enter; expect \"number 2\"; insert 6; Enter; expect \"number 3\"; insert 1; Enter; "
         "expect \"only on this diskette\"; Enter; expect \"Invalid\"; Enter; expect \"number 3\"; Esc"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ToolRun r = run({"/C"}, k.keys);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("CLRSTITA.DBF is only on this diskette"), std::string::npos) << r.out;
        EXPECT_TRUE(tree_of(disk(1)) == old_one) << listing(tree_of(disk(1)));
        EXPECT_FALSE(fs::exists(c / "_TEMPO_" / "CLRSTITA.DBF"));
    }
}

} // namespace
