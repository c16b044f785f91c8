// The undo journal in the DOS machine: every kind of change below a root,
// made through the DOS calls, is undone to the byte, the attribute and the
// file time; what lies outside the roots is left alone; a change whose
// undoing cannot be kept is not made.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "plat_fixture.h"
#include "platform/dos/journal.h"
#include "platform/dos/journal_impl.h"
#include "support/tree_snapshot.h"

namespace {

using plat::fs::path;
namespace undo = dos::undo;

// Each test starts from the tree that SetUp builds: C:\R is the root the journal covers, C:\OUT
// lies beside it, and the snapshot in before is what a complete rollback must give back.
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
        // Too big to be copied into the log when it leaves whole: kept by a link.
        std::string big(300 * 1024, '\0');
        // The letters run from a to w and start again after 23 bytes, a period that does not
        // divide a power-of-two block, so blocks put back in the wrong place would show.
        for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 23);
        hostfs::write(c / "R" / "BIG.DBF", big);
        plat::fs::create_directories(c / "R" / "EMPTY");
        hostfs::write(c / "OUT" / "X.TXT", "outside the root");
        // The target is relative to C:\R, so the link still leads to the OUT beside it when the
        // whole drive is copied elsewhere and back, as the last test does.
        plat::fs::create_directory_symlink("../OUT", c / "R" / "LNK");
        ASSERT_EQ(dos::set_attr("C:\\R\\B.TXT", dos::A_RDONLY | dos::A_HIDDEN), 0);
        ASSERT_EQ(dos::set_attr("C:\\R\\A.DBF", dos::A_ARCH), 0);
        ASSERT_EQ(dos::set_attr("C:\\R\\EMPTY", dos::A_HIDDEN), 0);
        // Old times, so that a file written anew would show.
        for (const char* f : {"R/A.DBF", "R/B.TXT", "R/SUB/C.DAT", "R/SUB/DEEP/D.DAT"}) {
            // The second element is the modification time. Its 123456789 nanoseconds are finer
            // than the two-second steps of a packed DOS time, so a time restored by way of DOS
            // would differ from the snapshot.
            struct timespec ts[2] = {{1000000000, 0}, {1000000000, 123456789}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (c / f).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
        }
        // Taken last, after the attributes and times are set, since whatever is set up later would
        // look like a change that was not undone.
        before = snapshot::take(c.string(), true, {});
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test at once, possibly while the journal is still recording, so
        // recording is ended here before the machine is taken down.
        undo::stop();
        ::unsetenv("DOS_FAULT");
        plat::Machine::TearDown();
    }
    // Gives the number of bytes written, or -1 when the opening, the seek or the write fails.
    // Writing "XY" at 2 in "alpha content" gives 2 and leaves "alXYa content". Creating or cutting
    // the file is up to the flags.
    int write_at(const char* p, long at, const std::string& bytes, int flags = dos::OPEN_RDWR)
    {
        int h = dos::open(p, flags | dos::OPEN_BINARY);
        if (h < 0) return -1;
        int rc = dos::lseek(h, at, 0) < 0 ? -1 : dos::write(h, bytes.data(), unsigned(bytes.size()));
        dos::close(h);
        return rc;
    }
    // A failed ASSERT here returns from this helper alone; the test that called it runs on,
    // already marked as failed.
    void begin()
    {
        std::string why;
        ASSERT_EQ(undo::begin({"C:\\R"}, why), 0) << why;
    }
    snapshot::Tree before;
};

