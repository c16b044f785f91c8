// Deleting directory trees.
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
#include "ulib/ul_wipe.h"

namespace fs = std::filesystem;

namespace {

// Builds small trees in host folders that stand for DOS drives, calls wipe_tree with DOS paths,
// and looks at the host side for what is left. SetUp enters C:\START, so the tests can also check
// that the caller's drive and directory survive the call. Attributes are set through the DOS
// layer, while files and links are made directly on the host.
class TreeWipe : public station::Scratch {
protected:
    fs::path base, c, a;
    void SetUp() override
    {
        station::Scratch::SetUp();
        base = station::Scratch::base();
        c = folder('C');
        a = drive('A');
        fs::create_directories(c / "START");
        dos::chdir("C:\\START");
    }
    static void file(const fs::path& p) { hostfs::write(p, "data"); }
    static std::string where()
    {
        int drive = dos::get_drive();
        std::string cwd;
        dos::get_cwd(drive, cwd);
        // Drive numbers start at 1, so 3 gives 'A' + 3 - 1 = 'C'. The directory comes without a
        // leading backslash and is empty at the root, which makes "A:\".
        return std::string(1, char('A' + drive - 1)) + ":\\" + cwd;
    }
};

} // namespace

TEST_F(TreeWipe, RemovesTheWholeTreeAndComesBack)
{
    file(c / "_TEMPO_" / "001.PAK");
    file(c / "_TEMPO_" / "SUB" / "DEEP" / "X.DBF");
    file(c / "_TEMPO_" / "SUB" / "Y.DBF");
    fs::create_directories(c / "_TEMPO_" / "EMPTY");
    file(c / "_TEMPO_" / "RO.DAT");
    ASSERT_EQ(dos::set_attr("C:\\_TEMPO_\\RO.DAT", dos::A_RDONLY), 0);
    file(c / "KEEP.TXT");

    dos::set_drive(1); // starting on another drive
    // Leading blanks and lower case in the path must not matter.
    EXPECT_EQ(wipe_tree("  c:\\_tempo_"), 0);
    EXPECT_FALSE(fs::exists(c / "_TEMPO_"));
    EXPECT_TRUE(fs::exists(c / "KEEP.TXT"));
    EXPECT_TRUE(fs::exists(c / "START"));
    EXPECT_EQ(where(), "A:\\");
    // Each drive has its own current directory, so C: is checked separately from the drive the
    // call started on.
    dos::set_drive(3);
    EXPECT_EQ(where(), "C:\\START");
}

TEST_F(TreeWipe, DriveAloneMeansItsCurrentDirectory)
{
    file(c / "START" / "HERE" / "F.TXT");
    ASSERT_EQ(dos::chdir("C:\\START\\HERE"), 0);
    dos::set_drive(1);
    // Without a path, "C:" stands for C:\START\HERE, so HERE goes and its parent stays.
    EXPECT_EQ(wipe_tree("C:"), 0);
    EXPECT_FALSE(fs::exists(c / "START" / "HERE"));
    EXPECT_TRUE(fs::exists(c / "START"));
}

TEST_F(TreeWipe, NothingHappensWhereThePathCannotBeEntered)
{
    file(c / "START" / "F.TXT");
    // A missing directory, an unmapped drive, a file, and ".." that stays at the root.
    for (const char* path : {"c:\\NOSUCH", "q:\\", "C:\\START\\F.TXT", "C:\\..\\..\\x"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(wipe_tree(path), -1);
        // F.TXT lies in the current directory, so it would be lost if a path that cannot be
        // entered fell back to where the caller stands.
        EXPECT_TRUE(fs::exists(c / "START" / "F.TXT"));
        EXPECT_EQ(where(), "C:\\START");
    }
    EXPECT_EQ(wipe_tree(nullptr), -1);
}

TEST_F(TreeWipe, HiddenFilesGoOnlyFromAWholeDiskette)
{
    file(c / "_TEMPO_" / "H.DAT");
    file(c / "_TEMPO_" / "N.DAT");
    ASSERT_EQ(dos::set_attr("C:\\_TEMPO_\\H.DAT", dos::A_HIDDEN), 0);
    // The result is 0 although H.DAT keeps its directory alive: a hidden file left behind is no
    // failure.
    EXPECT_EQ(wipe_tree("C:\\_TEMPO_"), 0);
    EXPECT_TRUE(fs::exists(c / "_TEMPO_" / "H.DAT")) << "outside a whole diskette hidden files stay";
    EXPECT_FALSE(fs::exists(c / "_TEMPO_" / "N.DAT"));

    file(a / "DISK.DAT");
    file(a / "SYS.DAT");
    file(a / "DIR" / "HID.DAT");
    ASSERT_EQ(dos::set_attr("A:\\SYS.DAT", dos::A_SYSTEM | dos::A_HIDDEN), 0);
    ASSERT_EQ(dos::set_attr("A:\\DIR\\HID.DAT", dos::A_HIDDEN), 0);
    // Naming the root of A: takes hidden and system files too, also those in subdirectories.
    EXPECT_EQ(wipe_tree("a:\\"), 0);
    EXPECT_TRUE(fs::exists(a)) << "the root itself stays";
    EXPECT_TRUE(fs::is_empty(a));
}

TEST_F(TreeWipe, LinksAreRemovedNotFollowed)
{
    fs::path outside = base / "outside";
    file(outside / "PRECIOUS.DAT");
    file(c / "KEEP" / "KEPT.DAT");
    fs::create_directories(c / "_TEMPO_");
    // OUT leads off the drive, IN stays on it and FILE.LNK names a single file; the target must
    // survive in each case.
    fs::create_directory_symlink(outside, c / "_TEMPO_" / "OUT");
    fs::create_directory_symlink(c / "KEEP", c / "_TEMPO_" / "IN");
    fs::create_symlink(outside / "PRECIOUS.DAT", c / "_TEMPO_" / "FILE.LNK");
    EXPECT_EQ(wipe_tree("C:\\_TEMPO_"), 0);
    EXPECT_TRUE(fs::exists(outside / "PRECIOUS.DAT"));
    EXPECT_TRUE(fs::exists(c / "KEEP" / "KEPT.DAT")) << "a link inside the drive leads to another directory";
}

TEST_F(TreeWipe, LinksGoAsThemselvesAndTheTreeWithThem)
{
    file(c / "KEEP" / "KEPT.DAT");
    file(c / "_TEMPO_" / "SUB" / "A.DAT");
    fs::create_directory_symlink(c / "KEEP", c / "_TEMPO_" / "IN");
    fs::create_directory_symlink(c / "KEEP", c / "_TEMPO_" / "SUB" / "DEEP");
    EXPECT_EQ(wipe_tree("C:\\_TEMPO_"), 0);
    // symlink_status looks at the entry itself, so even a link whose target is gone would count as
    // left over.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c / "_TEMPO_"))) << "nothing of the tree is left";
    EXPECT_TRUE(fs::exists(c / "KEEP" / "KEPT.DAT"));

    // A tree that is itself a link: only the link goes.
    fs::create_directory_symlink(c / "KEEP", c / "_TEMPO_");
    EXPECT_EQ(wipe_tree("C:\\_TEMPO_"), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(c / "_TEMPO_")));
    EXPECT_TRUE(fs::exists(c / "KEEP" / "KEPT.DAT"));
}
