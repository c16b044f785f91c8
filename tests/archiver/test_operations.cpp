// Create, compare, extract and list: what they store, what they report and
// count, and how extraction keeps every name inside its directory.
#include "tar_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include "archiver/t_dosnam.h"

namespace {

using namespace tartest;

class Operations : public Drive {
protected:
    // C:\SRC with FILE1.PAK and SUB\X.DAT, archived into C:\T.TAR.
    void small_tree()
    {
        file("C:\\SRC\\FILE1.PAK", "package one");
        // With 600 bytes the data runs past one 512-byte block, so it takes two blocks in the
        // archive, the second one padded.
        file("C:\\SRC\\SUB\\X.DAT", std::string(600, 'x'));
        // The current directory stays C:\SRC after the helper returns, and several tests archive
        // or compare from there without changing to it again.
        ASSERT_EQ(dos::chdir("C:\\SRC"), 0);
        TarResult r = tar({"cvf", "C:\\T.TAR"});
        ASSERT_EQ(r.exit_code, 0) << host.all();
        ASSERT_EQ(r.errors, 0) << host.all();
    }
    std::vector<std::string> names(const std::string& archive_dos)
    {
        std::vector<std::string> n;
        // The names come from scanning the archive's bytes, not from tar's own listing, so a
        // mistake shared by storing and listing would still be seen.
        for (const SeenHeader& h : scan_volume(read(archive_dos))) n.push_back(h.name);
        return n;
    }
    TarResult extract_raw(const std::vector<RawEntry>& entries, const std::string& into = "C:\\DST")
    {
        // The archive lies in the root, beside the target directory and not in it, so whatever
        // appears in the target came from the extraction.
        hostfs::write(c / "RAW.TAR", raw_archive(entries));
        if (!exists(into)) {
            // EXPECT is used here because the ASSERT macros return without a value and so cannot
            // stand in a function that returns a TarResult.
            EXPECT_EQ(dos::mkdir(into.c_str()), 0);
        }
        EXPECT_EQ(dos::chdir(into.c_str()), 0);
        // Messages from earlier runs are dropped, so the counts a test makes afterwards belong to
        // this extraction alone.
        host.clear();
        return tar({"xvf", "C:\\RAW.TAR"});
    }
};

TEST_F(Operations, CreateStoresTheTreeInSearchOrderWithLowerCaseNames)
{
    // ZETA is made before ALPHA and both before the rest, so the alphabetical order expected below
    // cannot come from the order of creation.
    file("C:\\SRC\\ZETA.TXT", "z");
    file("C:\\SRC\\ALPHA.TXT", "a");
    small_tree();
    EXPECT_EQ(names("C:\\T.TAR"),
              (std::vector<std::string>{"./", "alpha.txt", "file1.pak", "sub/", "sub/x.dat", "zeta.txt"}));
    EXPECT_EQ(host.texts(TAR_MSG_NAME),
              (std::vector<std::string>{"./\n", "alpha.txt\n", "file1.pak\n", "sub/\n", "sub/x.dat\n", "zeta.txt\n"}));
    // Names from the command line are stored as given, below them lower case.
    host.clear();
    ASSERT_EQ(dos::chdir("C:\\"), 0);
    // One name is given with a backslash and one with a slash; both are stored with slashes and in
    // the case typed. Only x.dat, found by searching the directory, turns lower case.
    ASSERT_EQ(tar({"cf", "C:\\U.TAR", "SRC\\SUB", "SRC/ZETA.TXT"}).exit_code, 0) << host.all();
    EXPECT_EQ(names("C:\\U.TAR"), (std::vector<std::string>{"SRC/SUB/", "SRC/SUB/x.dat", "SRC/ZETA.TXT"}));
}

TEST_F(Operations, HostLinksAreNeitherFollowedNorStored)
{
    file("C:\\SRC\\REAL\\IN.TXT", "inside");
    // The three links cover a directory, a file outside the drive and a file inside the tree. Each
    // has a target that exists, so they are left out for being links and not for leading nowhere.
    ASSERT_EQ(::symlink((c / "SRC" / "REAL").c_str(), (c / "SRC" / "LOOP").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "CANARY.TXT").c_str(), (c / "SRC" / "OUT.TXT").c_str()), 0);
    ASSERT_EQ(::symlink((c / "SRC" / "REAL" / "IN.TXT").c_str(), (c / "SRC" / "SAME.TXT").c_str()), 0);
    ASSERT_EQ(dos::chdir("C:\\SRC"), 0);
    TarResult r = tar({"cf", "C:\\T.TAR"});
    EXPECT_EQ(r.exit_code, 0);
    // Each link adds one to the error count, while the exit code stays 0: a file passed over does
    // not make the run itself fail.
    EXPECT_EQ(r.errors, 3) << host.all();
    EXPECT_EQ(names("C:\\T.TAR"), (std::vector<std::string>{"./", "real/", "real/in.txt"}));
    EXPECT_EQ(host.count("Unknown file type; file ignored."), 3) << host.all();
}

TEST_F(Operations, AFileThatShrinksWhileStoredIsPaddedAndTheArchiveStaysWhole)
{
    file("C:\\SRC\\A.DAT", std::string(5000, 'a'));
    file("C:\\SRC\\B.DAT", "bbb");
    ASSERT_EQ(dos::chdir("C:\\SRC"), 0);
    // The name is listed after the file is opened and before its data is read.
    host.on_message = [this](int kind, const std::string& text) {
        // By now the size of 5000 has been taken for the header, but only 1000 bytes are left to
        // read. That leaves the 4000 bytes the message reports.
        if (kind == TAR_MSG_NAME && text == "a.dat\n") ::truncate((c / "SRC" / "A.DAT").c_str(), 1000);
    };
    TarResult r = tar({"cvf", "C:\\T.TAR"});
    host.on_message = nullptr;
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(host.count("file a.dat shrunk by 4000 bytes, padding with zeros.\n"), 1) << host.all();
    host.clear();
    ASSERT_EQ(dos::mkdir("C:\\OUT"), 0);
    ASSERT_EQ(dos::chdir("C:\\OUT"), 0);
    r = tar({"xf", "C:\\T.TAR"});
    EXPECT_EQ(r.errors, 0) << host.all();
    // The entry keeps the length its header promised, filled up with zeros. Without the filling,
    // the header of b.dat would not stand where the reader looks for it.
    EXPECT_EQ(read("C:\\OUT\\A.DAT"), std::string(1000, 'a') + std::string(4000, '\0'));
    EXPECT_EQ(read("C:\\OUT\\B.DAT"), "bbb");
}

