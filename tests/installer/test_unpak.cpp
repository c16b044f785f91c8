// Package application inside one process: targets and placeholders, the
// trailer search, the replacement rules, the checks before a file is written
// and the run over the work directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_unpak_fixture.h"
#include "ulib/ul_path.h"

using namespace unpak_test;

namespace {

// Reads the current directory of drive 3, which is C:, whichever drive is current. The text comes
// back without drive letter or leading backslash, so the root is an empty string and
// C:\VIDUZ\PROD1 reads "VIDUZ\PROD1".
std::string cwd_of_c()
{
    std::string cwd;
    dos::get_cwd(3, cwd);
    return cwd;
}

} // namespace

// package_target() takes its text from the shared uk_pak.target_text, not from an argument. Its
// answer comes in two parts: the return value is the bare file name, and the directory is left as
// the current one of the current drive. Both have to be checked, as the caller then creates the
// file by name alone.
TEST_F(PackageStation, TargetTextsNameDirectoryAndFile)
{
    // The host directory of D: lies beside the station's own, not inside it, so this test has to
    // remove it itself at the end.
    const std::string d_host = st.host_dir() + ".d";
    std::filesystem::create_directories(d_host);
    dos::map_drive('D', d_host);
    struct Case {
        const char* text;
        const char* dir; // current directory of the drive afterwards, with the drive
        const char* name;
    };
    // The expected directory is the drive letter, a colon and the current directory without its
    // leading backslash: C:\VIDUZ\PROD1 is written "C:VIDUZ\PROD1" and the root of D: is just
    // "D:". Names come back in upper case, and blanks and tabs around the text are dropped.
    const Case cases[] = {
        {"<datadir>\\prod1\\frm.dbf", "C:VIDUZ\\PROD1", "FRM.DBF"},
        {"<DATADIR>FRM.DBF", "C:VIDUZ", "FRM.DBF"},   // the backslash is put in
        {"D:\\<DATADIR>\\X.DBF", "D:VIDUZ", "X.DBF"}, // the drive named is the drive used
        {"D:<DataDir>\\Y.DBF", "D:VIDUZ", "Y.DBF"},
        {"<LOCAL>\\TANKS.DBF", "C:LOCAL", "TANKS.DBF"},
        {"<local>disps.dbf", "C:LOCAL", "DISPS.DBF"},
        {"  c:\\viduz\\p2\\s1\\cus.dbf \t", "C:VIDUZ\\P2\\S1", "CUS.DBF"},
        {"\\VIDUZ\\LONGBASENAME.DBF", "C:VIDUZ", ".DBF"}, // a base over 8 characters is dropped
        {"<DATADIR>\\README", "C:VIDUZ", "README"},
        {"<DATADIR>\\P3\\", "C:VIDUZ\\P3", ""}, // no file named at all
        {"D:\\ROOT.DBF", "D:", "ROOT.DBF"},     // the root of a drive
        {"C:\\", "C:", ""},
    };
    // Each case starts from the same place: C: current and standing in \VIDUZ, D: standing in its
    // root. Without this a case could pass on the directory the one before it had entered, and
    // "\VIDUZ\LONGBASENAME.DBF", which names no drive, would depend on the drive last used.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        dos::set_drive(3);
        dos::chdir("C:\\VIDUZ");
        dos::chdir("D:\\");
        std::snprintf(uk_pak.target_text, sizeof uk_pak.target_text, "%s", k.text);
        const char* name = package_target();
        // A text that names no file still succeeds, with an empty name; null is kept for a
        // directory that is refused or cannot be entered.
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name), k.name);
        std::string cwd;
        // Drives count from 1, so 3 gives 'A' + 2 = 'C'. Asking for the current drive, not a fixed
        // one, also proves that a text naming D: made D: current.
        const int drive = dos::get_drive();
        dos::get_cwd(drive, cwd);
        EXPECT_EQ(std::string(1, char('A' + drive - 1)) + ":" + cwd, k.dir);
    }
    dos::set_drive(3);
    EXPECT_TRUE(st.is_dir("C:\\VIDUZ\\PROD1")) << "missing directories are made on the way";
    EXPECT_TRUE(st.is_dir("C:\\VIDUZ\\P2\\S1"));

    // A text without a directory stays in the current one.
    dos::chdir("C:\\VIDUZ\\PROD1");
    std::snprintf(uk_pak.target_text, sizeof uk_pak.target_text, "%s", "frm.ntx");
    ASSERT_NE(package_target(), nullptr);
    EXPECT_EQ(cwd_of_c(), "VIDUZ\\PROD1");

    // Where the journal must look: the absolute directory of each text.
    const std::pair<const char*, const char*> dirs[] = {
        {"<DATADIR>\\P1\\FRM.DBF", "C:\\VIDUZ\\P1"},
        {"D:\\<DATADIR>\\X.DBF", "D:\\VIDUZ"},
        {"D:\\ROOT.DBF", "D:\\"},
        {"FRM.NTX", "C:\\"},
        {"P1\\FRM.NTX", "C:\\P1"},
        {"<DATADIR>\\..\\OTHER\\KEEP.TXT", ""},
    };
    // Nothing is entered here, the directory is only worked out. C: still stands in \VIDUZ\PROD1,
    // yet "FRM.NTX" gives "C:\": a relative text is counted from the root here, while
    // package_target() above took it from the current directory. A refused text gives an empty
    // string.
    for (const auto& [text, dir] : dirs) EXPECT_EQ(target_directory(text), dir) << text;
    // D: is taken off the host directory before that directory is deleted, so the drive does not
    // point at a place that is gone.
    dos::map_drive('D', "");
    std::filesystem::remove_all(d_host);
}