// The cases share one tree and run one after another, so each rollback also prepares the next
// case. A new case must change something below C:\R, or at another place the journal records, and
// close its handles.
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
             // Cuts the 13 bytes of "alpha content" to one, so the undoing has to bring back 12
             // bytes and the old length as well as the time.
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
             // A directory can be removed only when empty, so the undoing has to take away F.TXT,
             // then N2, then N1, the reverse of the order here.
             EXPECT_EQ(dos::mkdir("C:\\R\\N1\\N2"), 0);
             EXPECT_EQ(write_at("C:\\R\\N1\\N2\\F.TXT", 0, "f", dos::OPEN_WRONLY | dos::OPEN_CREAT), 1);
         }},
        {"a read-only file removed",
         [&] {
             // DOS does not remove a read-only file, so the attribute goes first. The rollback
             // must therefore bring back the content and also the read-only and hidden attributes
             // from before both calls.
             EXPECT_EQ(dos::set_attr("C:\\R\\B.TXT", dos::A_NORMAL), 0);
             EXPECT_EQ(dos::remove("C:\\R\\B.TXT"), 0);
         }},
        {"a tree removed",
         [&] {
             // Removed from the deepest up, because rmdir takes empty directories only. The
             // undoing needs the opposite order: SUB must exist again before C.DAT or DEEP can be
             // put into it.
             EXPECT_EQ(dos::remove("C:\\R\\SUB\\DEEP\\D.DAT"), 0);
             EXPECT_EQ(dos::rmdir("C:\\R\\SUB\\DEEP"), 0);
             EXPECT_EQ(dos::remove("C:\\R\\SUB\\C.DAT"), 0);
             EXPECT_EQ(dos::rmdir("C:\\R\\SUB"), 0);
         }},
        {"a file replaced by a new one",
         [&] {
             EXPECT_EQ(write_at("C:\\R\\T.TMP", 0, "replacement", dos::OPEN_WRONLY | dos::OPEN_CREAT), 11);
             EXPECT_EQ(dos::replace("C:\\R\\T.TMP", "C:\\R\\A.DBF"), 0);
             // This write lands in the replacement, not in the file that first had the name. The
             // undoing must end with the old A.DBF, its content, attributes and time, and with no
             // T.TMP.
             EXPECT_EQ(write_at("C:\\R\\A.DBF", 0, "R"), 1);
         }},
        {"a big file replaced by a new one, then removed",
         [&] {
             EXPECT_EQ(write_at("C:\\R\\T.TMP", 0, "replacement", dos::OPEN_WRONLY | dos::OPEN_CREAT), 11);
             EXPECT_EQ(dos::replace("C:\\R\\T.TMP", "C:\\R\\BIG.DBF"), 0);
             // What is removed here is the 11-byte replacement. The 300 KB original left at the
             // replace, and its save must outlive this second loss of the same name.
             EXPECT_EQ(dos::remove("C:\\R\\BIG.DBF"), 0);
         }},
        {"a big file removed", [&] { EXPECT_EQ(dos::remove("C:\\R\\BIG.DBF"), 0); }},
        {"a file renamed and written",
         [&] {
             EXPECT_EQ(dos::rename("C:\\R\\A.DBF", "C:\\R\\A2.DBF"), 0);
             // The write is made under the new name, which exists only until the rename is undone,
             // so it has to be undone before the rename.
             EXPECT_EQ(write_at("C:\\R\\A2.DBF", 0, "Z"), 1);
         }},
        {"files made in a directory before and after it is renamed",
         [&] {
             EXPECT_EQ(write_at("C:\\R\\SUB\\N1.TXT", 0, "1", dos::OPEN_WRONLY | dos::OPEN_CREAT), 1);
             EXPECT_EQ(dos::rename("C:\\R\\SUB", "C:\\R\\SUB2"), 0);
             EXPECT_EQ(write_at("C:\\R\\SUB2\\N2.TXT", 0, "2", dos::OPEN_WRONLY | dos::OPEN_CREAT), 1);
             EXPECT_EQ(dos::mkdir("C:\\R\\SUB2\\NEWDIR"), 0);
             // From here the name SUB means a second directory, while the first is called SUB2. A
             // recorded path holds only for its own moment: N3.TXT and the new SUB must be gone
             // before SUB2 can take its old name back, and N1.TXT is then found under SUB again.
             EXPECT_EQ(dos::mkdir("C:\\R\\SUB"), 0);
             EXPECT_EQ(write_at("C:\\R\\SUB\\N3.TXT", 0, "3", dos::OPEN_WRONLY | dos::OPEN_CREAT), 1);
         }},
        {"a tree removed, made again and filled anew",
         [&] {
             EXPECT_EQ(dos::remove("C:\\R\\SUB\\DEEP\\D.DAT"), 0);
             EXPECT_EQ(dos::rmdir("C:\\R\\SUB\\DEEP"), 0);
             EXPECT_EQ(dos::mkdir("C:\\R\\SUB\\DEEP"), 0);
             // The same name as the file removed above, but a new file: the rollback must bring
             // back "delta" with its old time and not stop at finding a D.DAT in place.
             EXPECT_EQ(write_at("C:\\R\\SUB\\DEEP\\D.DAT", 0, "new", dos::OPEN_WRONLY | dos::OPEN_CREAT), 3);
             EXPECT_EQ(write_at("C:\\R\\SUB\\DEEP\\E.DAT", 0, "new", dos::OPEN_WRONLY | dos::OPEN_CREAT), 3);
         }},
        {"a directory renamed and a file in it written",
         [&] {
             EXPECT_EQ(dos::rename("C:\\R\\SUB", "C:\\R\\SUB2"), 0);
             EXPECT_EQ(write_at("C:\\R\\SUB2\\C.DAT", 0, "G"), 1);
             EXPECT_EQ(dos::remove("C:\\R\\SUB2\\DEEP\\D.DAT"), 0);
         }},
        {"attributes changed, then the file written",
         [&] {
             EXPECT_EQ(dos::set_attr("C:\\R\\A.DBF", dos::A_HIDDEN | dos::A_RDONLY), 0);
             // Read-only has to be cleared before the write below can open the file. The rollback
             // must reach the archive attribute set in SetUp, not one of the two states in
             // between.
             EXPECT_EQ(dos::set_attr("C:\\R\\A.DBF", dos::A_NORMAL), 0);
             EXPECT_EQ(write_at("C:\\R\\A.DBF", 0, "W"), 1);
         }},
        {"attributes changed, then the file cut on opening for writing only",
         [&] {
             EXPECT_EQ(dos::set_attr("C:\\R\\A.DBF", dos::A_HIDDEN), 0);
             // A handle opened for writing only cannot be read, and the cut happens on opening, so
             // the old bytes must be kept before the opening and by another way than this handle.
             EXPECT_EQ(write_at("C:\\R\\A.DBF", 0, "w", dos::OPEN_WRONLY | dos::OPEN_TRUNC), 1);
         }},
        {"attributes changed only", [&] { EXPECT_EQ(dos::set_attr("C:\\R\\A.DBF", dos::A_SYSTEM), 0); }},
        {"a big file's attributes changed, then the file written and cut",
         [&] {
             EXPECT_EQ(dos::set_attr("C:\\R\\BIG.DBF", dos::A_HIDDEN), 0);
             // The attribute change keeps this big file by a link, which shares its bytes with the
             // live file. A write in place and a cut reach those shared bytes too, so they must be
             // undone in their own right.
             EXPECT_EQ(write_at("C:\\R\\BIG.DBF", 5, "written"), 7);
             int h = dos::open("C:\\R\\BIG.DBF", dos::OPEN_RDWR);
             EXPECT_EQ(dos::chsize(h, 10), 0);
             dos::close(h);
         }},
        {"a link removed", [&] { EXPECT_EQ(dos::remove_link("C:\\R\\LNK"), 0); }},
        {"a hidden directory made plain and removed",
         [&] {
             // The directory is made plain first, so the rollback has two things to restore: the
             // directory itself and its hidden attribute.
             EXPECT_EQ(dos::set_attr("C:\\R\\EMPTY", dos::A_NORMAL), 0);
             EXPECT_EQ(dos::rmdir("C:\\R\\EMPTY"), 0);
         }},
        {"a new directory at the top of the drive",
         [&] {
             // This directory is not below C:\R, yet the rollback must remove it with its file: a
             // new directory at the top of the drive is recorded as well.
             EXPECT_EQ(dos::mkdir("C:\\NEWROOT"), 0);
             EXPECT_EQ(write_at("C:\\NEWROOT\\F.TXT", 0, "f", dos::OPEN_WRONLY | dos::OPEN_CREAT), 1);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        begin();
        k.change();
        // Guards against a case that does nothing, which would pass the comparison after the
        // rollback without testing it. The journal's own directory is left out, as it alone would
        // make a difference.
        EXPECT_NE(snapshot::diff(before, snapshot::take(c.string(), true, {"_UNDO_"})), "") << "the case changes";
        undo::stop();
        std::string why;
        // An ASSERT, because the cases after this one rely on the tree being as it was in before.
        ASSERT_EQ(undo::rollback(why), undo::OK) << why;
        // Nothing is left out this time, so a journal directory that outlived its rollback would
        // show as a difference.
        const std::string d = snapshot::diff(before, snapshot::take(c.string(), true, {}));
        EXPECT_TRUE(d.empty()) << d;
    }
}