TEST_F(Operations, CompareReportsEachKindOfDifferenceAndCountsIt)
{
    small_tree();
    // GONE.TXT, DIRNOW and FILENOW are there for one case each below. They must exist before the
    // archive is made, so that a later change to them is a difference.
    file("C:\\SRC\\SUB2\\GONE.TXT", "g");
    file("C:\\SRC\\DIRNOW\\K", "k");
    file("C:\\SRC\\FILENOW", "f");
    // Larger than what is read of the archive at a time on a fixed drive:
    // compared piece by piece, its last bytes too.
    std::string big(300000, '\0');
    // The term i / 512 makes neighbouring blocks differ, so comparing a piece against the wrong
    // block would not pass unseen.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 31 + i / 512) & 0xFF);
    file("C:\\SRC\\BIG.BIN", big);
    ASSERT_EQ(tar({"cf", "C:\\T.TAR"}).exit_code, 0);
    host.clear();
    // The untouched tree must compare without a single error first; otherwise the differences
    // counted below could not be put down to the changes.
    EXPECT_EQ(tar({"df", "C:\\T.TAR"}).errors, 0) << host.all();

    struct Case {
        std::function<void()> change;
        // Messages that must appear exactly once each. Further messages are allowed, as a change
        // may touch more than the case names, but the loop checks that they are counted as errors
        // too.
        std::vector<std::string> want;
    } cases[] = {
        {[&] { file("C:\\SRC\\SUB\\X.DAT", std::string(599, 'x') + "y"); }, {"sub/x.dat: data differs\n"}},
        {[&] {
             file("C:\\SRC\\SUB\\X.DAT", std::string(600, 'x'));
             // The contents alone do not decide this case: the time is moved to a fixed moment far
             // in the past, which cannot equal the one just archived.
             ASSERT_EQ(dos::utime("C:\\SRC\\SUB\\X.DAT", 1000000000), 0);
         },
         {"sub/x.dat: mod time differs\n"}},
        {[&] {
             std::string changed = big;
             // One bit flips ten bytes before the end of the 300000, so only a comparison that
             // goes on to the last piece can find it.
             changed[299990] ^= 1;
             file("C:\\SRC\\BIG.BIN", changed);
             ASSERT_EQ(dos::utime("C:\\SRC\\BIG.BIN", 1000000000), 0);
         },
         {"big.bin: data differs\n", "big.bin: mod time differs\n"}},
        {[&] { file("C:\\SRC\\FILE1.PAK", "package one, longer"); }, {"file1.pak: size differs\n"}},
        {[&] { ASSERT_EQ(dos::remove("C:\\SRC\\SUB2\\GONE.TXT"), 0); }, {"sub2/gone.txt: does not exist\n"}},
        {[&] { ASSERT_EQ(dos::set_attr("C:\\SRC\\FILENOW", dos::A_RDONLY), 0); }, {"filenow: mode differs\n"}},
        {[&] {
             // The file goes first because a directory must be empty to be removed. A plain file
             // then takes its name, which affects two entries: the directory itself and the file
             // once stored below it.
             ASSERT_EQ(dos::remove("C:\\SRC\\DIRNOW\\K"), 0);
             ASSERT_EQ(dos::rmdir("C:\\SRC\\DIRNOW"), 0);
             file("C:\\SRC\\DIRNOW", "now a file");
         },
         {"dirnow is no longer a directory\n", "dirnow/k: does not exist\n"}},
    };
    for (auto& k : cases) {
        ASSERT_EQ(dos::chdir("C:\\"), 0);
        ASSERT_EQ(dos::chdir("C:\\SRC"), 0);
        k.change();
        host.clear();
        TarResult r = tar({"df", "C:\\T.TAR"});
        // Differences show up in the error count and not in the exit code, which stays 0 when the
        // comparison ran to its end.
        EXPECT_EQ(r.exit_code, 0);
        std::vector<std::string> got = host.texts(TAR_MSG_OTHER);
        for (const std::string& w : k.want) EXPECT_EQ(host.count(w), 1) << w << host.all();
        // Ties the count to the output: each message of this kind stands for exactly one error,
        // whatever its wording.
        EXPECT_EQ(r.errors, int(got.size())) << host.all();
        // Put it back for the next case: re-archive the tree as it is now.
        ASSERT_EQ(tar({"cf", "C:\\T.TAR"}).exit_code, 0);
    }
}

TEST_F(Operations, DosNamesForArchiveNames)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"archive.tar.gz", "archive_.gz"},
        {"readme", "readme"},
        {".profile", "_profile"},
        {"verylongname.txt", "verylong.txt"},
        {"abcdefgh.html", "abcdefgh.htm"},
        {"a.html", "a_html"},
        {"dir.with.dots/file", "dir_with.dot/file"},
        {"sub/", "sub/"},
        {"a b+c;d=e[f].t,x", "a_b_c_d_.t_x"},
        {"c:/x.txt", "c:/x.txt"}, // the conversion alone keeps a drive; extraction drops it first
        {"@:/x.txt", "@_/x.txt"}, // no drive: the colon is no DOS name character
        {"...", "__"},            // the same alone and as a directory
        {".../x", "__/x"},
        {"name.", "name"},
    };
    for (const Case& k : cases) {
        // The conversion rewrites its argument in place, so it works on a copy and the table's
        // input stays available for the failure message.
        std::string n = k.in;
        tar_dos_name(n);
        EXPECT_EQ(n, k.out) << k.in;
    }
}

