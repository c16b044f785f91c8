// Diskette images: a FAT12 file system in an image file, at every diskette
// format, checked against the independent tools.  What is written here
// passes fsck.fat -n and reads back through mtools byte for byte, with its
// names, times and attributes; what mtools writes reads here exactly.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "platform/dos/changer.h"
#include "platform/dos/settings.h"
#include "plat_fixture.h"
#include "support/fat_tools.h"

namespace {

using namespace plat;
namespace ft = fattools;

std::string bytes_of(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Content with no repeating pattern, so a cluster out of place shows.
std::string noise(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    return s;
}

class Image : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        if (!ft::present()) GTEST_SKIP() << ft::missing();
        img = base / "B.IMG";
    }
    void format(unsigned kb, const std::string& label = "")
    {
        ASSERT_TRUE(ft::mkfs(img, kb, label)) << kb;
        dos::map_image('B', img.string());
    }
    void expect_clean(const std::string& when)
    {
        std::string report;
        EXPECT_EQ(ft::fsck(img, &report), 0) << when << "\n" << report;
    }
    // mcopy of a file out of the image, times kept.
    std::string mread(const std::string& name, long long* mtime = nullptr)
    {
        fs::path out = base / "mout";
        fs::remove(out);
        std::string msg;
        if (ft::run("mcopy -n -m -i " + ft::quote(img.string()) + " " + ft::quote("::" + name) + " " +
                        ft::quote(out.string()),
                    &msg) != 0)
            return "<mcopy failed: " + msg + ">";
        if (mtime) {
            struct stat sb;
            ::stat(out.c_str(), &sb);
            *mtime = sb.st_mtime;
        }
        return bytes_of(out);
    }
    std::string mattrib(const std::string& name)
    {
        std::string out;
        ft::run("mattrib -i " + ft::quote(img.string()) + " " + ft::quote("::" + name), &out);
        return out.substr(0, out.find("::"));
    }
    uint32_t free_clusters()
    {
        dos::DiskFree df{};
        EXPECT_EQ(dos::get_disk_free(2, df), 0);
        return df.avail_clusters;
    }
    fs::path img;
};

// Every format: free space from the FAT, files of one, several and no
// clusters, a sub-directory, attributes and times, all read back by mtools.
TEST_F(Image, EveryFormatIsWrittenAsTheToolsReadIt)
{
    for (unsigned kb : ft::sizes()) {
        SCOPED_TRACE(std::to_string(kb) + " KB");
        format(kb);
        std::string report;
        ASSERT_EQ(ft::fsck(img, &report), 0);
        dos::DiskFree df{};
        ASSERT_EQ(dos::get_disk_free(2, df), 0);
        // fsck.fat says "0/N clusters" of a blank image.
        EXPECT_NE(report.find("0/" + std::to_string(df.total_clusters) + " clusters"), std::string::npos) << report;
        EXPECT_EQ(df.avail_clusters, df.total_clusters);
        uint32_t cluster = df.sectors_per_cluster * df.bytes_per_sector;

        std::map<std::string, std::string> files = {
            {"ONE.DAT", noise(100, kb)},
            {"MANY.BIN", noise(cluster * 7 + 13, kb + 1)},
            {"EMPTY.TXT", ""},
            {"SUB\\DEEP.DAT", noise(cluster * 2, kb + 2)},
        };
        ASSERT_EQ(dos::mkdir("B:\\SUB"), 0);
        for (auto& [name, data] : files) ASSERT_TRUE(put(("B:\\" + name).c_str(), data)) << name;
        // Written in pieces, as a program writes records.
        int h = dos::open("B:\\SUB\\PIECES.DAT", dos::OPEN_WRONLY | dos::OPEN_CREAT);
        ASSERT_GE(h, 5);
        std::string pieces = noise(cluster * 3 + 700, kb + 3);
        for (size_t at = 0; at < pieces.size(); at += 333)
            ASSERT_EQ(dos::write(h, pieces.data() + at, unsigned(std::min<size_t>(333, pieces.size() - at))),
                      int(std::min<size_t>(333, pieces.size() - at)));
        ASSERT_EQ(dos::close(h), 0);
        files["SUB\\PIECES.DAT"] = pieces;
        ASSERT_EQ(dos::set_attr("B:\\ONE.DAT", dos::A_RDONLY | dos::A_HIDDEN | dos::A_ARCH), 0);
        long long when = dos::dos_to_unix(dos::pack_date(2001, 2, 3), dos::pack_time(14, 5, 6));
        ASSERT_EQ(dos::utime("B:\\MANY.BIN", when), 0);
        expect_clean("after writing");

        for (auto& [name, data] : files) {
            std::string m = name;
            std::replace(m.begin(), m.end(), '\\', '/');
            EXPECT_EQ(mread(m), data) << name;
            EXPECT_EQ(slurp(("B:\\" + name).c_str()), data) << name;
        }
        long long mtime = 0;
        mread("MANY.BIN", &mtime);
        EXPECT_EQ(mtime, when);
        EXPECT_EQ(mattrib("ONE.DAT"), "  A   HR     ");
        std::string listing;
        ft::run("mdir -a -i " + ft::quote(img.string()) + " ::", &listing);
        for (const char* shown : {"ONE      DAT       100", "EMPTY    TXT         0", "SUB          <DIR>"})
            EXPECT_NE(listing.find(shown), std::string::npos) << shown << "\n" << listing;

        uint32_t used = 0;
        for (auto& [name, data] : files) used += uint32_t((data.size() + cluster - 1) / cluster);
        EXPECT_EQ(free_clusters(), df.total_clusters - used - 1); // and one for SUB
    }
}

