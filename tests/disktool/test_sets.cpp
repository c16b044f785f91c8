// Whole runs of the real tool, headless and answered by key scripts: sets
// made over several diskettes and in set directories, checked and brought
// back byte for byte; and every way a run can go wrong ending with the end
// marker in place, saying why.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <cstring>
#include <string>

#include "kt_fixture.h"

using namespace kttest;

namespace {

// Answers to the prompts for diskettes 2..last, each put in first.
std::string swaps(int from, int to)
{
    // Gives an empty script when from is greater than to. swaps(2, 3) waits for "diskette number
    // 2", puts in 2 and presses Enter, then does the same for 3. Waiting for the prompt's text
    // keeps a diskette from being changed before the tool asks for it.
    std::string s;
    for (int n = from; n <= to; ++n)
        s += "expect \"diskette number " + std::to_string(n) + "\"; insert " + std::to_string(n) + "; Enter; ";
    return s;
}

// Returns the highest diskette number whose directory holds a VARIC.TAR, not a count of them:
// archives on 1 and 3 alone would give 3. With no archive at all it returns 0, so callers that go
// on to use the number assert a minimum first.
int diskettes_used(const fs::path& chg)
{
    int n = 0;
    for (int i = 1; i <= 99; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "DISK%02d", i);
        if (fs::exists(chg / name / "VARIC.TAR")) n = i;
    }
    return n;
}

bool says(const ToolRun& r, const std::string& text) { return r.out.find(text) != std::string::npos; }

// Fixture for whole runs of the tool. In these tests exit code 1 means the run got through and the
// marker is gone; another code goes with a marker that stays behind.
class Sets : public Station {
protected:
    // Makes the set on diskettes, answering every prompt; the number of
    // diskettes it took.
    int make_set(const std::vector<std::string>& args = {"/C"})
    {
        // The first Enter answers the prompt for diskette 1. The script goes on to diskette 9,
        // more than a set needs here, and the answers left over do no harm. A failure in here is
        // only an EXPECT, so the calling test still runs on.
        ToolRun r = run(args, "Enter; " + swaps(2, 9));
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_FALSE(marker());
        return diskettes_used(chg);
    }
    // A snapshot of the station's data, taken before and after a run to show that the run left it
    // alone.
    std::map<std::string, std::string> data_root() const { return tree_of(c / "VIDUZ"); }
};

} // namespace

