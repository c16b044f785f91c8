// Data locations and file searches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/harness.h"
#include "support/host_files.h"
#include "platform/dos/dos.h"
#include "ulib/mdebug.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_path.h"

namespace fs = std::filesystem;

namespace {

// Drives C: and D: in temporary directories; the current directory is C:\CWD.
class Paths : public station::Scratch {
protected:
    // The host directories behind the two drives, so a test can make or check files without the
    // DOS layer.
    fs::path c, d;
    void SetUp() override
    {
        // The base must run first, since it prepares what folder() and drive() hand out.
        station::Scratch::SetUp();
        c = folder('C');
        d = drive('D');
        // The directory has to exist before it can become the current one.
        fs::create_directory(c / "CWD");
        dos::chdir("C:\\CWD");
    }
    void file(const fs::path& p) { hostfs::write(p, "x"); }
    static void env(const std::string& entry) { dos::putenv(entry.c_str()); }
    // Gives null a text of its own, so that a missing path fails a comparison and does not crash
    // it.
    static std::string s(const char* p) { return p ? p : "(null)"; }
};

} // namespace

TEST_F(Paths, DataRootFromOptionOrSetter)
{
    EXPECT_EQ(s(data_dir()), "C:\\VIDUZ");
    // The first call has fixed the default, so without this reset the option would not be looked
    // at.
    paths_reset();
    env("VARIC=DATADIR D:\\DATA");
    EXPECT_EQ(s(data_dir()), "D:\\DATA");
    env("VARIC=DATADIR C:\\OTHER");
    EXPECT_EQ(s(data_dir()), "D:\\DATA") << "the option is read once per run";
    EXPECT_EQ(set_data_dir("  C:\\GDATA001  "), 0);
    EXPECT_EQ(s(data_dir()), "C:\\GDATA001");
    // Null is refused and the directory set before stays in force.
    EXPECT_EQ(set_data_dir(nullptr), -1);
    EXPECT_EQ(s(data_dir()), "C:\\GDATA001");

    paths_reset();
    set_data_dir("C:\\FIRST");
    EXPECT_EQ(s(data_dir()), "C:\\FIRST") << "a setter before the first use wins over the option";
    // A setter also works after the first use; its text is cut to 80 characters.
    set_data_dir(std::string(100, 'Z').c_str());
    EXPECT_EQ(s(data_dir()), std::string(80, 'Z'));
}

TEST_F(Paths, LocalDirGetsItsBackslashAndIsMade)
{
    // Asking for the directory is what makes it, so the order of these two checks matters.
    EXPECT_EQ(s(local_dir()), "C:\\LOCAL\\");
    EXPECT_TRUE(fs::is_directory(c / "LOCAL"));

    paths_reset();
    env("VARIC=LOCALDIR D:\\WORK");
    EXPECT_EQ(s(local_dir()), "D:\\WORK\\");
    EXPECT_TRUE(fs::is_directory(d / "WORK"));

    paths_reset();
    EXPECT_EQ(set_local_dir(" C:\\MINE\\ "), 0);
    EXPECT_EQ(s(local_dir()), "C:\\MINE\\") << "the setter wins over option LOCALDIR";
    EXPECT_EQ(set_local_dir(nullptr), -1);

    // Eighty characters without a backslash still get one.
    std::string long_dir = "C:\\" + std::string(77, 'L');
    // The directory is 3 + 77 = 80 characters long, so the result has 81: the backslash comes on
    // top of the limit.
    set_local_dir(long_dir.c_str());
    EXPECT_EQ(s(local_dir()), long_dir + "\\");
}

TEST_F(Paths, WorkDirIsTheFirstPathListEntry)
{
    EXPECT_EQ(s(work_dir()), "C:\\LOCAL\\");
    // No reset is needed, since PATHLIST is read at each call. A comma or a blank ends the first
    // entry, which gets a backslash unless it has one, and the directory is made.
    env("VARIC=PATHLIST D:\\W1,C:\\W2");
    EXPECT_EQ(s(work_dir()), "D:\\W1\\");
    EXPECT_TRUE(fs::is_directory(d / "W1"));
    env("VARIC=PATHLIST C:\\W3\\ C:\\W4");
    EXPECT_EQ(s(work_dir()), "C:\\W3\\");
    EXPECT_TRUE(fs::is_directory(c / "W3"));
}