// Files, directories, attributes, times and a label that mtools put on an
// image read here as mtools wrote them.
TEST_F(Image, WhatMtoolsWroteReadsHereExactly)
{
    format(1440, "STATION");
    std::string q = ft::quote(img.string());
    fs::path src = base / "src";
    fs::create_directories(src);
    std::string big = noise(40000, 7), small = "line 1\r\nline 2\r\n";
    hostfs::write(src / "BIG.PAK", big);
    hostfs::write(src / "SMALL.TXT", small);
    hostfs::write(src / "a long name.txt", "long");
    ASSERT_EQ(::system(("touch -d '1999-12-31 23:58:10' " + ft::quote((src / "BIG.PAK").string())).c_str()), 0);
    ASSERT_EQ(ft::run("mmd -i " + q + " ::DATA"), 0);
    ASSERT_EQ(ft::run("mcopy -m -i " + q + " " + ft::quote((src / "BIG.PAK").string()) + " ::DATA/BIG.PAK"), 0);
    ASSERT_EQ(ft::run("mcopy -i " + q + " " + ft::quote((src / "SMALL.TXT").string()) + " ::SMALL.TXT"), 0);
    ASSERT_EQ(ft::run("mcopy -i " + q + " " + ft::quote((src / "a long name.txt").string()) + " ::"), 0);
    ASSERT_EQ(ft::run("mattrib -i " + q + " +r +s ::SMALL.TXT"), 0);

    EXPECT_EQ(slurp("B:\\DATA\\BIG.PAK"), big);
    EXPECT_EQ(slurp("B:\\SMALL.TXT"), small);
    dos::Stat s;
    ASSERT_EQ(dos::stat("B:\\DATA\\BIG.PAK", s), 0);
    EXPECT_EQ(s.size, big.size());
    EXPECT_EQ(s.mtime, dos::dos_to_unix(dos::pack_date(1999, 12, 31), dos::pack_time(23, 58, 10)));
    unsigned attr = 0;
    ASSERT_EQ(dos::get_attr("B:\\SMALL.TXT", attr), 0);
    EXPECT_EQ(attr, unsigned(dos::A_RDONLY | dos::A_SYSTEM | dos::A_ARCH));
    EXPECT_LT(dos::open("B:\\SMALL.TXT", dos::OPEN_WRONLY), 0);
    EXPECT_EQ(dos::last_error(), dos::E_ACCESS_DENIED);

    // A search shows the names DOS knows: the long name as its short form,
    // a system file only when asked for, the label only by itself.
    auto names = [](const char* pat, unsigned mask) {
        std::string all;
        dos::FindData fd;
        for (int r = dos::findfirst(pat, mask, fd); r == 0; r = dos::findnext(fd)) all += std::string(fd.name) + " ";
        return all;
    };
    EXPECT_EQ(names("B:\\*.*", dos::A_SUBDIR), "DATA ALONGN~1.TXT ");
    EXPECT_EQ(names("B:\\*.*", dos::A_SUBDIR | dos::A_SYSTEM | dos::A_HIDDEN), "DATA SMALL.TXT ALONGN~1.TXT ");
    EXPECT_EQ(names("B:\\DATA\\*.*", dos::A_SUBDIR), ". .. BIG.PAK ");
    EXPECT_EQ(names("B:\\*.*", dos::A_VOLID), "STATION ");
    EXPECT_EQ(slurp("B:\\ALONGN~1.TXT"), "long");
    // Removing it takes its long name along: fsck.fat finds no orphan part.
    ASSERT_EQ(dos::remove("B:\\ALONGN~1.TXT"), 0);
    expect_clean("after removing a file with a long name");
}

