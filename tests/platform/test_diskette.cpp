// Drives with a capacity, the diskette changer of A: and the critical-error
// hook through which an empty drive or a protected diskette is reported.
#include <sys/wait.h>

#include "platform/dos/changer.h"
#include "plat_fixture.h"

namespace {

using namespace plat;

// Tests a DOS layer whose drives are host folders with limited room, and whose drive A: can have
// its diskette swapped, ejected or protected. Capacity gives D: 4096 bytes and follows the free
// space through writes, removals and directories. Changer attaches a folder of diskettes and
// installs record_handler, which notes critical errors in the global calls and answers as the test
// has set there. Results are checked from both sides: the DOS return value with its last error,
// and the files found on the host.
class Capacity : public Machine {
protected:
    void SetUp() override
    {
        // Comes first because it sets base, under which the folder for D: is made.
        Machine::SetUp();
        fs::create_directories(base / "d");
        dos::map_drive('D', (base / "d").string(), 4096); // eight clusters of 512 bytes
    }
    uint64_t free_bytes()
    {
        dos::DiskFree df{};
        // Drives count from 1 for A: here, so 4 is D:.
        EXPECT_EQ(dos::get_disk_free(4, df), 0);
        return df.avail_bytes();
    }
};

TEST_F(Capacity, AWriteThatDoesNotFitStoresNothing)
{
    EXPECT_EQ(free_bytes(), 4096u);
    int h = dos::open("D:\\VARIC.TAR", dos::OPEN_RDWR | dos::OPEN_CREAT);
    // DOS keeps handles 0 to 4 for the standard devices, so the first file gets 5 or more.
    ASSERT_GE(h, 5);
    std::string rec(1500, 'r');
    EXPECT_EQ(dos::write(h, rec.data(), 1500), 1500);
    // Space goes by whole clusters: 1500 bytes take three of 512, which is 1536.
    EXPECT_EQ(free_bytes(), 4096u - 1536u);
    EXPECT_EQ(dos::write(h, rec.data(), 1500), 1500);
    std::string big(1200, 'b');
    // 3000 + 1200 = 4200 bytes would need nine clusters of the eight. The write is refused whole
    // instead of storing the part that fits, so the length below is still 3000.
    EXPECT_EQ(dos::write(h, big.data(), 1200), -1);
    EXPECT_EQ(dos::last_error(), dos::E_DISK_FULL);
    EXPECT_EQ(dos::filelength(h), 3000);
    EXPECT_EQ(dos::write(h, big.data(), 72), 72); // the cluster already taken has room
    EXPECT_EQ(dos::lseek(h, 0, 0), 0);
    EXPECT_EQ(dos::write(h, big.data(), 1200), 1200); // rewriting inside the file needs no room
    // Growing to 5000 bytes would take ten clusters, so a size change is held to the same limit as
    // a write.
    EXPECT_LT(dos::chsize(h, 5000), 0);
    EXPECT_EQ(dos::last_error(), dos::E_DISK_FULL);
    dos::close(h);
    // 3000 + 72 fills six clusters exactly. The refused calls and the rewrite from the start left
    // the length alone.
    EXPECT_EQ(fs::file_size(base / "d" / "VARIC.TAR"), 3072u);
    ASSERT_TRUE(put("D:\\SMALL.DAT", std::string(1024, 's')));
    EXPECT_EQ(free_bytes(), 0u);
    // A directory needs a cluster of its own: refused with none free, accepted once SMALL.DAT has
    // given back its two.
    EXPECT_LT(dos::mkdir("D:\\MORE"), 0);
    EXPECT_FALSE(fs::exists(base / "d" / "MORE"));
    ASSERT_EQ(dos::remove("D:\\SMALL.DAT"), 0);
    EXPECT_EQ(free_bytes(), 1024u);
    EXPECT_EQ(dos::mkdir("D:\\MORE"), 0);
}

TEST_F(Capacity, TextAndStreamWritesCountWhatReachesTheDisk)
{
    int h = dos::open("D:\\T.TXT", dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TEXT);
    std::string lines(2048, '\n'); // 4096 bytes on the disk
    // The return value counts the caller's 2048 characters, although each newline is stored as two
    // bytes and the drive is now full.
    EXPECT_EQ(dos::write(h, lines.data(), 2048), 2048);
    EXPECT_EQ(dos::write(h, "\n", 1), -1);
    dos::close(h);
    // Gives the whole 4096 bytes back, so the stream below starts on an empty drive.
    ASSERT_EQ(dos::remove("D:\\T.TXT"), 0);
    dos::Stream* f = dos::fopen("D:\\S.BIN", "wb");
    std::string data(5000, 'd');
    dos::fwrite(data.data(), 1, data.size(), f);
    // A stream may hold data back until it is closed, so fwrite's own result is not tested. With
    // 5000 bytes for 4096 the loss has to show here at the latest.
    EXPECT_NE(dos::fclose(f), 0); // the stream reports that not all of it was stored
}

TEST_F(Capacity, DriveAHasTheDisketteSizeUnlessTold)
{
    fs::create_directories(base / "a");
    ::setenv("DOS_DRIVE_A", (base / "a").c_str(), 1);
    ::setenv("DOS_DRIVE_C", c.c_str(), 1);
    ::setenv("DOS_DRIVE_D", (base / "a").c_str(), 1);
    ::setenv("DOS_DRIVE_D_SIZE", "10240", 1);
    // The variables count only once reset has read them, so they are set before it.
    dos::reset();
    dos::DiskFree df{};
    ASSERT_EQ(dos::get_disk_free(1, df), 0);
    // Without a size of its own A: gets 2847 sectors of 512 bytes, the data area of a 1.44 MB
    // diskette. The cast widens the product before it is multiplied out.
    EXPECT_EQ(uint64_t(df.total_clusters) * df.sectors_per_cluster * df.bytes_per_sector, 1457664u);
    ASSERT_EQ(dos::get_disk_free(4, df), 0);
    EXPECT_EQ(uint64_t(df.total_clusters) * df.sectors_per_cluster * df.bytes_per_sector, 10240u);
    ASSERT_EQ(dos::get_disk_free(3, df), 0);
    EXPECT_GT(df.avail_bytes(), 10240u);
}

// ---------------------------------------------------------------- changer

struct Calls {
    // The -1 stands for "not called yet", since 0 is a real value for both: code 0 is write
    // protection and drive 0 is A:.
    int count = 0, code = -1, drive = -1;
    unsigned device = 0;
    // Failing is the default answer, so the DOS call returns its error to the test instead of
    // ending the program.
    int answer = dos::CRIT_FAIL;
    // Number of the diskette that the handler puts in before it answers retry; 0 for none.
    int insert_on_retry = 0;
};
// Global because the handler is a plain function with no place for a test object. SetUp clears it,
// so counts start at zero in each test.
Calls calls;

int record_handler(int code, int drive, unsigned device)
{
    ++calls.count;
    calls.code = code;
    calls.drive = drive;
    calls.device = device;
    // Protection belongs to the diskette in the drive, so it is lifted after the insert. Clearing
    // insert_on_retry makes this happen once.
    if (calls.answer == dos::CRIT_RETRY && calls.insert_on_retry) {
        // the operator puts a diskette in and asks DOS to try again
        dos::changer::insert(calls.insert_on_retry);
        dos::changer::set_write_protect(false);
        calls.insert_on_retry = 0;
        return dos::CRIT_RETRY;
    }
    // A retry with nothing left to insert becomes a failure; otherwise the same error would come
    // back and be retried without end.
    return calls.answer == dos::CRIT_RETRY ? dos::CRIT_FAIL : calls.answer;
}

class Changer : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        calls = Calls{};
        folder = base / "disks";
        // Attaching also puts diskette 1 in the drive, which the tests rely on.
        dos::changer::attach(folder.string());
        dos::set_critical_handler(record_handler);
    }
    fs::path folder;
};

