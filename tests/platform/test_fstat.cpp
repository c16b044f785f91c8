// The status of a file through an open handle is what its name gives.
#include "plat_fixture.h"

namespace {

using namespace plat;

// Takes the status of each file twice, by DOS name and through a handle opened on that name, and
// compares the fields one by one.
class HandleStatus : public Machine {};

TEST_F(HandleStatus, AgreesWithTheStatusByName)
{
    hostfs::write(c / "PLAIN.TXT", "plain");
    hostfs::write(c / "lower.txt", "lower case host name");
    hostfs::write(c / "D" / "INNER.DAT", std::string(70000, 'x'));
    ASSERT_TRUE(put("C:\\RO.TXT", "read only"));
    ASSERT_EQ(dos::set_attr("C:\\RO.TXT", dos::A_RDONLY | dos::A_HIDDEN), 0);
    // The target is relative to the link's own folder, so it stays inside the drive.
    fs::create_symlink("D/INNER.DAT", c / "LINK.DAT");
    // An odd second on purpose: file times here come in steps of two seconds.
    ASSERT_EQ(dos::utime("C:\\PLAIN.TXT", 1600000001), 0);
    for (const char* p : {"C:\\PLAIN.TXT", "C:\\LOWER.TXT", "C:\\D\\INNER.DAT", "C:\\RO.TXT", "C:\\LINK.DAT"}) {
        dos::Stat by_name, by_handle;
        ASSERT_EQ(dos::stat(p, by_name), 0) << p;
        int h = dos::open(p, dos::OPEN_RDONLY);
        ASSERT_GE(h, 0) << p;
        ASSERT_EQ(dos::fstat(h, by_handle), 0) << p;
        dos::close(h);
        EXPECT_EQ(by_handle.mode, by_name.mode) << p;
        EXPECT_EQ(by_handle.size, by_name.size) << p;
        EXPECT_EQ(by_handle.mtime, by_name.mtime) << p;
        EXPECT_EQ(by_handle.attrib, by_name.attrib) << p;
        // Opening follows the link to INNER.DAT, yet the handle must still report that its name
        // was one.
        EXPECT_EQ(by_handle.link, by_name.link) << p;
        EXPECT_EQ(by_handle.dev, by_name.dev) << p;
    }
    dos::Stat st;
    EXPECT_TRUE(dos::stat("C:\\LINK.DAT", st) == 0 && st.link && st.size == 70000);
    EXPECT_EQ(st.mtime % 2, 0);
}

TEST_F(HandleStatus, RefusesHandlesThatAreNotOpenFiles)
{
    dos::Stat st;
    // 0, 2 and 4 are standard handles, and 5 is the first a file could get, but nothing is open
    // yet.
    for (int h : {-1, 0, 2, 4, 5, 200}) {
        EXPECT_EQ(dos::fstat(h, st), -1) << h;
        EXPECT_EQ(dos::last_error(), dos::E_INVALID_HANDLE) << h;
    }
    int h = dos::open("C:\\GONE.TXT", dos::OPEN_WRONLY | dos::OPEN_CREAT);
    ASSERT_GE(h, 0);
    dos::close(h);
    EXPECT_EQ(dos::fstat(h, st), -1);
}

} // namespace