TEST_F(Sets, ASetOverThreeDiskettesComesBackByteForByte)
{
    prepare_update();
    // Taken before the set is made, because a full set moves the CLRST tables out of the work
    // directory. The extraction at the end has to match this earlier state, tables included.
    auto update = tree_of(c / "_TEMPO_");
    ToolRun made = run({"/C"}, "Enter; " + swaps(2, 9), {}, {{"DOS_SCREEN_DUMP", (base / "dump.txt").string()}});
    ASSERT_EQ(made.exit_code, 1) << made.out;
    EXPECT_FALSE(marker());
    int used = diskettes_used(chg);
    EXPECT_GE(used, 3);

    // Diskette 1: label, the kit in its order, the tables, the first volume.
    std::set<std::string> first;
    // Names go into a sorted set, so the order of the directory does not matter, while a file too
    // many on diskette 1 fails as surely as a missing one.
    for (auto& e : fs::directory_iterator(disk(1))) first.insert(e.path().filename().string());
    std::set<std::string> want = {"DISK.DAT", "CLRSTA.DBF", "CLRSTB.DBF", "VARIC.TAR"};
    for (const char* f : kFixed) want.insert(f);
    EXPECT_EQ(first, want);
    // The log area at the end: the kit in its order (a row is its frame
    // character, three bytes of UTF-8, then column 1 on).
    auto screen = last_screen(base / "dump.txt");
    // Must stop the test on failure: the loop below reads rows 4 to 10 without checking that they
    // exist.
    ASSERT_EQ(screen.size(), 25u);
    // "Copied: " is 8 characters, so the piece compared is 8 plus the length of the name, 19 for
    // INSTALL.BAT. It starts at byte 4, past the frame's three bytes and one more column.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(screen[4 + i].substr(4, 8 + std::strlen(kFixed[i])), std::string("Copied: ") + kFixed[i]);
    for (int n = 1; n <= used; ++n) {
        // The label's second line is the diskette's own number with no line end after it, so
        // diskette 2 ends in "\r\n2". The comparison is exact, and a trailing newline would fail
        // it.
        EXPECT_EQ(hostfs::read(disk(n) / "DISK.DAT"), "KALDERAN  ver. 4.7 - VARIC s.r.l.\r\n" + std::to_string(n));
        if (n > 1) {
            // Later diskettes carry just their label and their volume of the archive; the kit and
            // the tables are on the first.
            EXPECT_EQ(tree_of(disk(n)).size(), 2u) << n;
        }
    }
    // The tables travel beside the archive, not in it.
    EXPECT_FALSE(fs::exists(c / "_TEMPO_" / "CLRSTA.DBF"));
    EXPECT_EQ(hostfs::read(disk(1) / "CLRSTB.DBF"), "table B");

    // The check passes although the tables have left the work directory, since they are not
    // archive members that it would look for there.
    ToolRun checked = run({"/V"}, "insert 1; Enter; " + swaps(2, used));
    EXPECT_EQ(checked.exit_code, 1) << checked.out;
    EXPECT_TRUE(says(checked, "Check file: prod1/frm.dbf"));
    // The closing message belongs to runs with /W; the test of such a set expects it to appear.
    EXPECT_FALSE(says(checked, "Files Check terminated"));
    // A second argument switches directory mode on, but a check always reads
    // the diskettes, prompts and all.
    ToolRun checked_too = run({"/V", "max"}, "insert 1; Enter; " + swaps(2, used));
    EXPECT_EQ(checked_too.exit_code, 1) << checked_too.out;

    // On the station: something old in the work directory, diskette 1 in the drive.
    hostfs::write(c / "_TEMPO_" / "OLD.PAK", "from an earlier update");
    // The drive starts with diskette 1 in it and the tool goes straight to reading, so no Enter
    // follows "insert 1". The first prompt the script waits for is the one for diskette 2.
    ToolRun back = run({"/E"}, "insert 1; " + swaps(2, used), c, {{"DOS_DRIVE_A_DISK", "1"}});
    EXPECT_EQ(back.exit_code, 1) << back.out;
    EXPECT_FALSE(marker());
    EXPECT_FALSE(says(back, "diskette number 1")) << "diskette 1 is in the drive already";
    // Comparing the whole tree shows three things at once: the archive's files are back, the
    // tables are back from diskette 1, and OLD.PAK is gone.
    EXPECT_EQ(tree_of(c / "_TEMPO_"), update);
}

TEST_F(Sets, WithoutTheFullSetOnlyTheArchiveTravels)
{
    prepare_update();
    auto update = tree_of(c / "_TEMPO_");
    int used = make_set({"/W", "/C"});
    ASSERT_GE(used, 3);
    // Here diskette 1 is no exception: label and archive volume, without kit or tables.
    for (int n = 1; n <= used; ++n) EXPECT_EQ(tree_of(disk(n)).size(), 2u) << n;
    EXPECT_TRUE(fs::exists(c / "_TEMPO_" / "CLRSTA.DBF")) << "the tables stay and go into the archive";

    ToolRun checked = run({"/W", "/V"}, "insert 1; Enter; " + swaps(2, used));
    EXPECT_EQ(checked.exit_code, 1) << checked.out;
    EXPECT_TRUE(says(checked, "Files Check terminated !!"));
    ToolRun back = run({"/W", "/E"}, "insert 1; " + swaps(2, used), c, {{"DOS_DRIVE_A_DISK", "1"}});
    EXPECT_EQ(back.exit_code, 1) << back.out;
    EXPECT_TRUE(says(back, "Files Extraction terminated !!"));
    EXPECT_EQ(tree_of(c / "_TEMPO_"), update);
}

