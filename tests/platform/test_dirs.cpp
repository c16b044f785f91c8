// Directories, current directories, find first / find next, attributes,
// rename, and free space of a plain drive.
#include <sys/xattr.h>

#include <algorithm>
#include <cstring>

#include "plat_fixture.h"

namespace {

using namespace plat;

// Runs the DOS file calls on scratch drives that are host folders, and checks each effect from the
// other side: what DOS calls make is looked up on the host, and what the host holds is searched
// through DOS. Each test starts with its own machine from the base class and maps a second drive
// where it needs one. Failing calls return a negative value, and the reason is then read from
// last_error before another call can replace it.
class Dirs : public Machine {
protected:
    // Collects names in the order the search delivers them, so comparisons also check sorting. An
    // error and a search without matches both give an empty list; tests that care about the
    // difference call findfirst themselves.
    std::vector<std::string> find(const char* pattern, unsigned mask)
    {
        std::vector<std::string> names;
        dos::FindData fd;
        for (int r = dos::findfirst(pattern, mask, fd); r == 0; r = dos::findnext(fd)) names.push_back(fd.name);
        return names;
    }
    // Tries the attribute on a real file, since support depends on the file system below the
    // scratch folder. The probe is removed again because later searches of the root compare the
    // complete list of names.
    bool xattrs_kept()
    {
        hostfs::write(c / "PROBE", "");
        bool ok = ::setxattr((c / "PROBE").c_str(), "user.DOSATTRIB", "0x0", 3, 0) == 0;
        fs::remove(c / "PROBE");
        return ok;
    }
};

TEST_F(Dirs, CurrentDirectoriesPerDrive)
{
    fs::create_directories(base / "d");
    dos::map_drive('D', (base / "d").string());
    ASSERT_EQ(dos::mkdir("C:\\VIDUZ"), 0);
    // Has no drive and no leading backslash, so it starts from the current directory of C:, still
    // the root here.
    ASSERT_EQ(dos::mkdir("VIDUZ\\P1"), 0);
    ASSERT_EQ(dos::mkdir("D:\\WORK"), 0);
    EXPECT_EQ(dos::chdir("C:\\VIDUZ\\P1"), 0);
    // A drive letter without a backslash is relative to that drive's own current directory, so D:
    // moves to WORK while C: stays in VIDUZ\P1.
    EXPECT_EQ(dos::chdir("D:WORK"), 0);
    EXPECT_EQ(dos::get_drive(), 3); // chdir does not change the drive
    std::string cwd;
    // Drive 0 means the current one; 3 is C: and 4 is D:.
    EXPECT_EQ(dos::get_cwd(0, cwd), 0);
    EXPECT_EQ(cwd, "VIDUZ\\P1");
    EXPECT_EQ(dos::get_cwd(4, cwd), 0);
    EXPECT_EQ(cwd, "WORK");
    ASSERT_TRUE(put("D:HERE.TXT", "d"));
    EXPECT_TRUE(fs::exists(base / "d" / "WORK" / "HERE.TXT"));
    EXPECT_EQ(dos::set_drive(4), 0);
    // With D: now current, a bare name lands in D:'s directory, not in C:'s.
    ASSERT_TRUE(put("THERE.TXT", "d"));
    EXPECT_TRUE(fs::exists(base / "d" / "WORK" / "THERE.TXT"));
    EXPECT_EQ(dos::chdir(".."), 0);
    EXPECT_EQ(dos::get_cwd(0, cwd), 0);
    // The root is reported as an empty string, as the result carries neither drive nor leading
    // backslash.
    EXPECT_EQ(cwd, "");
    EXPECT_LT(dos::chdir("C:\\NOPE"), 0);
    EXPECT_EQ(dos::last_error(), dos::E_PATH_NOT_FOUND);
    ASSERT_TRUE(put("C:\\FILE.TXT", "f"));
    EXPECT_LT(dos::chdir("C:\\FILE.TXT"), 0);
    // Both refused changes must leave the old directory of C: in place.
    EXPECT_EQ(dos::get_cwd(3, cwd), 0);
    EXPECT_EQ(cwd, "VIDUZ\\P1");
}

TEST_F(Dirs, MakeAndRemoveDirectories)
{
    EXPECT_EQ(dos::mkdir("C:\\_tempo_"), 0);
    // The lower-case name is stored in capitals on the host, which is why the second mkdir meets
    // the same directory.
    EXPECT_TRUE(fs::is_directory(c / "_TEMPO_"));
    EXPECT_LT(dos::mkdir("C:\\_TEMPO_"), 0);
    EXPECT_EQ(dos::last_error(), dos::E_ACCESS_DENIED); // what the diskette write test relies on
    EXPECT_LT(dos::mkdir("C:\\NO\\SUB"), 0);
    EXPECT_EQ(dos::last_error(), dos::E_PATH_NOT_FOUND);
    ASSERT_TRUE(put("C:\\_TEMPO_\\X.PAK", "x"));
    EXPECT_LT(dos::rmdir("C:\\_TEMPO_"), 0);
    EXPECT_EQ(dos::last_error(), dos::E_ACCESS_DENIED);
    EXPECT_LT(dos::rmdir("C:\\_TEMPO_\\X.PAK"), 0);
    EXPECT_LT(dos::rmdir("C:\\"), 0);
    EXPECT_LT(dos::rmdir("C:\\NONE"), 0);
    ASSERT_EQ(dos::remove("C:\\_TEMPO_\\X.PAK"), 0);
    EXPECT_LT(dos::remove("C:\\_TEMPO_"), 0); // remove() takes files only
    // The directory is empty by now, so the refusal that follows can only come from its being the
    // current one; moving to the root lifts it.
    ASSERT_EQ(dos::chdir("C:\\_TEMPO_"), 0);
    EXPECT_LT(dos::rmdir("C:\\_TEMPO_"), 0);
    EXPECT_EQ(dos::last_error(), dos::E_CURRENT_DIRECTORY);
    ASSERT_EQ(dos::chdir("\\"), 0);
    EXPECT_EQ(dos::rmdir("C:\\_TEMPO_"), 0);
    EXPECT_FALSE(fs::exists(c / "_TEMPO_"));
}

TEST_F(Dirs, HostEntriesDosCannotNameKeepTheirDirectory)
{
    fs::create_directories(c / "D");
    hostfs::write(c / "D" / "Long Host Name.txt", "keep");
    dos::FindData fd;
    // Mask 0 leaves out the dot entries, so to DOS the directory looks empty. Removing it must
    // still fail, or the host file would be lost unseen.
    EXPECT_LT(dos::findfirst("C:\\D\\*.*", 0, fd), 0);
    EXPECT_LT(dos::rmdir("C:\\D"), 0);
    EXPECT_EQ(hostfs::read(c / "D" / "Long Host Name.txt"), "keep");
}

TEST_F(Dirs, RenameStaysOnItsDrive)
{
    fs::create_directories(base / "d");
    dos::map_drive('D', (base / "d").string());
    ASSERT_TRUE(put("C:\\OLD.TXT", "o"));
    ASSERT_TRUE(put("C:\\TAKEN.TXT", "t"));
    ASSERT_EQ(dos::mkdir("C:\\SUB"), 0);
    // The target may lie in another directory of the same drive, and its name is turned into
    // capitals like that of a new file.
    EXPECT_EQ(dos::rename("C:\\OLD.TXT", "c:\\sub\\new.txt"), 0);
    EXPECT_EQ(hostfs::read(c / "SUB" / "NEW.TXT"), "o");
    EXPECT_LT(dos::rename("C:\\SUB\\NEW.TXT", "C:\\TAKEN.TXT"), 0);
    EXPECT_EQ(dos::last_error(), dos::E_ACCESS_DENIED);
    EXPECT_EQ(hostfs::read(c / "TAKEN.TXT"), "t");
    EXPECT_LT(dos::rename("C:\\TAKEN.TXT", "D:\\TAKEN.TXT"), 0);
    EXPECT_EQ(dos::last_error(), dos::E_NOT_SAME_DEVICE);
    EXPECT_LT(dos::rename("C:\\NONE.TXT", "C:\\ANY.TXT"), 0);
    EXPECT_EQ(dos::last_error(), dos::E_FILE_NOT_FOUND);
    // A pattern is no valid target, even though the source exists.
    EXPECT_LT(dos::rename("C:\\TAKEN.TXT", "C:\\*.TXT"), 0);
    // A directory takes its contents along, but cannot be moved into itself.
    EXPECT_EQ(dos::rename("C:\\SUB", "C:\\SUB2"), 0);
    EXPECT_TRUE(fs::exists(c / "SUB2" / "NEW.TXT"));
    EXPECT_LT(dos::rename("C:\\SUB2", "C:\\SUB2\\INNER"), 0);
}

TEST_F(Dirs, ReplaceSwapsAFileInOneStepAndNothingElse)
{
    fs::create_directories(base / "d");
    dos::map_drive('D', (base / "d").string());
    fs::create_directories(base / "outside");
    hostfs::write(base / "outside" / "KEEP.TXT", "outside");
    // The link sits on C: but leads out of the drive, so writing through it would change a file
    // DOS must not reach.
    fs::create_symlink(base / "outside" / "KEEP.TXT", c / "LINK.TXT");
    ASSERT_TRUE(put("C:\\NEW.TMP", "new"));
    ASSERT_TRUE(put("C:\\TABLE.DBF", "old"));
    ASSERT_TRUE(put("C:\\RO.DBF", "ro"));
    ASSERT_EQ(dos::set_attr("C:\\RO.DBF", dos::A_RDONLY), 0);
    ASSERT_EQ(dos::mkdir("C:\\DIR"), 0);

    struct Case {
        const char* to;
        int error;
    } refused[] = {
        {"C:\\RO.DBF", dos::E_ACCESS_DENIED},   // read-only stays
        {"C:\\DIR", dos::E_ACCESS_DENIED},      // a directory is not a file
        {"C:\\LINK.TXT", dos::E_ACCESS_DENIED}, // a link is never written through
        {"D:\\TABLE.DBF", dos::E_NOT_SAME_DEVICE},
    };
    // NEW.TMP serves every refused case and the successful call below, so a refusal must also
    // leave the source where it is. D:\TABLE.DBF does not exist, which leaves the different drive
    // as the only reason.
    for (const Case& k : refused) {
        EXPECT_LT(dos::replace("C:\\NEW.TMP", k.to), 0) << k.to;
        EXPECT_EQ(dos::last_error(), k.error) << k.to;
    }
    EXPECT_EQ(hostfs::read(base / "outside" / "KEEP.TXT"), "outside");
    EXPECT_EQ(hostfs::read(c / "RO.DBF"), "ro");

    EXPECT_EQ(dos::replace("C:\\NEW.TMP", "c:\\table.dbf"), 0);
    EXPECT_EQ(hostfs::read(c / "TABLE.DBF"), "new");
    EXPECT_FALSE(fs::exists(c / "NEW.TMP"));
    // The successful call used up the source, so repeating it finds no file to move.
    EXPECT_LT(dos::replace("C:\\NEW.TMP", "C:\\TABLE.DBF"), 0);
    EXPECT_EQ(dos::last_error(), dos::E_FILE_NOT_FOUND);
    ASSERT_TRUE(put("C:\\NEW.TMP", "fresh"));
    EXPECT_EQ(dos::replace("C:\\NEW.TMP", "C:\\MISSING.DBF"), 0); // no old file: a plain rename
    EXPECT_EQ(hostfs::read(c / "MISSING.DBF"), "fresh");
}

TEST_F(Dirs, FindPatternsInSortedOrder)
{
    for (const char* n : {"PRODUCTS.DBF", "PRODUCTS.NTX", "CLRST01.DBF", "CLRST2.DBF", "README", "A.TXT", "AB.TXT"})
        hostfs::write(c / "DATA" / n, "x");
    fs::create_directories(c / "DATA" / "P1");
    // The star pattern with a dot also matches README, which has no extension, while a pattern
    // ending in a dot takes only such names, P1 and the dot entries included. A single question
    // mark does not stretch to AB. CLRST01 sorts before CLRST2 because characters are compared,
    // not numbers.
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"C:\\DATA\\*.DBF", {"CLRST01.DBF", "CLRST2.DBF", "PRODUCTS.DBF"}},
        {"C:\\DATA\\*.*",
         {".", "..", "A.TXT", "AB.TXT", "CLRST01.DBF", "CLRST2.DBF", "P1", "PRODUCTS.DBF", "PRODUCTS.NTX", "README"}},
        {"C:\\DATA\\*.", {".", "..", "P1", "README"}},
        {"C:\\DATA\\?.TXT", {"A.TXT"}},
        {"C:\\DATA\\CLRST*.DBF", {"CLRST01.DBF", "CLRST2.DBF"}},
        {"C:\\DATA\\PRODUCTS.*", {"PRODUCTS.DBF", "PRODUCTS.NTX"}},
        {"c:\\data\\readme", {"README"}},
        {"C:\\*.*", {"DATA"}}, // no dot entries in a root
    };
    // A_SUBDIR adds directories to the files; it does not limit the search to them.
    for (const Case& k : cases) EXPECT_EQ(find(k.pattern, dos::A_SUBDIR), k.names) << k.pattern;
    ASSERT_EQ(dos::chdir("C:\\DATA"), 0);
    EXPECT_EQ(find("*.NTX", 0), std::vector<std::string>{"PRODUCTS.NTX"});
    dos::FindData fd;
    // An existing directory without a match and a missing directory give different errors.
    EXPECT_LT(dos::findfirst("C:\\DATA\\*.XYZ", 0, fd), 0);
    EXPECT_EQ(dos::last_error(), dos::E_NO_MORE_FILES);
    EXPECT_LT(dos::findfirst("C:\\NODIR\\*.*", 0, fd), 0);
    EXPECT_EQ(dos::last_error(), dos::E_PATH_NOT_FOUND);
    EXPECT_LT(dos::findnext(fd), 0); // a failed search has nothing more
}