// A text that climbs out of where it points is refused before anything is
// made: the file would land outside the data root.
TEST_F(PackageStation, TargetsThatLeaveTheirDirectoryAreRefused)
{
    // Components made of dots are refused by their form, not by where they would end: "\.\" stays
    // inside the data root and "..." is no parent directory, yet both are refused.
    // "<LOCAL>..\X.DBF" tests that the backslash put in after a placeholder does not hide the dots
    // that follow it.
    const char* const texts[] = {
        "<DATADIR>\\..\\OTHER\\KEEP.TXT", "<DATADIR>\\P1\\..\\..\\X.DBF", "<LOCAL>..\\X.DBF",
        "C:\\VIDUZ\\...\\X.DBF",          "<DATADIR>\\.\\X.DBF",          "<DATADIR>\\..",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::snprintf(uk_pak.target_text, sizeof uk_pak.target_text, "%s", text);
        // The same text goes through three layers: the bare check, which may be called with null
        // for both results, then the step that enters the directory, then a whole package. All
        // three must agree, since each can be reached without the others.
        EXPECT_EQ(target_location(text, nullptr, nullptr), TARGET_REFUSED);
        EXPECT_EQ(package_target(), nullptr);
        std::string path = put_package("001.PAK", "new", 1, text);
        WindowLog log;
        EXPECT_EQ(apply(path), 0) << "the update stops";
        // Box 24 is the one for a target that cannot be created. A directory that cannot be
        // entered gives box 21 instead, which lets the operator go on; a refused text offers no
        // such choice.
        EXPECT_EQ(log.boxes(), std::vector<int>{24});
    }
    // These are the places the texts would have reached had the dots been followed:
    // "<DATADIR>\..\OTHER" is C:\OTHER, "<DATADIR>\P1\..\..\X.DBF" and "<LOCAL>..\X.DBF" are both
    // C:\X.DBF, and "<DATADIR>\.\X.DBF" is C:\VIDUZ\X.DBF.
    EXPECT_FALSE(st.exists("C:\\OTHER"));
    EXPECT_FALSE(st.exists("C:\\X.DBF"));
    EXPECT_FALSE(st.exists("C:\\VIDUZ\\X.DBF"));
}

TEST_F(PackageStation, TargetsThatCannotBeEntered)
{
    const std::string cases[] = {
        "\\VIDUZ\\BAD*DIR\\X.DBF", // no such name can be made
        "\\VIDUZ\\NOTADIR\\X.DBF", // a file stands in the way
    };
    st.file("C:\\VIDUZ\\NOTADIR", "x");
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        std::snprintf(uk_pak.target_text, sizeof uk_pak.target_text, "%s", text.c_str());
        EXPECT_EQ(package_target(), nullptr);
    }

    // The data root and the text together name a directory of more than 80
    // characters: refused before anything is made.
    set_data_dir("C:\\ROOT0001\\ROOT0002\\ROOT0003\\ROOT0004\\ROOT0005\\ROOT0006");
    // Six components of nine characters, backslash included, make 54, and "C:" makes the root 56
    // characters long. The three directories of the text add 27, which gives 83. Neither part
    // passes the limit of 80 alone, so the length has to be checked after the placeholder is
    // replaced.
    std::snprintf(uk_pak.target_text, sizeof uk_pak.target_text, "%s",
                  "<DATADIR>\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\X.DBF");
    EXPECT_EQ(package_target(), nullptr);
    EXPECT_FALSE(st.is_dir("C:\\ROOT0001"));
}