TEST_F(Paths, ToolDir)
{
    struct Case {
        const char* utpath;
        const char* uipath;
        const char* expect;
    };
    // UTPATH goes before UIPATH, and without either the current directory is used.
    const Case cases[] = {
        {nullptr, nullptr, ".\\"},
        {nullptr, "C:\\UI", "C:\\UI\\"},
        {"C:\\UT\\", "C:\\UI", "C:\\UT\\"},
        {"C:\\UT", nullptr, "C:\\UT\\"},
    };
    for (const Case& k : cases) {
        // Both variables are set for each case, empty for null, so nothing is left over from the
        // case before. An empty one counts as not set.
        env(std::string("UTPATH=") + (k.utpath ? k.utpath : ""));
        env(std::string("UIPATH=") + (k.uipath ? k.uipath : ""));
        EXPECT_EQ(s(tool_dir()), k.expect);
    }
}

TEST_F(Paths, SearchFileOrder)
{
    // Each file lies only where its case needs it: A.DBF in two places to show which one wins,
    // B.DBF and C.DBF in one to show that the search gets that far.
    file(c / "LOCAL" / "A.DBF");
    file(c / "UI" / "A.DBF");
    file(c / "UI" / "B.DBF");
    file(c / "UT" / "C.DBF");
    file(c / "LOCAL" / "HERE.DBF");
    file(c / "CWD" / "HERE.DBF");
    env("UIPATH=C:\\UI");
    env("UTPATH=C:\\UT");
    // A file in the current directory comes back as the bare name, without a path.
    EXPECT_EQ(s(search_file("HERE.DBF", 0)), "HERE.DBF") << "the current directory comes first";
    EXPECT_EQ(s(search_file("A.DBF", 0)), "C:\\LOCAL\\A.DBF");
    EXPECT_EQ(s(search_file("A.DBF", 1)), "C:\\UI\\A.DBF") << "mode 1 skips the local directory";
    EXPECT_EQ(s(search_file("B.DBF", 0)), "C:\\UI\\B.DBF");
    EXPECT_EQ(s(search_file("C.DBF", 0)), "C:\\UT\\C.DBF");

    env("VARIC=DEBUG 1");
    env("MSGFILE=C:\\TRACE.TXT");
    trace_reset();
    EXPECT_EQ(search_file("NONE.DBF", 0), nullptr);
    // The whole file is compared, so the searches that succeeded above must not have traced
    // anything.
    EXPECT_EQ(hostfs::read(c / "TRACE.TXT"), "\r\n\r\nsearch_file(): File NONE.DBF not found.\r\n");
}

TEST_F(Paths, FileExistsInTriesTheNameThenTheExtension)
{
    file(c / "A" / "X.NTX");
    file(c / "A" / "README.TXT");
    file(c / "A" / "Y.DBF");
    struct Case {
        const char* dir;
        const char* name;
        const char* ext;
        int found;
        const char* built;
    };
    // The name is tried as given, then with the extension put in place of its own: X.DBF is
    // missing, so X.NTX is found, while Y.DBF is there and NTX is not used. The dot before the
    // extension is optional, and a dot in the directory, as in C:\\B.D, is not taken for the start
    // of one.
    const Case cases[] = {
        {"C:\\A", "X.DBF", "NTX", 1, "C:\\A\\X.NTX"}, {"C:\\A\\", "X.DBF", ".NTX", 1, "C:\\A\\X.NTX"},
        {"C:\\A", "X.DBF", nullptr, 0, "C:\\A\\X"},   {"C:\\A", "README", "TXT", 1, "C:\\A\\README.TXT"},
        {"C:\\A", "Y.DBF", "NTX", 1, "C:\\A\\Y.DBF"}, {"C:\\B.D", "Z", "NTX", 0, "C:\\B.D\\Z.NTX"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.dir) + " " + k.name + " " + (k.ext ? k.ext : "null"));
        EXPECT_EQ(file_exists_in(k.dir, k.name, k.ext, 0), k.found);
        ASSERT_NE(found_dir(), nullptr);
        // Cuts the expected path after its last backslash. The directory is kept for a failed
        // search too.
        EXPECT_EQ(s(found_dir()), std::string(k.built).substr(0, std::string(k.built).rfind('\\') + 1));
    }
    EXPECT_EQ(file_exists_in(nullptr, "X.NTX", nullptr, 0), 0);
    EXPECT_EQ(file_exists_in("C:\\A", nullptr, nullptr, 0), 0);
    EXPECT_EQ(file_exists_in("C:\\A", "", "NTX", 0), 0);
    // With 300 characters more the path does not fit, and the result is not found.
    std::string deep = "C:\\A" + std::string(300, 'X');
    EXPECT_EQ(file_exists_in(deep.c_str(), "X.NTX", nullptr, 0), 0) << "an over-long path is not tested cut short";
}