TEST_F(Sets, ASetDirectoryIsMadeAfreshAndExtractedFromWhereTheToolLies)
{
    prepare_update();
    auto update = tree_of(c / "_TEMPO_");
    hostfs::write(c / "DISKINST" / "SET1" / "STALE.TXT", "an earlier set");
    hostfs::write(c / "DISKINST" / "SET1" / "HIDDEN.DAT", "hidden");
    {
        // The hidden attribute is set through the DOS layer inside the test process, and that
        // layer is reset before the tool runs. A hidden file checks that clearing the old set
        // directory does not pass over what an ordinary listing leaves out.
        in_process(KT_CREATE);
        ASSERT_EQ(dos::set_attr("C:\\DISKINST\\SET1\\HIDDEN.DAT", dos::A_HIDDEN), 0);
        dos::reset();
    }
    // The name is given in lower case; the message and the directory are expected in upper case.
    ToolRun made = run({"/C", "set1"});
    ASSERT_EQ(made.exit_code, 1) << made.out;
    EXPECT_TRUE(says(made, "DIRECTORY C:\\DISKINST\\SET1 CREATION"));
    EXPECT_FALSE(marker());
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(c / "DISKINST" / "SET1")) names.insert(e.path().filename().string());
    std::set<std::string> want = {"CLRSTA.DBF", "CLRSTB.DBF", "VARIC.TAR"};
    for (const char* f : kFixed) want.insert(f);
    // An exact match, so neither STALE.TXT nor HIDDEN.DAT has survived, and a set directory has no
    // DISK.DAT label.
    EXPECT_EQ(names, want);
    EXPECT_FALSE(fs::exists(c / "DISKINST" / "VARIC.TAR"));
    EXPECT_TRUE(tree_of(chg / "DISK01").empty()) << "no diskette is touched";

    // The installer's call: "kaltar1 /E max" from the set directory.
    ToolRun back = run({"/E", "max"}, "", c / "DISKINST" / "SET1");
    EXPECT_EQ(back.exit_code, 1) << back.out;
    EXPECT_TRUE(says(back, "DIRECTORY EXTRACTION"));
    // Directory mode copies the archive into the work directory and leaves it there. It is checked
    // against the original first and then taken out of the map, because the snapshot from before
    // the set was made does not have it.
    auto got = tree_of(c / "_TEMPO_");
    EXPECT_EQ(got["VARIC.TAR"], hostfs::read(c / "DISKINST" / "SET1" / "VARIC.TAR")) << "the copy stays";
    got.erase("VARIC.TAR");
    EXPECT_EQ(got, update);

    // A set directory whose archive was cut short has no next volume to ask
    // for: the run ends there, with the marker.
    std::string tar = hostfs::read(c / "DISKINST" / "SET1" / "VARIC.TAR");
    // 10240 bytes are 20 tar blocks of 512, one full record. The cut falls on a record border, so
    // the tool reads good data first and then meets the end of the file where more should follow.
    hostfs::write(c / "DISKINST" / "SET1" / "VARIC.TAR", tar.substr(0, 10240));
    ToolRun cut = run({"/E", "max"}, "", c / "DISKINST" / "SET1");
    EXPECT_EQ(cut.exit_code, TAR_EXIT_ARCHIVE) << cut.out;
    EXPECT_TRUE(marker());
    EXPECT_TRUE(says(cut, "Unexpected EOF on archive file")) << cut.out;
    EXPECT_FALSE(says(cut, "diskette number 2"));
}

