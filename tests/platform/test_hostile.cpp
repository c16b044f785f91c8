// A host that changes under the machine: a directory swapped for a link
// between the check of a path and the call acting on it, pipes and devices
// where a file is expected.  Nothing a DOS call does may land outside the
// drive, and nothing may wait for a pipe's other end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "plat_fixture.h"

namespace {

using namespace plat;

// Swaps C:\DIR for a link to the folder outside the drive the first time a
// path below DIR has been resolved: exactly between check and act.
struct Swap {
    static Swap* current;
    fs::path c, outside;
    bool done = false;
    static void hook(const char* dos_path)
    {
        Swap* s = current;
        if (!s || s->done || std::string(dos_path).rfind("C:\\DIR\\", 0) != 0) return;
        s->done = true;
        fs::rename(s->c / "DIR", s->c / "DIR.OLD");
        fs::create_directory_symlink(s->outside, s->c / "DIR");
    }
};
Swap* Swap::current = nullptr;

class Hostile : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        swap.c = c;
        swap.outside = outside;
        Swap::current = &swap;
    }
    void TearDown() override
    {
        dos::set_resolve_hook(nullptr);
        Swap::current = nullptr;
        Machine::TearDown();
    }
    // Lays C:\DIR\SECRET.TXT (and the same name outside), arms the swap.
    void arm()
    {
        fs::remove_all(c / "DIR");
        fs::remove_all(c / "DIR.OLD");
        hostfs::write(c / "DIR" / "SECRET.TXT", "inside");
        fs::create_directories(c / "DIR" / "SUB");
        fs::create_directories(outside / "SUB");
        hostfs::write(outside / "SECRET.TXT", "secret");
        swap.done = false;
        dos::set_resolve_hook(Swap::hook);
    }
    Swap swap;
};

TEST_F(Hostile, DirectorySwappedForALinkAfterTheCheckLeadsNowhereOutside)
{
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"remove", [] { dos::remove("C:\\DIR\\SECRET.TXT"); }},
        {"set_attr", [] { dos::set_attr("C:\\DIR\\SECRET.TXT", dos::A_RDONLY | dos::A_HIDDEN); }},
        {"open to cut",
         [] {
             int h = dos::open("C:\\DIR\\SECRET.TXT", dos::OPEN_WRONLY | dos::OPEN_TRUNC);
             if (h >= 0) {
                 dos::write(h, "pwned", 5);
                 dos::close(h);
             }
         }},
        {"rename away", [] { dos::rename("C:\\DIR\\SECRET.TXT", "C:\\DIR\\GOT.TXT"); }},
        {"rename in",
         [] {
             int h = dos::open("C:\\NEW.TXT", dos::OPEN_WRONLY | dos::OPEN_CREAT);
             dos::close(h);
             dos::rename("C:\\NEW.TXT", "C:\\DIR\\NEW.TXT");
         }},
        {"replace", [] { dos::replace("C:\\DIR\\SECRET.TXT", "C:\\DIR\\OTHER.TXT"); }},
        {"mkdir", [] { dos::mkdir("C:\\DIR\\MADE"); }},
        {"rmdir", [] { dos::rmdir("C:\\DIR\\SUB"); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        arm();
        k.call();
        EXPECT_TRUE(swap.done) << "the swap happened";
        EXPECT_EQ(hostfs::read(outside / "SECRET.TXT"), "secret");
        EXPECT_TRUE(fs::is_directory(outside / "SUB"));
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"SECRET.TXT", "SUB"})) << "nothing made or taken outside";
        struct stat sb;
        ASSERT_EQ(::stat((outside / "SECRET.TXT").c_str(), &sb), 0);
        EXPECT_TRUE(sb.st_mode & S_IWUSR) << "mode outside unchanged";
        dos::set_resolve_hook(nullptr);
    }
}

TEST_F(Hostile, PipesAndDevicesAreRefusedAtOnce)
{
    // A blocked open would hang the test: the alarm makes it a failure.
    ASSERT_EQ(::mkfifo((c / "PIPE.DAT").c_str(), 0666), 0);
    fs::create_symlink("/dev/null", c / "NULL.DAT"); // leads out: refused anyway
    ::alarm(20);
    for (int flags : {int(dos::OPEN_RDONLY), int(dos::OPEN_WRONLY), int(dos::OPEN_RDWR),
                      dos::OPEN_WRONLY | dos::OPEN_TRUNC, dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC}) {
        SCOPED_TRACE(flags);
        EXPECT_LT(dos::open("C:\\PIPE.DAT", flags), 0);
        EXPECT_EQ(dos::last_error(), dos::E_ACCESS_DENIED);
    }
    for (const char* mode : {"r", "rb", "w", "a", "r+"}) EXPECT_EQ(dos::fopen("C:\\PIPE.DAT", mode), nullptr) << mode;
    unsigned attr = 0;
    EXPECT_LT(dos::set_attr("C:\\PIPE.DAT", dos::A_HIDDEN), 0);
    dos::get_attr("C:\\PIPE.DAT", attr); // answers, whatever it says
    EXPECT_LT(dos::open("C:\\NULL.DAT", dos::OPEN_RDONLY), 0);
    uint16_t d = 0, t = 0;
    EXPECT_LT(dos::get_ftime("C:\\PIPE.DAT", d, t), 0);
    ::alarm(0);
    EXPECT_TRUE(fs::is_fifo(c / "PIPE.DAT")) << "a write that was refused changes nothing";
}

