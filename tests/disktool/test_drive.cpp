// What the tool needs of the DOS machine's drives: an unformatted diskette
// raises its critical error and can be swapped for a good one, diskettes of
// a size of their own still carry a whole set, and host files DOS cannot see
// stop a set from being made instead of going missing from it.
#include <gtest/gtest.h>

#include <string>

#include "kt_fixture.h"
#include "platform/dos/hidden.h"

using namespace kttest;

namespace {

std::string swaps(int from, int to)
{
    std::string s;
    for (int n = from; n <= to; ++n)
        s += "expect \"diskette number " + std::to_string(n) + "\"; insert " + std::to_string(n) + "; Enter; ";
    return s;
}

} // namespace

class Drive : public Station {};

TEST_F(Drive, AnUnformattedDisketteIsReportedAndAnotherOneTaken)
{
    in_process(KT_CREATE);
    tui_screen_start(0);
    hostfs::write(disk(1) / "KEEP.DAT", "not formatted, nothing can touch it");
    dos::changer::insert(1);
    dos::changer::set_unformatted(1, true);
    dos::set_critical_handler(hard_error_box);
    ASSERT_EQ(machine::load_key_script("expect \"diskette NOT formatted\" 1s; insert 2; x"), "");
    EXPECT_EQ(check_diskette(1, nullptr), 0);
    EXPECT_EQ(kt.crit_boxes, 1);
    EXPECT_FALSE(machine::key_script_failed()) << machine::key_script_error();
    EXPECT_EQ(hostfs::read(disk(2) / "DISK.DAT"), "KALDERAN  ver. 4.7 - VARIC s.r.l.\r\n1");
    EXPECT_EQ(hostfs::read(disk(1) / "KEEP.DAT"), "not formatted, nothing can touch it");
}

TEST_F(Drive, ReadingAnUnformattedDisketteEndsWithTheMarkerAfterEsc)
{
    prepare_update();
    in_process(KT_EXTRACT);
    fs::create_directories(disk(1));
    dos::changer::set_unformatted(1, true);
    ToolRun r = run({"/E"}, "expect \"NOT formatted\"; Esc", c, {{"DOS_DRIVE_A_DISK", "1"}});
    EXPECT_EQ(r.exit_code, dos::CRIT_ABORT_EXIT) << r.out;
    EXPECT_TRUE(marker());
    EXPECT_NE(r.out.find("PROCEDURE INTERRUPTED BY THE USER"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(c / "_TEMPO_" / "001.PAK")) << "nothing was wiped before the diskette was read";
}

TEST_F(Drive, DiskettesOfTheirOwnSizeStillCarryTheWholeSet)
{
    prepare_update();
    auto update = tree_of(c / "_TEMPO_");
    in_process(KT_CREATE);
    // Diskette 2 takes its label and a single record.
    dos::changer::set_capacity(2, 512 + 10240);
    ToolRun made = run({"/W", "/C"}, "Enter; " + swaps(2, 9));
    ASSERT_EQ(made.exit_code, 1) << made.out;
    EXPECT_EQ(fs::file_size(disk(2) / "VARIC.TAR"), 10240u);
    int used = 0;
    for (int n = 1; n <= 9; ++n)
        if (fs::exists(disk(n) / "VARIC.TAR")) used = n;
    ToolRun back = run({"/W", "/E"}, swaps(2, used), c, {{"DOS_DRIVE_A_DISK", "1"}});
    EXPECT_EQ(back.exit_code, 1) << back.out;
    EXPECT_EQ(tree_of(c / "_TEMPO_"), update);
}

TEST_F(Drive, HostNamesDosCannotShowAreNamedNotLost)
{
    hostfs::write(c / "W" / "GOOD.DAT", "x");
    hostfs::write(c / "W" / "a long name.txt", "x");
    hostfs::write(c / "W" / "TOO.MANY.DOTS", "x");
    hostfs::write(c / "W" / "Twin.dat", "x");
    hostfs::write(c / "W" / "TWIN.DAT", "x");
    in_process(KT_CREATE);
    std::vector<std::string> hidden;
    ASSERT_EQ(dos::hidden_host_names("C:\\W", hidden), 0);
    EXPECT_EQ(hidden, (std::vector<std::string>{"TOO.MANY.DOTS", "Twin.dat", "a long name.txt"}));
    EXPECT_EQ(dos::hidden_host_names("C:\\NOWHERE", hidden), -1);

    // A set made from such a tree would lack the file: it is not made.
    prepare_update();
    hostfs::write(c / "_TEMPO_" / "PROD1" / "formula backup.dbf", "x");
    ToolRun r = run({"/C"}, "Enter");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(marker());
    EXPECT_NE(r.out.find("formula backup.dbf"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(disk(1) / "VARIC.TAR"));
    EXPECT_TRUE(fs::exists(c / "_TEMPO_" / "CLRSTA.DBF")) << "the tables stay where they were";
}