// Cutting and removing give the clusters back; both FAT copies stay equal;
// the disk full refuses a write whole; the root holds what its parameter
// block says, a sub-directory grows past its first cluster.
TEST_F(Image, ClustersComeBackAndLimitsHold)
{
    format(720); // 112 root entries, 1024-byte clusters
    uint32_t all = free_clusters();
    ASSERT_TRUE(put("B:\\BIG.DAT", noise(50 * 1024, 1)));
    EXPECT_EQ(free_clusters(), all - 50);
    int h = dos::open("B:\\BIG.DAT", dos::OPEN_RDWR);
    ASSERT_GE(h, 5);
    ASSERT_EQ(dos::chsize(h, 10 * 1024 + 1), 0);
    ASSERT_EQ(dos::close(h), 0);
    EXPECT_EQ(free_clusters(), all - 11);
    expect_clean("after a cut");
    EXPECT_EQ(mread("BIG.DAT"), noise(50 * 1024, 1).substr(0, 10 * 1024 + 1));
    h = dos::open("B:\\BIG.DAT", dos::OPEN_WRONLY | dos::OPEN_TRUNC);
    ASSERT_GE(h, 5);
    ASSERT_EQ(dos::close(h), 0);
    EXPECT_EQ(free_clusters(), all);
    ASSERT_TRUE(put("B:\\BIG.DAT", noise(3000, 2)));
    ASSERT_EQ(dos::remove("B:\\BIG.DAT"), 0);
    EXPECT_EQ(free_clusters(), all);
    expect_clean("after a removal");

    // Full: the write that does not fit stores nothing.
    h = dos::open("B:\\FILL.DAT", dos::OPEN_WRONLY | dos::OPEN_CREAT);
    ASSERT_GE(h, 5);
    std::string block = noise(1024 * 100, 3);
    int wrote = 0;
    while (dos::write(h, block.data(), unsigned(block.size())) == int(block.size())) ++wrote;
    EXPECT_EQ(dos::last_error(), dos::E_DISK_FULL);
    EXPECT_EQ(dos::filelength(h), long(wrote) * long(block.size()));
    ASSERT_EQ(dos::close(h), 0);
    expect_clean("after a disk full");
    // Both copies of the FAT hold the same bytes.
    std::string image = bytes_of(img);
    size_t fat = 512, fat_bytes = 3 * 512; // 720 KB: one reserved sector, three sectors a FAT
    EXPECT_EQ(image.substr(fat, fat_bytes), image.substr(fat + fat_bytes, fat_bytes));
    ASSERT_EQ(dos::remove("B:\\FILL.DAT"), 0);

    for (int i = 0; i < 112; ++i) ASSERT_TRUE(put(("B:\\F" + std::to_string(i) + ".DAT").c_str(), "x")) << i;
    EXPECT_LT(dos::open("B:\\ONEMORE.DAT", dos::OPEN_WRONLY | dos::OPEN_CREAT), 0);
    EXPECT_EQ(dos::last_error(), dos::E_ACCESS_DENIED);
    EXPECT_LT(dos::mkdir("B:\\ONEMORE"), 0);
    ASSERT_EQ(dos::remove("B:\\F0.DAT"), 0);
    ASSERT_EQ(dos::mkdir("B:\\SUB"), 0);
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(put(("B:\\SUB\\S" + std::to_string(i) + ".DAT").c_str(), "y")) << i;
    EXPECT_EQ(slurp("B:\\SUB\\S69.DAT"), "y");
    ASSERT_EQ(dos::rename("B:\\SUB\\S5.DAT", "B:\\SUB\\RENAMED.DAT"), 0);
    ASSERT_EQ(dos::remove("B:\\F1.DAT"), 0);
    ASSERT_EQ(dos::rename("B:\\SUB\\S6.DAT", "B:\\MOVED.DAT"), 0);
    ASSERT_EQ(dos::replace("B:\\SUB\\S7.DAT", "B:\\F2.DAT"), 0);
    EXPECT_LT(dos::rmdir("B:\\SUB"), 0);
    // A directory moved into another takes its ".." along.
    ASSERT_EQ(dos::mkdir("B:\\SUB\\A"), 0);
    ASSERT_TRUE(put("B:\\SUB\\A\\X.DAT", "x"));
    ASSERT_EQ(dos::mkdir("B:\\SUB\\B"), 0);
    EXPECT_LT(dos::rename("B:\\SUB", "B:\\SUB\\B\\SUB"), 0); // not below itself
    ASSERT_EQ(dos::rename("B:\\SUB\\A", "B:\\SUB\\B\\A"), 0);
    EXPECT_EQ(slurp("B:\\SUB\\B\\A\\..\\A\\X.DAT"), "x");
    expect_clean("after many entries");
    EXPECT_EQ(mread("SUB/B/A/X.DAT"), "x");
    EXPECT_EQ(mread("SUB/RENAMED.DAT"), "y");
    EXPECT_EQ(mread("MOVED.DAT"), "y");
    EXPECT_EQ(mread("F2.DAT"), "y");
    std::string listing;
    ft::run("mdir -i " + ft::quote(img.string()) + " ::SUB", &listing);
    EXPECT_NE(listing.find("71 files"), std::string::npos) << listing; // 68, B, "." and ".."
}

// Text handles and text streams on an image do what they do on a directory
// drive, read by read: CR LF reads as LF (a pair split between two reads
// too), a lone CR stays, Ctrl-Z ends the text with the position left on it,
// LF is written as CR LF, and a text append drops a closing Ctrl-Z.
TEST_F(Image, TextModeIsTheSameAsOnADirectoryDrive)
{
    format(720);
    struct Case {
        std::string raw;
        unsigned chunk;
    };
    const Case cases[] = {
        {"one\r\ntwo\r\n", 1}, {"one\r\ntwo\r\n", 4}, {"one\r\ntwo\r\n", 100},
        {"a\rb\r", 2},         {"a\rb\r", 100},       {"head\x1Atail", 3},
        {"\x1A", 10},          {"x\r\x1A\r\n", 2},    {std::string(600, 'y') + "\r\n" + std::string(600, 'z'), 512},
    };
    // Every read's result, then where the handle stands.
    auto reads = [&](const char* path, const Case& k) {
        std::string log;
        if (!put(path, k.raw)) return std::string("<cannot write>");
        int h = dos::open(path, dos::OPEN_RDONLY | dos::OPEN_TEXT);
        if (h < 0) return std::string("<cannot open>");
        std::vector<char> buf(k.chunk);
        for (int i = 0; i < 2000; ++i) {
            int n = dos::read(h, buf.data(), k.chunk);
            log += "[" + (n < 0 ? "error" : std::string(buf.data(), size_t(n))) + "]";
            if (n <= 0) break;
        }
        log += "@" + std::to_string(dos::lseek(h, 0, 1));
        dos::close(h);
        return log;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.raw) + " in reads of " + std::to_string(k.chunk));
        std::string on_dir = reads("C:\\T.TXT", k);
        EXPECT_EQ(reads("B:\\T.TXT", k), on_dir);
        EXPECT_EQ(on_dir.find("<"), std::string::npos) << on_dir;
    }
    EXPECT_EQ(reads("B:\\T.TXT", {"head\x1Atail", 3}), "[hea][d][]@4");
    EXPECT_EQ(reads("B:\\T.TXT", {"a\rb\r", 100}), "[a\rb\r][]@4");

    for (const char* drive : {"B:", "C:"}) {
        SCOPED_TRACE(drive);
        const std::string w = std::string(drive) + "\\W.TXT", s = std::string(drive) + "\\S.TXT";
        int h = dos::open(w.c_str(), dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC | dos::OPEN_TEXT);
        ASSERT_GE(h, 0);
        EXPECT_EQ(dos::write(h, "l1\nl2\n\n", 7), 7); // the count the caller gave
        EXPECT_EQ(dos::close(h), 0);
        EXPECT_EQ(slurp(w.c_str()), "l1\r\nl2\r\n\r\n");

        ASSERT_TRUE(put(s.c_str(), std::string("old\r\n\x1A")));
        dos::Stream* f = dos::fopen(s.c_str(), "a");
        ASSERT_NE(f, nullptr);
        EXPECT_GE(dos::fputs("new\n", f), 0);
        EXPECT_EQ(dos::fclose(f), 0);
        EXPECT_EQ(slurp(s.c_str()), "old\r\nnew\r\n");
        f = dos::fopen(s.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char line[16];
        std::string lines;
        while (dos::fgets(line, sizeof line, f)) lines += line;
        dos::fclose(f);
        EXPECT_EQ(lines, "old\nnew\n");
    }
    expect_clean("after the text files");
    EXPECT_EQ(mread("S.TXT"), "old\r\nnew\r\n");
}

