// Our single-volume archives read by independent tar readers (Python's
// tarfile, bsdtar), and their ustar archives read by us.  Each reader is run
// as a program; a test whose reader is missing is skipped.
#include "tar_fixture.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <sstream>

namespace {

using namespace tartest;

// True only when the command ran and exited with 0. The checks send their output away themselves,
// so nothing of them shows in the test log.
bool have(const char* check) { return std::system(check) == 0; }
bool have_python() { return have("python3 -c 'import tarfile' >/dev/null 2>&1"); }
bool have_bsdtar() { return have("command -v bsdtar >/dev/null 2>&1"); }
// The program called tar may be another implementation, so its version text is searched. The shell
// returns the status of the last command in the pipe, here grep's.
bool have_gnu_tar() { return have("tar --version 2>/dev/null | grep -q 'GNU tar'"); }

// Returns what the command writes to standard output. The exit status is not looked at, and a pipe
// that cannot be opened gives an empty string, so a failed reader shows up as text that differs
// from what the test wants.
std::string run(const std::string& cmd)
{
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Single quotes keep blanks and other special characters in the path from being read by the shell.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// A test calls tree() first: it builds C:\SET and packs it into C:\SET1.TAR. The other two helpers
// depend on both, expected_listing() for what a reader should report and same_files() for what it
// should have extracted.
class Interop : public Drive {
protected:
    // The tree of the set: sizes around block and record edges, nested
    // directories, a path of 98 characters, and a file that spans records.
    void tree()
    {
        // A size of 0 needs no data block, 512 exactly one and 513 two. 10239 stays one byte short
        // of a whole record, and 30000 needs 59 blocks, more than two records of 20.
        const size_t sizes[] = {0, 1, 511, 512, 513, 10239, 30000};
        for (size_t i = 0; i < std::size(sizes); ++i) {
            std::string data(sizes[i], '\0');
            // File i starts with the byte i, and each further byte is 7 more, modulo 256. A
            // shifted byte or the data of another file therefore shows in the comparison.
            for (size_t k = 0; k < data.size(); ++k) data[k] = char((k * 7 + i) & 0xFF);
            file("C:\\SET\\F" + std::to_string(sizes[i]) + ".DAT", data);
        }
        std::string deep = "C:\\SET";
        for (int i = 0; i < 9; ++i) deep += "\\LEVEL00" + std::to_string(i);
        file(deep + "\\NEAR99.TXT", "deep"); // 9 x 9 + 10 = 91 characters, plus the file: 98
        file("C:\\SET\\SUB\\INNER\\I.TXT", "inner");
        ASSERT_EQ(dos::chdir("C:\\SET"), 0);
        TarResult r = tar({"cvf", "C:\\SET1.TAR"});
        ASSERT_EQ(r.exit_code, 0) << host.all();
        ASSERT_EQ(r.errors, 0) << host.all();
    }
    // What we stored, in order: name, type, size, mtime.
    std::string expected_listing()
    {
        std::ostringstream o;
        // Names and their order come from the archive, but type, size, time and mode are asked
        // from the drive. A wrong value in a header therefore differs from this listing instead of
        // being copied into it.
        for (const SeenHeader& h : scan_volume(read("C:\\SET1.TAR"))) {
            std::string dos_name = h.name == "./" ? "C:\\SET" : "C:\\SET\\" + h.name;
            while (dos_name.back() == '/') dos_name.pop_back();
            // The final slash of a directory is gone by now, so "sub/inner/" becomes
            // C:\SET\sub\inner.
            for (char& ch : dos_name)
                if (ch == '/') ch = '\\';
            dos::Stat st;
            // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function
            // returning a string does not allow.
            EXPECT_EQ(dos::stat(dos_name.c_str(), st), 0) << dos_name;
            bool dir = (st.mode & dos::ST_IFMT) == dos::ST_IFDIR;
            std::string name = h.name;
            // Must match the script's print format field by field: the mode is octal, a
            // directory's size is 0, and user and group are 0. Decimal is switched on again at the
            // end because the stream would otherwise print the next entry's size and time in
            // octal.
            o << name << "|" << (dir ? "dir" : "file") << "|" << (dir ? 0 : st.size) << "|" << st.mtime << "|"
              << std::oct << (st.mode & 07777) << std::dec << "|0|0\n";
        }
        return o.str();
    }
    // Every file of the tree compared with what a reader extracted into `dir`.
    void same_files(const fs::path& dir)
    {
        for (auto& e : fs::recursive_directory_iterator(c / "SET")) {
            fs::path rel = fs::relative(e.path(), c / "SET");
            // The drive keeps names in upper case while the archive stores them in lower case, so
            // F513.DAT is looked for as f513.dat.
            std::string lower = rel.string();
            for (char& ch : lower) ch = char(std::tolower((unsigned char)ch));
            fs::path got = dir / lower;
            ASSERT_TRUE(fs::exists(got)) << got;
            if (e.is_regular_file()) {
                // Compared inside EXPECT_TRUE so that a mismatch prints the file's name and not up
                // to 30000 bytes of data.
                EXPECT_TRUE(hostfs::read(e.path()) == hostfs::read(got)) << rel;
            }
        }
    }
};

TEST_F(Interop, PythonTarfileReadsOurArchive)
{
    if (!have_python()) GTEST_SKIP() << "python3 with tarfile is not installed: the interop check is skipped";
    tree();
    fs::path out = base / "py";
    // Prints one line per member in the form expected_listing() builds, then extracts everything.
    // tarfile drops the slash after a directory name, so the script puts it back, except for the
    // top directory.
    std::string script = "import sys, tarfile\n"
                         "t = tarfile.open(sys.argv[1])\n"
                         "for m in t:\n"
                         "    kind = 'dir' if m.isdir() else 'file' if m.isfile() else 'other'\n"
                         "    print('%s|%s|%d|%d|%o|%d|%d' % (m.name + ('/' if m.isdir() and m.name != '.' else ''),\n"
                         "          kind, m.size, m.mtime, m.mode, m.uid, m.gid))\n"
                         "t.extractall(sys.argv[2])\n";
    hostfs::write(base / "read.py", script);
    std::string got = run("python3 " + quote(base / "read.py") + " " + quote(c / "SET1.TAR") + " " + quote(out));
    std::string want = expected_listing();
    // tarfile names the top directory "." rather than "./".
    if (want.rfind("./|", 0) == 0) want.replace(0, 2, ".");
    EXPECT_EQ(got, want);
    same_files(out);
}

TEST_F(Interop, BsdtarReadsOurArchive)
{
    if (!have_bsdtar()) GTEST_SKIP() << "bsdtar (libarchive-tools) is not installed: the interop check is skipped";
    tree();
    std::string names = run("bsdtar -tf " + quote(c / "SET1.TAR"));
    std::string want;
    // bsdtar prints the names as stored, one to a line and in archive order, so here "./" needs no
    // change.
    for (const SeenHeader& h : scan_volume(read("C:\\SET1.TAR"))) want += h.name + "\n";
    EXPECT_EQ(names, want);
    fs::path out = base / "bsd";
    // The directory has to exist beforehand, since bsdtar changes into the one given with -C.
    fs::create_directories(out);
    ASSERT_EQ(std::system(("bsdtar -xf " + quote(c / "SET1.TAR") + " -C " + quote(out)).c_str()), 0);
    same_files(out);
    // Times as stored.
    dos::Stat st;
    ASSERT_EQ(dos::stat("C:\\SET\\F513.DAT", st), 0);
    // The word struct is needed because the system has a function of the same name, and the
    // leading colons pick the system's type.
    struct ::stat sb;
    ASSERT_EQ(::stat((out / "f513.dat").c_str(), &sb), 0);
    EXPECT_EQ((long long)sb.st_mtime, st.mtime) << "bsdtar set another time than the one stored";
}

TEST_F(Interop, ALastEntryEndingOnARecordsLastBlockIsFollowedByAZeroRecord)
{
    if (!have_python()) GTEST_SKIP() << "python3 with tarfile is not installed: the interop check is skipped";
    file("C:\\EDGE\\F.DAT", std::string(18 * 512, 'e'));
    ASSERT_EQ(dos::chdir("C:\\EDGE"), 0);
    ASSERT_EQ(tar({"cf", "C:\\EDGE.TAR"}).exit_code, 0);
    // The "./" header, the file's header and 18 data blocks fill the first 10240 bytes exactly, so
    // the end mark needs a second record.
    EXPECT_EQ(read("C:\\EDGE.TAR").size(), 20480u);
    std::string got =
        run("python3 -c \"import tarfile,sys; print(tarfile.open(sys.argv[1]).getnames())\" " + quote(c / "EDGE.TAR"));
    EXPECT_EQ(got, "['.', 'f.dat']\n");
}

// Archives the readers write, in the ustar format, listed and extracted here.
class Foreign : public Drive {
protected:
    void source()
    {
        fs::path s = base / "src";
        hostfs::write(s / "README.TXT", "read me");
        // Takes 49 data blocks, so the entry runs over more than two records of 20 blocks.
        hostfs::write(s / "DATA" / "BIG.BIN", std::string(25000, 'b'));
        hostfs::write(s / "DATA" / "EMPTY.DAT", "");
        hostfs::write(s / "DATA" / "DEEP" / "X.Y", "xy");
        // Odd seconds, which a DOS file cannot hold: compare must take the
        // time extraction gave the file as the same one.
        const struct utimbuf odd {
            1700000001, 1700000001
        };
        // Done after all the writes, because writing a file sets its modification time anew.
        for (const char* f : {"README.TXT", "DATA/BIG.BIN", "DATA/EMPTY.DAT", "DATA/DEEP/X.Y"})
            ASSERT_EQ(::utime((s / f).c_str(), &odd), 0) << f;
    }
    // Takes a foreign archive through the three reading commands: extract, compare, list. Compare
    // has to follow extraction in the same directory, as it holds the archive against the files
    // just written there.
    void check(const fs::path& archive)
    {
        hostfs::write(c / "IN.TAR", hostfs::read(archive));
        ASSERT_EQ(dos::mkdir("C:\\DST"), 0);
        ASSERT_EQ(dos::chdir("C:\\DST"), 0);
        TarResult r = tar({"xvf", "C:\\IN.TAR"});
        EXPECT_EQ(r.exit_code, 0) << host.all();
        EXPECT_EQ(r.errors, 0) << host.all();
        EXPECT_EQ(read("C:\\DST\\README.TXT"), "read me");
        EXPECT_EQ(read("C:\\DST\\DATA\\BIG.BIN"), std::string(25000, 'b'));
        EXPECT_EQ(read("C:\\DST\\DATA\\EMPTY.DAT"), "");
        EXPECT_EQ(read("C:\\DST\\DATA\\DEEP\\X.Y"), "xy");
        // Messages add up from run to run; clearing them lets the next checks see those of one
        // command only.
        host.clear();
        r = tar({"df", "C:\\IN.TAR"});
        EXPECT_EQ(r.errors, 0) << host.all();
        host.clear();
        r = tar({"tf", "C:\\IN.TAR"});
        EXPECT_EQ(r.exit_code, 0);
        std::vector<std::string> listed = host.texts(TAR_MSG_NAME);
        EXPECT_NE(std::find(listed.begin(), listed.end(), "DATA/DEEP/X.Y\n"), listed.end()) << host.all();
    }
};

TEST_F(Foreign, PythonUstarArchivesExtractHere)
{
    if (!have_python()) GTEST_SKIP() << "python3 with tarfile is not installed: the interop check is skipped";
    source();
    // Changing the directory first makes the stored names relative, such as DATA/DEEP/X.Y. Adding
    // DATA brings in everything below it.
    std::string script = "import sys, tarfile, os\n"
                         "os.chdir(sys.argv[2])\n"
                         "with tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT) as t:\n"
                         "    for n in ['README.TXT', 'DATA']:\n"
                         "        t.add(n)\n";
    hostfs::write(base / "write.py", script);
    ASSERT_EQ(
        std::system(
            ("python3 " + quote(base / "write.py") + " " + quote(base / "py.tar") + " " + quote(base / "src")).c_str()),
        0);
    check(base / "py.tar");
}

TEST_F(Foreign, BsdtarUstarArchivesExtractHere)
{
    if (!have_bsdtar()) GTEST_SKIP() << "bsdtar (libarchive-tools) is not installed: the interop check is skipped";
    source();
    ASSERT_EQ(std::system(("bsdtar --format ustar -cf " + quote(base / "bsd.tar") + " -C " + quote(base / "src") +
                           " README.TXT DATA")
                              .c_str()),
              0);
    check(base / "bsd.tar");
}

// Names longer than a header holds, written as POSIX extended records and as
// GNU long-name blocks, extracted under their whole names made 8.3.
class LongNames : public Drive {
protected:
    // The parts are 29, 32, 30 and 36 characters long; with three slashes the path has 130, more
    // than the 100 bytes of a header's name field.
    const std::string dir1 = "alphadirectory_with_long_name", dir2 = "betadirectory_with_long_name_too",
                      dir3 = "gammadirectory_is_here_as_well", leaf = "the_final_file_with_a_long_name.text";
    std::string long_path() const { return dir1 + "/" + dir2 + "/" + dir3 + "/" + leaf; }
    void source()
    {
        hostfs::write(base / "src" / dir1 / dir2 / dir3 / leaf, "at the end of a long way");
        hostfs::write(base / "src" / "short.txt", "short");
    }
    // Extracts and lists one archive; global tells whether it holds a global extended header,
    // which must be reported exactly once. C:\DST must not exist when this is called, because the
    // mkdir below has to succeed.
    void check(const fs::path& archive, bool global)
    {
        ASSERT_GT(long_path().size(), 100u);
        hostfs::write(c / "IN.TAR", hostfs::read(archive));
        ASSERT_EQ(dos::mkdir("C:\\DST"), 0);
        ASSERT_EQ(dos::chdir("C:\\DST"), 0);
        TarResult r = tar({"xvf", "C:\\IN.TAR"});
        EXPECT_EQ(r.exit_code, 0) << host.all();
        EXPECT_EQ(r.errors, 0) << host.all();
        // Each part is cut by itself to eight characters and three of extension:
        // alphadirectory_with_long_name gives ALPHADIR, and the_final_file_with_a_long_name.text
        // gives THE_FINA.TEX.
        EXPECT_EQ(read("C:\\DST\\ALPHADIR\\BETADIRE\\GAMMADIR\\THE_FINA.TEX"), "at the end of a long way")
            << host.all();
        EXPECT_EQ(read("C:\\DST\\SHORT.TXT"), "short");
        EXPECT_EQ(host.count("global extended header skipped"), global ? 1 : 0) << host.all();
        EXPECT_EQ(host.count("Unknown file type"), 0) << host.all();
        // Nothing landed under a name cut from the long one.
        std::vector<std::string> top;
        // A directory is iterated in no fixed order, so the names are sorted before they are
        // compared.
        for (auto& e : fs::directory_iterator(c / "DST")) top.push_back(e.path().filename().string());
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (std::vector<std::string>{"ALPHADIR", "SHORT.TXT"}));
        host.clear();
        r = tar({"tf", "C:\\IN.TAR"});
        EXPECT_EQ(r.exit_code, 0);
        std::vector<std::string> listed = host.texts(TAR_MSG_NAME);
        // Listing shows the whole name from the archive; the 8.3 form is used only for the files
        // on the drive.
        EXPECT_NE(std::find(listed.begin(), listed.end(), long_path() + "\n"), listed.end()) << host.all();
    }
};

TEST_F(LongNames, PythonPaxAndGnuArchivesExtractWithTheirWholeNames)
{
    if (!have_python()) GTEST_SKIP() << "python3 with tarfile is not installed: the interop check is skipped";
    source();
    // The extra comment makes tarfile write a global extended header, and only for pax. This is
    // why check() is told to expect the report for that format alone.
    std::string script = "import sys, tarfile, os\n"
                         "fmt = {'pax': tarfile.PAX_FORMAT, 'gnu': tarfile.GNU_FORMAT}[sys.argv[3]]\n"
                         "extra = {'comment': 'made for the test'} if sys.argv[3] == 'pax' else {}\n"
                         "os.chdir(sys.argv[2])\n"
                         "with tarfile.open(sys.argv[1], 'w', format=fmt, pax_headers=extra) as t:\n"
                         "    for n in sorted(os.listdir('.')):\n"
                         "        t.add(n)\n";
    hostfs::write(base / "write.py", script);
    for (const char* format : {"pax", "gnu"}) {
        SCOPED_TRACE(format);
        fs::path out = base / (std::string(format) + ".tar");
        ASSERT_EQ(std::system(("python3 " + quote(base / "write.py") + " " + quote(out) + " " + quote(base / "src") +
                               " " + format)
                                  .c_str()),
                  0);
        check(out, std::string(format) == "pax");
        // Clears the way for the next format, whose check() makes C:\DST again.
        fs::remove_all(c / "DST");
        host.clear();
    }
}

TEST_F(LongNames, BsdtarPaxAndGnuArchivesExtractWithTheirWholeNames)
{
    if (!have_bsdtar()) GTEST_SKIP() << "bsdtar (libarchive-tools) is not installed: the interop check is skipped";
    source();
    for (const char* format : {"pax", "gnutar"}) {
        SCOPED_TRACE(format);
        fs::path out = base / (std::string(format) + ".tar");
        ASSERT_EQ(std::system(("bsdtar --format " + std::string(format) + " -cf " + quote(out) + " -C " +
                               quote(base / "src") + " " + dir1 + " short.txt")
                                  .c_str()),
                  0);
        // No global header is expected for either format: the long names reach the reader without
        // one.
        check(out, false);
        fs::remove_all(c / "DST");
        host.clear();
    }
}

// A sparse file as GNU tar stores it: the map of its pieces in the header
// and, past four pieces, in blocks after it; the holes come back as zeros
// and the file at its whole size, and compare reads it the same way.
TEST_F(Foreign, GnuTarSparseFilesExtractWithTheirDataAtItsOffsets)
{
    if (!have_gnu_tar()) GTEST_SKIP() << "GNU tar is not installed: the sparse interop check is skipped";
    struct Case {
        const char* name;
        // Two pieces fit into the header's own map; seven do not, so both ways of storing the map
        // are read.
        int pieces; // of data, 64 KB apart
    } cases[] = {{"TWO.DAT", 2}, {"SEVEN.DAT", 7}};
    // 524388 bytes, well past the last piece, so the file ends in a hole and its end cannot be
    // found from the data alone.
    const long long size = 8 * 65536 + 100;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string want(size_t(size), '\0');
        for (int i = 0; i < k.pieces; ++i) want.replace(size_t(i) * 65536 + 1000, 5, "piece");
        fs::path src = base / "sparse";
        fs::remove_all(src);
        fs::create_directories(src);
        {
            // Written around holes, so that the file is sparse on the host.
            FILE* f = std::fopen((src / k.name).c_str(), "wb");
            ASSERT_NE(f, nullptr);
            for (int i = 0; i < k.pieces; ++i) {
                std::fseek(f, long(i) * 65536 + 1000, SEEK_SET);
                std::fwrite("piece", 1, 5, f);
            }
            // Gives the file its whole size without writing the tail. Bytes still buffered are
            // written by fclose, but they lie below that size and leave it as it is.
            ASSERT_EQ(::ftruncate(fileno(f), size), 0);
            std::fclose(f);
        }
        // An even second: what a DOS file's time can hold.
        const struct utimbuf even {
            1700000000, 1700000000
        };
        // Comes after fclose, since a late write of buffered data would change the time again.
        ASSERT_EQ(::utime((src / k.name).c_str(), &even), 0);
        fs::path out = base / "sparse.tar";
        ASSERT_EQ(
            std::system(("tar --sparse --format=gnu -cf " + quote(out) + " -C " + quote(src) + " " + k.name).c_str()),
            0);
        const std::string archive = hostfs::read(out);
        // The length is checked before the type byte is read; 'S' there marks GNU's sparse entry.
        // Without holes the archive would hold an ordinary file and the test would prove nothing.
        if (archive.size() < 512 || archive[156] != 'S')
            GTEST_SKIP() << "this host's file system keeps no holes: GNU tar wrote no sparse entry";
        hostfs::write(c / "IN.TAR", archive);
        fs::remove_all(c / "DST");
        ASSERT_EQ(dos::mkdir("C:\\DST"), 0);
        ASSERT_EQ(dos::chdir("C:\\DST"), 0);
        host.clear();
        TarResult r = tar({"xvf", "C:\\IN.TAR"});
        EXPECT_EQ(r.exit_code, 0) << host.all();
        EXPECT_EQ(r.errors, 0) << host.all();
        EXPECT_TRUE(read(std::string("C:\\DST\\") + k.name) == want) << host.all();
        host.clear();
        r = tar({"tvf", "C:\\IN.TAR"});
        EXPECT_EQ(r.exit_code, 0);
        ASSERT_FALSE(host.texts(TAR_MSG_NAME).empty());
        // The listing must give the size with the holes, 524388, not that of the stored pieces.
        // The blanks on both sides keep it from matching inside a longer number.
        EXPECT_NE(host.texts(TAR_MSG_NAME)[0].find(" " + std::to_string(size) + " "), std::string::npos) << host.all();
        // Compared piece by piece at the offsets, the holes as zeros.
        host.clear();
        r = tar({"dvf", "C:\\IN.TAR"});
        EXPECT_EQ(r.errors, 0) << host.all();
        // One offset for each kind of place: 1002 is inside the first piece, 70000 in the hole
        // after the second piece, which ends at 66541, and the last byte is in the hole at the
        // end.
        for (long long at : {1002LL, 70000LL, size - 1}) {
            SCOPED_TRACE(at);
            std::string changed = want;
            changed[size_t(at)] = 'Q';
            hostfs::write(c / "DST" / k.name, changed);
            const struct utimbuf same {
                1700000000, 1700000000
            };
            // Rewriting the file changed its time. Setting it back leaves the data as the only
            // difference, so exactly one error is counted.
            ASSERT_EQ(::utime((c / "DST" / k.name).c_str(), &same), 0);
            host.clear();
            r = tar({"df", "C:\\IN.TAR"});
            EXPECT_EQ(r.errors, 1) << host.all();
            EXPECT_EQ(host.count(std::string(k.name) + ": data differs\n"), 1) << host.all();
        }
        // Leaves C:\DST before the next round removes it.
        ASSERT_EQ(dos::chdir("C:\\"), 0);
    }
    // The same file in GNU's extended (pax) sparse form is refused by its
    // name, not written as its map and pieces under a made-up folder.
    fs::path out = base / "sparse-pax.tar";
    ASSERT_EQ(
        std::system(
            ("tar --sparse --format=pax -cf " + quote(out) + " -C " + quote(base / "sparse") + " SEVEN.DAT").c_str()),
        0);
    hostfs::write(c / "IN.TAR", hostfs::read(out));
    fs::remove_all(c / "DST");
    ASSERT_EQ(dos::mkdir("C:\\DST"), 0);
    ASSERT_EQ(dos::chdir("C:\\DST"), 0);
    host.clear();
    TarResult r = tar({"xvf", "C:\\IN.TAR"});
    EXPECT_EQ(r.errors, 1) << host.all();
    EXPECT_EQ(host.count("SEVEN.DAT: a sparse file in GNU's extended form, which is not read here; not taken"), 1)
        << host.all();
    EXPECT_TRUE(fs::is_empty(c / "DST")) << host.all();
}

} // namespace