// The distance is counted from the end of the file to the first byte of the trailer, so bytes
// after the trailer are allowed as long as its start stays within reach. The search is tried
// directly on an open handle and then through apply().
TEST_F(PackageStation, TrailerMustStartInTheLast99Bytes)
{
    const std::string target = "<DATADIR>\\T.DBF";
    const std::string plain = package_bytes("data", 1, target);
    // The trailer is 20 fixed bytes and the target text. This text has 15 characters, so the
    // trailer takes 35 bytes.
    const size_t trailer = 20 + target.size();
    struct Case {
        size_t from_end; // position of the trailer's first byte, counted from the end
        bool found;
    };
    for (const Case& k : {Case{trailer, true}, Case{99, true}, Case{100, false}}) {
        SCOPED_TRACE(k.from_end);
        // The package ends with its trailer, so zero bytes added behind it push the trailer's
        // start away from the end. The three cases add 0, 64 and 65 bytes; the last one puts the
        // start at 100, one byte too far.
        std::string bytes = plain + std::string(k.from_end - trailer, '\0');
        std::string path = put_raw("T.PAK", bytes);
        int h = dos::open(path.c_str(), dos::OPEN_RDONLY);
        ASSERT_GE(h, 0);
        // A value no package here carries, so the 1 expected below can only come from this read
        // and not from the case before.
        uk_pak.type = -5;
        EXPECT_EQ(read_package_trailer(h), k.found ? 1 : 0);
        if (k.found) {
            EXPECT_EQ(uk_pak.type, 1);
            EXPECT_EQ(std::string(uk_pak.target_text), target);
        } else {
            EXPECT_EQ(std::string(uk_pak.target_text), "") << "the text is cleared before the search";
        }
        dos::close(h);

        WindowLog log;
        EXPECT_EQ(apply(path), k.found ? 1 : 0) << "a package without its trailer stops the update";
        EXPECT_EQ(log.boxes(), k.found ? std::vector<int>{} : std::vector<int>{20});
        EXPECT_EQ(st.exists("C:\\VIDUZ\\T.DBF"), k.found);
        // The file written by one case must go before the next: the case at 100 expects no T.DBF
        // and would otherwise find the one left by the case at 99.
        if (st.exists("C:\\VIDUZ\\T.DBF")) st.remove("C:\\VIDUZ\\T.DBF");
    }
}

// The type matters only when the target already exists: 0 keeps the old file, 2 asks, and the
// other types tried here replace it without asking. Numbers with no rule of their own, such as 9
// and 123, behave like 1.
TEST_F(PackageStation, ReplacementRulesOfThePackageTypes)
{
    struct Case {
        int type;
        bool exists;
        const char* keys; // answer to the replace question
        bool replaced;
        bool asked;
    };
    const Case cases[] = {
        {0, true, "", false, false},  {0, false, "", true, false},  {1, true, "", true, false},
        {1, false, "", true, false},  {2, true, "y\n", true, true}, {2, true, "N\n", false, true},
        {2, true, "", false, true}, // nobody answers: the file stays
        {2, false, "", true, false},  {3, true, "", true, false},   {9, true, "", true, false},
        {123, true, "", true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << k.type << (k.exists ? " over an existing file" : "") << " keys "
                                        << k.keys);
        // The file is removed and, where the case wants it, written anew, because the case before
        // may have left either content there.
        if (st.exists("C:\\VIDUZ\\P1\\FRM.DBF")) st.remove("C:\\VIDUZ\\P1\\FRM.DBF");
        st.mkdir("C:\\VIDUZ\\P1");
        if (k.exists) st.file("C:\\VIDUZ\\P1\\FRM.DBF", "old table");
        std::string path = put_package("001.PAK", "new table", k.type, "<DATADIR>\\P1\\FRM.DBF");
        WindowLog log;
        ConsoleLog console(k.keys);
        // Keeping the old file is not a failure: apply() returns 1 in every case here, so the
        // update goes on to the next package.
        EXPECT_EQ(apply(path), 1);
        EXPECT_EQ(read("C:\\VIDUZ\\P1\\FRM.DBF"), k.replaced ? "new table" : "old table");
        std::vector<int> boxes = log.boxes();
        EXPECT_EQ(!boxes.empty() && boxes[0] == 26, k.asked);
        EXPECT_EQ(log.lines(27), k.replaced ? std::vector<std::string>{" FRM.DBF"} : std::vector<std::string>{});
        EXPECT_EQ(st.listing("C:\\VIDUZ\\P1"), std::vector<std::string>{"FRM.DBF"}) << "no temporary file stays";
    }
}