// The archive of a set directory that cannot be brought into the work
// directory: one box, with one prefix, that says why; the marker stays.
TEST_F(Sets, AnArchiveThatCannotBeCopiedInIsReportedWithItsCause)
{
    prepare_update();
    make_set({"/C", "SET1"});
    const fs::path set = c / "DISKINST" / "SET1";
    // Kept in memory so that each case can put the archive back, the first one having deleted it.
    const std::string tar = hostfs::read(set / "VARIC.TAR");
    // Room for everything but half the archive's copy.
    auto room_short_of_the_copy = [&] {
        in_process(KT_EXTRACT);
        dos::map_drive('C', c.string(), uint64_t(1) << 40);
        dos::DiskFree f{};
        EXPECT_EQ(dos::get_disk_free(3, f), 0);
        // Drive 3 is C:, counting from A: as 1.
        const uint64_t used = (uint64_t(1) << 40) - f.avail_bytes();
        dos::reset();
        return std::to_string(used + tar.size() / 2);
    };
    struct Case {
        const char* name;
        std::function<std::map<std::string, std::string>()> setup;
        const char* says;
    } cases[] = {
        {"no archive in the set directory",
         [&] {
             fs::remove(set / "VARIC.TAR");
             return std::map<std::string, std::string>{};
         },
         "ERROR : copying file varic.tar (File not found)"},
        {"drive C: full",
         [&] {
             return std::map<std::string, std::string>{{"DOS_DRIVE_C_SIZE", room_short_of_the_copy()}};
         },
         "ERROR : copying file varic.tar (Disk full)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        hostfs::write(set / "VARIC.TAR", tar);
        std::error_code ec;
        fs::remove_all(c / "_TEMPO_", ec);
        fs::remove(c / "END.TAR", ec);
        // setup() is called here, after the work directory and the marker of the previous case are
        // removed, because the full-disk case measures the space in use at that moment. Calling it
        // earlier would count files that are gone by the time the tool runs.
        ToolRun r = run({"/E", "max"}, "", set, k.setup());
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_TRUE(marker());
        EXPECT_TRUE(says(r, k.says)) << r.out;
        // Guards against the prefix being put on twice as the message is passed up.
        EXPECT_FALSE(says(r, "ERROR : ERROR")) << r.out;
    }
}

TEST_F(Sets, ExtractionFromASetDirectoryTakesTablesFromTheToolAndTheArchiveFromTheCurrentDirectory)
{
    prepare_update();
    make_set({"/C", "SET2"});
    // The tool in C:\UPD, the archive in the current directory of C:.
    fs::create_directories(c / "UPD");
    // Each source is made recognisable: CLRSTZ.DBF lies only beside the tool, and the current
    // directory gets the archive without any table.
    hostfs::write(c / "UPD" / "CLRSTZ.DBF", "table Z");
    fs::create_directories(c / "ELSE");
    fs::copy_file(c / "DISKINST" / "SET2" / "VARIC.TAR", c / "ELSE" / "VARIC.TAR");
    ToolRun back = run({"/E", "max"}, "", c / "ELSE", {{"DOS_PROGRAM_PATH", "C:\\UPD\\KALTAR1.EXE"}});
    EXPECT_EQ(back.exit_code, 1) << back.out;
    EXPECT_EQ(hostfs::read(c / "_TEMPO_" / "CLRSTZ.DBF"), "table Z");
    // CLRSTA.DBF lies in the SET2 directory, which is neither the tool's nor the current one, so
    // it must not turn up.
    EXPECT_FALSE(fs::exists(c / "_TEMPO_" / "CLRSTA.DBF"));
    EXPECT_TRUE(fs::exists(c / "_TEMPO_" / "001.PAK"));
}

TEST_F(Sets, ARunThatDoesNotGetThroughLeavesTheMarkerAndSaysWhy)
{
    prepare_update();
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::vector<std::string> args;
        std::string keys;
        int exit_code;
        const char* says;
        std::map<std::string, std::string> extra;
    } cases[] = {
        {"ESC at the first prompt", {}, {"/C"}, "Esc", 0, "PROCEDURE INTERRUPTED BY THE USER", {}},
        {"ESC at diskette 2",
         {},
         {"/C"},
         "Enter; expect \"number 2\"; insert 2; Esc",
         0,
         "PROCEDURE INTERRUPTED BY THE USER",
         {}},
        {"nobody at the drive", {}, {"/C"}, "Enter", 0, "PROCEDURE INTERRUPTED BY THE USER", {}},
        {"a kit file missing",
         [&] { fs::remove(c / "DIST" / "BE.EXE"); },
         {"/C"},
         "Enter",
         0,
         "File \"BE.EXE\" not Found !!!",
         {}},
        {"no work directory",
         [&] { fs::remove_all(c / "_TEMPO_"); },
         {"/C"},
         "Enter",
         0,
         "ERROR : directory c:\\_tempo_ NOT found !!",
         {}},
        {"ESC at a write-protected diskette",
         {},
         {"/C"},
         "protect on; Enter; expect \"protected\"; Esc",
         3,
         "PROCEDURE INTERRUPTED BY THE USER",
         {}},
    };
    auto kit = tree_of(c / "DIST");
    // A script that runs out counts as giving up: "Enter" alone ends with the same message as a
    // script that presses Esc.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::error_code ec;
        fs::remove_all(chg, ec);
        // Wipes the whole of C:, because a case may have lost a kit file or its work directory.
        // This also removes END.TAR, so the marker found below comes from this case's run. The
        // setup has to follow prepare_update(), which would otherwise put back what it deletes.
        fs::remove_all(c, ec);
        fs::create_directories(chg);
        prepare_update();
        hostfs::write(disk(1) / "OLD.DAT", "an old diskette");
        if (k.setup) k.setup();
        ToolRun r = run(k.args, k.keys, {}, k.extra);
        EXPECT_EQ(r.exit_code, k.exit_code) << r.out;
        EXPECT_TRUE(marker());
        EXPECT_EQ(fs::file_size(c / "END.TAR"), 0u);
        EXPECT_TRUE(says(r, k.says)) << r.out;
        // Picked by the case's name: these are the runs that end before anything may be written to
        // diskette 1. Renaming a case can silently drop this check.
        if (std::string(k.name) == "ESC at the first prompt" ||
            std::string(k.name).find("protected") != std::string::npos) {
            EXPECT_EQ(hostfs::read(disk(1) / "OLD.DAT"), "an old diskette") << "the diskette is untouched";
        }
    }
}

