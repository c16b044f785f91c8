// Diskette sets on FAT12 image files: the changer's diskettes are DISKnn.IMG
// made by mkfs.fat.  A set written there is what the independent tools read
// (fsck.fat finds nothing wrong, mtools and GNU tar read every file back), a
// kill at any counted point while it is written leaves at worst lost
// clusters, and the tool reads and extracts the set as from directories.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kt_fixture.h"
#include "support/fat_tools.h"

using namespace kttest;
namespace ft = fattools;

namespace {

std::string swaps(int from, int to)
{
    std::string s;
    for (int n = from; n <= to; ++n)
        s += "expect \"diskette number " + std::to_string(n) + "\"; insert " + std::to_string(n) + "; Enter; ";
    return s;
}

using ft::worse_than_lost_clusters;

class ImageSets : public Station {
protected:
    void SetUp() override
    {
        Station::SetUp();
        if (!ft::present()) GTEST_SKIP() << ft::missing();
    }
    fs::path image(int n) const
    {
        char name[24];
        std::snprintf(name, sizeof name, "DISK%02d.IMG", n);
        return chg / name;
    }
    // Blank diskettes 1..n of the format in the changer, and the drive of that size.
    void blanks(int n, unsigned kb)
    {
        fs::remove_all(chg);
        fs::create_directories(chg);
        for (int i = 1; i <= n; ++i) ASSERT_TRUE(ft::mkfs(image(i), kb));
        env.erase("DOS_DRIVE_A_SIZE");
    }
    int images_used() const
    {
        int used = 0;
        for (int i = 1; i <= 20; ++i) {
            std::string listing;
            if (fs::exists(image(i)) &&
                ft::run("mdir -b -i " + ft::quote(image(i).string()) + " ::VARIC.TAR", &listing) == 0)
                used = i;
        }
        return used;
    }
    std::string mread(int n, const std::string& name)
    {
        fs::path out = base / "mout";
        fs::remove(out);
        if (ft::run("mcopy -n -i " + ft::quote(image(n).string()) + " " + ft::quote("::" + name) + " " +
                    ft::quote(out.string())) != 0)
            return "<mcopy failed>";
        return hostfs::read(out);
    }
};

} // namespace

// A set over several 720 KB images: clean for fsck.fat; the volumes that
// mtools reads, joined by GNU tar, hold every file of the update; kaltar1
// checks them and extracts them as it wrote them.
TEST_F(ImageSets, AMultiVolumeSetOn720KImagesHoldsEveryFile)
{
    if (ft::find("tar").empty()) GTEST_SKIP() << "GNU tar not installed: the joined volumes are not read";
    prepare_update();
    hostfs::write(c / "_TEMPO_" / "001.PAK", bytes_of(1200000, 1));
    hostfs::write(c / "_TEMPO_" / "PROD1" / "BIG.DBF", bytes_of(500000, 4));
    auto update = tree_of(c / "_TEMPO_");
    blanks(6, 720);
    ToolRun made = run({"-C"}, "Enter; " + swaps(2, 6));
    ASSERT_EQ(made.exit_code, 1) << made.out;
    int used = images_used();
    ASSERT_GE(used, 3);
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(worse_than_lost_clusters(image(n)), "") << n;
    // The diskettes as directories would hold them: what mtools reads.
    EXPECT_EQ(mread(1, "INSTALL.BAT"), "INSTALL.BAT of the kit\r\n");
    std::string tar = "tar -x -M -C " + ft::quote((base / "joined").string());
    for (int n = 1; n <= used; ++n) {
        fs::path vol = base / ("vol" + std::to_string(n));
        hostfs::write(vol, mread(n, "VARIC.TAR"));
        tar += " -f " + ft::quote(vol.string());
    }
    fs::create_directories(base / "joined");
    std::string msg;
    ASSERT_EQ(ft::run(tar, &msg), 0) << msg;
    auto joined = tree_of(base / "joined");
    size_t files = 0;
    for (auto& [name, bytes] : update) {
        if (bytes == "<dir>") continue;
        std::string lower = name;
        for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        bool in_tar = joined.count(lower) && joined[lower] == bytes;
        bool on_disk1 = name.rfind("CLRST", 0) == 0 && mread(1, name) == bytes;
        EXPECT_TRUE(in_tar || on_disk1) << name;
        ++files;
    }
    EXPECT_GE(files, 6u);

    ToolRun checked = run({"-V"}, "insert 1; Enter; " + swaps(2, used));
    EXPECT_EQ(checked.exit_code, 1) << checked.out;
    hostfs::write(c / "_TEMPO_" / "OLD.PAK", "from an earlier update");
    ToolRun extracted = run({"/E"}, "insert 1; " + swaps(2, used), c, {{"DOS_DRIVE_A_DISK", "1"}});
    EXPECT_EQ(extracted.exit_code, 1) << extracted.out;
    EXPECT_EQ(tree_of(c / "_TEMPO_"), update);
    for (int n = 1; n <= used; ++n) EXPECT_EQ(worse_than_lost_clusters(image(n)), "") << n;
}