// Names are stored in the active code page's upper case; a name that
// begins with the byte of a free entry is kept by its stand-in.
TEST_F(Image, NamesInTheCodePage)
{
    format(1440);
    ASSERT_EQ(dos::set_codepage(437), 0);
    const std::string lower = "B:\\K\x84SE.DAT", upper = "B:\\K\x8ESE.DAT", e5 = "B:\\\xE5X.DAT";
    ASSERT_TRUE(put(lower.c_str(), "cheese"));
    ASSERT_TRUE(put(e5.c_str(), "e5"));
    EXPECT_EQ(slurp(upper.c_str()), "cheese");
    EXPECT_EQ(slurp(e5.c_str()), "e5");
    std::string image = bytes_of(img);
    // 1.44 MB: the root follows one reserved sector and two FATs of nine.
    std::string root = image.substr(19 * 512, 64);
    EXPECT_EQ(root.substr(0, 11), "K\x8ESE    DAT");
    EXPECT_EQ(root.substr(32, 11), "\x05X      DAT");
    expect_clean("with code page names");
}

} // namespace

namespace {

using namespace plat;
namespace ft = fattools;

std::vector<int> g_codes;
int record_fail(int code, int, unsigned)
{
    g_codes.push_back(code);
    return dos::CRIT_FAIL;
}

class ImageDrive : public Image {
protected:
    void SetUp() override
    {
        Image::SetUp();
        if (IsSkipped()) return;
        g_codes.clear();
        dos::set_critical_handler(record_fail);
    }
};

// DOS_DRIVE_<L>_IMAGE: a missing image is an empty drive, a read-only one
// write-protected, one without a parameter block unformatted; each is the
// critical error a diskette drive gives.
TEST_F(ImageDrive, TheImageFileIsTheDisketteInTheDrive)
{
    ::setenv("DOS_DRIVE_B_IMAGE", img.string().c_str(), 1);
    dos::reset();
    dos::map_drive('C', c.string());
    dos::set_critical_handler(record_fail);
    ASSERT_TRUE(dos::drive_mapped(2));
    unsigned attr = 0;
    EXPECT_LT(dos::get_attr("B:\\X.DAT", attr), 0);
    EXPECT_EQ(dos::last_error(), dos::E_NOT_READY);
    EXPECT_EQ(g_codes, std::vector<int>{2});

    ASSERT_TRUE(ft::mkfs(img, 720));
    ASSERT_TRUE(put("B:\\X.DAT", "data"));
    ::chmod(img.c_str(), 0444);
    g_codes.clear();
    EXPECT_EQ(slurp("B:\\X.DAT"), "data");
    EXPECT_FALSE(put("B:\\Y.DAT", "more"));
    EXPECT_EQ(dos::last_error(), dos::E_WRITE_PROTECT);
    EXPECT_LT(dos::remove("B:\\X.DAT"), 0);
    EXPECT_LT(dos::mkdir("B:\\D"), 0);
    EXPECT_EQ(g_codes, (std::vector<int>{0, 0, 0}));
    ::chmod(img.c_str(), 0644);
    EXPECT_EQ(dos::remove("B:\\X.DAT"), 0);

    // A damaged parameter block: the diskette is unformatted, and the
    // image is left as it was.
    std::string image = bytes_of(img);
    image[11] = 0; // bytes per sector
    image[12] = 0;
    hostfs::write(img, image);
    g_codes.clear();
    EXPECT_LT(dos::open("B:\\X.DAT", dos::OPEN_WRONLY | dos::OPEN_CREAT), 0);
    EXPECT_EQ(dos::last_error(), dos::E_GENERAL_FAILURE);
    dos::DiskFree df{};
    EXPECT_LT(dos::get_disk_free(2, df), 0);
    EXPECT_EQ(g_codes, (std::vector<int>{12, 12}));
    EXPECT_EQ(bytes_of(img), image);
    ::unsetenv("DOS_DRIVE_B_IMAGE");
}

// A settings file maps an image drive as the environment does.
TEST_F(ImageDrive, ASettingsFileNamesAnImageDrive)
{
    format(720);
    ASSERT_TRUE(put("B:\\X.DAT", "data"));
    fs::path conf = base / "dos.conf";
    hostfs::write(conf, "DOS_DRIVE_B_IMAGE=" + img.string() + "\n");
    ::unsetenv("DOS_DRIVE_B_IMAGE");
    ::setenv("DOS_CONFIG", conf.c_str(), 1);
    std::string why;
    EXPECT_TRUE(dos::settings::load(why)) << why;
    dos::reset();
    dos::map_drive('C', c.string());
    EXPECT_EQ(slurp("B:\\X.DAT"), "data");
    ::unsetenv("DOS_CONFIG");
    ::unsetenv("DOS_DRIVE_B_IMAGE");
}

// The status of an open file on an image is the file's, not the image
// file's: the archiver takes a file's size and time from its open handle.
TEST_F(ImageDrive, AnOpenFileTellsItsOwnStatus)
{
    ::setenv("DOS_DRIVE_B_IMAGE", img.string().c_str(), 1);
    ASSERT_TRUE(ft::mkfs(img, 720));
    dos::reset();
    dos::map_drive('C', c.string());
    ASSERT_TRUE(put("B:\\X.DAT", std::string(3000, 'x')));
    ASSERT_EQ(dos::set_attr("B:\\X.DAT", dos::A_RDONLY | dos::A_ARCH), 0);
    dos::Stat by_path{}, by_handle{};
    ASSERT_EQ(dos::stat("B:\\X.DAT", by_path), 0);
    int h = dos::open("B:\\X.DAT", dos::OPEN_RDONLY | dos::OPEN_BINARY);
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos::fstat(h, by_handle), 0);
    dos::close(h);
    EXPECT_EQ(by_handle.size, 3000u);
    EXPECT_EQ(by_handle.size, by_path.size);
    EXPECT_EQ(by_handle.mtime, by_path.mtime);
    EXPECT_EQ(by_handle.mode, by_path.mode);
    EXPECT_EQ(by_handle.attrib & dos::A_RDONLY, unsigned(dos::A_RDONLY));
    ::unsetenv("DOS_DRIVE_B_IMAGE");
}