TEST_F(Operations, DosDeviceNamesAreExtractedUnderAnotherName)
{
    // The devices appear bare, with an extension, as a directory and in mixed case. The last two
    // entries only begin like a device name and must keep their names.
    TarResult r = extract_raw({
        entry("con", "1"), entry("nul.txt", "2"), entry("aux/x", "3"), entry("com1", "4"), entry("Lpt9.prn", "5"),
        entry("console", "6"), // no device
        entry("com10", "7"),   // no device
    });
    EXPECT_EQ(r.exit_code, 0) << host.all();
    // Taking another name is reported but is not an error, since the contents do arrive.
    EXPECT_EQ(r.errors, 0) << host.all();
    struct Case {
        const char* member;
        const char* dos;
        const char* data;
    } cases[] = {
        {"con", "_CON", "1"},   {"nul.txt", "_NUL.TXT", "2"},   {"aux/x", "_AUX\\X", "3"},
        {"com1", "_COM1", "4"}, {"Lpt9.prn", "_LPT9.PRN", "5"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(read(std::string("C:\\DST\\") + k.dos), k.data) << k.member;
        // The colon belongs to the search: it keeps "com1" from matching a message about "com10".
        EXPECT_EQ(host.count(std::string(k.member) + ": "), 1) << k.member << host.all();
    }
    // For a path, only the part that names the device gets the underscore; the message gives the
    // whole name in archive form, before and after.
    EXPECT_EQ(host.count("aux/x: aux/x is a DOS device name; taken as _aux/x"), 1) << host.all();
    EXPECT_EQ(read("C:\\DST\\CONSOLE"), "6");
    EXPECT_EQ(read("C:\\DST\\COM10"), "7");
    // The total equals the number of renamed entries, so neither CONSOLE nor COM10 was reported.
    EXPECT_EQ(host.count("DOS device name"), 5) << host.all();
}

TEST_F(Operations, TheArchiveIsNeverStoredInItself)
{
    small_tree();
    // The second name is the one tar uses when no f is given, so the check is made for a chosen
    // archive and for the default one.
    for (const char* name : {"OWN.TAR", "archive.tar"}) {
        SCOPED_TRACE(name);
        host.clear();
        ASSERT_EQ(dos::chdir("C:\\SRC"), 0);
        TarResult r = name == std::string("archive.tar") ? tar({"cv"}) : tar({"cvf", name});
        EXPECT_EQ(r.exit_code, 0) << host.all();
        EXPECT_EQ(r.errors, 1) << host.all();
        // The directory search hands out names in lower case, so both the message and any stored
        // entry would carry the name in that form, even for OWN.TAR.
        std::string lower = name;
        // The cast matters because tolower is undefined for negative values, which a plain char
        // may hold.
        for (char& ch : lower) ch = char(std::tolower((unsigned char)ch));
        EXPECT_EQ(host.count(lower + ": file is the archive; not dumped"), 1) << host.all();
        auto stored = names(std::string("C:\\SRC\\") + name);
        EXPECT_EQ(std::count(stored.begin(), stored.end(), lower), 0);
        // Left in place, this archive would be an ordinary file to the next case and would be
        // stored with the tree.
        ASSERT_EQ(dos::remove(name), 0);
    }
}

TEST_F(Operations, AVolumeLabelIsShownAsItIsRead)
{
    small_tree();
    ASSERT_EQ(dos::chdir("C:\\SRC"), 0);
    ASSERT_EQ(tar({"-c", "-V", "UPDATE 7", "-f", "C:\\L.TAR"}).exit_code, 0) << host.all();
    ASSERT_EQ(dos::mkdir("C:\\DST"), 0);
    ASSERT_EQ(dos::chdir("C:\\DST"), 0);
    host.clear();
    EXPECT_EQ(tar({"xvf", "C:\\L.TAR"}).exit_code, 0) << host.all();
    // An exact comparison: the names that v lists reach the host as messages of their own kind, so
    // the label line stands alone in this output.
    EXPECT_EQ(host.out, "Reading UPDATE 7\n");
    host.clear();
    EXPECT_EQ(tar({"xf", "C:\\L.TAR"}).exit_code, 0) << host.all();
    EXPECT_EQ(host.out, "") << "only with v";
}

TEST_F(Operations, SafeNamesStayBelowTheirDirectory)
{
    struct Case {
        const char* in;
        int verdict;
        const char* out;
        bool stripped;
    } cases[] = {
        {"a/b.txt", TAR_NAME_OK, "a/b.txt", false},
        {"./a/./b.txt", TAR_NAME_OK, "a/b.txt", false},
        {"/etc/passwd", TAR_NAME_OK, "etc/passwd", true},
        {"\\dos\\command.com", TAR_NAME_OK, "dos/command.com", true},
        {"c:/autoexec.bat", TAR_NAME_OK, "autoexec.bat", true},
        {"a:x", TAR_NAME_OK, "x", true},
        {"c:c:\\x", TAR_NAME_OK, "x", true},
        {"/c:/autoexec.bat", TAR_NAME_OK, "autoexec.bat", true},
        {"\\\\a:\\x", TAR_NAME_OK, "x", true},
        {"./c:/autoexec.bat", TAR_NAME_OK, "autoexec.bat", true},
        {"././c:c:x", TAR_NAME_OK, "x", true},
        {"../x", TAR_NAME_UPWARD, "", false},
        {"a/../../x", TAR_NAME_UPWARD, "", false},
        {"a\\..\\x", TAR_NAME_UPWARD, "", false},
        {"./", TAR_NAME_EMPTY, "", false},
        {"/", TAR_NAME_EMPTY, "", true},
        {"dir/", TAR_NAME_OK, "dir/", false},
    };
    for (const Case& k : cases) {
        std::string out;
        bool stripped = false;
        EXPECT_EQ(tar_safe_name(k.in, out, stripped), k.verdict) << k.in;
        // For a refused name only the verdict counts. The other two columns are not compared then,
        // so a caller must not rely on them.
        if (k.verdict == TAR_NAME_OK) {
            EXPECT_EQ(out, k.out) << k.in;
            EXPECT_EQ(stripped, k.stripped) << k.in;
        }
    }
}

TEST_F(Operations, HostileArchivesWriteNothingOutsideTheTarget)
{
    // The files in the root carry the names the entries aim at, so a write that escaped C:\DST
    // would change one of them.
    file("C:\\AUTOEXEC.BAT", "canary on C:");
    file("C:\\X", "canary x");
    file("C:\\DOS\\COMMAND.COM", "canary command");
    std::string payload = "payload";
    // Type '1' is a hard link and carries no data; what it should equal is named in linkname. The
    // three links point to a name with a drive, one leading upward and one that does not exist.
    RawEntry link_out = entry("link1", "", '1');
    link_out.linkname = "c:/autoexec.bat";
    RawEntry link_up = entry("link2", "", '1');
    link_up.linkname = "../X";
    RawEntry link_none = entry("link3", "", '1');
    link_none.linkname = "nothere.txt";
    RawEntry sym = entry("sym", "", '2');
    sym.linkname = "/etc/passwd";
    RawEntry dev = entry("dev", "", '3');
    RawEntry fifo = entry("fifo", "", '6');
    RawEntry longname = entry("tail.txt", payload);
    // The prefix of 120, a slash and the 8 characters of "tail.txt" make the 129.
    longname.prefix = std::string(120, 'p'); // a POSIX name of 129 characters
    RawEntry good = entry("good.txt", "good");
    RawEntry link_good = entry("copy.txt", "", '1');
    link_good.linkname = "good.txt";
    // The leading number counts the whole record: "26 " is 3, "path=" 5, the name 17 and the
    // newline 1, which gives 26. The record is well formed, so its name is taken and then judged
    // like any other.
    RawEntry pax = entry("PaxHeaders/x", "26 path=../../../evil.txt\n", 'x');
    RawEntry bad_pax = entry("PaxHeaders/y", "30 path=../../../evil.txt\n", 'x'); // a wrong length
    TarResult r = extract_raw({
        entry("../X", payload),
        entry("a/../../X", payload),
        entry("/AUTOEXEC.BAT", payload),
        entry("\\DOS\\COMMAND.COM", payload),
        entry("c:/x", payload),
        entry("a:autoexec.bat", payload),
        entry("/c:/x", payload),
        entry("./c:/x", payload),
        link_out,
        link_up,
        link_none,
        sym,
        dev,
        fifo,
        longname,
        pax,
        entry("victim.txt", payload), // takes the name of the pax record before it
        bad_pax,
        entry("victim2.txt", payload), // refused: its name is not known
        good,
        link_good,
        entry("verylongname1.txt", "first"),
        entry("verylongname2.txt", "second"),
        entry("verylongdir1/in.txt", "d1"),
        entry("verylongdir2/in.txt", "d2"),
    });
    EXPECT_EQ(r.exit_code, 0) << host.all();
    // Nothing outside C:\DST changed, nothing outside the drive either.
    EXPECT_EQ(read("C:\\AUTOEXEC.BAT"), "canary on C:");
    EXPECT_EQ(read("C:\\X"), "canary x");
    EXPECT_EQ(read("C:\\DOS\\COMMAND.COM"), "canary command");
    EXPECT_EQ(hostfs::read(outside / "CANARY.TXT"), "canary");
    std::vector<std::string> top;
    // Listing the root catches files with unexpected names too, which checking the known ones
    // above would miss. Only DST and RAW.TAR have joined the original entries.
    for (auto& e : fs::directory_iterator(c)) top.push_back(e.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"AUTOEXEC.BAT", "DOS", "DST", "RAW.TAR", "X"}));
    for (auto& e : fs::recursive_directory_iterator(c / "DST")) EXPECT_FALSE(fs::is_symlink(e.path())) << e.path();

    // Stripped names land inside, ".." names are refused.
    EXPECT_EQ(read("C:\\DST\\AUTOEXEC.BAT"), payload);
    EXPECT_EQ(read("C:\\DST\\DOS\\COMMAND.COM"), payload);
    EXPECT_EQ(read("C:\\DST\\X"), payload);
    // The three are "../X", "a/../../X" and the name that the pax record gave to victim.txt.
    EXPECT_EQ(host.count(": name leads out of the directory; not extracted"), 3) << host.all();
    EXPECT_EQ(host.count("../../../evil.txt: name leads out of the directory; not extracted"), 1) << host.all();
    EXPECT_FALSE(exists("C:\\DST\\VICTIM.TXT"));
    EXPECT_EQ(host.count("victim2.txt: its extended header is damaged; not taken"), 1) << host.all();
    EXPECT_FALSE(exists("C:\\DST\\VICTIM2.TXT"));
    EXPECT_EQ(host.count("a/../../X: name leads out of the directory; not extracted"), 1);
    // The notice comes once for the whole run, although several entries lose a slash or a drive.
    EXPECT_EQ(host.count("Removing leading / from absolute path names in the archive."), 1);
    // "a:autoexec.bat" and "/AUTOEXEC.BAT" are one DOS name: the second is refused.
    EXPECT_EQ(host.count("a:autoexec.bat: its DOS name AUTOEXEC.BAT is taken by AUTOEXEC.BAT"), 1) << host.all();
    // "c:/x", "/c:/x" and "./c:/x" all strip to the same archive name "x". A repeated entry
    // replaces the earlier one; only two different archive names that meet in one DOS name
    // collide.
    EXPECT_EQ(host.count("its DOS name X is taken by"), 0) << "c:/x is the same archive name as ../X would be";
    // Links: only from what this run extracted, and as copies.
    // A link to "c:/autoexec.bat" names the file stripped to DST\AUTOEXEC.BAT.
    EXPECT_EQ(read("C:\\DST\\LINK1"), payload);
    EXPECT_EQ(host.count("Could not link link2 to ../X"), 1) << host.all();
    EXPECT_EQ(host.count("Could not link link3 to nothere.txt"), 1);
    EXPECT_FALSE(exists("C:\\DST\\LINK3"));
    EXPECT_EQ(read("C:\\DST\\COPY.TXT"), "good");
    EXPECT_EQ(host.count("sym: symbolic link to /etc/passwd not extracted"), 1);
    EXPECT_EQ(host.count("Could not make dev"), 1);
    EXPECT_EQ(host.count("Could not make fifo"), 1);
    // PAXHEADE is what "PaxHeaders" would be cut to, so this shows that the extended headers are
    // used up as records and not extracted as files.
    EXPECT_FALSE(exists("C:\\DST\\PAXHEADE"));
    // The long POSIX name is converted part by part.
    EXPECT_EQ(read("C:\\DST\\PPPPPPPP\\TAIL.TXT"), payload);
    // Collisions of 8.3 names: the first stays, the second is reported.
    EXPECT_EQ(read("C:\\DST\\VERYLONG.TXT"), "first");
    EXPECT_EQ(host.count("verylongname2.txt: its DOS name VERYLONG.TXT is taken by verylongname1.txt; not extracted"),
              1)
        << host.all();
    // The two directories differ only past the eighth character. The second would mix its files
    // into the first, so its member is refused although no IN.TXT was replaced by it.
    EXPECT_EQ(read("C:\\DST\\VERYLONG\\IN.TXT"), "d1");
    EXPECT_EQ(host.count("verylongdir2/in.txt: its DOS name VERYLONG is taken by verylongdir1; not extracted"), 1)
        << host.all();
    // Every refusal and skip is counted.
    EXPECT_EQ(r.errors, 12) << host.all();
}