// kaltar1 -C stopped at counted points of the disk while it writes a set on
// 160 KB images: every image is clean for fsck.fat -n but for lost clusters.
TEST_F(ImageSets, AKillWhileTheSetIsWrittenLeavesAtWorstLostClusters)
{
    prepare_update();
    hostfs::write(c / "_TEMPO_" / "001.PAK", bytes_of(200000, 1));
    fs::copy(c / "_TEMPO_", base / "work.saved", fs::copy_options::recursive);
    blanks(3, 160);
    fs::copy(chg, base / "blank", fs::copy_options::recursive);
    fs::path counts = base / "counts.txt";
    ToolRun whole = run({"-C"}, "Enter; " + swaps(2, 3), {}, {{"DOS_FAULT", "count:" + counts.string()}});
    ASSERT_EQ(whole.exit_code, 1) << whole.out;
    ASSERT_GE(images_used(), 2);
    std::string text = hostfs::read(counts);
    size_t at = text.find("any ");
    ASSERT_NE(at, std::string::npos) << text;
    unsigned long points = std::strtoul(text.c_str() + at + 4, nullptr, 10);
    ASSERT_GT(points, 20u);
    // Every point under make test-crash, some sixty spread over the run
    // else (twenty under the sanitizers).
#if defined(__SANITIZE_ADDRESS__)
    constexpr unsigned long kSpread = 20;
#else
    constexpr unsigned long kSpread = 60;
#endif
    unsigned long stride = std::max(1ul, points / kSpread);
    if (const char* s = std::getenv("STATION_SWEEP_STRIDE")) stride = std::max(1ul, std::strtoul(s, nullptr, 10));
    int killed = 0;
    for (unsigned long n = 1; n <= points; n += stride) {
        SCOPED_TRACE("killed at point " + std::to_string(n) + " of " + std::to_string(points));
        fs::remove_all(chg);
        fs::copy(base / "blank", chg, fs::copy_options::recursive);
        fs::remove_all(c / "_TEMPO_");
        fs::copy(base / "work.saved", c / "_TEMPO_", fs::copy_options::recursive);
        fs::remove(c / "END.TAR");
        ToolRun r = run({"-C"}, "Enter; " + swaps(2, 3), {}, {{"DOS_FAULT", "kill:any:" + std::to_string(n)}});
        ASSERT_EQ(r.exit_code, 128 + 9) << r.out;
        ++killed;
        for (int i = 1; i <= 3; ++i) {
            std::string bad = worse_than_lost_clusters(image(i));
            EXPECT_EQ(bad, "") << "image " << i;
            if (!bad.empty()) return; // one is enough to look at
        }
    }
    EXPECT_GE(killed, 10);
}