// Positioned reads on an image read the file's clusters, across their
// boundaries, without moving the handle.
TEST_F(ImageDrive, PositionedReadsFollowTheClusterChain)
{
    ::setenv("DOS_DRIVE_B_IMAGE", img.string().c_str(), 1);
    ASSERT_TRUE(ft::mkfs(img, 720));
    dos::reset();
    dos::map_drive('C', c.string());
    ASSERT_TRUE(put("B:\\GAP.DAT", "g")); // so that the file's clusters are not the first
    std::string data = noise(5000, 3);
    ASSERT_TRUE(put("B:\\AT.DAT", data));
    ASSERT_EQ(dos::remove("B:\\GAP.DAT"), 0);
    int h = dos::open("B:\\AT.DAT", dos::OPEN_RDONLY);
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos::lseek(h, 100, 0), 100);
    char buf[3000];
    for (long at : {0L, 1000L, 1023L, 2047L, 4000L}) {
        unsigned want = unsigned(std::min<long>(3000, 5000 - at));
        ASSERT_EQ(dos::pread(h, buf, 3000, at), int(want)) << at;
        EXPECT_EQ(std::string(buf, want), data.substr(size_t(at), want)) << at;
    }
    EXPECT_EQ(dos::pread(h, buf, 10, 5000), 0);
    EXPECT_EQ(dos::read(h, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(100, 10));
    dos::close(h);
    h = dos::open("B:\\AT.DAT", dos::OPEN_RDONLY | dos::OPEN_TEXT);
    EXPECT_EQ(dos::pread(h, buf, 1, 0), -1);
    EXPECT_EQ(dos::last_error(), dos::E_INVALID_FUNCTION);
    dos::close(h);
    ::unsetenv("DOS_DRIVE_B_IMAGE");
}

// DOS_CWD starts a program on an image drive, where no host directory
// could be its working directory.
TEST_F(ImageDrive, AProgramStartsFromTheDirectoryOfAnImage)
{
    format(720);
    ASSERT_EQ(dos::mkdir("B:\\SETUP"), 0);
    ::setenv("DOS_DRIVE_B_IMAGE", img.string().c_str(), 1);
    ::setenv("DOS_CWD", "B:\\SETUP", 1);
    dos::reset();
    ::unsetenv("DOS_DRIVE_B_IMAGE");
    EXPECT_EQ(dos::get_drive(), 2);
    std::string cwd;
    ASSERT_EQ(dos::get_cwd(2, cwd), 0);
    EXPECT_EQ(cwd, "SETUP");
    EXPECT_EQ(dos::program_path("/nowhere/unkalder", "UNKALDER.EXE"), "B:\\SETUP\\UNKALDER.EXE");
    ::unsetenv("DOS_CWD");
    ASSERT_TRUE(put("DISK.DAT", "here"));
    EXPECT_EQ(mread("SETUP/DISK.DAT"), "here");
}

// In the changer's folder diskette n is DISKnn.IMG when there is one, else
// the directory DISKnn; a handle of one diskette fails on another.
TEST_F(ImageDrive, TheChangerTakesImagesBeforeDirectories)
{
    fs::path disks = base / "disks";
    fs::create_directories(disks / "DISK02");
    ASSERT_TRUE(ft::mkfs(disks / "DISK01.IMG", 1440));
    hostfs::write(disks / "DISK02" / "ON2.TXT", "two");
    dos::changer::attach(disks.string());
    EXPECT_EQ(dos::changer::count(), 2);
    ASSERT_EQ(dos::changer::insert(1), 0);
    EXPECT_FALSE(fs::exists(disks / "DISK01"));
    ASSERT_TRUE(put("A:\\ON1.TXT", "one"));
    int h = dos::open("A:\\ON1.TXT", dos::OPEN_RDONLY);
    ASSERT_GE(h, 5);
    dos::DiskFree df{};
    ASSERT_EQ(dos::get_disk_free(1, df), 0);
    EXPECT_EQ(df.total_clusters, 2847u);
    // A file on an image has no host path; one on a directory diskette has.
    EXPECT_EQ(dos::host_path("A:\\ON1.TXT"), "");
    EXPECT_EQ(dos::drive_host_dir(1), "");
    ASSERT_EQ(dos::changer::insert(2), 0);
    EXPECT_EQ(slurp("A:\\ON2.TXT"), "two");
    EXPECT_EQ(fs::path(dos::host_path("A:\\ON2.TXT")), disks / "DISK02" / "ON2.TXT");
    EXPECT_EQ(fs::path(dos::drive_host_dir(1)), disks / "DISK02");
    char buf[8];
    EXPECT_LT(dos::read(h, buf, sizeof buf), 0);
    EXPECT_EQ(g_codes, std::vector<int>{15});
    dos::close(h);
    ASSERT_EQ(dos::changer::insert(1), 0);
    EXPECT_EQ(slurp("A:\\ON1.TXT"), "one");
    dos::changer::set_write_protect(true);
    EXPECT_FALSE(put("A:\\NEW.TXT", "x"));
    EXPECT_EQ(dos::last_error(), dos::E_WRITE_PROTECT);
    dos::changer::set_write_protect(false);
    img = disks / "DISK01.IMG";
    EXPECT_EQ(mread("ON1.TXT"), "one");
    expect_clean("a diskette of the changer");
    // Both of one number: the image is the diskette.
    hostfs::write(disks / "DISK03" / "DIR.TXT", "the directory");
    ASSERT_TRUE(ft::mkfs(disks / "DISK03.IMG", 720));
    ASSERT_EQ(dos::changer::insert(3), 0);
    EXPECT_EQ(slurp("A:\\DIR.TXT"), "<cannot open>");
    ASSERT_EQ(dos::get_disk_free(1, df), 0);
    EXPECT_EQ(df.total_clusters, 713u);
}

} // namespace