TEST_F(Journal, OnlyTheRootsAreRecordedAndCommitKeepsTheChanges)
{
    begin();
    EXPECT_EQ(write_at("C:\\OUT\\X.TXT", 0, "O"), 1);
    // The file now reads "OLtside the root". The O was written by its plain path outside the root,
    // the L by a path below it, so the rollback takes back the L alone and leaves "Outside the
    // root".
    EXPECT_EQ(write_at("C:\\R\\LNK\\X.TXT", 1, "L"), 1) << "through the link the same file";
    EXPECT_EQ(write_at("C:\\R\\A.DBF", 0, "A"), 1);
    undo::stop();
    std::string why;
    ASSERT_EQ(undo::rollback(why), undo::OK) << why;
    EXPECT_EQ(slurp("C:\\R\\A.DBF"), "alpha content");
    // Outside the roots nothing is undone (the "O" stays); the change made
    // through the root's link is.
    EXPECT_EQ(slurp("C:\\OUT\\X.TXT"), "Outside the root");

    // A second journal can begin because the rollback has cleared away the first; an existing one
    // would make begin refuse.
    begin();
    EXPECT_EQ(write_at("C:\\R\\A.DBF", 0, "K"), 1);
    EXPECT_TRUE(plat::fs::exists(c / "_UNDO_"));
    EXPECT_EQ(undo::commit(), 0);
    EXPECT_FALSE(plat::fs::exists(c / "_UNDO_"));
    EXPECT_EQ(slurp("C:\\R\\A.DBF"), "Klpha content");
    // After a commit there is no journal left to apply, which is reported as NONE and not as a
    // failure.
    EXPECT_EQ(undo::rollback(why), undo::NONE);
}

