// The checks every diskette goes through: the label file judged per mode, a
// diskette of the set being made never wiped when it comes back, labels that
// do not reach the diskette, the write test that ends, and the critical-error
// box with its texts and answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kt_fixture.h"

using namespace kttest;

namespace {

std::string screen_text()
{
    std::string s;
    for (int r = 0; r < machine::ROWS; ++r) s += machine::row_text(r) + "\n";
    return s;
}

std::string seen;
void snapshot_then_key(int phase)
{
    if (phase != 0) return;
    seen = screen_text();
    machine::push_key({'x', 0x2D});
}

class Diskettes : public Station {
protected:
    void SetUp() override
    {
        Station::SetUp();
        in_process(KT_CREATE);
        tui_screen_start(0);
        tui_set_autoscroll(0);
    }
    void TearDown() override
    {
        tui_set_idle(nullptr);
        Station::TearDown();
    }
};

} // namespace

TEST_F(Diskettes, TheLabelFileDecidesPerMode)
{
    // Diskette 3 is asked for.  0 accepted, 3 refused.
    const std::string label = "KALDERAN  ver. 4.7 - VARIC s.r.l.\r\n";
    struct Case {
        const char* what;
        int create, verify, extract;
    } cases[] = {
        {"none", 0, 3, 3},      {"unreadable", 0, 0, 0}, {"0", 3, 3, 3},         {"2", 3, 3, 3},
        {"3", 0, 0, 0},         {"7", 0, 3, 3},          {"no number", 0, 3, 3}, {"number on line 1", 0, 0, 0},
        {"long line", 0, 3, 3},
    };
    for (const Case& k : cases) {
        for (int mode : {KT_CREATE, KT_VERIFY, KT_EXTRACT}) {
            SCOPED_TRACE(std::string(k.what) + " in mode " + std::to_string(mode));
            std::error_code ec;
            fs::remove_all(disk(1), ec);
            fs::create_directories(disk(1));
            std::string w = k.what;
            fs::path dat = disk(1) / "DISK.DAT";
            if (w == "unreadable")
                fs::create_directories(dat); // it exists, but no file opens there
            else if (w == "no number")
                hostfs::write(dat, "KALDERAN\r\nVARIC");
            else if (w == "number on line 1")
                hostfs::write(dat, "3\r\nnot a number");
            else if (w == "long line")
                // A 128-byte reader would see "3" start its second piece.
                hostfs::write(dat, std::string(127, 'K') + "3\r\nX");
            else if (w != "none")
                hostfs::write(dat, label + w);
            dos::changer::insert(1);
            kt.mode = mode;
            kt.written.clear();
            int want = mode == KT_CREATE ? k.create : mode == KT_VERIFY ? k.verify : k.extract;
            EXPECT_EQ(check_diskette(3, nullptr), want);
            if (mode == KT_CREATE && want == 0) {
                // Accepted for creating: wiped and labelled 3.
                EXPECT_EQ(hostfs::read(dat), label + "3");
                EXPECT_EQ(tree_of(disk(1)).size(), 1u);
            }
        }
    }
}

TEST_F(Diskettes, ADisketteOfTheSetBeingMadeIsNotWipedWhenItComesBack)
{
    for (int n : {1, 2}) {
        dos::changer::insert(n);
        ASSERT_EQ(check_diskette(n, nullptr), 0);
        hostfs::write(disk(n) / "VARIC.TAR", "volume " + std::to_string(n));
    }
    // Diskette 1 again when 3 is asked for (2 is refused as N - 1 anyway).
    for (int back : {1, 2}) {
        dos::changer::insert(back);
        EXPECT_EQ(check_diskette(3, nullptr), 3) << back;
        EXPECT_EQ(hostfs::read(disk(back) / "VARIC.TAR"), "volume " + std::to_string(back));
    }
    // The diskette asked for again, after its volume could not be written,
    // is taken and written afresh.
    dos::changer::insert(2);
    EXPECT_EQ(check_diskette(2, nullptr), 0);
    EXPECT_FALSE(fs::exists(disk(2) / "VARIC.TAR"));
    // A diskette of an earlier set labelled 1 is fair game.
    hostfs::write(disk(4) / "DISK.DAT", "KALDERAN  ver. 4.7 - VARIC s.r.l.\r\n1");
    fs::last_write_time(disk(4) / "DISK.DAT", fs::last_write_time(disk(4) / "DISK.DAT") - std::chrono::hours(48));
    dos::changer::insert(4);
    EXPECT_EQ(check_diskette(3, nullptr), 0);
}

TEST_F(Diskettes, ALabelThatCannotBeWrittenRefusesTheDiskette)
{
    // A DISK.DAT directory holding a host file DOS cannot see: the wipe
    // cannot remove it and no label file can be made there.
    hostfs::write(disk(1) / "DISK.DAT" / "not an 8.3 name.txt", "x");
    dos::changer::insert(1);
    tui_set_idle(snapshot_then_key);
    EXPECT_EQ(check_diskette(1, nullptr), 3);
    EXPECT_NE(seen.find("ERROR : Writing diskette"), std::string::npos) << seen;
    EXPECT_TRUE(kt.written.empty());
}