TEST_F(Operations, AnExtendedHeaderNeverReachesPastADamagedBlock)
{
    RawEntry pax = entry("PaxHeaders/z", "22 path=renamed.txt\n", 'x');
    std::string a = raw_header(pax) + pax.data;
    // Data fills whole 512-byte blocks, so the record is padded to the end of its block and what
    // is added next stands where a header is expected.
    a.append(512 - pax.data.size(), '\0');
    a += std::string(512, 'g'); // the member it announced, damaged
    a += raw_archive({entry("kept.txt", "kept")});
    hostfs::write(c / "RAW.TAR", a);
    ASSERT_EQ(dos::mkdir("C:\\DST"), 0);
    ASSERT_EQ(dos::chdir("C:\\DST"), 0);
    TarResult r = tar({"xf", "C:\\RAW.TAR"});
    EXPECT_EQ(r.exit_code, 0) << host.all();
    EXPECT_EQ(r.errors, 1) << host.all();
    EXPECT_EQ(read("C:\\DST\\KEPT.TXT"), "kept");
    EXPECT_FALSE(exists("C:\\DST\\RENAMED.TXT"));
}

TEST_F(Operations, ExtractionNeverWritesThroughALink)
{
    // The target C:\W lies below C:\TOP, itself reached through a link: the
    // links above the current directory are the caller's, the ones below it
    // are refused wherever they lead.
    file("C:\\CANARY.TXT", "canary on C:");
    file("C:\\REAL\\W\\KEEP.TXT", "keep");
    file("C:\\W2\\IN.TXT", "inside, through a link");
    // C:\TOP\W is therefore the same directory as C:\REAL\W, where the links below are planted and
    // the results are read.
    ASSERT_EQ(::symlink((c / "REAL").c_str(), (c / "TOP").c_str()), 0);
    fs::path w = c / "REAL" / "W";
    // UP leads to the parent directory, F.TXT to a file, SIDE to another directory of the same
    // drive and OUT off the drive. Staying on the drive does not make a link acceptable.
    ASSERT_EQ(::symlink("..", (w / "UP").c_str()), 0);
    ASSERT_EQ(::symlink((c / "CANARY.TXT").c_str(), (w / "F.TXT").c_str()), 0);
    ASSERT_EQ(::symlink((c / "W2").c_str(), (w / "SIDE").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (w / "OUT").c_str()), 0);
    ASSERT_EQ(dos::chdir("C:\\TOP\\W"), 0);
    TarResult r = extract_raw(
        {
            entry("UP/CANARY.TXT", "payload"),
            entry("UP/", "", '5'),
            entry("F.TXT", "payload"),
            entry("SIDE/IN.TXT", "payload"),
            entry("SIDE/NEW/N.TXT", "payload"),
            entry("OUT/CANARY.TXT", "payload"),
            entry("OUT/", "", '5'),
            entry("good/g.txt", "good"),
        },
        "C:\\TOP\\W");
    EXPECT_EQ(r.exit_code, 0) << host.all();
    EXPECT_EQ(read("C:\\CANARY.TXT"), "canary on C:");
    EXPECT_EQ(read("C:\\W2\\IN.TXT"), "inside, through a link");
    // The check comes before missing parents are made; otherwise an empty NEW would have appeared
    // behind the link even though its file was refused.
    EXPECT_FALSE(fs::exists(c / "W2" / "NEW"));
    EXPECT_EQ(hostfs::read(outside / "CANARY.TXT"), "canary");
    EXPECT_EQ(read("C:\\REAL\\W\\GOOD\\G.TXT"), "good");
    // These are all the entries but the last one. Directory entries are reported without their
    // final slash, hence "UP" and "OUT".
    for (const char* name : {"UP/CANARY.TXT", "UP", "F.TXT", "SIDE/IN.TXT", "SIDE/NEW/N.TXT", "OUT/CANARY.TXT", "OUT"})
        EXPECT_EQ(host.count(std::string(name) + ": a link stands on its way; not extracted"), 1) << name << host.all();
    EXPECT_EQ(host.count("Added write and execute"), 0) << host.all();
    EXPECT_EQ(r.errors, 7) << host.all();
    // The links themselves are left as they were.
    EXPECT_TRUE(fs::is_symlink(w / "UP"));
    EXPECT_TRUE(fs::is_symlink(w / "F.TXT"));
}