// The entry must be safely in the log before the file is touched. When writing or flushing that
// entry fails, the DOS write has to fail too, with the file unchanged.
TEST_F(Journal, ChangeWhoseUndoingCannotBeKeptIsNotMade)
{
    // The journal's first entry is the second write and the third flush of
    // the run: those before it make the journal itself.
    for (const char* point : {"fail:flush:3", "fail:write:2"}) {
        SCOPED_TRACE(point);
        ::setenv("DOS_FAULT", point, 1);
        dos::reset();
        dos::map_drive('C', c.string());
        begin();
        EXPECT_EQ(write_at("C:\\R\\A.DBF", 0, "Q"), -1);
        EXPECT_EQ(slurp("C:\\R\\A.DBF"), "alpha content");
        undo::stop();
        ::unsetenv("DOS_FAULT");
        // The fault is taken away and the machine reset before the rollback, so that it meets a
        // sound disk. Drive C is mapped again after each reset.
        dos::reset();
        dos::map_drive('C', c.string());
        std::string why;
        // The journal exists although its first entry failed, so the answer is OK with nothing to
        // undo, not NONE.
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
            // Ends the journal that was accepted; left in place it would fail the check below.
            EXPECT_EQ(undo::commit(), 0);
        }
        EXPECT_FALSE(plat::fs::exists(c / "_UNDO_"));
    }
    std::string why;
    plat::fs::create_directories(c / "_UNDO_");
    // Even an empty _UNDO_ makes begin refuse. After this call and the call of present() the
    // leftover directory is gone, so the refusal further down is due to DOS_UNDO alone.
    EXPECT_NE(undo::begin({"C:\\R"}, why), 0) << "an old journal must be dealt with first";
    EXPECT_FALSE(undo::present()) << "a journal directory without its log is the rest of a commit";
    EXPECT_FALSE(plat::fs::exists(c / "_UNDO_"));
    ::setenv("DOS_UNDO", "0", 1);
    EXPECT_NE(undo::begin({"C:\\R"}, why), 0);
    EXPECT_TRUE(undo::switched_off());
    ::unsetenv("DOS_UNDO");
}