TEST_F(PackageStation, WrittenFileCarriesTheDateOfThePackage)
{
    // The member is 70004 bytes long, more than a 16-bit count can hold, and its last four bytes
    // differ from the rest. A copy that loses or repeats a block at the end would show.
    std::string path = put_package("001.PAK", std::string(70000, 'q') + "tail", 1, "<LOCAL>\\TANKS.DBF");
    WindowLog log;
    ASSERT_EQ(apply(path), 1);
    EXPECT_EQ(read("C:\\LOCAL\\TANKS.DBF"), std::string(70000, 'q') + "tail");
    uint16_t date = 0, time = 0;
    ASSERT_EQ(dos::get_ftime("C:\\LOCAL\\TANKS.DBF", date, time), 0);
    EXPECT_EQ(date, dos::pack_date(2024, 5, 17));
    EXPECT_EQ(time, dos::pack_time(10, 30, 0));
    EXPECT_TRUE(log.boxes().empty());
}

// The comparison is strict: a file of 4096 bytes is refused with 4096 bytes free and written with
// 4608. The old BIG.DBF does not count as room to be gained, though it is about to be replaced.
TEST_F(PackageStation, FreeSpaceMustExceedTheFileSize)
{
    const std::string data(4096, 'z');
    std::string path = put_package("001.PAK", data, 1, "<DATADIR>\\BIG.DBF");
    st.file("C:\\VIDUZ\\BIG.DBF", "old");
    // The free space is measured on a drive of 1 GiB after the package and the old file are in
    // place, since both take room. What is in use is then 1 GiB less spare, and a capacity of that
    // plus 4096 plus extra leaves just 4096 plus extra free.
    dos::map_drive('C', st.host_dir(), 1u << 30);
    const uint32_t spare = free_space();
    for (uint32_t extra : {0u, 512u}) {
        SCOPED_TRACE(extra);
        // Capacity that leaves exactly the file's size, or one cluster more.
        dos::map_drive('C', st.host_dir(), (1u << 30) - (spare - uint32_t(data.size())) + extra);
        ASSERT_EQ(free_space(), data.size() + extra);
        WindowLog log;
        const int result = apply(path);
        if (extra == 0) {
            EXPECT_EQ(result, 0) << "a full disk stops the update";
            EXPECT_EQ(log.boxes(), std::vector<int>{22});
            // The check has to come before the target is touched, so the old content is still
            // whole after the refusal.
            EXPECT_EQ(read("C:\\VIDUZ\\BIG.DBF"), "old");
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(read("C:\\VIDUZ\\BIG.DBF"), data);
        }
    }
}