TEST_F(Paths, FoundDirBeforeAnyPathIsNull) { EXPECT_EQ(found_dir(), nullptr); }

TEST_F(Paths, FindFileWantsWritableFiles)
{
    set_data_dir("C:\\VIDUZ");
    file(c / "CWD" / "RO.DBF");
    // The read-only copy lies in the current directory, which is searched first, so only its
    // attribute can send the search on to the data directory.
    ASSERT_EQ(dos::set_attr("C:\\CWD\\RO.DBF", dos::A_RDONLY), 0);
    file(c / "VIDUZ" / "RO.DBF");
    file(c / "LOCAL" / "L.DBF");
    file(c / "VIDUZ" / "L.DBF");
    file(c / "P1" / "P.DBF");
    EXPECT_EQ(s(find_file("RO.DBF", nullptr, 0)), "C:\\VIDUZ\\RO.DBF") << "a read-only file is passed over";
    EXPECT_EQ(s(find_file("L.DBF", nullptr, 0)), "C:\\LOCAL\\L.DBF");
    EXPECT_EQ(s(find_file("L.DBF", nullptr, 1)), "C:\\VIDUZ\\L.DBF");
    // C:\\P1 is in none of the usual places; it is searched only once PATHLIST names it.
    EXPECT_EQ(find_file("P.DBF", nullptr, 0), nullptr);

    env("VARIC=PATHLIST C:\\P0,C:\\P1");
    // The first entry, C:\\P0, does not exist, and the search goes on to the next one.
    EXPECT_EQ(s(find_file("P.DBF", nullptr, 0)), "C:\\P1\\P.DBF");
    EXPECT_EQ(s(find_file("L.DBF", nullptr, 0)), "C:\\VIDUZ\\L.DBF") << "PATHLIST skips the local directory";
    // L.NTX is nowhere, so the name is tried again with DBF as its extension.
    EXPECT_EQ(s(find_file("L.NTX", "DBF", 0)), "C:\\VIDUZ\\L.DBF");
}

TEST_F(Paths, FileOpenFindsAndOpens)
{
    set_data_dir("C:\\VIDUZ");
    file(c / "VIDUZ" / "T.TXT");
    dos::Stream* f = FileOpen("T.TXT", "r", nullptr);
    ASSERT_NE(f, nullptr);
    // Reading the one character that file() wrote shows that the stream belongs to the file found
    // in the data directory.
    EXPECT_EQ(dos::fgetc(f), 'x');
    FileClose(f);
    // Closing null does nothing, so a caller may close what a failed open returned.
    FileClose(nullptr);
    EXPECT_EQ(FileOpen("NONE.TXT", "r", nullptr), nullptr);
    EXPECT_EQ(FileOpen(nullptr, "r", nullptr), nullptr);
    EXPECT_EQ(FileOpen("T.TXT", nullptr, nullptr), nullptr);
}

TEST(DriveNumber, OnlyALetterBeforeTheColonNamesADrive)
{
    struct Case {
        const char* path;
        int drive;
    };
    // The number is the place in the alphabet, in either case: A is 1, Z is 26. The colon must be
    // the second character, so "CC:\\X" and "\\C:" give 0, the same as a path without a drive.
    const Case cases[] = {
        {"A:\\X", 1}, {"c:\\VIDUZ", 3}, {"Z:", 26},    {"z:rel", 26}, {"C:", 3}, {"@:\\X", 0},
        {"[:\\X", 0}, {"`:\\X", 0},     {"{:\\X", 0}, // the neighbours of A..Z and a..z
        {"1:\\X", 0}, {"\\\\X", 0},     {"CC:\\X", 0}, {"C", 0},      {"", 0},   {"\\C:", 0},
    };
    for (const Case& k : cases) EXPECT_EQ(drive_number(k.path), k.drive) << k.path;
    EXPECT_EQ(drive_number(nullptr), 0);
}

TEST_F(Paths, DirPart)
{
    struct Case {
        std::string path, expect;
    };
    const Case cases[] = {
        {"C:\\A\\B.TXT", "C:\\A\\"},
        {"A:\\UNKALDER.EXE", "A:\\"},
        {"B.TXT", ""},
        {"C:\\A\\", "C:\\A\\"},
        {"C:\\" + std::string(130, 'N') + "\\X", "C:\\"}, // only the first 127 characters count
    };
    for (const Case& k : cases) EXPECT_EQ(s(dir_part(k.path.c_str())), k.expect) << k.path;
    // Null gives an empty text and not null, so the result can be used without a test.
    EXPECT_EQ(s(dir_part(nullptr)), "");
}
