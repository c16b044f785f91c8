// Archives over several diskettes of the changer: where a volume ends, the
// continuation header the next one begins with, the volume prompt and the
// volumes it refuses, and the archive errors that end a run.
#include "tar_fixture.h"

#include <map>

namespace {

using namespace tartest;

// Writes archives across the diskettes of a simulated changer, reads them back and checks both the
// bytes on each diskette and the talk with the operator. A typical test sets the capacity with
// changer, lays out C:\SRC with make_src, runs tar, follows the volumes with check_chain and ends
// with round_trip. Volume changes go through the host's on_prompt hook, which may insert any
// diskette and returns 1 to go on or 0 to stop; with no hook set, the fixture supplies the volume
// asked for. The diskette in the drive carries over from run to run, so volume 1 has to be put
// back before a set is read.
constexpr unsigned long RECORD = 10240;

// Holds the steps the tests share. The helpers count on volume k lying on diskette k and on the
// sources being in C:\SRC.
class Volumes : public Drive {
protected:
    // Checks every volume of the set in the changer against the rule: a
    // volume begins with an "M" header exactly when the one before it ended
    // inside a file's data, and that header names the file, the bytes still
    // to come and the bytes stored before.  Returns the number of volumes.
    int check_chain(unsigned long capacity, int* m_headers = nullptr)
    {
        // The name, total and carry describe the file cut at the end of the volume before: its
        // full size and the bytes still owed. For 60000 bytes with 19456 on volume 1, the carry is
        // 40544, and volume 2 must open with size 40544 and offset 60000 - 40544 = 19456.
        std::string name;
        long long total = 0, carry = 0;
        int k = 1, ms = 0;
        for (;; ++k) {
            fs::path p = disk(k) / "T.TAR";
            // The first diskette without the archive ends the set, so a gap in the numbering would
            // hide the volumes after it.
            if (!fs::exists(p)) break;
            std::string vol = hostfs::read(p);
            EXPECT_EQ(vol.size() % RECORD, 0u) << "volume " << k;
            EXPECT_LE(vol.size(), capacity) << "volume " << k;
            long long next_carry = 0;
            std::vector<SeenHeader> seen = scan_volume(vol, &next_carry);
            // A volume label, where there is one, comes before the continuation header and has to
            // be stepped over.
            size_t first = !seen.empty() && seen[0].type == 'V' ? 1 : 0;
            bool starts_m = seen.size() > first && seen[first].type == 'M';
            if (carry > 0) {
                EXPECT_TRUE(starts_m) << "volume " << k << " should continue " << name;
                if (starts_m) {
                    ++ms;
                    EXPECT_EQ(seen[first].name, name) << "volume " << k;
                    EXPECT_EQ(seen[first].size, carry) << "volume " << k;
                    EXPECT_EQ(seen[first].offset, total - carry) << "volume " << k;
                }
            } else {
                // With nothing owed, a continuation header is as much an error as a missing one is
                // above.
                EXPECT_FALSE(starts_m) << "volume " << k << " begins with an M header although no file was cut";
            }
            if (next_carry > 0) {
                const SeenHeader& l = seen.back();
                name = l.name;
                // A continuation header's size is only what was left at that point, so a file
                // running over three or more volumes needs the offset added to give its full size:
                // 19456 + 40544 = 60000.
                total = l.type == 'M' ? l.offset + l.size : l.size;
            }
            carry = next_carry;
        }
        EXPECT_EQ(carry, 0) << "the last volume ends inside " << name;
        if (m_headers) *m_headers = ms;
        // The loop stops on the first number that is absent, one past the last volume.
        return k - 1;
    }
    // Extracts the set from A: into C:\OUT and compares it with C:\SRC.
    void round_trip(const std::map<std::string, std::string>& files, const std::string& label = "")
    {
        dos::changer::insert(1);
        ASSERT_EQ(dos::mkdir("C:\\OUT"), 0);
        ASSERT_EQ(dos::chdir("C:\\OUT"), 0);
        std::vector<std::string> args{"Tar", "xMf", "A:\\T.TAR"};
        if (!label.empty()) args.insert(args.end(), {"-V", label});
        // With a label the dash form is used, since V and f each need a value of their own.
        TarResult r = tar(label.empty() ? std::vector<std::string>{"Tar", "xMf", "A:\\T.TAR"}
                                        : std::vector<std::string>{"Tar", "-xM", "-V", label, "-f", "A:\\T.TAR"});
        std::string asked;
        for (int p : host.prompts) asked += std::to_string(p) + " ";
        EXPECT_EQ(r.exit_code, 0) << host.all() << asked << " disk " << dos::changer::current();
        EXPECT_EQ(r.errors, 0) << host.all();
        // Comparing inside EXPECT_TRUE keeps a failure from printing the whole contents of both
        // files.
        for (const auto& [n, data] : files) EXPECT_TRUE(read("C:\\OUT\\" + n) == data) << n;
        // Extraction leaves the last diskette in the drive. The compare must start at volume 1
        // again, and from C:\SRC, because member names are relative to the current directory.
        dos::changer::insert(1);
        ASSERT_EQ(dos::chdir("C:\\SRC"), 0);
        host.clear();
        r = tar({"dMf", "A:\\T.TAR"});
        EXPECT_EQ(r.exit_code, 0) << host.all();
        EXPECT_EQ(r.errors, 0) << host.all();
    }
    void make_src(const std::map<std::string, std::string>& files)
    {
        for (const auto& [n, data] : files) file("C:\\SRC\\" + n, data);
        ASSERT_EQ(dos::chdir("C:\\SRC"), 0);
    }
    // Makes repeatable contents in which neighbouring blocks differ. The first term alone repeats
    // every 256 bytes, so all 512-byte blocks would be equal; adding the block number shifts each
    // one. With seed 1, byte 0 is 7 and byte 512 is 8, so a block that is lost, doubled or swapped
    // with its neighbour shows up.
    static std::string bytes(size_t n, unsigned seed)
    {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
        return s;
    }
};

TEST_F(Volumes, EveryPlaceAVolumeCanEndRoundTrips)
{
    // Volumes of three records (60 blocks).  The first file's size moves the
    // end of the first volume over every block around the end of its data:
    // inside the data, on its last block, on the next header, and with one
    // or, with a volume label, two blocks moved to the next volume.
    const unsigned long cap = 3 * RECORD;
    // The directory's header and the first file's header take two of the 60 blocks, so 58 data
    // blocks fill volume 1 exactly; a label takes one more and leaves 57. The range from 53 to 60
    // passes over both points.
    int with_m = 0, without_m = 0;
    for (const char* label : {"", "SET"}) {
        for (int blocks = 53; blocks <= 60; ++blocks) {
            for (int delta : {-1, 0, 1}) {
                SCOPED_TRACE(std::string("label '") + label + "' first file " + std::to_string(blocks) + " blocks " +
                             std::to_string(delta));
                // Runs the fixture's own end and start by hand, so that each of the 48
                // combinations gets empty drives. Without it C:\OUT would still be there and
                // round_trip would fail on its mkdir. The calls stay paired with those the test
                // framework makes around the test.
                TearDown();
                SetUp();
                host.clear();
                changer(cap);
                std::map<std::string, std::string> files{
                    {"A.DAT", bytes(size_t(blocks) * 512 + size_t(delta + 1), unsigned(blocks))},
                    {"B.DAT", bytes(40000, 2)},
                    {"C.DAT", bytes(700, 3)},
                };
                make_src(files);
                TarResult r = *label ? tar({"-cM", "-V", label, "-f", "A:\\T.TAR"}) : tar({"cMf", "A:\\T.TAR"});
                ASSERT_EQ(r.exit_code, 0) << host.all();
                EXPECT_EQ(r.errors, 0);
                int ms = 0;
                int volumes = check_chain(cap, &ms);
                EXPECT_GE(volumes, 2);
                // The first volume is used without asking, so there is one prompt fewer than
                // volumes, and the numbers start at 2.
                EXPECT_EQ(int(host.prompts.size()), volumes - 1);
                for (size_t i = 0; i < host.prompts.size(); ++i) EXPECT_EQ(host.prompts[i], int(i) + 2);
                // Fewer continuation headers than volume changes means that at least one change
                // fell between two entries.
                if (ms < volumes - 1) ++without_m;
                if (ms) ++with_m;
                if (*label) {
                    for (int k = 1; k <= volumes; ++k) {
                        auto seen = scan_volume(hostfs::read(disk(k) / "T.TAR"));
                        ASSERT_FALSE(seen.empty());
                        EXPECT_EQ(seen[0].type, 'V');
                        // The label is given as SET, but each volume carries it with its own
                        // number; reading with plain SET must still accept them all.
                        EXPECT_EQ(seen[0].name, "SET Volume " + std::to_string(k));
                    }
                }
                host.clear();
                round_trip(files, label);
            }
        }
    }
    // These two counts keep the sweep honest: had the sizes missed one kind of volume change, each
    // combination could pass without testing it.
    EXPECT_GT(with_m, 0);
    EXPECT_GT(without_m, 0) << "some volume changes fall between entries";
}

TEST_F(Volumes, ASetThatFitsOnOneDisketteAsksForNothing)
{
    changer();
    std::map<std::string, std::string> files{{"ONE.DAT", bytes(100000, 1)}, {"SUB\\TWO.DAT", bytes(5, 2)}};
    make_src(files);
    TarResult r = tar({"cvMf", "A:\\T.TAR"});
    ASSERT_EQ(r.exit_code, 0) << host.all();
    EXPECT_TRUE(host.prompts.empty());
    // Directories have entries of their own ahead of their contents, and the names are in lower
    // case with forward slashes.
    EXPECT_EQ(host.texts(TAR_MSG_NAME), (std::vector<std::string>{"./\n", "one.dat\n", "sub/\n", "sub/two.dat\n"}));
    EXPECT_EQ(fs::file_size(disk(1) / "T.TAR") % RECORD, 0u);
    EXPECT_FALSE(fs::exists(disk(2)));
}

TEST_F(Volumes, FullSizeDiskettesTakeWholeRecordsOnly)
{
    changer(); // 1457664 bytes: 2847 clusters, room for 142 records
    std::map<std::string, std::string> files{{"BIG.DAT", bytes(2000000, 5)}};
    make_src(files);
    ASSERT_EQ(tar({"cMf", "A:\\T.TAR"}).exit_code, 0) << host.all();
    // 142 records are 1454080 bytes. The 3584 bytes left over cannot hold another record of 10240
    // and stay unused.
    EXPECT_EQ(fs::file_size(disk(1) / "T.TAR"), 142u * RECORD);
    EXPECT_EQ(host.prompts, std::vector<int>{2});
    EXPECT_EQ(check_chain(1457664), 2);
    host.clear();
    round_trip(files);
}

// Each wrong diskette differs from the expected volume in one respect, so each refusal has its own
// message. The archive must be readable to the end afterwards, with nothing from a refused
// diskette in the extracted file.
TEST_F(Volumes, RefusedVolumesAreAskedForAgainUnderTheSameNumber)
{
    const unsigned long cap = 2 * RECORD;
    changer(cap);
    std::map<std::string, std::string> files{{"LONG.DAT", bytes(60000, 9)}};
    make_src(files);
    ASSERT_EQ(tar({"cMf", "A:\\T.TAR"}).exit_code, 0) << host.all();
    ASSERT_GE(check_chain(cap), 4);
    // Diskettes of other sets: another file, and the same name at another size.
    fs::create_directories(disk(20));
    fs::copy_file(disk(2) / "T.TAR", disk(20) / "T.TAR");
    {
        std::string v = hostfs::read(disk(20) / "T.TAR");
        // The new name is as long as the old one, and size and offset stay as they were, so the
        // name alone is the ground for refusal.
        v.replace(0, 8, "OTHER.DA");
        std::string h = v.substr(0, 512);
        // The header changed, so its checksum must be made again; otherwise the block would fail
        // as a header before the name was ever compared.
        unsigned sum = tar_checksum(reinterpret_cast<const unsigned char*>(h.data()));
        char ck[8];
        std::snprintf(ck, sizeof ck, "%06o", sum);
        v.replace(148, 6, ck, 6);
        hostfs::write(disk(20) / "T.TAR", v);
    }
    fs::create_directories(disk(21));
    {
        std::string v = hostfs::read(disk(2) / "T.TAR");
        std::string h = v.substr(0, 512);
        // The offset stays at 19456, so offset plus size is now 19456 + 60272 = 79728 instead of
        // 60000.
        tar_to_oct(70000 - 19 * 512 + 0, 11, h.data() + 124); // another total size
        // The checksum is defined over the header with its own field filled with spaces.
        h.replace(148, 8, "        ");
        tar_set_checksum(reinterpret_cast<unsigned char*>(h.data()));
        v.replace(0, 512, h);
        hostfs::write(disk(21) / "T.TAR", v);
    }
    fs::create_directories(disk(22)); // a diskette without the archive

    // Asked for 2: first diskette 3 (out of sequence), then the others, then 2.
    std::vector<int> offers{3, 20, 21, 22, 2};
    size_t next = 0;
    host.on_prompt = [&](int volume) {
        // The list is used up only by prompts for volume 2; after that each volume gets its own
        // diskette. Diskette 3 does carry the right file, but at offset 39424 where 19456 is due.
        int n = volume == 2 && next < offers.size() ? offers[next++] : volume;
        dos::changer::insert(n);
        return 1;
    };
    // Clearing drops the collected messages and prompts but leaves the on_prompt hook in place.
    host.clear();
    dos::changer::insert(1);
    ASSERT_EQ(dos::mkdir("C:\\OUT"), 0);
    ASSERT_EQ(dos::chdir("C:\\OUT"), 0);
    TarResult r = tar({"xMf", "A:\\T.TAR"});
    EXPECT_EQ(r.exit_code, 0) << host.all();
    EXPECT_EQ(r.errors, 0) << host.all();
    EXPECT_EQ(read("C:\\OUT\\LONG.DAT"), files["LONG.DAT"]);
    EXPECT_EQ(host.count("This volume is out of sequence"), 1) << host.all();
    EXPECT_EQ(host.count("long.dat is not continued on this volume!"), 1) << host.all();
    EXPECT_EQ(host.count("long.dat is the wrong size"), 1) << host.all();
    EXPECT_EQ(host.count("can't open A:\\T.TAR"), 1) << host.all();
    ASSERT_GE(host.prompts.size(), 6u);
    EXPECT_EQ(std::vector<int>(host.prompts.begin(), host.prompts.begin() + 6), (std::vector<int>{2, 2, 2, 2, 2, 3}))
        << "the number asked for stays in step with the volumes accepted";
}

TEST_F(Volumes, AVolumeWithNoRoomIsReplacedUnderItsNumber)
{
    const unsigned long cap = 2 * RECORD;
    changer(cap);
    std::map<std::string, std::string> files{{"LONG.DAT", bytes(30000, 4)}};
    make_src(files);
    // Diskette 2 is already full of something else.
    hostfs::write(disk(2) / "JUNK.DAT", std::string(cap, 'j'));
    int seen = 0;
    host.on_prompt = [&](int volume) {
        // The counter goes up at each prompt for volume 2: the first one offers the diskette still
        // full, and the second removes the junk before offering it again.
        if (volume == 2 && seen++ == 1) fs::remove(disk(2) / "JUNK.DAT"); // the operator clears it
        dos::changer::insert(volume);
        return 1;
    };
    ASSERT_EQ(tar({"cMf", "A:\\T.TAR"}).exit_code, 0) << host.all();
    EXPECT_EQ(host.prompts, (std::vector<int>{2, 2}));
    EXPECT_EQ(host.count("Volume #2 has no room for the archive"), 1) << host.all();
    EXPECT_EQ(check_chain(cap), 2);
    host.clear();
    // Gives the prompts back to the fixture, which round_trip relies on to bring volume k from
    // diskette k.
    host.on_prompt = nullptr;
    round_trip(files);
}

TEST_F(Volumes, ADisketteWhoseRootIsFullIsAskedForAgain)
{
    // Diskette 2's root has no free entry (224, empty files and all) and
    // room to spare: the archive cannot be made there.
    const unsigned long cap = 2 * RECORD;
    changer(cap);
    auto fill_root = [this](int n) {
        for (int i = 0; i < 224; ++i) hostfs::write(disk(n) / ("E" + std::to_string(i) + ".DAT"), "");
    };
    std::map<std::string, std::string> files{{"LONG.DAT", bytes(30000, 5)}};
    make_src(files);
    fill_root(2);
    std::vector<int> offers{2, 3};
    size_t next = 0;
    host.on_prompt = [&](int volume) {
        // The first prompt gets the diskette with the full root, the second gets diskette 3. From
        // then on the diskettes run one ahead of the volume numbers.
        dos::changer::insert(volume == 2 && next < offers.size() ? offers[next++] : volume + 1);
        return 1;
    };
    ASSERT_EQ(tar({"cMf", "A:\\T.TAR"}).exit_code, 0) << host.all();
    EXPECT_EQ(host.prompts, (std::vector<int>{2, 2}));
    EXPECT_EQ(host.count("can't open A:\\T.TAR"), 1) << host.all();
    EXPECT_FALSE(fs::exists(disk(2) / "T.TAR"));
    // Still exactly 224 entries: the failed attempt neither added a file nor removed one.
    EXPECT_EQ(std::distance(fs::directory_iterator(disk(2)), fs::directory_iterator()), 224);
    // Volume 2 went onto diskette 3: in its place the set reads back whole.
    ASSERT_TRUE(fs::exists(disk(3) / "T.TAR"));
    // Volume 2 has to move to diskette 2, since check_chain and round_trip look for each volume
    // under its own number.
    fs::remove_all(disk(2));
    fs::rename(disk(3), disk(2));
    EXPECT_EQ(check_chain(cap), 2);
    host.clear();
    host.on_prompt = nullptr;
    round_trip(files);

    // A first diskette with a full root: the run ends with an archive
    // error and stores nothing.
    fs::remove_all(base / "changer");
    fill_root(1);
    changer(cap);
    host.clear();
    ASSERT_EQ(dos::chdir("C:\\SRC"), 0);
    TarResult r = tar({"cMf", "A:\\T.TAR"});
    EXPECT_EQ(r.exit_code, TAR_EXIT_ARCHIVE);
    EXPECT_EQ(host.count("can't open A:\\T.TAR"), 1) << host.all();
    // A failure on the first volume is final; only later volumes are asked for again.
    EXPECT_TRUE(host.prompts.empty());
    EXPECT_FALSE(fs::exists(disk(1) / "T.TAR"));
}

TEST_F(Volumes, StopAtThePromptEndsTheRunAsAnArchiveError)
{
    changer(2 * RECORD);
    make_src({{"LONG.DAT", bytes(30000, 4)}});
    // Returning 0 is the operator's refusal to go on. The prompt is recorded all the same, so its
    // number and text can be checked.
    host.on_prompt = [](int) { return 0; };
    TarResult r = tar({"cMf", "A:\\T.TAR"});
    EXPECT_EQ(r.exit_code, TAR_EXIT_ARCHIVE);
    EXPECT_EQ(host.prompts, std::vector<int>{2});
    EXPECT_EQ(host.last_prompt_text, "Prepare volume #2 and hit return: ");
}

// A.DAT is small and lies whole on volume 1, while LONG.DAT runs over the end. That separates what
// a stopped extraction keeps from the partial file it must delete.
TEST_F(Volumes, AStopAtThePromptNamesWhatItCutAndRemovesAnExtractedPiece)
{
    changer(2 * RECORD);
    std::map<std::string, std::string> files{{"LONG.DAT", bytes(30000, 6)}, {"A.DAT", "before"}};
    make_src(files);
    host.on_prompt = [](int) { return 0; };
    TarResult r = tar({"cMf", "A:\\T.TAR"});
    EXPECT_EQ(r.exit_code, TAR_EXIT_ARCHIVE);
    EXPECT_EQ(host.count("Stopped at the prompt for volume #2; long.dat is cut short"), 1) << host.all();

    host.on_prompt = nullptr;
    // The stopped run left only a cut volume 1, so the set is written again in full before the
    // extraction is tried.
    ASSERT_EQ(tar({"cMf", "A:\\T.TAR"}).exit_code, 0) << host.all();
    dos::changer::insert(1);
    ASSERT_EQ(dos::mkdir("C:\\OUT"), 0);
    ASSERT_EQ(dos::chdir("C:\\OUT"), 0);
    host.clear();
    host.on_prompt = [](int) { return 0; };
    r = tar({"xMf", "A:\\T.TAR"});
    EXPECT_EQ(r.exit_code, TAR_EXIT_ARCHIVE);
    EXPECT_EQ(host.count("Stopped at the prompt for volume #2; long.dat is cut short"), 1) << host.all();
    EXPECT_EQ(host.count("long.dat: cut short, removed"), 1) << host.all();
    EXPECT_FALSE(exists("C:\\OUT\\LONG.DAT"));
    EXPECT_EQ(read("C:\\OUT\\A.DAT"), "before") << "what came whole stays";
}

TEST_F(Volumes, ArchivesOnAFixedDriveNeverAskForAVolume)
{
    // A set directory copy of a first volume: the archive ends inside a
    // file, and no other volume can come.
    changer(2 * RECORD);
    make_src({{"LONG.DAT", bytes(30000, 4)}});
    ASSERT_EQ(tar({"cMf", "A:\\T.TAR"}).exit_code, 0);
    // Copied from the host side, so the file on C: is byte for byte the first volume, ending
    // inside long.dat.
    hostfs::write(c / "VARIC.TAR", hostfs::read(disk(1) / "T.TAR"));
    host.clear();
    ASSERT_EQ(dos::mkdir("C:\\OUT"), 0);
    ASSERT_EQ(dos::chdir("C:\\OUT"), 0);
    // M is given here, yet the archive's place on a fixed drive decides: the missing data is an
    // unexpected end, not a reason to prompt.
    TarResult r = tar({"xvMf", "C:\\VARIC.TAR"});
    EXPECT_EQ(r.exit_code, TAR_EXIT_ARCHIVE);
    EXPECT_TRUE(host.prompts.empty());
    EXPECT_EQ(host.count("Unexpected EOF on archive file"), 1) << host.all();

    // Without M the short archive simply ends: the cut file is an error.
    host.clear();
    r = tar({"tf", "C:\\VARIC.TAR"});
    EXPECT_EQ(r.exit_code, TAR_EXIT_ARCHIVE);
    EXPECT_EQ(host.count("Unexpected EOF on archive file"), 1) << host.all();
}

TEST_F(Volumes, ArchiveFilesThatCannotBeReadOrOpened)
{
    struct Case {
        size_t bytes;
        std::vector<std::string> args;
        int code;
        const char* text;
    } cases[] = {
        {1000, {"tf", "C:\\S.TAR"}, TAR_EXIT_ARCHIVE, "only read 1000 bytes from archive C:\\S.TAR"},
        {1000, {"-t", "-B", "-f", "C:\\S.TAR"}, TAR_EXIT_ARCHIVE, "archive C:\\S.TAR EOF not on block boundary"},
        {0, {"tf", "C:\\NONE.TAR"}, TAR_EXIT_ARCHIVE, "can't open C:\\NONE.TAR"},
        {0, {"-t", "-f", ""}, TAR_EXIT_ARCHIVE, "No archive name given, what should I do?"},
        {0, {"-t", "-z", "-f", "C:\\S.TAR"}, TAR_EXIT_USAGE, "MSDOS Tar can't use compressed or remote archives\n"},
        {0, {"-t", "-f", "A:"}, TAR_EXIT_ARCHIVE, "raw diskette access is not supported"},
    };
    for (const Case& k : cases) {
        host.clear();
        std::string data;
        // 1000 bytes are one header of 512 and 488 bytes of data, so the file does not end on a
        // block boundary. The cases with 0 leave S.TAR empty and fail over the name or the
        // options.
        if (k.bytes) {
            data = raw_header(entry("x.dat", std::string(k.bytes - 512, 'x')));
            data += std::string(k.bytes - 512, 'x');
        }
        hostfs::write(c / "S.TAR", data);
        std::vector<std::string> v{"Tar"};
        v.insert(v.end(), k.args.begin(), k.args.end());
        TarResult r = tar(v);
        EXPECT_EQ(r.exit_code, k.code) << k.text << host.all();
        EXPECT_GE(host.count(k.text), 1) << k.text << host.all();
    }
    // A record shorter than the blocking factor but of whole blocks is read.
    host.clear();
    // Three blocks, 1536 bytes, are far short of the default 10240 but a whole number of blocks,
    // so the reader takes 3 as the blocking factor. The data block is filled beyond the 3 bytes
    // the header declares, which the reader has to skip.
    hostfs::write(c / "S.TAR", raw_header(entry("x.dat", "abc")) + std::string(512, 'a') + std::string(512, '\0'));
    TarResult r = tar({"tvf", "C:\\S.TAR"});
    EXPECT_EQ(r.exit_code, 0) << host.all();
    EXPECT_EQ(host.count("Blocksize = 3 records"), 1) << host.all();
}

// The critical handler is a plain function and cannot capture anything, so its count and its limit
// live here and are set anew for each case.
int g_failures = 0;
int g_reinsert_after = 0;
int failing_drive(int, int, unsigned)
{
    // Even the call that puts the diskette back reports failure; only the next attempt can
    // succeed. With a limit of 0 the count, raised before the comparison, never matches.
    if (++g_failures == g_reinsert_after) dos::changer::insert(1);
    return dos::CRIT_FAIL;
}

TEST_F(Volumes, ReadErrorsAreRetriedAndTooManyEndTheRun)
{
    changer();
    make_src({{"A.DAT", bytes(3000, 1)}, {"B.DAT", bytes(3000, 2)}});
    // With a factor of 1 each block is a read of its own, so there is still something to read once
    // the first name has been listed. A record of the default size could bring in the whole small
    // archive at once.
    ASSERT_EQ(tar({"-c", "-b", "1", "-f", "A:\\T.TAR"}).exit_code, 0);
    dos::set_critical_handler(failing_drive);
    for (int reinsert : {0, 4}) {
        SCOPED_TRACE(reinsert);
        g_failures = 0;
        g_reinsert_after = reinsert;
        host.clear();
        dos::changer::insert(1);
        // The diskette comes out of the drive while the listing is read.
        bool ejected = false;
        // The flag is set by the first message, so the diskette comes out at most once. Otherwise
        // the next name would eject it again after the handler had put it back.
        host.on_message = [&ejected](int kind, const std::string&) {
            if (kind == TAR_MSG_NAME && !ejected) dos::changer::eject();
            ejected = true;
        };
        TarResult r = tar({"-t", "-b", "1", "-f", "A:\\T.TAR"});
        // The hook holds a reference to ejected, which goes away at the end of this pass.
        host.on_message = nullptr;
        if (reinsert) {
            EXPECT_EQ(r.exit_code, 0) << host.all();
            // Putting the diskette back on the fourth failure gives four error messages, and the
            // fifth attempt reads on.
            EXPECT_EQ(host.count("read error on A:\\T.TAR"), reinsert) << host.all();
        } else {
            EXPECT_EQ(r.exit_code, TAR_EXIT_ARCHIVE);
            // The first failure and ten more are reported before the run gives up.
            EXPECT_EQ(host.count("read error on A:\\T.TAR"), 11) << host.all();
            EXPECT_EQ(host.count("Too many errors, quitting."), 1);
        }
    }
}

TEST_F(Volumes, MessageKindsReachTheHost)
{
    changer(2 * RECORD);
    make_src({{"LONG.DAT", bytes(30000, 4)}});
    ASSERT_EQ(tar({"cvMf", "A:\\T.TAR"}).exit_code, 0);
    EXPECT_EQ(host.texts(TAR_MSG_NAME), (std::vector<std::string>{"./\n", "long.dat\n"}));
    for (const auto& m : host.messages) {
        EXPECT_NE(m.kind, TAR_MSG_PROMPT) << "prompts go to volume_prompt";
    }
    host.clear();
    dos::changer::insert(1);
    // The compare looks for members from the current directory, so moving to the root makes
    // long.dat missing and counts as one error.
    ASSERT_EQ(dos::chdir("C:\\"), 0);
    TarResult r = tar({"dvMf", "A:\\T.TAR"});
    EXPECT_EQ(r.errors, 1) << host.all(); // long.dat is not in C:\ itself
    for (const auto& m : host.messages) {
        if (m.text.find("does not exist") != std::string::npos) {
            EXPECT_EQ(m.kind, TAR_MSG_OTHER);
        }
    }
}

TEST_F(Volumes, AContinuedEntryIsComparedFromItsOffset)
{
    changer(2 * RECORD);
    std::string data = bytes(30000, 6);
    make_src({{"LONG.DAT", data}});
    ASSERT_EQ(tar({"cMf", "A:\\T.TAR"}).exit_code, 0);
    ASSERT_EQ(check_chain(2 * RECORD), 2);
    dos::changer::insert(2);
    host.clear();
    // Volume 2 holds the last 10544 bytes of long.dat. Its header gives offset 19456, and the
    // comparison has to start there in the file on disk; from the beginning of the file it would
    // report a difference.
    TarResult r = tar({"dvf", "A:\\T.TAR"}); // the second volume on its own
    EXPECT_EQ(r.exit_code, 0) << host.all();
    EXPECT_EQ(r.errors, 0) << host.all();
    EXPECT_TRUE(host.prompts.empty());
    // Byte 29000 lies beyond 19456, so it falls in the piece on volume 2. Flipping one bit leaves
    // the size alone, so only a comparison of the contents can notice it.
    data[29000] ^= 1; // in the part on the second volume
    file("C:\\SRC\\LONG.DAT", data);
    host.clear();
    r = tar({"df", "A:\\T.TAR"});
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(host.count("long.dat: data differs\n"), 1) << host.all();
}

} // namespace