// Only an unsupported method puts a question to the operator. The other three cases stop the
// update with box 25 and no choice, whatever the answer would have been.
TEST_F(PackageStation, MembersThatAreNotWritten)
{
    struct Case {
        const char* what;
        int offset; // header byte changed
        unsigned char value;
        bool asked; // continue or abort: only continue goes on, the package passed over
        std::vector<int> boxes;
    };
    const Case cases[] = {
        {"method 8", 1, 8, true, {23}},
        {"method 11 is accepted but not decoded", 1, 11, false, {25}},
        {"method 0 ends the archive: no member", 1, 0, false, {25}},
        {"no header marker", 0, 0x1B, false, {25}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string bytes = package_bytes("payload", 1, "<DATADIR>\\M.DBF");
        bytes[k.offset] = char(k.value);
        std::string path = put_raw("001.PAK", bytes);
        // Answer 0 is continue and 1 is abort. The same package serves both turns, as apply()
        // leaves the package file where it is; deleting it belongs to the run over the work
        // directory.
        for (int answer : {0, 1}) {
            WindowLog log;
            log.answer = answer;
            // The list is part of the shared uk_pak and is added to by each package passed over,
            // so it is emptied before each call to make the comparison below exact.
            uk_pak.passed_over.clear();
            const bool goes_on = k.asked && answer == 0;
            EXPECT_EQ(apply(path), goes_on ? 1 : 0);
            EXPECT_EQ(log.boxes(), k.boxes);
            int asks = 0;
            for (const Shown& s : log.calls) asks += s.ask;
            EXPECT_EQ(asks, k.asked ? 1 : 0);
            EXPECT_EQ(uk_pak.passed_over, goes_on ? std::vector<std::string>{"001.PAK"} : std::vector<std::string>{});
            EXPECT_EQ(st.listing("C:\\VIDUZ"), std::vector<std::string>{}) << "nothing written";
        }
    }
}

TEST_F(PackageStation, TargetThatCannotBeCreated)
{
    struct Case {
        const char* what;
        const char* target;
        bool read_only;
    };
    // Each case enters its directory and fails only at the file. "ABCDEFGHIJ.DBF" has a base of
    // ten characters, over the limit of eight, so the base is dropped and ".DBF" is left, which
    // cannot be created.
    const Case cases[] = {
        {"no file name", "<DATADIR>\\SUB\\", false},
        {"base name too long", "<DATADIR>\\ABCDEFGHIJ.DBF", false},
        {"read-only file", "<DATADIR>\\RO.DBF", true},
        {"a directory of that name", "<DATADIR>\\DIR.DBF", false},
    };
    st.file("C:\\VIDUZ\\RO.DBF", "kept");
    dos::set_attr("C:\\VIDUZ\\RO.DBF", dos::A_RDONLY);
    st.mkdir("C:\\VIDUZ\\DIR.DBF");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string path = put_package("001.PAK", "new", 1, k.target);
        WindowLog log;
        EXPECT_EQ(apply(path), 0) << "the update stops";
        EXPECT_EQ(log.boxes(), std::vector<int>{24});
        EXPECT_TRUE(log.lines(27).empty());
    }
    EXPECT_EQ(read("C:\\VIDUZ\\RO.DBF"), "kept");
    // SUB is there because missing directories are made before the file name is looked at; the
    // failure that follows does not take them away again.
    EXPECT_EQ(st.listing("C:\\VIDUZ"), (std::vector<std::string>{"DIR.DBF\\", "RO.DBF", "SUB\\"}));
}

TEST_F(PackageStation, DirectoryThatCannotBeEnteredStopsUnlessTheOperatorGoesOn)
{
    // A file of the directory's name keeps P1 from being made or entered, which also works for a
    // user whom permissions would not stop.
    st.file("C:\\VIDUZ\\P1", "a file, not a directory");
    std::string path = put_package("001.PAK", "new", 1, "<DATADIR>\\P1\\FRM.DBF");
    for (int answer : {0, 1}) {
        WindowLog log;
        log.answer = answer;
        uk_pak.passed_over.clear();
        EXPECT_EQ(apply(path), answer == 0 ? 1 : 0) << "only continue goes on";
        // Exactly one call in the log means that nothing but the question was shown, so no line
        // about a written file either. The text of the box is the target as the package gives it,
        // with the placeholder not replaced.
        ASSERT_EQ(log.calls.size(), 1u);
        EXPECT_EQ(log.calls[0].number, 21);
        EXPECT_EQ(log.calls[0].ask, 1);
        EXPECT_EQ(log.calls[0].text, " <DATADIR>\\P1\\FRM.DBF");
        EXPECT_EQ(uk_pak.passed_over, answer == 0 ? std::vector<std::string>{"001.PAK"} : std::vector<std::string>{});
    }
    EXPECT_EQ(read("C:\\VIDUZ\\P1"), "a file, not a directory");
}