TEST_F(Changer, DiskettesGoInAndOut)
{
    EXPECT_TRUE(dos::changer::active());
    EXPECT_EQ(dos::changer::current(), 1);
    ASSERT_TRUE(put("A:\\DISK.DAT", "1"));
    EXPECT_EQ(hostfs::read(folder / "DISK01" / "DISK.DAT"), "1");
    EXPECT_EQ(dos::changer::insert(2), 0); // a blank formatted diskette
    EXPECT_EQ(dos::changer::count(), 2);
    // The error is a missing file, not a drive that is not ready: diskette 2 is in, but it is
    // blank.
    EXPECT_LT(dos::access("A:\\DISK.DAT", 0), 0);
    EXPECT_EQ(dos::last_error(), dos::E_FILE_NOT_FOUND);
    ASSERT_TRUE(put("A:\\DISK.DAT", "2"));
    EXPECT_EQ(dos::changer::insert(1), 0);
    EXPECT_EQ(slurp("A:\\DISK.DAT"), "1");
    // Numbers outside 1 to 99 are refused and leave the present diskette in the drive. None of
    // this goes through the critical-error handler, as the final count of 0 shows.
    EXPECT_LT(dos::changer::insert(0), 0);
    EXPECT_LT(dos::changer::insert(100), 0);
    EXPECT_EQ(dos::changer::current(), 1);
    EXPECT_EQ(calls.count, 0);
}