TEST_F(Diskettes, AWriteTestThatFailsWithoutACriticalErrorRefusesAtOnce)
{
    // A full diskette: making the test directory fails with no critical
    // error, and trying again would fail the same way for ever.
    env.erase("DOS_DRIVE_A_CHANGER");
    fs::create_directories(base / "a");
    hostfs::write(base / "a" / "FULL.DAT", std::string(1024, 'f'));
    env["DOS_DRIVE_A"] = (base / "a").string();
    env["DOS_DRIVE_A_SIZE"] = "1024";
    in_process(KT_VERIFY);
    tui_set_idle(snapshot_then_key);
    EXPECT_EQ(check_diskette(1, nullptr), 3);
    EXPECT_NE(seen.find("ERROR : Writing diskette"), std::string::npos) << seen;
    EXPECT_EQ(kt.crit_boxes, 0);
}

TEST_F(Diskettes, WriteProtectionIsReportedAndTheTestRepeatedAfterAKey)
{
    hostfs::write(disk(1) / "DISK.DAT", "KALDERAN  ver. 4.7 - VARIC s.r.l.\r\n1");
    dos::changer::insert(1);
    dos::changer::set_write_protect(true);
    kt.mode = KT_VERIFY;
    dos::set_critical_handler(hard_error_box);
    // The operator reads the box, takes the protection off, presses a key.
    ASSERT_EQ(machine::load_key_script("expect \"diskette protected by writing\" 1s; x; expect "
                                       "\"diskette protected by writing\" 1s; protect off; x"),
              "");
    EXPECT_EQ(check_diskette(1, nullptr), 0);
    EXPECT_EQ(kt.crit_boxes, 2);
    EXPECT_FALSE(machine::key_script_failed()) << machine::key_script_error();
    EXPECT_FALSE(fs::exists(disk(1) / "TEST"));
}

TEST_F(Diskettes, CriticalErrorTextsAndTheAnswerToAKey)
{
    struct Case {
        int code;
        const char* text;
    } cases[] = {{0, "ERROR : diskette protected by writing"},
                 {2, "ERROR : drive NOT ready"},
                 {12, "ERROR : diskette NOT formatted"},
                 {0x107, "ERROR : on diskette"}};
    tui_set_idle(snapshot_then_key);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        seen.clear();
        EXPECT_EQ(hard_error_box(k.code, 0, 0), dos::CRIT_FAIL);
        EXPECT_NE(seen.find(k.text), std::string::npos) << seen;
        EXPECT_NE(seen.find("Press a key to continue, or ESC to abort."), std::string::npos);
        EXPECT_EQ(tui_window_depth(), 0);
        EXPECT_EQ(tui_get_bios_output(), 0) << "normal output again after the answer";
        EXPECT_EQ(kt.abort_flag, 0);
    }
}

TEST_F(Diskettes, SideFilesOnTheFirstDisketteNeedNoLabel)
{
    struct Case {
        std::vector<const char*> files;
        int side;
    } cases[] = {
        {{"ARCHIVE.DBF", "HISTORY.PAK"}, SIDE_ARCHIVE_DBF}, {{"HISTORY.PAK"}, SIDE_HISTORY_PAK}, {{}, SIDE_NONE}};
    for (const Case& k : cases) {
        std::error_code ec;
        fs::remove_all(disk(1), ec);
        for (const char* f : k.files) hostfs::write(disk(1) / f, "side");
        dos::changer::insert(1);
        kt.mode = KT_EXTRACT;
        int side = SIDE_NONE;
        // No label file at all: only a side file lets the diskette through.
        EXPECT_EQ(check_diskette(1, &side), k.side == SIDE_NONE ? 3 : 0);
        EXPECT_EQ(side, k.side);
    }
}

TEST_F(Diskettes, HowAnArchiverRunEndsDecidesTheOperation)
{
    hostfs::write(c / "W" / "A.DAT", "alpha");
    ASSERT_EQ(dos::chdir("C:\\W"), 0);
    kt.mode = KT_CREATE;
    kt.dir_mode = 1;
    ASSERT_EQ(kt_run_archiver("cvMf", "C:\\OK.TAR"), 1);
    EXPECT_EQ(kt.fatal_exit, -1);
    struct Case {
        int mode;
        const char* key;
        const char* archive;
        int result, fatal;
        std::function<void()> before;
    } cases[] = {
        {KT_VERIFY, "dvMf", "C:\\OK.TAR", 1, -1, {}},
        // A difference is counted: the check fails, the archiver did not.
        {KT_VERIFY, "dvMf", "C:\\OK.TAR", 0, -1, [&] { hostfs::write(c / "W" / "A.DAT", "ALPHA"); }},
        // The archiver's usage code would read as the tool's success.
        {KT_EXTRACT, "q", "C:\\OK.TAR", 0, 0, {}},
        {KT_EXTRACT, "xvMf", "C:\\NONE.TAR", 0, TAR_EXIT_ARCHIVE, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.key) + " " + k.archive);
        if (k.before) k.before();
        kt.mode = k.mode;
        kt.fatal_exit = -1;
        EXPECT_EQ(kt_run_archiver(k.key, k.archive), k.result);
        EXPECT_EQ(kt.fatal_exit, k.fatal);
    }
}