// The log's records, whole: each its place and its entry.
std::vector<std::pair<size_t, undo::Entry>> records_of(const std::string& log)
{
    namespace jn = dos::detail::journal;
    std::vector<std::pair<size_t, undo::Entry>> out;
    size_t at = jn::kHeader;
    // A record is 8 bytes, the first four holding the payload's length, then the payload. A copy
    // kept in the log follows with 4 bytes more. With a payload of 30 the next record is at + 38;
    // with a copy of 4 bytes, at + 46.
    while (at + 8 <= log.size()) {
        const size_t len = size_t(jn::get(log, at, 4));
        undo::Entry e;
        // Reading ends at the first record that is cut short or does not decode. The length is
        // tested first, so decode is given whole payloads only.
        if (at + 8 + len > log.size() || !jn::decode(log.substr(at + 8, len), e)) break;
        out.emplace_back(at, e);
        at += 8 + len + (e.in_log ? size_t(e.size) + 4 : 0);
    }
    return out;
}

std::string record(const undo::Entry& e) { return dos::detail::journal::encode(e); }

// Builds an entry as a forger of the log would need it; fields not given here keep their defaults,
// and a case sets size, checksum or target itself where it matters.
undo::Entry entry(char type, uint32_t seq, const std::string& path, bool dir = false)
{
    undo::Entry e;
    e.type = type;
    e.seq = seq;
    e.path = path;
    e.is_dir = dir;
    return e;
}

