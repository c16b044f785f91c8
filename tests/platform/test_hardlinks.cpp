// Files with other names (host hard links, inside the drive and outside
// it): a change made through one DOS name reaches no other name of the same
// file, with the undo journal on or off, and a rollback leaves the names it
// puts back sharing with no one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "plat_fixture.h"
#include "platform/dos/journal.h"
#include "support/tree_snapshot.h"

namespace {

namespace undo = dos::undo;
using plat::fs::path;

// What one host name shows of its file, compared before and after a change. The link count is left
// out on purpose: it drops for the other names as soon as A.DBF gets a file of its own.
struct NameState {
    std::string bytes, attr;
    mode_t mode = 0;
    long mtime = 0;
    bool operator==(const NameState& o) const
    {
        return bytes == o.bytes && attr == o.attr && mode == o.mode && mtime == o.mtime;
    }
};

// A name that cannot be read gives the empty state with mode 0, so a name that has vanished
// differs from its recorded state instead of stopping the test.
NameState state_of(const path& p)
{
    struct stat sb;
    NameState s;
    if (::stat(p.c_str(), &sb) != 0) return s;
    s.bytes = hostfs::read(p);
    s.attr = snapshot::dos_attr(p.string());
    // Keeps the permission bits and drops the file type.
    s.mode = sb.st_mode & 07777;
    s.mtime = long(sb.st_mtim.tv_sec);
    return s;
}

// Gives one host file three names, A.DBF and TWIN.DBF in the drive and A.DBF outside it, and
// records how the last two look. Tests change the file through C:\R\A.DBF and then call
// others_untouched, which compares against that record.
class HardLinks : public plat::Machine {
protected:
    void SetUp() override
    {
        plat::Machine::SetUp();
        ::unsetenv("DOS_FAULT");
        ::unsetenv("DOS_UNDO");
        hostfs::write(c / "R" / "A.DBF", "alpha content");
        // A fixed time long past makes any new time stand out. It is set before linking, though
        // the names share it either way.
        struct timespec ts[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (c / "R" / "A.DBF").c_str(), ts, 0), 0);
        ASSERT_EQ(::link((c / "R" / "A.DBF").c_str(), (c / "R" / "TWIN.DBF").c_str()), 0);
        ASSERT_EQ(::link((c / "R" / "A.DBF").c_str(), (outside / "A.DBF").c_str()), 0);
        twin = state_of(c / "R" / "TWIN.DBF");
        far = state_of(outside / "A.DBF");
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test early, perhaps with the journal still on, so it is stopped
        // here before the machine is taken down.
        undo::stop();
        plat::Machine::TearDown();
    }
    // Compares with the recorded twin and far, so a test that alters one of those names on purpose
    // has to record it again first.
    void others_untouched()
    {
        EXPECT_TRUE(state_of(c / "R" / "TWIN.DBF") == twin) << "the other name in the drive";
        EXPECT_TRUE(state_of(outside / "A.DBF") == far) << "the name outside the drive";
    }
    int open_write(int flags = dos::OPEN_RDWR) { return dos::open("C:\\R\\A.DBF", flags | dos::OPEN_BINARY); }
    NameState twin, far;
};

TEST_F(HardLinks, ChangeThroughOneNameReachesNoOther)
{
    // shows proves that the change really reached A.DBF. Without it, a call that did nothing would
    // pass as one that left the other names alone. It also catches a change that gave up early,
    // since an ASSERT inside the lambda only leaves the lambda.
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<bool(const NameState&)> shows;
    };
    const std::vector<Case> cases = {
        {"a write in place",
         [&] {
             int h = open_write();
             ASSERT_GE(h, 0);
             EXPECT_EQ(dos::write(h, "ALPHA", 5), 5);
             dos::close(h);
         },
         [](const NameState& s) { return s.bytes == "ALPHA content"; }},
        {"cut on opening",
         [&] {
             int h = open_write(dos::OPEN_WRONLY | dos::OPEN_TRUNC);
             ASSERT_GE(h, 0);
             dos::close(h);
         },
         [](const NameState& s) { return s.bytes.empty(); }},
        {"cut by size",
         [&] {
             int h = open_write();
             ASSERT_GE(h, 0);
             EXPECT_EQ(dos::chsize(h, 5), 0);
             dos::close(h);
         },
         [](const NameState& s) { return s.bytes == "alpha"; }},
        {"made read-only", [&] { EXPECT_EQ(dos::set_attr("C:\\R\\A.DBF", dos::A_RDONLY), 0); },
         [](const NameState& s) { return (s.mode & 0222) == 0; }},
        {"made hidden", [&] { EXPECT_EQ(dos::set_attr("C:\\R\\A.DBF", dos::A_HIDDEN), 0); },
         [](const NameState& s) { return s.attr == "0x2"; }},
        {"re-timed", [&] { EXPECT_EQ(dos::utime("C:\\R\\A.DBF", 1500000000), 0); },
         [](const NameState& s) { return s.mtime != 1000000000; }},
        {"re-timed through a handle",
         [&] {
             int h = open_write();
             ASSERT_GE(h, 0);
             EXPECT_EQ(dos::set_ftime(h, dos::pack_date(2020, 2, 2), dos::pack_time(2, 2, 2)), 0);
             dos::close(h);
         },
         [](const NameState& s) { return s.mtime != 1000000000; }},
    };
    for (bool journal : {false, true}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (journal ? ", journal on" : ", journal off"));
            // Taken before the journal begins, as this is the state the rollback has to return to.
            const snapshot::Tree before = snapshot::take(c.string(), true, {});
            std::string why;
            if (journal) {
                ASSERT_EQ(undo::begin({"C:\\R"}, why), 0) << why;
            }
            k.change();
            EXPECT_TRUE(k.shows(state_of(c / "R" / "A.DBF"))) << "the change is made";
            others_untouched();
            if (journal) {
                // The journal is closed before it is rolled back, and an empty diff means that the
                // tree is the same as before.
                undo::stop();
                ASSERT_EQ(undo::rollback(why), undo::OK) << why;
                EXPECT_EQ(snapshot::diff(before, snapshot::take(c.string(), true, {})), "");
                others_untouched();
            }
            // Shared again for the next case.
            plat::fs::remove(c / "R" / "A.DBF");
            // TWIN.DBF was just checked as unchanged, so linking from it brings back the content,
            // mode and time together.
            ASSERT_EQ(::link((c / "R" / "TWIN.DBF").c_str(), (c / "R" / "A.DBF").c_str()), 0);
        }
    }
}