TEST_F(Dirs, FindShowsOnlyNamesDosCanHold)
{
    // Two host names differ only in case and share one DOS name, so it is listed once. The others
    // have more than eight characters before the dot, two dots, or nothing before the dot; "ok"
    // fits and is shown in capitals.
    for (const char* n : {"lower.txt", "LOWER.TXT", "Long Name.txt", "toolongname.txt", "a.b.c", ".hidden", "ok"})
        hostfs::write(c / n, "x");
    EXPECT_EQ(find("C:\\*.*", dos::A_SUBDIR | dos::A_HIDDEN | dos::A_SYSTEM),
              (std::vector<std::string>{"LOWER.TXT", "OK"}));
}

TEST_F(Dirs, FindReportsSizeAndSkipsWhatVanished)
{
    // Each size follows from the number in the name, so any entry can be checked alone: F13.DAT
    // holds 13 % 7 = 6 bytes.
    for (int i = 0; i < 3000; ++i)
        hostfs::write(c / "BIG" / ("F" + std::to_string(i) + ".DAT"), std::string(size_t(i % 7), 'x'));
    dos::FindData fd;
    int n = 0, r = dos::findfirst("C:\\BIG\\*.DAT", 0, fd);
    std::string prev;
    bool sorted = true, sizes = true;
    while (r == 0) {
        // F999.DAT sorts last of all, after F998.DAT, so at the eleventh entry it still lies ahead
        // and must be missing from the count: 3000 - 1 = 2999.
        if (n == 10) fs::remove(c / "BIG" / "F999.DAT"); // removed while the search runs
        // Names must rise strictly, so an entry delivered twice fails as well.
        if (prev >= fd.name) sorted = false;
        std::string num(fd.name + 1, std::strchr(fd.name, '.'));
        if (fd.size != uint32_t(std::stoi(num) % 7)) sizes = false;
        prev = fd.name;
        ++n;
        r = dos::findnext(fd);
    }
    EXPECT_EQ(n, 2999);
    EXPECT_TRUE(sorted);
    EXPECT_TRUE(sizes);
    EXPECT_EQ(dos::last_error(), dos::E_NO_MORE_FILES);
}