namespace {

using namespace plat;
namespace ft = fattools;

// Damaged images: a clear error where the damage is met, never a crash, a
// hang or a byte written outside the image.
class DamagedImage : public Image {
protected:
    // A 1.44 MB image holding A.DAT over clusters 2..4 and D\B.DAT, as
    // mtools wrote them; the bytes of the image, to be damaged.
    std::string prepared()
    {
        format(1440);
        std::string q = ft::quote(img.string());
        hostfs::write(base / "A.DAT", noise(1200, 1));
        hostfs::write(base / "B.DAT", "bee");
        EXPECT_EQ(ft::run("mcopy -i " + q + " " + ft::quote((base / "A.DAT").string()) + " ::A.DAT"), 0);
        EXPECT_EQ(ft::run("mmd -i " + q + " ::D"), 0);
        EXPECT_EQ(ft::run("mcopy -i " + q + " " + ft::quote((base / "B.DAT").string()) + " ::D/B.DAT"), 0);
        return bytes_of(img);
    }
    static void set_fat(std::string& image, unsigned c, unsigned v)
    {
        for (size_t fat : {size_t(512), size_t(512 + 9 * 512)}) {
            size_t at = fat + c * 3 / 2;
            unsigned w = uint8_t(image[at]) | uint8_t(image[at + 1]) << 8;
            w = (c & 1) ? ((w & 0x000F) | (v << 4)) : ((w & 0xF000) | v);
            image[at] = char(w & 0xFF);
            image[at + 1] = char(w >> 8);
        }
    }
    static constexpr size_t ROOT = 19 * 512;
};

TEST_F(DamagedImage, TheDamageIsAReadErrorWhereItIsMet)
{
    std::string good = prepared();
    ASSERT_EQ(slurp("B:\\A.DAT"), noise(1200, 1));
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* path;
    };
    const Case cases[] = {
        {"a loop in a file's chain", [](std::string& i) { set_fat(i, 3, 2); }, "B:\\A.DAT"},
        {"a link out of range", [](std::string& i) { set_fat(i, 3, 0xF00); }, "B:\\A.DAT"},
        {"a free cluster in a chain", [](std::string& i) { set_fat(i, 2, 0); }, "B:\\A.DAT"},
        {"an entry past the image",
         [](std::string& i) {
             i[ROOT + 26] = char(0x00);
             i[ROOT + 27] = char(0x0F);
         },
         "B:\\A.DAT"},
        {"a size past the chain", [](std::string& i) { i[ROOT + 30] = 0x10; }, "B:\\A.DAT"},
        {"a directory in a loop", [](std::string& i) { set_fat(i, 5, 5); }, "B:\\D\\B.DAT"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string bad = good;
        k.damage(bad);
        hostfs::write(img, bad);
        dos::map_image('B', img.string());
        // Either the file cannot be opened, or its reading ends in an
        // error (not at an end of file) where the chain breaks off.
        int h = dos::open(k.path, dos::OPEN_RDONLY);
        if (h >= 0) {
            char buf[700];
            int n, total = 0;
            while ((n = dos::read(h, buf, sizeof buf)) > 0) total += n;
            EXPECT_EQ(n, -1) << total;
            EXPECT_EQ(dos::last_error(), dos::E_READ_FAULT);
            EXPECT_LE(total, 1536); // never more than the chain holds
            dos::close(h);
        } else {
            EXPECT_EQ(dos::last_error(), dos::E_READ_FAULT);
        }
        // Writing on it refuses or stays inside the image.
        h = dos::open(k.path, dos::OPEN_RDWR);
        if (h >= 0) {
            std::string more(5000, 'm');
            dos::lseek(h, 0, 2);
            dos::write(h, more.data(), unsigned(more.size()));
            dos::close(h);
        }
        dos::remove(k.path);
        put("B:\\NEW.DAT", noise(3000, 9));
        EXPECT_EQ(fs::file_size(img), good.size());
        // What the damage did not touch still reads.
        if (std::string(k.path) != "B:\\D\\B.DAT") {
            EXPECT_EQ(slurp("B:\\D\\B.DAT"), "bee");
        }
    }
}

TEST_F(DamagedImage, ABadParameterBlockOrAShortImageIsUnformatted)
{
    std::string good = prepared();
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    const Case cases[] = {
        {"no jump", [](std::string& i) { i[0] = 0; }},
        {"sector size 0", [](std::string& i) { i[11] = 0, i[12] = 0; }},
        {"sector size 513", [](std::string& i) { i[11] = 1, i[12] = 2; }},
        {"3 sectors a cluster", [](std::string& i) { i[13] = 3; }},
        {"no FAT", [](std::string& i) { i[16] = 0; }},
        {"no root entries", [](std::string& i) { i[17] = 0, i[18] = 0; }},
        {"no sectors", [](std::string& i) { i[19] = 0, i[20] = 0; }},
        {"FAT too small for the clusters", [](std::string& i) { i[22] = 1, i[23] = 0; }},
        {"more sectors than the image", [](std::string& i) { i[19] = char(0x80), i[20] = 0x16; }},
        {"cut short", [](std::string& i) { i.resize(i.size() / 2); }},
        {"an empty file", [](std::string& i) { i.clear(); }},
    };
    std::vector<int> codes;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string bad = good;
        k.damage(bad);
        hostfs::write(img, bad);
        dos::map_image('B', img.string());
        dos::set_critical_handler(+[](int code, int, unsigned) {
            EXPECT_EQ(code, 12);
            return int(dos::CRIT_FAIL);
        });
        EXPECT_EQ(slurp("B:\\A.DAT"), "<cannot open>");
        EXPECT_EQ(dos::last_error(), dos::E_GENERAL_FAILURE);
        EXPECT_FALSE(put("B:\\NEW.DAT", "x"));
        EXPECT_EQ(bytes_of(img), bad);
    }
}

} // namespace