TEST_F(Changer, AnEmptyDriveIsNotReadyThroughTheHook)
{
    dos::changer::eject();
    EXPECT_EQ(dos::changer::current(), 0);
    dos::FindData fd;
    dos::DiskFree df{};
    EXPECT_LT(dos::open("A:\\DISK.DAT", dos::OPEN_RDONLY), 0);
    EXPECT_EQ(dos::last_error(), dos::E_NOT_READY);
    EXPECT_EQ(calls.code, 2);
    // The handler gets drives counted from 0, so A: is 0 here but 1 for get_disk_free below.
    EXPECT_EQ(calls.drive, 0);
    // Bit 0 of the device word tells a write from a read; it is clear for this open and set in the
    // protection test.
    EXPECT_EQ(calls.device & 1, 0u);
    EXPECT_LT(dos::mkdir("A:\\TEST"), 0);
    EXPECT_EQ(dos::last_error(), dos::E_NOT_READY);
    EXPECT_LT(dos::findfirst("A:\\*.*", 0, fd), 0);
    EXPECT_LT(dos::get_disk_free(1, df), 0);
    // One call each for open, mkdir, findfirst and get_disk_free. Asking the changer for its state
    // adds none.
    EXPECT_EQ(calls.count, 4);
    EXPECT_EQ(dos::chdir("C:\\"), 0); // other drives go on as before
}

TEST_F(Changer, AProtectedDisketteRefusesWritesThroughTheHook)
{
    ASSERT_TRUE(put("A:\\OLD.DAT", "old"));
    dos::changer::set_write_protect(true);
    EXPECT_TRUE(dos::changer::write_protected());
    EXPECT_EQ(slurp("A:\\OLD.DAT"), "old");
    EXPECT_EQ(calls.count, 0);
    // The operations run in the order written while the array is being filled, so all six are over
    // before the first check. Opening for read and write is refused at once, not at the first
    // write.
    struct Op {
        const char* what;
        int r;
    } ops[] = {
        {"mkdir", dos::mkdir("A:\\TEST")},
        {"create", dos::open("A:\\NEW.DAT", dos::OPEN_WRONLY | dos::OPEN_CREAT)},
        {"open rw", dos::open("A:\\OLD.DAT", dos::OPEN_RDWR)},
        {"remove", dos::remove("A:\\OLD.DAT")},
        {"rename", dos::rename("A:\\OLD.DAT", "A:\\NEW.DAT")},
        {"attr", dos::set_attr("A:\\OLD.DAT", dos::A_HIDDEN)},
    };
    for (const Op& o : ops) EXPECT_EQ(o.r, -1) << o.what;
    EXPECT_EQ(calls.count, 6);
    EXPECT_EQ(calls.code, 0);
    EXPECT_EQ(calls.device & 1, 1u);
    EXPECT_EQ(dos::last_error(), dos::E_WRITE_PROTECT);
    EXPECT_EQ(hostfs::read(folder / "DISK01" / "OLD.DAT"), "old");
    EXPECT_FALSE(fs::exists(folder / "DISK01" / "TEST"));
    // Diskette 2 comes up unprotected and diskette 1 is still protected on its return, so the flag
    // is kept for each diskette and not for the drive.
    dos::changer::insert(2);
    EXPECT_FALSE(dos::changer::write_protected()); // protection stays with its diskette
    dos::changer::insert(1);
    EXPECT_TRUE(dos::changer::write_protected());
}

TEST_F(Changer, RetryGoesOnOnceTheOperatorActs)
{
    dos::changer::eject();
    calls.answer = dos::CRIT_RETRY;
    calls.insert_on_retry = 3;
    // The first try finds no diskette, the handler inserts number 3 and answers retry, and the
    // same call then succeeds. The caller sees only the success.
    EXPECT_EQ(dos::mkdir("A:\\TEST"), 0);
    EXPECT_EQ(calls.count, 1);
    EXPECT_TRUE(fs::is_directory(folder / "DISK03" / "TEST"));
}

