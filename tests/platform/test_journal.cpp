// The undo journal in the DOS machine: every kind of change below a root,
// made through the DOS calls, is undone to the byte, the attribute and the
// file time; what lies outside the roots is left alone; a change whose
// undoing cannot be kept is not made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "plat_fixture.h"
#include "platform/dos/journal.h"
#include "support/tree_snapshot.h"

namespace {

using plat::fs::path;
namespace undo = dos::undo;

// Each test starts from the same small tree under C:\R, and the snapshot in before is what a
// rollback is measured against. OUT lies beside R, so it is no part of the root given to begin(),
// yet R\LNK leads into it.
class Journal : public plat::Machine {
protected:
    void SetUp() override
    {
        plat::Machine::SetUp();
        ::unsetenv("DOS_FAULT");
        ::unsetenv("DOS_UNDO");
        hostfs::write(c / "R" / "A.DBF", "alpha content");
        hostfs::write(c / "R" / "B.TXT", "beta");
        hostfs::write(c / "R" / "SUB" / "C.DAT", "gamma");
        hostfs::write(c / "R" / "SUB" / "DEEP" / "D.DAT", "delta");
        plat::fs::create_directories(c / "R" / "EMPTY");
        hostfs::write(c / "OUT" / "X.TXT", "outside the root");
        plat::fs::create_directory_symlink("../OUT", c / "R" / "LNK");
        ASSERT_EQ(dos::set_attr("C:\\R\\B.TXT", dos::A_RDONLY | dos::A_HIDDEN), 0);
        ASSERT_EQ(dos::set_attr("C:\\R\\A.DBF", dos::A_ARCH), 0);
        ASSERT_EQ(dos::set_attr("C:\\R\\EMPTY", dos::A_HIDDEN), 0);
        // Old times, so that a file written anew would show.
        for (const char* f : {"R/A.DBF", "R/B.TXT", "R/SUB/C.DAT", "R/SUB/DEEP/D.DAT"}) {
            // The second entry is the modification time. Its odd fraction of a second is one that
            // no DOS date and time pair can hold, so it cannot be put back by way of those. The
            // times are set after the contents and attributes, because writing a file would set a
            // new time.
            struct timespec ts[2] = {{1000000000, 0}, {1000000000, 123456789}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (c / f).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
        }
        before = snapshot::take(c.string(), true, {});
    }
    void TearDown() override
    {
        // A test that fails halfway leaves its journal recording, so it is stopped here while the
        // drive is still set up.
        undo::stop();
        ::unsetenv("DOS_FAULT");
        plat::Machine::TearDown();
    }
    // Returns the count written, or -1 if the file cannot be opened or the seek fails. The default
    // flags neither create nor cut, so bytes around the written ones stay: "XY" at 2 turns "alpha
    // content" into "alXYa content".
    int write_at(const char* p, long at, const std::string& bytes, int flags = dos::OPEN_RDWR)
    {
        int h = dos::open(p, flags | dos::OPEN_BINARY);
        if (h < 0) return -1;
        int rc = dos::lseek(h, at, 0) < 0 ? -1 : dos::write(h, bytes.data(), unsigned(bytes.size()));
        dos::close(h);
        return rc;
    }
    void begin()
    {
        std::string why;
        // A failed ASSERT leaves only this helper, not the test that called it; the test runs on
        // without a journal and reports further failures.
        ASSERT_EQ(undo::begin({"C:\\R"}, why), 0) << why;
    }
    snapshot::Tree before;
};

// All cases run on one tree, one after the other, so each rollback also prepares the start of the
// next case. After a first failed comparison, the failures of later cases may only be its echo.
TEST_F(Journal, EveryKindOfChangeIsUndoneExactly)
{
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"a write in place", [&] { EXPECT_EQ(write_at("C:\\R\\A.DBF", 2, "XY"), 2); }},
        {"a file cut",
         [&] {
             int h = dos::open("C:\\R\\A.DBF", dos::OPEN_RDWR);
             // Only the "a" of 13 bytes is left; the undo needs the other 12 from the journal.
             EXPECT_EQ(dos::chsize(h, 1), 0);
             dos::close(h);
         }},
        {"a file cut on opening",
         [&] { EXPECT_EQ(write_at("C:\\R\\A.DBF", 0, "new", dos::OPEN_WRONLY | dos::OPEN_TRUNC), 3); }},
        {"a file re-timed",
         [&] {
             int h = dos::open("C:\\R\\A.DBF", dos::OPEN_RDWR);
             EXPECT_EQ(dos::set_ftime(h, dos::pack_date(2020, 2, 2), dos::pack_time(2, 2, 2)), 0);
             dos::close(h);
         }},
        {"files and directories made",
         [&] {
             EXPECT_EQ(write_at("C:\\R\\NEW.TXT", 0, "n", dos::OPEN_WRONLY | dos::OPEN_CREAT), 1);
             EXPECT_EQ(dos::mkdir("C:\\R\\N1"), 0);
             EXPECT_EQ(dos::mkdir("C:\\R\\N1\\N2"), 0);
             EXPECT_EQ(write_at("C:\\R\\N1\\N2\\F.TXT", 0, "f", dos::OPEN_WRONLY | dos::OPEN_CREAT), 1);
         }},
        {"a read-only file removed",
         [&] {
             // SetUp made this file read-only and hidden; the undo has to bring back both
             // attributes along with the file.
             EXPECT_EQ(dos::set_attr("C:\\R\\B.TXT", dos::A_NORMAL), 0);
             EXPECT_EQ(dos::remove("C:\\R\\B.TXT"), 0);
         }},
        {"a tree removed",
         [&] {
             // Contents go before their directory, since rmdir takes only an empty one. The undo
             // has to work the other way round and make SUB before DEEP and DEEP before D.DAT.
             EXPECT_EQ(dos::remove("C:\\R\\SUB\\DEEP\\D.DAT"), 0);
             EXPECT_EQ(dos::rmdir("C:\\R\\SUB\\DEEP"), 0);
             EXPECT_EQ(dos::remove("C:\\R\\SUB\\C.DAT"), 0);
             EXPECT_EQ(dos::rmdir("C:\\R\\SUB"), 0);
         }},
        {"a file replaced by a new one",
         [&] {
             EXPECT_EQ(write_at("C:\\R\\T.TMP", 0, "replacement", dos::OPEN_WRONLY | dos::OPEN_CREAT), 11);
             EXPECT_EQ(dos::replace("C:\\R\\T.TMP", "C:\\R\\A.DBF"), 0);
             // This write lands in the 11 bytes of the replacement. The undo must reach past them
             // to the file that stood here before.
             EXPECT_EQ(write_at("C:\\R\\A.DBF", 0, "R"), 1);
         }},
        {"a file renamed and written",
         [&] {
             EXPECT_EQ(dos::rename("C:\\R\\A.DBF", "C:\\R\\A2.DBF"), 0);
             EXPECT_EQ(write_at("C:\\R\\A2.DBF", 0, "Z"), 1);
         }},
        {"a directory renamed and a file in it written",
         [&] {
             EXPECT_EQ(dos::rename("C:\\R\\SUB", "C:\\R\\SUB2"), 0);
             // The write and the removal name paths that did not exist when the journal began, so
             // the undo has to bring them back under SUB.
             EXPECT_EQ(write_at("C:\\R\\SUB2\\C.DAT", 0, "G"), 1);
             EXPECT_EQ(dos::remove("C:\\R\\SUB2\\DEEP\\D.DAT"), 0);
         }},
        {"attributes changed, then the file written",
         [&] {
             EXPECT_EQ(dos::set_attr("C:\\R\\A.DBF", dos::A_HIDDEN | dos::A_RDONLY), 0);
             // The attributes change twice, but what must come back is the A_ARCH from SetUp, not
             // the state in between.
             EXPECT_EQ(dos::set_attr("C:\\R\\A.DBF", dos::A_NORMAL), 0);
             EXPECT_EQ(write_at("C:\\R\\A.DBF", 0, "W"), 1);
         }},
        {"attributes changed, then the file cut on opening for writing only",
         [&] {
             EXPECT_EQ(dos::set_attr("C:\\R\\A.DBF", dos::A_HIDDEN), 0);
             // A handle opened for writing only cannot be read, and the cut happens during the
             // open itself, so the old bytes have to be kept before this handle is of any use.
             EXPECT_EQ(write_at("C:\\R\\A.DBF", 0, "w", dos::OPEN_WRONLY | dos::OPEN_TRUNC), 1);
         }},
        {"attributes changed only", [&] { EXPECT_EQ(dos::set_attr("C:\\R\\A.DBF", dos::A_SYSTEM), 0); }},
        {"a link removed", [&] { EXPECT_EQ(dos::remove_link("C:\\R\\LNK"), 0); }},
        {"a hidden directory made plain and removed",
         [&] {
             EXPECT_EQ(dos::set_attr("C:\\R\\EMPTY", dos::A_NORMAL), 0);
             EXPECT_EQ(dos::rmdir("C:\\R\\EMPTY"), 0);
         }},
        {"a new directory at the top of the drive",
         [&] {
             // NEWROOT is not below C:\R, yet it must be gone after the rollback: a directory
             // newly made at the top of the drive is recorded too.
             EXPECT_EQ(dos::mkdir("C:\\NEWROOT"), 0);
             EXPECT_EQ(write_at("C:\\NEWROOT\\F.TXT", 0, "f", dos::OPEN_WRONLY | dos::OPEN_CREAT), 1);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        begin();
        k.change();
        // The journal's own directory is left out here; it would count as a difference and hide a
        // case that changes nothing.
        EXPECT_NE(snapshot::diff(before, snapshot::take(c.string(), true, {"_UNDO_"})), "") << "the case changes";
        undo::stop();
        std::string why;
        ASSERT_EQ(undo::rollback(why), undo::OK) << why;
        // Nothing is left out this time, so the rollback must have removed its journal directory
        // as well.
        const std::string d = snapshot::diff(before, snapshot::take(c.string(), true, {}));
        EXPECT_TRUE(d.empty()) << d;
    }
}

TEST_F(Journal, OnlyTheRootsAreRecordedAndCommitKeepsTheChanges)
{
    begin();
    EXPECT_EQ(write_at("C:\\OUT\\X.TXT", 0, "O"), 1);
    // Both writes hit one host file: it reads "Outside the root" after the first and "OLtside the
    // root" after the second. Only the path decides what is recorded, so just the "L" is taken
    // back.
    EXPECT_EQ(write_at("C:\\R\\LNK\\X.TXT", 1, "L"), 1) << "through the link the same file";
    EXPECT_EQ(write_at("C:\\R\\A.DBF", 0, "A"), 1);
    undo::stop();
    std::string why;
    ASSERT_EQ(undo::rollback(why), undo::OK) << why;
    EXPECT_EQ(slurp("C:\\R\\A.DBF"), "alpha content");
    // Outside the roots nothing is undone (the "O" stays); the change made
    // through the root's link is.
    EXPECT_EQ(slurp("C:\\OUT\\X.TXT"), "Outside the root");

    begin();
    EXPECT_EQ(write_at("C:\\R\\A.DBF", 0, "K"), 1);
    EXPECT_TRUE(plat::fs::exists(c / "_UNDO_"));
    EXPECT_EQ(undo::commit(), 0);
    EXPECT_FALSE(plat::fs::exists(c / "_UNDO_"));
    EXPECT_EQ(slurp("C:\\R\\A.DBF"), "Klpha content");
    // The commit removed the journal, so there is nothing left to roll back, and that has a result
    // of its own, apart from OK.
    EXPECT_EQ(undo::rollback(why), undo::NONE);
}

TEST_F(Journal, ChangeWhoseUndoingCannotBeKeptIsNotMade)
{
    // The journal's first entry is the second write and the third flush of
    // the run: those before it make the journal itself.
    for (const char* point : {"fail:flush:3", "fail:write:2"}) {
        SCOPED_TRACE(point);
        ::setenv("DOS_FAULT", point, 1);
        // The fault is set before the reset, and the drive is mapped again after it, before the
        // journal begins.
        dos::reset();
        dos::map_drive('C', c.string());
        begin();
        EXPECT_EQ(write_at("C:\\R\\A.DBF", 0, "Q"), -1);
        // Checked before any rollback, so the file was never changed, rather than changed and then
        // repaired.
        EXPECT_EQ(slurp("C:\\R\\A.DBF"), "alpha content");
        undo::stop();
        ::unsetenv("DOS_FAULT");
        dos::reset();
        dos::map_drive('C', c.string());
        std::string why;
        ASSERT_EQ(undo::rollback(why), undo::OK) << why;
        const std::string d = snapshot::diff(before, snapshot::take(c.string(), true, {}));
        EXPECT_TRUE(d.empty()) << d;
    }
}

TEST_F(Journal, BeginRefusesWhatNoJournalMayCover)
{
    struct Case {
        std::vector<std::string> roots;
        bool ok;
    };
    const std::vector<Case> cases = {
        {{"C:\\"}, false},
        {{"C:\\_UNDO_"}, false},
        {{"C:\\_TEMPO_\\X"}, false},
        {{"C:\\R", "C:\\NOT A NAME\\"}, true}, // a name DOS cannot hold is no place to change
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.roots[0]);
        std::string why;
        EXPECT_EQ(undo::begin(k.roots, why) == 0, k.ok) << why;
        if (k.ok) {
            // Without the commit, the journal directory would remain and fail the check below.
            EXPECT_EQ(undo::commit(), 0);
        }
        EXPECT_FALSE(plat::fs::exists(c / "_UNDO_"));
    }
    std::string why;
    plat::fs::create_directories(c / "_UNDO_");
    // This must come before present(), which clears the leftover directory away; in the other
    // order begin() would find nothing to refuse.
    EXPECT_NE(undo::begin({"C:\\R"}, why), 0) << "an old journal must be dealt with first";
    EXPECT_FALSE(undo::present()) << "a journal directory without its log is the rest of a commit";
    EXPECT_FALSE(plat::fs::exists(c / "_UNDO_"));
    ::setenv("DOS_UNDO", "0", 1);
    // The leftover directory is gone by now, so this refusal comes from the variable alone.
    EXPECT_NE(undo::begin({"C:\\R"}, why), 0);
    EXPECT_TRUE(undo::switched_off());
    ::unsetenv("DOS_UNDO");
}

} // namespace