TEST_F(Sets, ABrokenSetOrAFullStationLeavesTheMarker)
{
    prepare_update();
    int used = make_set();
    ASSERT_GE(used, 3);
    auto set_backup = base / "setcopy";
    // Making a set takes a whole run of the tool, so it is made once and copied back before each
    // case spoils it.
    fs::copy(chg, set_backup, fs::copy_options::recursive);
    auto restore = [&] {
        fs::remove_all(chg);
        fs::copy(set_backup, chg, fs::copy_options::recursive);
    };
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string keys;
        const char* says;
        std::map<std::string, std::string> extra;
    } cases[] = {
        {"ESC at diskette 2", {}, "expect \"number 2\"; Esc", "PROCEDURE INTERRUPTED BY THE USER", {}},
        // Diskette 1 of another set in the drive: refused, then asked for
        // with the way out offered.
        {"diskette 1 of another set",
         [&] { hostfs::write(disk(1) / "DISK.DAT", "KALDERAN  ver. 4.7 - VARIC s.r.l.\r\n5"); },
         "expect \"Invalid Diskette\"; Enter; expect \"Press ESC to abort or a key to continue\"; Esc",
         "PROCEDURE INTERRUPTED BY THE USER",
         {}},
        {"nobody to put in diskette 2", {}, "", "PROCEDURE INTERRUPTED BY THE USER", {}},
        {"diskette 2 missing",
         [&] { fs::remove_all(disk(2)); },
         "expect \"number 2\"; insert 2; Enter; Esc",
         "Invalid Diskette !!!",
         {}},
        {"a diskette of another set",
         [&] { hostfs::write(disk(2) / "DISK.DAT", "KALDERAN  ver. 4.7 - VARIC s.r.l.\r\n5"); },
         "expect \"number 2\"; insert 2; Enter; Esc",
         "Invalid Diskette !!!",
         {}},
        {"a damaged volume",
         [&] {
             // Changes every seventh byte and keeps the length. XOR with a value other than zero
             // alters each byte it touches, so a 512-byte tar block gets at least 73 wrong bytes,
             // headers included.
             std::string v = hostfs::read(disk(2) / "VARIC.TAR");
             for (size_t i = 0; i < v.size(); i += 7) v[i] = char(v[i] ^ 0x5A);
             hostfs::write(disk(2) / "VARIC.TAR", v);
         },
         swaps(2, 9),
         "is not continued on this volume",
         {}},
        {"a full station disk", {}, swaps(2, 9), "couldn't write to file", {{"DOS_DRIVE_C_SIZE", "40960"}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        restore();
        std::error_code ec;
        // Without this the marker left by the previous case would satisfy the check after the run.
        fs::remove(c / "END.TAR", ec);
        hostfs::write(c / "VIDUZ" / "PROD.DBF", "the station's data");
        auto root = data_root();
        if (k.spoil) k.spoil();
        // Adds diskette 1 in the drive to the case's own settings, on a copy because the case is
        // const.
        ToolRun r = run({"/E"}, k.keys, c, [&] {
            auto e = k.extra;
            e["DOS_DRIVE_A_DISK"] = "1";
            return e;
        }());
        // The codes differ with the cause, so the cases share only the demand that it is not the 1
        // of success.
        EXPECT_NE(r.exit_code, 1) << r.out;
        EXPECT_TRUE(marker()) << r.out;
        if (*k.says) {
            EXPECT_TRUE(says(r, k.says)) << r.out;
        }
        EXPECT_EQ(data_root(), root);
    }
}

TEST_F(Sets, AForeignDisketteIsRefusedAndTheRightOneTakenAfterIt)
{
    prepare_update();
    auto update = tree_of(c / "_TEMPO_");
    int used = make_set();
    ASSERT_GE(used, 3);
    // A diskette with a proper label, but numbered 3 where 2 is wanted, and with no archive on it.
    hostfs::write(chg / "DISK09" / "DISK.DAT", "KALDERAN  ver. 4.7 - VARIC s.r.l.\r\n3");
    // After the refusal the tool asks for number 2 again, so the script waits for that prompt
    // twice and hands over to swaps() from diskette 3 on.
    ToolRun r = run({"/E"},
                    "expect \"number 2\"; insert 9; Enter; expect \"Invalid Diskette\"; Enter; expect \"number 2\"; "
                    "insert 2; Enter; " +
                        swaps(3, used),
                    c, {{"DOS_DRIVE_A_DISK", "1"}});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_FALSE(marker());
    EXPECT_EQ(tree_of(c / "_TEMPO_"), update);
}

TEST_F(Sets, VerificationReportsDifferencesAsAFailure)
{
    prepare_update();
    int used = make_set();
    // The set stays intact and the work directory is changed, one file altered and one removed,
    // since the check compares the archive with the work directory.
    hostfs::write(c / "_TEMPO_" / "002.PAK", bytes_of(9000, 99));
    fs::remove(c / "_TEMPO_" / "PROD1" / "FRM.DBF");
    ToolRun r = run({"/V"}, "insert 1; Enter; " + swaps(2, used));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(marker());
    // Both findings are expected from the one run, so the first difference must not end the check.
    EXPECT_TRUE(says(r, "002.pak: data differs")) << r.out;
    EXPECT_TRUE(says(r, "does not exist")) << r.out;
}

TEST_F(Sets, ASideFileSetBringsOnlyItsSideFile)
{
    // This diskette has neither a DISK.DAT label nor a VARIC.TAR, yet the run counts as a success
    // and needs no key. HISTORY.PAK is there to show that other files are left behind.
    fs::create_directories(disk(1));
    hostfs::write(disk(1) / "ARCHIVE.DBF", "archive table");
    hostfs::write(disk(1) / "HISTORY.PAK", "history");
    ToolRun r = run({"/E"}, "", c, {{"DOS_DRIVE_A_DISK", "1"}});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(says(r, "Copied: archive.dbf"));
    auto got = tree_of(c / "_TEMPO_");
    // Stops the test unless there is exactly one file; the lookup below would add an empty entry
    // for a missing name.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got["ARCHIVE.DBF"], "archive table");
}

TEST_F(Sets, AnEmptyWorkDirectoryStillGivesAnArchive)
{
    fs::create_directories(c / "_TEMPO_");
    ToolRun r = run({"/W", "/C"}, "Enter");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    // Its "./" entry and the end blocks: one record.
    EXPECT_EQ(fs::file_size(disk(1) / "VARIC.TAR"), 10240u);
    ToolRun back = run({"/W", "/E"}, "", c, {{"DOS_DRIVE_A_DISK", "1"}});
    EXPECT_EQ(back.exit_code, 1) << back.out;
    // The "./" entry stands for the work directory itself and must leave nothing inside it.
    EXPECT_TRUE(tree_of(c / "_TEMPO_").empty());
}