// The whole road, from the distributor's work directory to the installed
// station, once over diskettes that are directories and once over 360 KB
// images, the installer started from image 1 (DOS_CWD=A:\): the two
// stations are the same to the byte.
TEST_F(ImageSets, TheRoadOnImagesGivesTheStationOfTheRoadOnDirectories)
{
    const std::string build = STATION_BINARY_DIR, samples = std::string(STATION_SOURCE_DIR) + "/samples";
    if (!fs::exists(build + "/tools/mkstation") || !fs::exists(build + "/unkalder"))
        GTEST_SKIP() << "mkstation or unkalder is not built";
    std::map<std::string, std::string> station[2];
    for (int images = 0; images < 2; ++images) {
        SCOPED_TRACE(images ? "on images" : "on directories");
        fs::path top = base / (images ? "img" : "dir"), dist = top / "dist", st = top / "station";
        chg = top / "disks";
        fs::create_directories(dist / "DIST");
        fs::create_directories(chg);
        ASSERT_EQ(
            std::system(
                (build + "/tools/mkstation update " + ft::quote((dist / "_TEMPO_").string()) + " >/dev/null").c_str()),
            0);
        for (const char* f : {"INSTALL.BAT", "RESTORE.BAT", "UNKALDER.EXE", "KALTAR1.EXE", "BE.EXE"})
            hostfs::write(dist / "DIST" / f, std::string("stands for ") + f + "\r\n");
        fs::copy_file(samples + "/msgunpak.dat", dist / "DIST" / "MSGUNPAK.DAT");
        fs::copy_file(samples + "/dataid.txt", dist / "DIST" / "DATAID.TXT");
        std::map<std::string, std::string> vars = {{"DOS_DRIVE_C", dist.string()},
                                                   {"DOS_DRIVE_A_CHANGER", chg.string()},
                                                   {"DOS_SCREEN", "headless"},
                                                   {"DOS_CLOCK_SPEED", "virtual"}};
        if (images)
            for (int n = 1; n <= 6; ++n) ASSERT_TRUE(ft::mkfs(image(n), 360));
        else
            vars["DOS_DRIVE_A_SIZE"] = "368640";
        vars["DOS_KEYS"] = "Enter; " + swaps(2, 6);
        ToolRun made = run_program(build + "/kaltar1", {"-C"}, dist / "DIST", vars);
        ASSERT_EQ(made.exit_code, 1) << made.out;
        int used = 0;
        for (int n = 1; n <= 6; ++n)
            if (images ? mread(n, "VARIC.TAR") != "<mcopy failed>" : fs::exists(disk(n) / "VARIC.TAR")) used = n;
        ASSERT_GE(used, 2);
        ASSERT_EQ(std::system((build + "/tools/mkstation station " + ft::quote(st.string()) + " >/dev/null").c_str()),
                  0);
        vars = {{"DOS_DRIVE_C", st.string()},   {"DOS_DRIVE_A_CHANGER", chg.string()},
                {"DOS_DRIVE_A_DISK", "1"},      {"DOS_PROGRAM_DIR", build},
                {"DOS_SCREEN", "headless"},     {"DOS_CLOCK_SPEED", "virtual"},
                {"COMSPEC", "C:\\COMMAND.COM"}, {"DOS_KEYS", swaps(2, used)}};
        if (images)
            vars["DOS_CWD"] = "A:\\";
        else
            vars["DOS_DRIVE_A_SIZE"] = "368640";
        ToolRun installed = run_program(build + "/unkalder", {}, images ? top : disk(1), vars);
        ASSERT_EQ(installed.exit_code, 0) << installed.out;
        station[images] = tree_of(st / "VIDUZ");
        for (auto& [k, v] : tree_of(st / "LOCAL")) station[images]["LOCAL/" + k] = v;
        if (images) {
            for (int n = 1; n <= used; ++n) EXPECT_EQ(worse_than_lost_clusters(image(n)), "") << n;
        }
    }
    ASSERT_FALSE(station[0].empty());
    ASSERT_EQ(station[0].size(), station[1].size());
    for (auto& [name, bytes] : station[0]) EXPECT_TRUE(station[1][name] == bytes) << name << " differs";
}