TEST_F(HardLinks, DeletingAReadOnlyFileLeavesItsOtherNamesReadOnly)
{
    ASSERT_EQ(dos::set_attr("C:\\R\\TWIN.DBF", dos::A_RDONLY), 0);
    // The twin was changed on purpose, so its expected state is recorded anew.
    twin = state_of(c / "R" / "TWIN.DBF");
    // TWIN.DBF has a file of its own now; A.DBF still shares the outside name.
    ASSERT_EQ(::chmod((outside / "A.DBF").c_str(), 0444), 0);
    // The chmod acted on the file that A.DBF shares, so both names are read-only now. Clearing the
    // attribute through A.DBF must not make the outside name writable.
    far = state_of(outside / "A.DBF");
    // What a tidying program does to remove a read-only file.
    ASSERT_EQ(dos::set_attr("C:\\R\\A.DBF", dos::A_NORMAL), 0);
    ASSERT_EQ(dos::remove("C:\\R\\A.DBF"), 0);
    others_untouched();
}

TEST_F(HardLinks, RollbackPutsBackFilesThatShareWithNoOne)
{
    // Replaced whole and removed: the journal keeps the old file by a link,
    // which the names outside still share.
    std::string why;
    ASSERT_EQ(undo::begin({"C:\\R"}, why), 0) << why;
    ASSERT_TRUE(put("C:\\R\\NEW.TMP", "replacement"));
    ASSERT_EQ(dos::replace("C:\\R\\NEW.TMP", "C:\\R\\A.DBF"), 0);
    ASSERT_EQ(dos::remove("C:\\R\\TWIN.DBF"), 0);
    undo::stop();
    ASSERT_EQ(undo::rollback(why), undo::OK) << why;
    for (const char* name : {"A.DBF", "TWIN.DBF"}) {
        SCOPED_TRACE(name);
        struct stat sb;
        ASSERT_EQ(::stat((c / "R" / name).c_str(), &sb), 0);
        // Were the kept link itself put back, the count would be higher, and a later write to the
        // host file would show under the outside name too.
        EXPECT_EQ(sb.st_nlink, 1u) << "put back as a file of its own";
        EXPECT_EQ(hostfs::read(c / "R" / name), "alpha content");
    }
    others_untouched();
}

// A disk that fails at any one step of giving a name its own file: the
// write fails or is made, no other name changes, and the rollback brings
// the station back.
TEST_F(HardLinks, FailingAtAnyStepLeavesTheOtherNamesAndUndoes)
{
    const snapshot::Tree before = snapshot::take(c.string(), true, {});
    int failed = 0;
    // Each round moves the fault one step further. The loop ends when the write succeeds, and the
    // limit of 50 stops it if that never happens.
    for (int k = 1;; ++k) {
        SCOPED_TRACE("failing at step " + std::to_string(k));
        ASSERT_LT(k, 50);
        ::setenv("DOS_FAULT", ("fail:any:" + std::to_string(k)).c_str(), 1);
        // The reset comes after the setting, so the count of steps starts again for this round,
        // and the drive is then mapped anew.
        dos::reset();
        dos::map_drive('C', c.string());
        std::string why;
        if (undo::begin({"C:\\R"}, why) != 0) { // a step of the journal's own start
            // A journal that could not start must leave no folder behind. Such a round changed
            // nothing and is not counted in failed.
            ASSERT_FALSE(plat::fs::exists(c / "_UNDO_"));
            continue;
        }
        int h = open_write();
        // The fault may hit the open as well as the write, and either counts as not written.
        const bool wrote = h >= 0 && dos::write(h, "ALPHA", 5) == 5;
        if (h >= 0) dos::close(h);
        undo::stop();
        ::unsetenv("DOS_FAULT");
        // Stopping the journal still ran with the fault set. It is cleared only now, so that the
        // rollback works on a sound disk.
        dos::reset();
        dos::map_drive('C', c.string());
        // Checked before the rollback as well as after it, so that the rollback cannot hide a
        // change that reached another name.
        others_untouched();
        ASSERT_EQ(undo::rollback(why), undo::OK) << why;
        EXPECT_EQ(snapshot::diff(before, snapshot::take(c.string(), true, {})), "");
        others_untouched();
        plat::fs::remove(c / "R" / "A.DBF");
        ASSERT_EQ(::link((c / "R" / "TWIN.DBF").c_str(), (c / "R" / "A.DBF").c_str()), 0);
        if (wrote) break;
        ++failed;
    }
    // At least four rounds must have failed after the journal had started, or the loop would have
    // tested too little of the way to a separate file.
    EXPECT_GT(failed, 3);
}

} // namespace