namespace {

using namespace plat;
namespace ft = fattools;

// Our own formatter, for where mkfs.fat is not installed: every format is
// clean for fsck.fat, has the free space mkfs.fat gives it, and takes files.
TEST_F(Image, OurFormatterMakesWhatMkfsMakes)
{
    for (unsigned kb : ft::sizes()) {
        SCOPED_TRACE(std::to_string(kb) + " KB");
        ASSERT_EQ(dos::format_image(img.string(), kb, kb == 1440 ? "SET 1" : ""), 0);
        EXPECT_EQ(fs::file_size(img), kb * 1024u);
        expect_clean("blank");
        dos::map_image('B', img.string());
        dos::DiskFree ours{};
        ASSERT_EQ(dos::get_disk_free(2, ours), 0);
        ASSERT_TRUE(ft::mkfs(base / "M.IMG", kb));
        dos::map_image('B', (base / "M.IMG").string());
        dos::DiskFree theirs{};
        ASSERT_EQ(dos::get_disk_free(2, theirs), 0);
        if (kb >= 360) {
            EXPECT_EQ(ours.total_clusters, theirs.total_clusters);
        } // same standard geometry
        dos::map_image('B', img.string());
        ASSERT_TRUE(put("B:\\F.DAT", noise(5000, kb)));
        expect_clean("with a file");
        EXPECT_EQ(mread("F.DAT"), noise(5000, kb));
    }
    std::string listing;
    ASSERT_EQ(dos::format_image(img.string(), 1440, "SET 1"), 0);
    ft::run("mdir -i " + ft::quote(img.string()) + " ::", &listing);
    EXPECT_NE(listing.find("Volume in drive : is SET 1"), std::string::npos) << listing;
    EXPECT_LT(dos::format_image(img.string(), 1000), 0);
    EXPECT_EQ(dos::last_error(), dos::E_INVALID_DATA);
}

// A set's diskettes made by one loop, most of them within the same
// hundredth of a second: each still gets a volume serial of its own, made
// by this process or by one format program after another (a process each).
TEST_F(Image, DiskettesFormattedInARowGetSerialsOfTheirOwn)
{
    // Within one process the count keeps every serial apart, and programs
    // started one after another differ by their process ids; a serial of
    // one process may still meet one of another by chance (one in 65,536
    // in the same hundredth), so the two kinds are counted apart.
    std::set<uint32_t> serials, own;
    constexpr int kCount = 20, kOwnProcess = 5;
    for (int i = 0; i < kCount; ++i) {
        fs::path disk = base / ("DISK" + std::to_string(i) + ".IMG");
        if (i < kOwnProcess) {
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) ::_exit(dos::format_image(disk.string(), 1440) == 0 ? 0 : 1);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else {
            ASSERT_EQ(dos::format_image(disk.string(), 1440), 0);
        }
        const std::string boot = bytes_of(disk).substr(0, 512);
        ASSERT_EQ(uint8_t(boot[38]), 0x29) << "the extended block that holds the serial";
        uint32_t serial = 0;
        for (int b = 3; b >= 0; --b) serial = serial << 8 | uint8_t(boot[39 + b]);
        EXPECT_NE(serial, 0u);
        (i < kOwnProcess ? own : serials).insert(serial);
    }
    EXPECT_EQ(own.size(), size_t(kOwnProcess)) << "formats started one process after another";
    EXPECT_EQ(serials.size(), size_t(kCount - kOwnProcess)) << "formats of one process";
}

} // namespace