// A journal of a stopped run that kept a file by a link (its attributes
// changed), a host link (removed) and a directory (its attributes changed),
// spoilt in each way its writer never writes: refused whole, nothing of it
// applied; as it was written, applied.
TEST_F(Journal, TrustedOnlyAsFarAsItsWriterWrites)
{
    // The inode number is kept to tell, at the end, the very link from a new one with the same
    // target.
    struct stat link_before;
    ASSERT_EQ(::lstat((c / "R" / "LNK").c_str(), &link_before), 0);
    begin();
    ASSERT_EQ(dos::set_attr("C:\\R\\BIG.DBF", dos::A_SYSTEM), 0);
    ASSERT_EQ(dos::remove_link("C:\\R\\LNK"), 0);
    ASSERT_EQ(dos::set_attr("C:\\R\\EMPTY", dos::A_NORMAL), 0);
    undo::stop();
    const path u = c / "_UNDO_";
    const std::string log = hostfs::read(u / "UNDO.LOG");
    std::string file_save, link_save;
    for (const auto& [at, e] : records_of(log)) {
        // The name of a save file follows from its entry's sequence number, so the files to spoil
        // are found through the log.
        if (e.type == undo::Entry::SAVED) file_save = dos::detail::journal::save_name(e.seq);
        if (e.type == undo::Entry::LINK) link_save = dos::detail::journal::save_name(e.seq);
    }
    ASSERT_FALSE(file_save.empty());
    ASSERT_FALSE(link_save.empty());
    ASSERT_TRUE(plat::fs::is_symlink(u / link_save)) << "the link is kept as itself";

    struct Case {
        const char* what;
        std::function<void()> spoil;
        undo::Status status;
    };
    const std::vector<Case> cases = {
        {"a record longer than any written, at the end",
         [&] {
             std::string tail;
             // One more than the longest payload allowed, with 40 bytes behind it, so the length
             // itself is what must be refused.
             dos::detail::journal::put(tail, dos::detail::journal::kMaxPayload + 1, 4);
             hostfs::write(u / "UNDO.LOG", log + tail + std::string(40, 'x'));
         },
         undo::DAMAGED},
        {"a copy in the log longer than any file, at the end",
         [&] {
             undo::Entry e = entry(undo::Entry::SAVED, 1000, "C:\\R\\B.TXT");
             e.in_log = true;
             // 8 GiB, with only the four bytes of "beta" behind it. Cut to 32 bits this size would
             // become 0 and pass as an empty copy, so it must be judged at its full width.
             e.size = uint64_t(1) << 33;
             hostfs::write(u / "UNDO.LOG", log + record(e) + "beta");
         },
         undo::DAMAGED},
        {"a save file changed, its size kept",
         [&] {
             std::string bytes = hostfs::read(u / file_save);
             // Turns the first byte from a to A. The size stays the same, so only a check of the
             // content can find it.
             bytes[0] = char(bytes[0] ^ 0x20);
             plat::fs::remove(u / file_save); // it shares the live file's bytes
             hostfs::write(u / file_save, bytes);
         },
         undo::DAMAGED},
        {"a kept link that leads elsewhere",
         [&] {
             plat::fs::remove(u / link_save);
             plat::fs::create_symlink("/", u / link_save);
         },
         undo::DAMAGED},
        {"a link entry with no link kept",
         [&] {
             undo::Entry e = entry(undo::Entry::LINK, 1000, "C:\\R\\ETC");
             e.other = "/etc";
             // The checksum fits the target, so the entry agrees with itself; what gives it away
             // is that no link was kept for it.
             e.crc = dos::detail::journal::crc32(e.other);
             hostfs::write(u / "UNDO.LOG", log + record(e));
         },
         undo::DAMAGED},
        {"names of a directory kept without the names",
         [&] { hostfs::write(u / "UNDO.LOG", log + record(entry(undo::Entry::NAMES, 1000, "C:\\R", true))); },
         undo::DAMAGED},
        {"a directory made at the top outside the roots",
         [&] { hostfs::write(u / "UNDO.LOG", log + record(entry(undo::Entry::MADE, 1000, "C:\\OUT", true))); },
         undo::OUTSIDE},
    };
    const std::string saved_file = hostfs::read(u / file_save);
    const path spare_link = base / "spare-link"; // the kept link itself, as it was
    // With flags 0 linkat links the symbolic link itself, not what it leads to. The inode thus
    // survives the case that removes the kept link, and can be put back after each case.
    ASSERT_EQ(::linkat(AT_FDCWD, (u / link_save).c_str(), AT_FDCWD, spare_link.c_str(), 0), 0);
    const snapshot::Tree stopped = snapshot::take(c.string(), true, {"_UNDO_"});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        k.spoil();
        std::string why;
        // A value no rollback here would give, so the 0 expected below must have been written by
        // the call.
        size_t undone = 99;
        EXPECT_EQ(undo::rollback(why, &undone), k.status) << why;
        EXPECT_EQ(undone, 0u);
        EXPECT_EQ(snapshot::diff(stopped, snapshot::take(c.string(), true, {"_UNDO_"})), "") << "nothing applied";
        EXPECT_FALSE(plat::fs::exists(c / "R" / "ETC"));
        // As it was written again.
        hostfs::write(u / "UNDO.LOG", log);
        plat::fs::remove(u / file_save);
        // Linked to the live file again, not copied, because the save must share its bytes as the
        // stopped run left it. The old name is removed first, since link refuses a name that
        // exists.
        ASSERT_EQ(::link((c / "R" / "BIG.DBF").c_str(), (u / file_save).c_str()), 0);
        plat::fs::remove(u / link_save);
        ASSERT_EQ(::linkat(AT_FDCWD, spare_link.c_str(), AT_FDCWD, (u / link_save).c_str(), 0), 0);
    }
    EXPECT_EQ(hostfs::read(u / file_save), saved_file);

    // Modes as DOS leaves them: an entry that asks for set-id bits, the
    // sticky bit or write access for all gets none of them.
    std::string wild = log.substr(0, dos::detail::journal::kHeader);
    for (const auto& [at, e0] : records_of(log)) {
        undo::Entry e = e0;
        // Octal 07002 is set-user-id, set-group-id, sticky and write for others: a mode of 0644
        // becomes 07646.
        if (e.type == undo::Entry::SAVED || e.type == undo::Entry::FOLDER) e.mode |= 07002;
        // Encoding again makes the changed record valid, so the mode alone is put to the test.
        // Only the records are written, which suffices as long as no entry has its copy in the
        // log.
        wild += record(e);
    }
    hostfs::write(u / "UNDO.LOG", wild);
    std::string why;
    ASSERT_EQ(undo::rollback(why), undo::OK) << why;
    for (const char* f : {"R/BIG.DBF", "R/EMPTY"}) {
        struct stat sb;
        ASSERT_EQ(::stat((c / f).c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 07002, 0u) << f;
    }
    struct stat link_after;
    ASSERT_EQ(::lstat((c / "R" / "LNK").c_str(), &link_after), 0);
    // The same inode shows that the kept link was moved or linked back; a link made anew would
    // have a number of its own.
    EXPECT_EQ(link_after.st_ino, link_before.st_ino) << "the very link is put back";
    const std::string d = snapshot::diff(before, snapshot::take(c.string(), true, {}));
    EXPECT_TRUE(d.empty()) << d;
}