// The function looks only at 001.PAK in the work directory. A missing file and one without a
// trailer both give -1, which keeps them apart from 0, a real package type.
TEST_F(PackageStation, FirstPackageType)
{
    struct Case {
        const char* what;
        std::string bytes; // empty: no file
        int type;
    };
    const Case cases[] = {
        {"missing", "", -1},
        {"no trailer", "package\n", -1},
        {"type 3", package_bytes("x", 3, "<DATADIR>\\A.DBF"), 3},
        {"type 0", package_bytes("x", 0, "<DATADIR>\\A.DBF"), 0},
        {"type 1", package_bytes("x", 1, "<DATADIR>\\A.DBF"), 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (st.exists("C:\\_TEMPO_\\001.PAK")) st.remove("C:\\_TEMPO_\\001.PAK");
        if (!k.bytes.empty()) put_raw("001.PAK", k.bytes);
        EXPECT_EQ(first_package_type(), k.type);
    }
}

// Adds a product P1 with a sub-product S1 to the empty station, so that the tree maintenance has a
// tree to work on. The directory P1\S1 appearing afterwards is the sign by which the tests see
// that the maintenance ran.
class PackageRun : public PackageStation {
protected:
    void SetUp() override
    {
        PackageStation::SetUp();
        st.products({{{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "Enamel"}}});
        st.subprods("P1", {{{"ID", "11"}, {"PATH", "S1"}, {"DESCR", "Gloss"}}});
    }
};

TEST_F(PackageRun, EveryPackageIsAppliedAndDeletedThenTheTreeIsMaintained)
{
    // The second package needs the directory P1 and the first goes to the data root, so the run
    // must find its way from one target to the next and back to the work directory in between.
    put_package("001.PAK", table_bytes("CNTS", {{{"ID", "7"}, {"DESCR", "Oxide red"}}}), 3, "<DATADIR>\\CNTS.DBF");
    put_package("002.PAK", table_bytes("FRM", {{{"ID", "1"}, {"KEY1", "RAL1000"}}}), 1, "<DATADIR>\\P1\\FRM.DBF");
    st.file("C:\\_TEMPO_\\README.TXT", "stays");
    WindowLog log;
    ConsoleLog console;
    ASSERT_EQ(apply_packages(WindowLog::callback), 1);
    // Packages are deleted once applied; a file that is no package, such as README.TXT, is left
    // alone.
    EXPECT_EQ(st.listing("C:\\_TEMPO_"), std::vector<std::string>{"README.TXT"});
    EXPECT_EQ(st.column("C:\\VIDUZ", "CNTS", "DESCR"), std::vector<std::string>{"Oxide red"});
    EXPECT_EQ(st.column("C:\\VIDUZ\\P1", "FRM", "KEY1"), std::vector<std::string>{"RAL1000"});
    EXPECT_TRUE(log.boxes().empty());
    EXPECT_TRUE(st.is_dir("C:\\VIDUZ\\P1\\S1")) << "the maintenance made the sub-product's branch";
    const std::string out = console.all();
    EXPECT_NE(out.find("[index] FRM.DBF"), std::string::npos) << "the new table's indexes were rebuilt:\n" << out;
    EXPECT_NE(out.find("[index] CNTS.DBF"), std::string::npos) << out;
    EXPECT_NE(out.find("[maint 0] { PRUNING BRANCHES }"), std::string::npos) << out;
    EXPECT_NE(out.find("[maint 2] { CREATING BRANCHES }"), std::string::npos) << out;
    EXPECT_NE(out.find("[index]"), std::string::npos) << out;
    // The count of open windows is shared by the whole process, so a log area left open here would
    // also upset the tests that follow.
    EXPECT_EQ(uk_window.open_windows, 0) << "every log area opened is closed";
    EXPECT_EQ(cwd_of_c(), "") << "the run ends at the root";
}

TEST_F(PackageRun, NoPackagesStillMaintainsAndRebuilds)
{
    WindowLog log;
    ConsoleLog console;
    // An empty work directory is not an error: the result is 1, and the maintenance and the index
    // rebuild run as they would after packages. A missing work directory is a different case and
    // gives 0.
    EXPECT_EQ(apply_packages(WindowLog::callback), 1);
    EXPECT_TRUE(st.is_dir("C:\\VIDUZ\\P1\\S1"));
    const std::string out = console.all();
    EXPECT_NE(out.find("{ DELETING EXTRA FILES }"), std::string::npos) << out;
    EXPECT_NE(out.find("[index]"), std::string::npos) << out;
    EXPECT_TRUE(log.boxes().empty());
}

// A package that cannot be applied, or that puts a table in place that no
// longer opens, stops the packages before the tree is maintained.
TEST_F(PackageRun, PackageThatIsNotAppliedStopsThePackages)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string text; // of the error box
    };
    const std::string table = table_bytes("FRM", {{{"ID", "1"}, {"KEY1", "RAL1000"}}});
    const Case cases[] = {
        {"no package at all", "not a package at all", " C:\\_TEMPO_\\002.PAK\n"},
        {"a table that does not open", package_bytes("no table", 1, "<DATADIR>\\P1\\FRM.DBF"),
         " C:\\VIDUZ\\P1\\FRM.DBF (C:\\_TEMPO_\\002.PAK)\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Both packages are laid out again for each case, as the turn before may have applied and
        // deleted the first one.
        put_package("001.PAK", table_bytes("CNTS", {{{"ID", "7"}, {"DESCR", "Oxide red"}}}), 3, "<DATADIR>\\CNTS.DBF");
        put_raw("002.PAK", k.bytes);
        WindowLog log;
        ConsoleLog console;
        EXPECT_EQ(apply_packages(WindowLog::callback), 0);
        ASSERT_EQ(log.boxes().size(), 1u);
        // The log also holds entries of other modes, such as the line for the first package, which
        // is applied normally. The error box is therefore looked up by its mode and not taken from
        // a fixed place.
        const Shown& box =
            *std::find_if(log.calls.begin(), log.calls.end(), [](const Shown& s) { return s.mode == 0; });
        EXPECT_TRUE(box.number == 20 || box.number == 25) << box.number;
        // The box names the package when its trailer is missing, since no target is known then.
        // When the table does not open, it names the table first and the package in brackets.
        EXPECT_EQ(box.text, k.text);
        EXPECT_EQ(console.all().find("[maint"), std::string::npos) << "no maintenance after a package that stopped";
        if (st.exists("C:\\_TEMPO_\\002.PAK")) st.remove("C:\\_TEMPO_\\002.PAK");
    }
}

