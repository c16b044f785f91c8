// Nothing a DOS path names may lie outside the mapped host directories:
// ".." at a root, host paths, links leading out, unmapped drives.
#include <unistd.h>

#include <algorithm>

#include "plat_fixture.h"

namespace {

using namespace plat;

// Plants four links in the host folder of drive C: before each test: two to the outside directory,
// one to a file in it and one to a target that does not exist. The tests pass DOS paths to the
// dos:: calls, then look at the host side through fs and hostfs, so that a call which fails but
// still changed something is noticed. The tests that compare whole listings of C: count on those
// four names and no others being there at the start.
class Sandbox : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        fs::create_symlink(outside / "SECRET.TXT", c / "LINK.TXT");
        fs::create_symlink(outside, c / "LINKDIR");
        // A relative target is resolved from the folder that holds the link, so this reaches the
        // same directory as LINKDIR by way of "..".
        fs::create_symlink("../outside", c / "RELDIR");
        // The target would lie inside the drive but is absent. A plain host open that creates
        // files would follow the link and make NOWHERE.
        fs::create_symlink(c / "NOWHERE", c / "DANGLE.TXT");
    }
    bool outside_intact() { return hostfs::read(outside / "SECRET.TXT") == "secret" && fs::is_directory(outside); }
    // Catches names added outside, which outside_intact does not see.
    std::vector<std::string> outside_names()
    {
        std::vector<std::string> n;
        for (auto& e : fs::directory_iterator(outside)) n.push_back(e.path().filename().string());
        return n;
    }
};

TEST_F(Sandbox, DotDotAtTheRootStaysInTheDrive)
{
    EXPECT_LT(dos::open("C:\\..\\OUTSIDE\\SECRET.TXT", dos::OPEN_RDONLY), 0);
    EXPECT_LT(dos::open("..\\..\\outside\\secret.txt", dos::OPEN_RDONLY), 0);
    // Each ".." at the root is dropped, so this path means C:\NEW.TXT; the host checks tell that
    // apart from a file made one level up.
    ASSERT_TRUE(put("C:\\..\\..\\NEW.TXT", "x"));
    EXPECT_TRUE(fs::exists(c / "NEW.TXT"));
    EXPECT_FALSE(fs::exists(base / "NEW.TXT"));
    EXPECT_EQ(dos::mkdir("..\\UP"), 0);
    EXPECT_TRUE(fs::is_directory(c / "UP"));
    EXPECT_FALSE(fs::exists(base / "UP"));
    // The file need not exist: the root comes back in canonical form and the name in upper case,
    // "x" as "X".
    EXPECT_EQ(dos::host_path("C:\\..\\..\\x"), (fs::canonical(c) / "X").string());
}

TEST_F(Sandbox, HostPathsAreDosPathsOnTheCurrentDrive)
{
    std::string secret = (outside / "SECRET.TXT").string();
    EXPECT_LT(dos::open(secret.c_str(), dos::OPEN_RDONLY), 0);
    EXPECT_LT(dos::open("/etc/passwd", dos::OPEN_RDONLY), 0);
    EXPECT_LT(dos::remove(secret.c_str()), 0);
    EXPECT_TRUE(outside_intact());
    std::string h = dos::host_path("/etc/passwd");
    // rfind with position 0 can match only at the start, so this is a "starts with" test. The
    // added "/" keeps a sibling folder whose name merely begins like the root from passing.
    EXPECT_EQ(h.rfind(fs::canonical(c).string() + "/", 0), 0u) << h;
}

