// ktar as a technician runs it: inside the DOS machine of its environment,
// from the host's working directory, with answers on standard input.
#include "tar_fixture.h"

#include "support/child.h"

namespace {

using namespace tartest;

// The code stays -1 unless the run yields a real exit code, so a ktar that never ran cannot match
// an expected code, not even 0.
struct Outcome {
    int code = -1;
    std::string out, err;
};

class Ktar : public Drive {
protected:
    fs::path ktar() const { return fs::path(STATION_BINARY_DIR) / "tools" / "ktar"; }
    // Runs ktar with the arguments in host directory `cwd` and `input` on
    // standard input.
    Outcome run(const fs::path& cwd, std::vector<std::string> args, const std::string& input = "",
                std::map<std::string, std::string> vars = {})
    {
        // Written after the caller's variables are in, so C: is the fixture's directory in each
        // run. Other entries, such as DOS_DRIVE_A_DISK, pass through untouched.
        vars["DOS_DRIVE_C"] = c.string();
        // A test without a changer directory gets no variables for drive A: from here. A test that
        // wants one must set both changer fields before its first run.
        if (!changer_dir.empty()) {
            vars["DOS_DRIVE_A_CHANGER"] = changer_dir.string();
            vars["DOS_DRIVE_A_SIZE"] = std::to_string(changer_size);
        }
        station::Child child;
        child.argv = {ktar().string()};
        child.argv.insert(child.argv.end(), args.begin(), args.end());
        child.env = vars;
        child.cwd = cwd;
        // Set even when the input is empty, because the tests also check what ktar does when it
        // finds no answer to read.
        child.has_input = true;
        child.input = input;
        // The streams stay apart: the tests expect the names listed with v on standard output, and
        // the prompts and complaints on standard error, some of them compared as a whole.
        child.merge_err = false;
        const station::ChildResult run = station::run_child(child);
        Outcome r;
        r.code = run.started && run.exit_code >= 0 ? run.exit_code : -1;
        r.out = run.out;
        r.err = run.err;
        return r;
    }
    fs::path changer_dir;
    unsigned long changer_size = 0;
};

TEST_F(Ktar, StoresListsAndExtractsTheCurrentDirectory)
{
    hostfs::write(c / "SRC" / "FILE1.PAK", "one");
    hostfs::write(c / "SRC" / "SUB" / "X.DAT", "x data");
    fs::create_directories(c / "OUT");
    // The archive goes to C:\OUT, outside the directory being stored, so the exact listing below
    // holds nothing but the tree.
    Outcome r = run(c / "SRC", {"cvf", "C:\\OUT\\T.TAR"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "./\nfile1.pak\nsub/\nsub/x.dat\n");
    r = run(c / "SRC", {"tvf", "C:\\OUT\\T.TAR"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(" sub/x.dat\n"), std::string::npos) << r.out;
    fs::create_directories(c / "DST");
    r = run(c / "DST", {"xvf", "C:\\OUT\\T.TAR"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(hostfs::read(c / "DST" / "SUB" / "X.DAT"), "x data");
    // Differences make the run fail with its own code.
    hostfs::write(c / "DST" / "FILE1.PAK", "changed");
    // The file now has 7 bytes where the archive holds 3, so the size alone tells them apart.
    r = run(c / "DST", {"df", "C:\\OUT\\T.TAR"});
    EXPECT_EQ(r.code, 5);
    EXPECT_NE(r.err.find("file1.pak: size differs"), std::string::npos) << r.err;
}

TEST_F(Ktar, ExitsWithTheArchiversCodes)
{
    fs::create_directories(c / "SRC");
    EXPECT_EQ(run(c / "SRC", {"tf", "C:\\NONE.TAR"}).code, TAR_EXIT_ARCHIVE);
    // The f asks for an archive name and no argument follows it.
    EXPECT_EQ(run(c / "SRC", {"xvMf"}).code, TAR_EXIT_USAGE);
    // Here the file that cannot be found is the list given to -X, which has a code of its own,
    // unlike the absent archive above.
    EXPECT_EQ(run(c / "SRC", {"-c", "-X", "C:\\NONE.LST"}).code, TAR_EXIT_NOFILE);
    Outcome r = run(outside, {"tf", "C:\\NONE.TAR"});
    EXPECT_EQ(r.code, TAR_EXIT_USAGE);
    EXPECT_NE(r.err.find("lies on no mapped DOS drive"), std::string::npos) << r.err;
}

TEST_F(Ktar, AsksForEveryDisketteOnTheConsole)
{
    changer_dir = base / "changer";
    // Two diskettes of 20480 bytes hold 40960, too little for the 50000 bytes of LONG.DAT. Three
    // hold 61440, enough for the data and its headers, so the run prompts exactly twice.
    changer_size = 2 * 10240;
    std::string data(50000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 13);
    hostfs::write(c / "SRC" / "LONG.DAT", data);
    // Enter puts in the diskette asked for.
    Outcome r = run(c / "SRC", {"cMf", "A:\\T.TAR"}, "\n\n\n\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "Prepare volume #2 and hit return: Prepare volume #3 and hit return: ");
    EXPECT_TRUE(fs::exists(changer_dir / "DISK03" / "T.TAR"));
    // Extraction from diskette 1, with numbers typed at the prompts.
    fs::create_directories(c / "DST");
    // Each run is a new process, so the variable says which diskette is in the drive at the start;
    // the typed numbers then choose the other two.
    r = run(c / "DST", {"xMf", "A:\\T.TAR"}, "2\n3\n", {{"DOS_DRIVE_A_DISK", "1"}});
    ASSERT_EQ(r.code, 0) << r.err;
    // Compared inside EXPECT_TRUE so that a failure does not print 50000 bytes of binary data
    // twice.
    EXPECT_TRUE(hostfs::read(c / "DST" / "LONG.DAT") == data);
    // "q", or no more answers, stops the run.
    r = run(c / "DST", {"xMf", "A:\\T.TAR"}, "q\n", {{"DOS_DRIVE_A_DISK", "1"}});
    EXPECT_EQ(r.code, TAR_EXIT_ARCHIVE);
    // One search across both lines also proves that they follow each other directly and in this
    // order.
    EXPECT_NE(r.err.find("Stopped at the prompt for volume #2; long.dat is cut short\nlong.dat: cut short, removed\n"),
              std::string::npos)
        << r.err;
    // The complete file from the run before stood here. The stopped run has replaced it and then
    // removed its own partial copy, so nothing is left.
    EXPECT_FALSE(fs::exists(c / "DST" / "LONG.DAT"));
    r = run(c / "DST", {"xMf", "A:\\T.TAR"}, "", {{"DOS_DRIVE_A_DISK", "1"}});
    EXPECT_EQ(r.code, TAR_EXIT_ARCHIVE);
}

// Reading takes only diskettes that are there: an answer naming one that is
// not is refused and asked again, and no blank diskette appears for it.
TEST_F(Ktar, ReadingAVolumeNeverMakesADiskette)
{
    changer_dir = base / "changer";
    changer_size = 2 * 10240;
    std::string data(50000, '\0');
    // Since i * 7 repeats every 256 bytes, all 512-byte blocks would look alike without the second
    // term. With i >> 9 running from 0 to 97, each block differs, and a lost or swapped one shows
    // up.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + (i >> 9));
    hostfs::write(c / "SRC" / "LONG.DAT", data);
    ASSERT_EQ(run(c / "SRC", {"cMf", "A:\\T.TAR"}, "\n\n").code, 0);
    ASSERT_TRUE(fs::exists(changer_dir / "DISK03" / "T.TAR"));
    // The third diskette is taken out of the changer, so volume 3 exists but cannot be put in
    // until a case moves it back.
    fs::rename(changer_dir / "DISK03", base / "DISK03");
    struct Case {
        const char* name;
        const char* key;
        // In the first case "7" is refused, "2" answers the repeated prompt, and the prompt for
        // volume 3 then finds no more input, which ends the run with the archive code. In the
        // second, the first empty line takes diskette 2 and the next asks for the absent 3.
        std::string answers;
        int code;
        const char* missing;
    } cases[] = {
        {"a number of no diskette", "xMf", "7\n2\n", TAR_EXIT_ARCHIVE, "7"},
        {"an empty line for a diskette not there", "tMf", "\n\n", TAR_EXIT_ARCHIVE, "3"},
        {"a number of no diskette, then the right ones", "xMf", "7\n2\n3\n", 0, "7"},
    };
    fs::create_directories(c / "DST");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The successful case must come last: it puts diskette 3 back for good, and the failing
        // cases depend on its absence.
        if (k.code == 0) fs::rename(base / "DISK03", changer_dir / "DISK03");
        Outcome r = run(c / "DST", {k.key, "A:\\T.TAR"}, k.answers, {{"DOS_DRIVE_A_DISK", "1"}});
        EXPECT_EQ(r.code, k.code) << r.err;
        EXPECT_NE(r.err.find(std::string("ktar: no diskette ") + k.missing + "\n"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(changer_dir / "DISK07"));
        if (k.code != 0) {
            EXPECT_FALSE(fs::exists(changer_dir / "DISK03"));
        }
    }
    // Checks what the last case extracted, the one that had all three diskettes.
    EXPECT_TRUE(hostfs::read(c / "DST" / "LONG.DAT") == data);
}

TEST_F(Ktar, ADisketteOfThisRunPutBackIsNotWrittenOver)
{
    changer_dir = base / "changer";
    changer_size = 2 * 10240;
    std::string data(50000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 29 + (i >> 8));
    hostfs::write(c / "SRC" / "LONG.DAT", data);
    // At the prompt for 2 diskette 1 is put back, at the prompt for 3 diskette 2.
    Outcome r = run(c / "SRC", {"cMf", "A:\\VARIC.TAR"}, "1\n\n2\n\n\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "Prepare volume #2 and hit return: "
                     "The diskette in the drive holds a volume of this archive; it is not written over\n"
                     "Prepare volume #2 and hit return: Prepare volume #3 and hit return: "
                     "The diskette in the drive holds a volume of this archive; it is not written over\n"
                     "Prepare volume #3 and hit return: ");
    fs::create_directories(c / "DST");
    // Reading back shows that the refused diskettes kept their volumes: a write over diskette 1 or
    // 2 would have broken the data.
    r = run(c / "DST", {"xMf", "A:\\VARIC.TAR"}, "\n\n", {{"DOS_DRIVE_A_DISK", "1"}});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(hostfs::read(c / "DST" / "LONG.DAT") == data);
}

} // namespace