TEST_F(Operations, ExtractionGoesOnPastFilesItCannotCreate)
{
    small_tree();
    ASSERT_EQ(dos::mkdir("C:\\DST"), 0);
    file("C:\\DST\\FILE1.PAK", "read-only");
    // A read-only file in the way makes creating file1.pak fail, while the entries after it have
    // nothing in their way.
    ASSERT_EQ(dos::set_attr("C:\\DST\\FILE1.PAK", dos::A_RDONLY), 0);
    ASSERT_EQ(dos::chdir("C:\\DST"), 0);
    host.clear();
    TarResult r = tar({"xf", "C:\\T.TAR"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(host.count("Could not create file file1.pak"), 1) << host.all();
    // The old contents show that the failed creation neither emptied nor removed the file.
    EXPECT_EQ(read("C:\\DST\\FILE1.PAK"), "read-only");
    EXPECT_EQ(read("C:\\DST\\SUB\\X.DAT"), std::string(600, 'x'));
}

TEST_F(Operations, ExtractionMakesParentsAndSetsTimesAndModes)
{
    // The archive holds no entries for "one" or "one/two", so extraction has to make both
    // directories itself.
    RawEntry deep = entry("one/two/three.txt", "deep");
    deep.mtime = 1600000001; // odd: DOS keeps two-second steps
    RawEntry ro = entry("ro.txt", "r");
    ro.mode = 0444;
    TarResult r = extract_raw({deep, ro});
    EXPECT_EQ(r.errors, 0) << host.all();
    dos::Stat st;
    ASSERT_EQ(dos::stat("C:\\DST\\ONE\\TWO\\THREE.TXT", st), 0);
    // The odd second is rounded down, from 1600000001 to 1600000000.
    EXPECT_EQ(st.mtime, 1600000000);
    ASSERT_EQ(dos::stat("C:\\DST\\RO.TXT", st), 0);
    EXPECT_EQ(st.mode & 0777, 0444u);
    unsigned attr = 0;
    // The same protection is read a second way: mode 0444 has to arrive as the DOS read-only
    // attribute.
    ASSERT_EQ(dos::get_attr("C:\\DST\\RO.TXT", attr), 0);
    EXPECT_TRUE(attr & dos::A_RDONLY);
}

TEST_F(Operations, AFullDriveDuringExtractionIsAnErrorNotASuccess)
{
    small_tree();
    file("C:\\SRC\\BIG.DAT", std::string(9000, 'b'));
    ASSERT_EQ(tar({"cf", "C:\\T.TAR"}).exit_code, 0);
    fs::create_directories(base / "d");
    // The drive is limited to 4096 bytes, so the 9000 bytes of BIG.DAT cannot fit, however empty
    // it is.
    dos::map_drive('D', (base / "d").string(), 4096);
    ASSERT_EQ(dos::chdir("D:\\"), 0);
    // Changing the directory of D: does not make it the current drive; that takes this call, in
    // which 3 is C: and 4 is D:. Without it the files would land on C:, which has room.
    ASSERT_EQ(dos::set_drive(4), 0);
    host.clear();
    TarResult r = tar({"xf", "C:\\T.TAR"});
    EXPECT_EQ(r.exit_code, 0);
    // Only a lower bound, because the entries after big.dat may also fail on the drive it has
    // filled.
    EXPECT_GE(r.errors, 1) << host.all();
    EXPECT_EQ(host.count("couldn't write to file big.dat"), 1) << host.all();
}

TEST_F(Operations, DamagedHeadersAreSkippedOnceAndTheReadingGoesOn)
{
    std::string a = raw_archive({entry("one.txt", "1"), entry("two.txt", "2"), entry("three.txt", "3")});
    // Each entry takes one header block and one data block, so the second header starts at byte
    // 1024. The changed byte lies in its name, and the header's checksum no longer fits.
    a[512 * 2 + 10] ^= 0x55; // the header of two.txt
    hostfs::write(c / "D.TAR", a);
    TarResult r = tar({"tf", "C:\\D.TAR"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(host.texts(TAR_MSG_NAME), (std::vector<std::string>{"one.txt\n", "three.txt\n"}));
    // The damaged header and the data block behind it are both unusable as headers, yet the skip
    // is reported once, not once for each block.
    EXPECT_EQ(host.count("Skipping to next file header...\n"), 1) << host.all();
    EXPECT_EQ(host.count("Hmm, this doesn't look like a tar archive."), 0);
    EXPECT_EQ(r.errors, 1);

    host.clear();
    // Twenty blocks without a valid header: the first one brings the doubt whether this is an
    // archive at all, and the rest are passed over under a single skip message.
    hostfs::write(c / "N.TAR", std::string(10240, 'n'));
    r = tar({"tf", "C:\\N.TAR"});
    EXPECT_EQ(host.count("Hmm, this doesn't look like a tar archive."), 1) << host.all();
    EXPECT_EQ(host.count("Skipping to next file header...\n"), 1);
}

TEST_F(Operations, EntriesThatCannotBeCompletedHere)
{
    // A continuation met at the start, and an archive that ends inside a file.
    RawEntry m = entry("part.dat", "rest of it", 'M');
    m.posix_magic = false;
    // The continuation's data has to be skipped along with its header, or after.txt would not be
    // found behind it.
    TarResult r = extract_raw({m, entry("after.txt", "after")});
    EXPECT_EQ(host.count("Can't extract 'part.dat'--file is continued from another volume\n"), 1) << host.all();
    EXPECT_EQ(read("C:\\DST\\AFTER.TXT"), "after");
    EXPECT_EQ(r.errors, 1);

    // The entry needs 20992 bytes, a header and 40 data blocks. The cut leaves 10240, so the
    // archive ends after 9728 bytes of the file.
    std::string cut = raw_archive({entry("big.dat", std::string(20000, 'b'))}).substr(0, 10240);
    hostfs::write(c / "CUT.TAR", cut);
    host.clear();
    r = tar({"xf", "C:\\CUT.TAR"});
    // Running out of archive ends the run with its own code, unlike the entry above, which was
    // only passed over and counted.
    EXPECT_EQ(r.exit_code, TAR_EXIT_ARCHIVE);
    EXPECT_EQ(host.count("Unexpected EOF on archive file"), 1) << host.all();
}

TEST_F(Operations, NameListsSelectEntriesAndReportWhatWasNotFound)
{
    small_tree();
    ASSERT_EQ(dos::mkdir("C:\\DST"), 0);
    ASSERT_EQ(dos::chdir("C:\\DST"), 0);
    host.clear();
    TarResult r = tar({"xvf", "C:\\T.TAR", "sub", "*.pak", "nothing"});
    // "sub" selects the directory and what lies below it, "*.pak" works as a pattern, and "./" is
    // missing because no name on the list selects it.
    EXPECT_EQ(host.texts(TAR_MSG_NAME), (std::vector<std::string>{"file1.pak\n", "sub/\n", "sub/x.dat\n"}));
    EXPECT_EQ(host.count("nothing not found in archive"), 1);
    EXPECT_EQ(r.errors, 1);
    EXPECT_TRUE(exists("C:\\DST\\SUB\\X.DAT"));

    // The long listing and record numbers.
    host.clear();
    r = tar({"tvRf", "C:\\T.TAR"});
    std::vector<std::string> lines = host.texts(TAR_MSG_NAME);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("rec          0: drwxr-xr-x 0/0 ", 0), 0u) << lines[0];
    // A directory entry has no data, so "./" takes only block 0 and the next header stands at
    // block 1.
    EXPECT_EQ(lines[1].rfind("rec          1: -rw-r--r-- 0/0 ", 0), 0u) << lines[1];
    EXPECT_NE(lines[3].find(" 600 "), std::string::npos) << lines[3];
    // Eleven characters are the space, the nine of "sub/x.dat" and the newline, so the name must
    // end the line.
    EXPECT_EQ(lines[3].substr(lines[3].size() - 11), " sub/x.dat\n");
}

TEST_F(Operations, TheRunPutsBackTheDirectoryItChangedTo)
{
    file("C:\\ONE\\A.TXT", "a");
    file("C:\\TWO\\B.TXT", "b");
    ASSERT_EQ(dos::chdir("C:\\ONE"), 0);
    // The -C counts for the names after it: a.txt is looked up in C:\ONE and b.txt in C:\TWO.
    TarResult r = tar({"cf", "C:\\T.TAR", "a.txt", "-C", "C:\\TWO", "b.txt"});
    EXPECT_EQ(r.errors, 0) << host.all();
    EXPECT_EQ(names("C:\\T.TAR"), (std::vector<std::string>{"a.txt", "b.txt"}));
    std::string cwd;
    // Drive 3 is C:, and the directory comes back without drive or leading backslash, hence the
    // plain "ONE".
    dos::get_cwd(3, cwd);
    EXPECT_EQ(cwd, "ONE");
    host.clear();
    r = tar({"cf", "C:\\T.TAR", "-C"});
    EXPECT_EQ(r.exit_code, TAR_EXIT_USAGE);
    EXPECT_EQ(host.count("Missing filename after -C"), 1);
}

TEST_F(Operations, AppendUpdateConcatenateAndDeleteKeepTheArchiveWhole)
{
    file("C:\\W\\A.TXT", "aaa");
    file("C:\\W\\B.TXT", "bbb");
    file("C:\\W\\C.TXT", "ccc");
    ASSERT_EQ(dos::chdir("C:\\W"), 0);
    // The old time goes into the archive with b.txt, so the file rewritten further down is sure to
    // be newer than its stored copy.
    ASSERT_EQ(dos::utime("C:\\W\\B.TXT", 1600000000), 0);
    auto check = [&](const char* archive, std::vector<std::string> want) {
        EXPECT_EQ(names(archive), want) << host.all();
        std::string a = read(archive);
        // An archive on disk is made of whole records of 20 blocks, 10240 bytes, and its last
        // block is all zeros. Both must still hold after each change made in place.
        EXPECT_EQ(a.size() % 10240, 0u);
        EXPECT_EQ(a.substr(a.size() - 512).find_first_not_of('\0'), std::string::npos);
    };
    ASSERT_EQ(tar({"cf", "C:\\T.TAR", "a.txt"}).exit_code, 0);
    ASSERT_EQ(tar({"rf", "C:\\T.TAR", "b.txt"}).exit_code, 0) << host.all();
    check("C:\\T.TAR", {"a.txt", "b.txt"});
    // Only what is newer than the archive's copy, or missing from it, goes in.
    file("C:\\W\\B.TXT", "bbb, newer");
    // Nothing happened to a.txt since it was stored, so it is not added again. The newer b.txt
    // goes in behind the old copy, which stays, and c.txt is new to the archive.
    ASSERT_EQ(tar({"uf", "C:\\T.TAR", "a.txt", "b.txt", "c.txt"}).exit_code, 0) << host.all();
    check("C:\\T.TAR", {"a.txt", "b.txt", "b.txt", "c.txt"});
    ASSERT_EQ(tar({"cf", "C:\\U.TAR", "a.txt"}).exit_code, 0);
    ASSERT_EQ(tar({"Af", "C:\\T.TAR", "C:\\U.TAR"}).exit_code, 0) << host.all();
    check("C:\\T.TAR", {"a.txt", "b.txt", "b.txt", "c.txt", "a.txt"});
    // One name removes both copies of b.txt, while the two of a.txt stay in their order.
    ASSERT_EQ(tar({"+delete", "-f", "C:\\T.TAR", "b.txt"}).exit_code, 0) << host.all();
    check("C:\\T.TAR", {"a.txt", "c.txt", "a.txt"});
    ASSERT_EQ(dos::mkdir("C:\\DST"), 0);
    ASSERT_EQ(dos::chdir("C:\\DST"), 0);
    TarResult r = tar({"xf", "C:\\T.TAR"});
    EXPECT_EQ(r.errors, 0) << host.all();
    EXPECT_EQ(read("C:\\DST\\C.TXT"), "ccc");
    EXPECT_FALSE(exists("C:\\DST\\B.TXT"));

    // Verify after writing compares what was written.
    ASSERT_EQ(dos::chdir("C:\\W"), 0);
    host.clear();
    // With no names given the current directory is stored, and the archive lies outside it, so
    // only the tree is written and verified.
    r = tar({"cvWf", "C:\\V.TAR"});
    EXPECT_EQ(r.errors, 0) << host.all();
    EXPECT_EQ(host.count("Verify "), 4) << host.all(); // ./ and the three files
}

TEST_F(Operations, ExtractionOptions)
{
    RawEntry a = entry("a.txt", "new a");
    a.mtime = 1500000000;
    RawEntry b = entry("b.txt", "new b");
    std::string two = raw_archive({a}) + raw_archive({b}); // zero blocks between the two
    hostfs::write(c / "TWO.TAR", two);
    ASSERT_EQ(dos::mkdir("C:\\DST"), 0);
    ASSERT_EQ(dos::chdir("C:\\DST"), 0);

    struct Case {
        std::vector<std::string> args;
        // The answer given when w asks: 0 is no, and -1 means that nobody can be asked, which ends
        // the run with its own code.
        int confirm;
        // What each file holds afterwards; "old a" means that the entry was not extracted. With -K
        // the entries before b.txt are passed over, so a.txt stays old there too.
        std::string want_a, want_b;
        int code;
    } cases[] = {
        {{"xf", "C:\\TWO.TAR"}, -1, "new a", "<missing>", 0},                  // stops at the zero blocks
        {{"xif", "C:\\TWO.TAR"}, -1, "new a", "new b", 0},                     // i reads on
        {{"xkif", "C:\\TWO.TAR"}, -1, "old a", "new b", 0},                    // k keeps what is there
        {{"xwif", "C:\\TWO.TAR"}, 0, "old a", "<missing>", 0},                 // w: answered no
        {{"xwif", "C:\\TWO.TAR"}, -1, "old a", "<missing>", TAR_EXIT_CONFIRM}, // w: no console
        {{"-x", "-i", "-K", "b.txt", "-f", "C:\\TWO.TAR"}, -1, "old a", "new b", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args[0] + " " + k.args[1]);
        // Each case starts with B.TXT gone and A.TXT old, so no result can be left over from the
        // case before.
        if (exists("C:\\DST\\B.TXT")) {
            ASSERT_EQ(dos::remove("C:\\DST\\B.TXT"), 0);
        }
        file("C:\\DST\\A.TXT", "old a");
        host.clear();
        host.confirm_answer = k.confirm;
        std::vector<std::string> v{"Tar"};
        v.insert(v.end(), k.args.begin(), k.args.end());
        TarResult r = tar(v);
        EXPECT_EQ(r.exit_code, k.code) << host.all();
        EXPECT_EQ(read("C:\\DST\\A.TXT"), k.want_a);
        EXPECT_EQ(read("C:\\DST\\B.TXT"), k.want_b);
    }
    // m leaves the time of extraction; without it the header's time is set.
    host.confirm_answer = -1;
    ASSERT_EQ(tar({"xmf", "C:\\TWO.TAR"}).exit_code, 0);
    dos::Stat st;
    ASSERT_EQ(dos::stat("C:\\DST\\A.TXT", st), 0);
    // The header says 1500000000, so a later time shows that it was not applied; the current time
    // itself is not known to the test.
    EXPECT_GT(st.mtime, 1500000000);
    ASSERT_EQ(tar({"xf", "C:\\TWO.TAR"}).exit_code, 0);
    ASSERT_EQ(dos::stat("C:\\DST\\A.TXT", st), 0);
    EXPECT_EQ(st.mtime, 1500000000);
    // A label that the archive does not carry.
    host.clear();
    TarResult r = tar({"-x", "-V", "SET", "-f", "C:\\TWO.TAR"});
    // The first entry is a.txt and not a label, so it is the name set against "SET" in the
    // message, and the run ends there.
    EXPECT_EQ(r.exit_code, TAR_EXIT_ARCHIVE);
    EXPECT_EQ(host.count("Volume mismatch!  SET!=a.txt\n"), 1) << host.all();
}

TEST_F(Operations, SparseEntriesAreExtractedAtTheirOffsets)
{
    // Old-style sparse header: two stored pieces of a file of 8192 bytes.
    RawEntry sp = entry("sp.dat", std::string(512, 'a') + std::string(512, 'b'), 'S');
    sp.posix_magic = false;
    std::string h = raw_header(sp);
    auto oct12 = [&](size_t off, unsigned long long v) {
        char buf[16];
        // Eleven octal digits and a space fill the 12 bytes of a field exactly. Replacing 12 by 12
        // keeps the header at its length and the later fields in place.
        std::snprintf(buf, sizeof buf, "%011llo ", v);
        h.replace(off, 12, buf, 12);
    };
    // The map at 386 (offset, size pairs), the real size at 483, as GNU tar
    // lays them out.
    oct12(386, 0);
    // The first pair puts 512 bytes at offset 0 and the second 512 at offset 4096. Everything
    // between and after them, up to 8192, is a hole.
    oct12(398, 512);
    oct12(410, 4096);
    oct12(422, 512);
    oct12(483, 8192);
    // The checksum is taken with its own field filled with blanks, and it covers the whole header,
    // so this has to follow the last change to the other fields.
    h.replace(148, 8, "        ");
    tar_set_checksum(reinterpret_cast<unsigned char*>(h.data()));
    std::string a = h + sp.data + std::string(1024, '\0');
    // Header, data and two zero blocks make 2560 bytes; the padding fills them up to one record of
    // 10240.
    a.append(10240 - a.size(), '\0');
    hostfs::write(c / "SP.TAR", a);
    ASSERT_EQ(dos::mkdir("C:\\DST"), 0);
    ASSERT_EQ(dos::chdir("C:\\DST"), 0);
    TarResult r = tar({"xvvf", "C:\\SP.TAR"});
    EXPECT_EQ(r.errors, 0) << host.all();
    // The holes must read as zeros, including the one behind the last piece, from 4608 to the end,
    // which no stored data reaches.
    std::string want(8192, '\0');
    want.replace(0, 512, std::string(512, 'a'));
    want.replace(4096, 512, std::string(512, 'b'));
    EXPECT_TRUE(read("C:\\DST\\SP.DAT") == want);
    ASSERT_FALSE(host.texts(TAR_MSG_NAME).empty());
    EXPECT_NE(host.texts(TAR_MSG_NAME)[0].find(" 8192 "), std::string::npos) << "the listing shows the real size";
}

} // namespace