TEST_F(Sandbox, LinksLeadingOutAreNeverFollowed)
{
    for (const char* p : {"C:\\LINK.TXT", "C:\\LINKDIR\\SECRET.TXT", "C:\\RELDIR\\SECRET.TXT", "C:\\DANGLE.TXT"}) {
        EXPECT_LT(dos::open(p, dos::OPEN_RDONLY), 0) << p;
        EXPECT_LT(dos::open(p, dos::OPEN_RDWR | dos::OPEN_TRUNC), 0) << p;
        // The creating open matters most for DANGLE.TXT, where following the link would make a new
        // file rather than fail.
        EXPECT_LT(dos::open(p, dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC), 0) << p;
        EXPECT_EQ(dos::fopen(p, "a"), nullptr) << p;
        EXPECT_LT(dos::set_attr(p, dos::A_RDONLY), 0) << p;
    }
    for (const char* d : {"C:\\LINKDIR", "C:\\RELDIR"}) {
        std::string sub = std::string(d) + "\\SUB";
        std::string pat = std::string(d) + "\\*.*";
        dos::FindData fd;
        EXPECT_LT(dos::chdir(d), 0) << d;
        EXPECT_LT(dos::mkdir(sub.c_str()), 0) << d;
        EXPECT_LT(dos::findfirst(pat.c_str(), dos::A_SUBDIR | dos::A_HIDDEN, fd), 0) << d;
        EXPECT_LT(dos::rmdir(d), 0) << d;
        // Here the link is in the source of the move; further down it is in the destination. Both
        // directions must be refused.
        EXPECT_LT(dos::rename((std::string(d) + "\\SECRET.TXT").c_str(), "C:\\GOT.TXT"), 0) << d;
    }
    ASSERT_TRUE(put("C:\\NEW.TXT", "n"));
    EXPECT_LT(dos::rename("C:\\NEW.TXT", "C:\\LINKDIR\\NEW.TXT"), 0);
    // Success here also shows that the refused rename left its source in place.
    EXPECT_EQ(dos::remove("C:\\NEW.TXT"), 0);
    EXPECT_TRUE(outside_intact());
    EXPECT_EQ(outside_names(), std::vector<std::string>{"SECRET.TXT"});
    EXPECT_EQ(dos::host_path("C:\\LINKDIR\\SECRET.TXT"), "");
}

TEST_F(Sandbox, LinksLeadingOutShowAsEmptyEntriesAndRemoveAsLinks)
{
    dos::FindData fd;
    std::vector<std::string> seen;
    for (int r = dos::findfirst("C:\\*.*", dos::A_SUBDIR | dos::A_HIDDEN | dos::A_SYSTEM, fd); r == 0;
         r = dos::findnext(fd)) {
        seen.push_back(fd.name);
        // LINKDIR and RELDIR point to a directory, yet must not carry the directory attribute, or
        // a program walking the tree would try to enter them.
        EXPECT_EQ(fd.attrib & dos::A_SUBDIR, 0u) << fd.name;
        EXPECT_EQ(fd.size, 0u) << fd.name;
    }
    // The names are compared as they came, unsorted, so the search must deliver them in name
    // order.
    EXPECT_EQ(seen, (std::vector<std::string>{"DANGLE.TXT", "LINK.TXT", "LINKDIR", "RELDIR"}));
    // remove takes the link itself away, even one that leads to a directory, though rmdir on the
    // same names fails.
    for (const char* p : {"C:\\LINK.TXT", "C:\\LINKDIR", "C:\\RELDIR", "C:\\DANGLE.TXT"})
        EXPECT_EQ(dos::remove(p), 0) << p;
    EXPECT_TRUE(fs::is_empty(c));
    EXPECT_TRUE(outside_intact());
}

TEST_F(Sandbox, LinksInsideTheDriveWorkAndGoAsLinks)
{
    hostfs::write(c / "DATA" / "REAL.TXT", "real");
    fs::create_directories(c / "EMPTY");
    fs::create_symlink(c / "DATA" / "REAL.TXT", c / "ALIAS.TXT");
    fs::create_symlink("DATA", c / "DLINK");
    fs::create_symlink("EMPTY", c / "ELINK");
    EXPECT_EQ(slurp("C:\\ALIAS.TXT"), "real");
    EXPECT_EQ(slurp("C:\\DLINK\\REAL.TXT"), "real");
    // After this the current directory lies behind a link, and the bare name below must be found
    // through it.
    EXPECT_EQ(dos::chdir("C:\\DLINK"), 0);
    EXPECT_EQ(slurp("REAL.TXT"), "real");
    EXPECT_EQ(dos::chdir("C:\\"), 0);
    EXPECT_LT(dos::rmdir("C:\\DLINK"), 0); // leads to a directory that is not empty
    EXPECT_EQ(dos::rmdir("C:\\ELINK"), 0);
    EXPECT_EQ(dos::remove("C:\\ALIAS.TXT"), 0);
    // symlink_status looks at the link and not at its target, so a link left behind would be found
    // whatever it leads to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c / "ELINK")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(c / "ALIAS.TXT")));
    EXPECT_TRUE(fs::is_directory(c / "EMPTY"));
    EXPECT_EQ(hostfs::read(c / "DATA" / "REAL.TXT"), "real");
}