// The count of used bytes is kept as files change, not taken again for each
// write; after every kind of change it must still be what a fresh count of
// the tree says.
TEST_F(Hostile, UsedBytesStayExactAsFilesChange)
{
    dos::map_drive('C', c.string(), 4u << 20);
    auto avail = [] {
        dos::DiskFree df{};
        EXPECT_EQ(dos::get_disk_free(3, df), 0);
        return df.avail_bytes();
    };
    auto fresh = [&] {
        dos::map_drive('C', c.string(), 4u << 20); // forgets the count
        return avail();
    };
    hostfs::write(c / "OLD.DAT", std::string(3000, 'o'));
    const uint64_t start = avail();
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"create and write",
         [] {
             int h = dos::open("C:\\A.DAT", dos::OPEN_RDWR | dos::OPEN_CREAT);
             std::string b(1500, 'a');
             dos::write(h, b.data(), unsigned(b.size()));
             dos::write(h, b.data(), unsigned(b.size()));
             dos::close(h);
         }},
        {"seek past the end and write",
         [] {
             int h = dos::open("C:\\A.DAT", dos::OPEN_RDWR);
             dos::lseek(h, 10000, 0);
             dos::write(h, "z", 1);
             dos::close(h);
         }},
        {"chsize down and up",
         [] {
             int h = dos::open("C:\\A.DAT", dos::OPEN_RDWR);
             dos::chsize(h, 700);
             dos::chsize(h, 2600);
             dos::close(h);
         }},
        {"open cuts", [] { dos::close(dos::open("C:\\OLD.DAT", dos::OPEN_WRONLY | dos::OPEN_TRUNC)); }},
        {"mkdir", [] { dos::mkdir("C:\\D1"); }},
        {"replace over a bigger file",
         [] {
             int h = dos::open("C:\\D1\\B.DAT", dos::OPEN_WRONLY | dos::OPEN_CREAT);
             std::string b(5000, 'b');
             dos::write(h, b.data(), unsigned(b.size()));
             dos::close(h);
             dos::replace("C:\\OLD.DAT", "C:\\D1\\B.DAT");
         }},
        {"remove", [] { dos::remove("C:\\A.DAT"); }},
        {"rmdir",
         [] {
             dos::remove("C:\\D1\\B.DAT");
             dos::rmdir("C:\\D1");
         }},
        {"a write that does not fit",
         [] {
             int h = dos::open("C:\\BIG.DAT", dos::OPEN_WRONLY | dos::OPEN_CREAT);
             std::string b(5u << 20, 'x');
             dos::write(h, b.data(), unsigned(b.size()));
             dos::close(h);
         }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.run();
        const uint64_t kept = avail();
        EXPECT_EQ(kept, fresh()) << "kept count against a fresh count";
    }
    EXPECT_LT(fresh(), start + 4096);
}

// The walks that delete trees ask whether an entry is a link and remove the
// link itself; a plain remove still takes files only, so a data root that is
// a link to a directory is not lost to it.
TEST_F(Hostile, LinksAreToldApartAndRemovedAsThemselves)
{
    hostfs::write(c / "DATA" / "KEPT.TXT", "kept");
    hostfs::write(c / "REAL.TXT", "real");
    fs::create_directory_symlink(c / "DATA", c / "DLINK");
    fs::create_symlink(c / "REAL.TXT", c / "FLINK.TXT");
    fs::create_directory_symlink(outside, c / "OUT");
    struct Case {
        const char* path;
        int is_link;
    };
    for (const Case& k : {Case{"C:\\DLINK", 1}, Case{"C:\\FLINK.TXT", 1}, Case{"C:\\OUT", 1}, Case{"C:\\DATA", 0},
                          Case{"C:\\REAL.TXT", 0}})
        EXPECT_EQ(dos::is_link(k.path), k.is_link) << k.path;
    EXPECT_LT(dos::is_link("C:\\NONE"), 0);
    EXPECT_LT(dos::remove("C:\\DLINK"), 0) << "a directory, as DOS sees it";
    EXPECT_LT(dos::remove_link("C:\\DATA"), 0);
    EXPECT_LT(dos::remove_link("C:\\REAL.TXT"), 0);
    for (const char* p : {"C:\\DLINK", "C:\\FLINK.TXT", "C:\\OUT"}) EXPECT_EQ(dos::remove_link(p), 0) << p;
    EXPECT_EQ(hostfs::read(c / "DATA" / "KEPT.TXT"), "kept");
    EXPECT_EQ(hostfs::read(c / "REAL.TXT"), "real");
    EXPECT_EQ(hostfs::read(outside / "SECRET.TXT"), "secret");
    EXPECT_FALSE(fs::exists(fs::symlink_status(c / "DLINK")));
}

} // namespace