namespace {

using namespace plat;
namespace ft = fattools;

// A file grown past its clusters, one cut inside them, a new one, a removal
// and a move, stopped at each counted write in turn (the write fails and
// nothing more is written): the image has at worst lost clusters, and each
// file is as it was or as it was to become.
TEST_F(Image, StoppedAtEveryWriteAnImageHasAtWorstLostClusters)
{
    format(360);
    const std::string a = noise(1500, 1), more = noise(3000, 2), b = noise(4000, 3);
    ASSERT_TRUE(put("B:\\A.DAT", a));
    ASSERT_TRUE(put("B:\\B.DAT", b));
    ASSERT_TRUE(put("B:\\D.DAT", "gone"));
    const std::string blank = bytes_of(img);
    auto run = [&]() {
        int h = dos::open("B:\\A.DAT", dos::OPEN_RDWR | dos::OPEN_APPEND);
        if (h < 0 || dos::write(h, more.data(), 1000) != 1000 || dos::write(h, more.data() + 1000, 2000) != 2000 ||
            dos::close(h) != 0)
            return false;
        h = dos::open("B:\\B.DAT", dos::OPEN_RDWR);
        if (h < 0 || dos::chsize(h, 1100) != 0 || dos::close(h) != 0) return false;
        return put("B:\\C.DAT", "new one") && dos::remove("B:\\D.DAT") == 0 && dos::mkdir("B:\\E") == 0 &&
               dos::rename("B:\\C.DAT", "B:\\E\\C.DAT") == 0;
    };
    int stops = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("stopped at write " + std::to_string(n));
        hostfs::write(img, blank);
        ::setenv("DOS_FAULT", ("fail:write:" + std::to_string(n)).c_str(), 1);
        dos::reset();
        ::unsetenv("DOS_FAULT");
        dos::map_drive('C', c.string());
        dos::map_image('B', img.string());
        bool whole = run();
        dos::reset(); // every handle goes, as with the program
        EXPECT_EQ(ft::worse_than_lost_clusters(img), "");
        std::string got_a = mread("A.DAT"), got_b = mread("B.DAT");
        EXPECT_TRUE(got_a == a || got_a == a + more) << got_a.size();
        EXPECT_TRUE(got_b == b || got_b == b.substr(0, 1100)) << got_b.size();
        if (whole) break;
        ++stops;
    }
    EXPECT_GE(stops, 10);
}

// The same on a diskette that the run fills: a file grown into the last
// free clusters and one cut with no room to copy what it keeps have their
// chains changed in place; one cut with room for part of the copy copies
// the rest into the clusters it drops.  Each stop leaves at worst lost clusters; a file changed in
// place may be found empty (its clusters lost), never with a chain that
// disagrees with its size.
TEST_F(Image, StoppedAtEveryWriteAFullDisketteHasAtWorstLostClusters)
{
    format(160);
    dos::DiskFree df{};
    ASSERT_EQ(dos::get_disk_free(2, df), 0);
    const size_t cb = size_t(df.sectors_per_cluster) * df.bytes_per_sector;
    const std::string a = noise(5 * cb + 100, 4), more = noise(3 * cb - 50, 5), b = noise(10 * cb, 6),
                      cdat = noise(10 * cb, 7);
    const size_t b_cut = 6 * cb + 1, c_cut = 6 * cb - 7;
    ASSERT_TRUE(put("B:\\A.DAT", a));
    ASSERT_TRUE(put("B:\\B.DAT", b));
    ASSERT_TRUE(put("B:\\C.DAT", cdat));
    ASSERT_TRUE(put("B:\\F.DAT", noise((free_clusters() - 3) * cb, 8))); // A's growth takes the last 3
    ASSERT_EQ(free_clusters(), 3u);
    const std::string blank = bytes_of(img);
    auto run = [&]() {
        int h = dos::open("B:\\A.DAT", dos::OPEN_RDWR | dos::OPEN_APPEND);
        if (h < 0 || dos::write(h, more.data(), unsigned(more.size())) != int(more.size()) || dos::close(h) != 0)
            return false;
        h = dos::open("B:\\B.DAT", dos::OPEN_RDWR);
        if (h < 0 || dos::chsize(h, long(b_cut)) != 0 || dos::close(h) != 0) return false;
        h = dos::open("B:\\C.DAT", dos::OPEN_RDWR);
        return h >= 0 && dos::chsize(h, long(c_cut)) == 0 && dos::close(h) == 0;
    };
    int stops = 0, emptied_a = 0, emptied_b = 0, scrambled_c = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("stopped at write " + std::to_string(n));
        hostfs::write(img, blank);
        ::setenv("DOS_FAULT", ("fail:write:" + std::to_string(n)).c_str(), 1);
        dos::reset();
        ::unsetenv("DOS_FAULT");
        dos::map_drive('C', c.string());
        dos::map_image('B', img.string());
        bool whole = run();
        if (whole) {
            EXPECT_EQ(free_clusters(), 7u) << "A took the last 3, B gave 3 back, C 4";
        }
        dos::reset();
        EXPECT_EQ(ft::worse_than_lost_clusters(img), "");
        std::string got_a = mread("A.DAT"), got_b = mread("B.DAT"), got_c = mread("C.DAT");
        EXPECT_TRUE(got_a == a || got_a == a + more || got_a.empty()) << got_a.size();
        EXPECT_TRUE(got_b == b || got_b == b.substr(0, b_cut) || got_b.empty()) << got_b.size();
        // The bytes C drops may be overwritten before the cut is made.
        EXPECT_TRUE(got_c == cdat.substr(0, c_cut) ||
                    (got_c.size() == cdat.size() && got_c.compare(0, c_cut, cdat, 0, c_cut) == 0))
            << got_c.size();
        emptied_a += got_a.empty();
        emptied_b += got_b.empty();
        scrambled_c += got_c.size() == cdat.size() && got_c != cdat;
        if (whole) {
            EXPECT_EQ(got_a, a + more);
            EXPECT_EQ(got_b, b.substr(0, b_cut));
            EXPECT_EQ(got_c, cdat.substr(0, c_cut));
            break;
        }
        ++stops;
    }
    EXPECT_GE(stops, 6);
    // Each way was taken and stopped in its window.
    EXPECT_GE(emptied_a, 1);
    EXPECT_GE(emptied_b, 1);
    EXPECT_GE(scrambled_c, 1);
}

} // namespace