TEST_F(PackageRun, PackageThatIsNoFileStopsThePackagesBeforeAny)
{
    put_package("001.PAK", table_bytes("CNTS", {{{"ID", "7"}, {"DESCR", "Oxide red"}}}), 3, "<DATADIR>\\CNTS.DBF");
    // A named pipe matches the package pattern but is no regular file, and an ordinary blocking
    // open for reading would wait for a writer. It sorts after 001.PAK, so the empty list of
    // written files below proves that all packages are checked before the first is applied.
    ASSERT_EQ(::mkfifo(st.host("C:\\_TEMPO_\\005.PAK").c_str(), 0644), 0);
    WindowLog log;
    ConsoleLog console;
    EXPECT_EQ(apply_packages(WindowLog::callback), 0);
    ASSERT_EQ(log.boxes(), std::vector<int>{18});
    EXPECT_EQ(log.calls[0].text, " c:\\_tempo_\\005.PAK\n");
    EXPECT_TRUE(log.lines(27).empty()) << "nothing applied";
}

TEST_F(PackageRun, FatalErrorLeavesTheRemainingPackages)
{
    // Too big for the disk: the first package handled stops the update.
    dos::map_drive('C', st.host_dir(), 1u << 30);
    const uint32_t spare = free_space();
    // The capacity is what is in use now plus 2048 bytes. The packages are added after this and
    // take up room themselves, so a member of 8192 bytes cannot fit.
    dos::map_drive('C', st.host_dir(), (1u << 30) - spare + 2048);
    for (const char* name : {"001.PAK", "002.PAK", "003.PAK"})
        put_package(name, std::string(8192, 'b'), 1, std::string("<DATADIR>\\") + name);
    WindowLog log;
    ConsoleLog console;
    EXPECT_EQ(apply_packages(WindowLog::callback), 0);
    // The package that failed stays along with those not yet tried, and the single box 22 shows
    // that the run did not go on to the second.
    EXPECT_EQ(st.listing("C:\\_TEMPO_"), (std::vector<std::string>{"001.PAK", "002.PAK", "003.PAK"}));
    EXPECT_EQ(log.boxes(), std::vector<int>{22});
    EXPECT_EQ(console.all().find("[maint"), std::string::npos) << "no maintenance after a fatal error";
}

TEST_F(PackageRun, MissingWorkDirectory)
{
    // The directory can be removed because no package has been put into it; a directory that holds
    // files is not removed by this call.
    dos::rmdir("C:\\_TEMPO_");
    WindowLog log;
    EXPECT_EQ(apply_packages(WindowLog::callback), 0);
    // One entry in all: the run ends at the missing directory with a box that waits for the
    // operator, before any package line is shown.
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].number, 15);
    EXPECT_EQ(log.calls[0].text, " c:\\_tempo_ !!!\n");
    EXPECT_EQ(log.calls[0].wait, 1);
}