TEST_F(Changer, AHandleDoesNotFollowASwappedDiskette)
{
    int h = dos::open("A:\\VARIC.TAR", dos::OPEN_RDWR | dos::OPEN_CREAT);
    ASSERT_GE(h, 5);
    dos::changer::insert(2);
    // The handle belongs to diskette 1, so the write fails instead of landing on diskette 2. The
    // failure does not spoil the handle: it works again once diskette 1 is back.
    EXPECT_EQ(dos::write(h, "x", 1), -1);
    EXPECT_GT(calls.count, 0);
    dos::changer::insert(1);
    EXPECT_EQ(dos::write(h, "x", 1), 1);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(hostfs::read(folder / "DISK01" / "VARIC.TAR"), "x");
    EXPECT_FALSE(fs::exists(folder / "DISK02" / "VARIC.TAR"));
}

TEST_F(Changer, EachDisketteHasTheDisketteCapacity)
{
    dos::DiskFree df{};
    ASSERT_EQ(dos::get_disk_free(1, df), 0);
    EXPECT_EQ(df.avail_bytes(), 1457664u);
    int h = dos::open("A:\\VARIC.TAR", dos::OPEN_WRONLY | dos::OPEN_CREAT);
    std::string rec(10240, 'r');
    int records = 0;
    while (dos::write(h, rec.data(), unsigned(rec.size())) == int(rec.size())) ++records;
    EXPECT_EQ(dos::last_error(), dos::E_DISK_FULL);
    EXPECT_EQ(dos::filelength(h), long(records) * 10240);
    // 142 records take 1454080 of the 1457664 bytes. The 3584 left are too few for another 10240,
    // and that last record leaves no partial data behind.
    EXPECT_EQ(records, 142);
    dos::close(h);
}

TEST_F(Changer, TheEnvironmentSetsUpTheDrive)
{
    ::setenv("DOS_DRIVE_C", c.c_str(), 1);
    ::setenv("DOS_DRIVE_A_CHANGER", (base / "env").c_str(), 1);
    ::setenv("DOS_DRIVE_A_PROTECT", "1", 1);
    // The changer variables are removed only after this call has read them, so that a later reset
    // does not set the drive up the same way.
    dos::reset();
    ::unsetenv("DOS_DRIVE_A_CHANGER");
    ::unsetenv("DOS_DRIVE_A_PROTECT");
    EXPECT_TRUE(dos::drive_mapped(1));
    EXPECT_EQ(dos::changer::current(), 1);
    EXPECT_TRUE(dos::changer::write_protected());
    EXPECT_EQ(dos::changer::folder(), (base / "env").string());
}

using ChangerDeath = Changer;

TEST_F(ChangerDeath, AbortEndsTheProgram)
{
    // In this style gtest starts the test program anew for an EXPECT_EXIT and runs the test up to
    // that statement, so the set-up and the ejected drive are repeated in the new process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    dos::changer::eject();
    calls.answer = dos::CRIT_ABORT;
    EXPECT_EXIT(dos::open("A:\\DISK.DAT", dos::OPEN_RDONLY), ::testing::ExitedWithCode(dos::CRIT_ABORT_EXIT), "");
    dos::set_critical_handler(nullptr); // the DOS default aborts as well
    EXPECT_EXIT(dos::mkdir("A:\\TEST"), ::testing::ExitedWithCode(dos::CRIT_ABORT_EXIT), "Not ready");
    // A program that promises other exit codes names its own, and the
    // default handler then says which program and what the operator can do.
    struct Case {
        int code;
        const char* program;
        const char* text;
    } cases[] = {
        {1, "unkalder", "Not ready error reading drive A\nAbort\nunkalder: drive A: not ready: no diskette\n"},
        {2, nullptr, "Abort\ndrive A: not ready: no diskette\n"},
    };
    // The text is searched for within the error output. In the second case "Abort" is followed
    // directly by the drive, which shows that no program name is printed when none was given.
    for (const Case& k : cases) {
        dos::set_critical_abort(k.code, k.program);
        EXPECT_EXIT(dos::mkdir("A:\\TEST"), ::testing::ExitedWithCode(k.code), k.text);
    }
    // The exit code set in the loop holds for the whole process, so it is put back for the tests
    // that follow.
    dos::set_critical_abort(dos::CRIT_ABORT_EXIT);
}

} // namespace