TEST_F(Dirs, AttributesAndFindMasks)
{
    if (!xattrs_kept()) GTEST_SKIP() << "the host file system keeps no extended attributes";
    for (const char* n : {"NORMAL.TXT", "HIDDEN.TXT", "SYSTEM.TXT", "RO.TXT"})
        ASSERT_TRUE(put((std::string("C:\\") + n).c_str(), "x"));
    ASSERT_EQ(dos::mkdir("C:\\SUB"), 0);
    ASSERT_EQ(dos::mkdir("C:\\HIDDIR"), 0);
    ASSERT_EQ(dos::set_attr("C:\\HIDDEN.TXT", dos::A_HIDDEN), 0);
    ASSERT_EQ(dos::set_attr("C:\\SYSTEM.TXT", dos::A_SYSTEM | dos::A_ARCH), 0);
    ASSERT_EQ(dos::set_attr("C:\\RO.TXT", dos::A_RDONLY), 0);
    ASSERT_EQ(dos::set_attr("C:\\HIDDIR", dos::A_HIDDEN), 0);
    // The directory bit cannot be given to a file, and a missing file cannot take attributes.
    EXPECT_LT(dos::set_attr("C:\\NORMAL.TXT", dos::A_SUBDIR), 0);
    EXPECT_LT(dos::set_attr("C:\\NONE.TXT", dos::A_HIDDEN), 0);

    struct Attr {
        const char* path;
        unsigned attr;
    } attrs[] = {
        {"C:\\NORMAL.TXT", dos::A_ARCH},
        {"C:\\HIDDEN.TXT", dos::A_HIDDEN},
        {"C:\\SYSTEM.TXT", dos::A_SYSTEM | dos::A_ARCH},
        {"C:\\RO.TXT", dos::A_RDONLY},
        {"C:\\SUB", dos::A_SUBDIR},
        {"C:\\HIDDIR", dos::A_SUBDIR | dos::A_HIDDEN},
    };
    for (const Attr& a : attrs) {
        // Starts from a value no case expects, so a call that leaves it untouched fails the
        // comparison.
        unsigned got = 0xFFFF;
        EXPECT_EQ(dos::get_attr(a.path, got), 0) << a.path;
        EXPECT_EQ(got, a.attr) << a.path;
    }
    // Hidden, system and directory entries appear only when the mask has their bits, and HIDDIR
    // needs two of them. Read-only and archive bits filter nothing: RO.TXT is found even with mask
    // 0. The volume bit alone yields no files.
    struct Mask {
        unsigned mask;
        std::vector<std::string> names;
    } masks[] = {
        {dos::A_NORMAL, {"NORMAL.TXT", "RO.TXT"}},
        {dos::A_RDONLY | dos::A_ARCH, {"NORMAL.TXT", "RO.TXT"}},
        {dos::A_HIDDEN, {"HIDDEN.TXT", "NORMAL.TXT", "RO.TXT"}},
        {dos::A_SYSTEM, {"NORMAL.TXT", "RO.TXT", "SYSTEM.TXT"}},
        {dos::A_SUBDIR, {"NORMAL.TXT", "RO.TXT", "SUB"}},
        {dos::A_SUBDIR | dos::A_HIDDEN, {"HIDDEN.TXT", "HIDDIR", "NORMAL.TXT", "RO.TXT", "SUB"}},
        {dos::A_VOLID, {}},
    };
    for (const Mask& m : masks) EXPECT_EQ(find("C:\\*.*", m.mask), m.names) << m.mask;

    // Writing marks a file for backup again.
    ASSERT_EQ(dos::set_attr("C:\\NORMAL.TXT", dos::A_NORMAL), 0);
    unsigned a = 0;
    dos::get_attr("C:\\NORMAL.TXT", a);
    EXPECT_EQ(a, 0u);
    int h = dos::open("C:\\NORMAL.TXT", dos::OPEN_WRONLY);
    dos::write(h, "y", 1);
    dos::close(h);
    dos::get_attr("C:\\NORMAL.TXT", a);
    EXPECT_EQ(a, unsigned(dos::A_ARCH));
    // Clearing the hidden bit makes the file visible to a search with mask 0 again.
    ASSERT_EQ(dos::set_attr("C:\\HIDDEN.TXT", dos::A_NORMAL), 0);
    EXPECT_EQ(find("C:\\HIDDEN.TXT", 0), std::vector<std::string>{"HIDDEN.TXT"});
}

TEST_F(Dirs, PlainDrivesReportTheHostsFreeSpace)
{
    // The host's figures change while tests run, so only relations that hold on a working disk are
    // checked. Drive 0 is the current one, here C:.
    dos::DiskFree df{};
    ASSERT_EQ(dos::get_disk_free(0, df), 0);
    EXPECT_GT(df.avail_bytes(), 0u);
    EXPECT_GE(df.total_clusters, df.avail_clusters);
}

} // namespace