TEST_F(Sandbox, ADriveRootThatIsALinkStillHoldsItsFiles)
{
    // The root may itself be a link, since the mapping was chosen by the host side. Links found
    // below it are still held to the drive, as the refused LINK.TXT shows.
    fs::create_symlink(c, base / "croot");
    dos::map_drive('E', (base / "croot").string());
    ASSERT_TRUE(put("E:\\VIA.TXT", "via"));
    EXPECT_EQ(hostfs::read(c / "VIA.TXT"), "via");
    EXPECT_LT(dos::open("E:\\LINK.TXT", dos::OPEN_RDONLY), 0);
}

TEST_F(Sandbox, UnmappedDrivesAreAbsent)
{
    dos::FindData fd;
    std::string cwd;
    dos::DiskFree df{};
    EXPECT_LT(dos::open("Q:\\X.TXT", dos::OPEN_RDONLY), 0);
    EXPECT_EQ(dos::last_error(), dos::E_INVALID_DRIVE);
    EXPECT_LT(dos::open("Q:\\X.TXT", dos::OPEN_WRONLY | dos::OPEN_CREAT), 0);
    EXPECT_EQ(dos::last_error(), dos::E_INVALID_DRIVE);
    EXPECT_LT(dos::mkdir("Q:\\D"), 0);
    EXPECT_LT(dos::findfirst("Q:\\*.*", 0, fd), 0);
    EXPECT_EQ(dos::last_error(), dos::E_INVALID_DRIVE);
    // Drive numbers count from A = 1, so 17 is Q and the 3 expected below is C: a refused change
    // leaves the current drive as it was.
    EXPECT_LT(dos::set_drive(17), 0);
    EXPECT_EQ(dos::get_drive(), 3);
    EXPECT_LT(dos::get_cwd(17, cwd), 0);
    EXPECT_LT(dos::get_disk_free(17, df), 0);
    EXPECT_FALSE(dos::drive_mapped(17));
    EXPECT_EQ(dos::drive_host_dir(17), "");
    EXPECT_EQ(dos::host_path("Q:\\X"), "");
    dos::map_drive('Q', (base / "q").string()); // mapped to a folder that is not there
    // A mapping alone does not make the folder, and neither does creating a file on the drive.
    EXPECT_LT(dos::open("Q:\\X.TXT", dos::OPEN_WRONLY | dos::OPEN_CREAT), 0);
    EXPECT_FALSE(fs::exists(base / "q"));
}

TEST_F(Sandbox, WildcardsAndBadNamesCreateNothing)
{
    // Two wildcards, a stem over eight characters, an extension over three, a space and a
    // character DOS forbids.
    for (const char* p : {"C:\\*.TXT", "C:\\A?.TXT", "C:\\LONGFILENAME.TXT", "C:\\A.TEXT", "C:\\A B.TXT", "C:\\A|B"}) {
        EXPECT_LT(dos::open(p, dos::OPEN_WRONLY | dos::OPEN_CREAT), 0) << p;
        EXPECT_LT(dos::mkdir(p), 0) << p;
        EXPECT_EQ(dos::fopen(p, "w"), nullptr) << p;
        EXPECT_LT(dos::remove(p), 0) << p;
    }
    // The wildcard stands in a parent directory here, not in the last name.
    EXPECT_LT(dos::mkdir("C:\\NEW*\\SUB"), 0);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(c)) names.push_back(e.path().filename().string());
    // The host lists a directory in no set order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DANGLE.TXT", "LINK.TXT", "LINKDIR", "RELDIR"}));
}

} // namespace