// A rollback the disk stops at any step says whether it changed anything:
// "nothing" only when the station is as the stopped run left it.
TEST_F(Journal, RollbackSaysNothingAppliedOnlyWhenNothingWas)
{
    begin();
    ASSERT_EQ(write_at("C:\\R\\A.DBF", 2, "XY"), 2);
    ASSERT_EQ(dos::remove("C:\\R\\SUB\\C.DAT"), 0);
    ASSERT_EQ(dos::mkdir("C:\\R\\N1"), 0);
    undo::stop();
    const snapshot::Tree stopped = snapshot::take(c.string(), true, {"_UNDO_"});
    const std::string left = (base / "left").string();
    // The copy keeps times, modes and links and includes the journal, so each attempt below starts
    // from the same stopped state.
    ASSERT_EQ(std::system(("cp -a '" + c.string() + "' '" + left + "'").c_str()), 0);
    int partly = 0;
    // Attempt k makes the k-th step of the rollback fail. Once k is past the last step nothing
    // fails, the rollback gives OK and the loop ends; the limit of 100 stops a loop that never
    // gets there.
    for (int k = 1;; ++k) {
        SCOPED_TRACE("failing at step " + std::to_string(k));
        ASSERT_LT(k, 100);
        // The drive's directory must be gone before the copy: cp would otherwise put "left" inside
        // it instead of recreating it.
        plat::fs::remove_all(c);
        ASSERT_EQ(std::system(("cp -a '" + left + "' '" + c.string() + "'").c_str()), 0);
        ::setenv("DOS_FAULT", ("fail:any:" + std::to_string(k)).c_str(), 1);
        dos::reset();
        dos::map_drive('C', c.string());
        std::string why;
        size_t undone = 99;
        const undo::Status s = undo::rollback(why, &undone);
        ::unsetenv("DOS_FAULT");
        dos::reset();
        dos::map_drive('C', c.string());
        if (s == undo::OK) break;
        EXPECT_EQ(s, undo::FAILED) << why;
        // The promise goes one way: a count of 0 must mean an untouched tree. A count above 0 is
        // only tallied, as the tree is then between two states.
        if (undone == 0) {
            EXPECT_EQ(snapshot::diff(stopped, snapshot::take(c.string(), true, {"_UNDO_"})), "");
        }
        partly += undone > 0;
    }
    EXPECT_GT(partly, 0) << "some stops come after a step was put back";
    // The tree compared is that of the last attempt, the one that ran to its end.
    const std::string d = snapshot::diff(before, snapshot::take(c.string(), true, {}));
    EXPECT_TRUE(d.empty()) << d;
}

} // namespace
