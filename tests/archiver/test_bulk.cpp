// A plain archive file is read many records at a time and the data a run
// only passes over is sought past: what a run shows and writes must be what
// a record at a time gives, wherever the entries fall against those reads.
#include "tar_fixture.h"

namespace {

using namespace tartest;

class BulkRead : public Drive {
protected:
    // Entries whose data ends just before, at and just past the reads of
    // several records, and past whole reads, with small ones between.
    std::vector<RawEntry> entries()
    {
        std::vector<RawEntry> v;
        const size_t sizes[] = {3, 262144 - 1024, 262144, 700001, 10240, 1, 2 * 262144 + 512, 5};
        int i = 0;
        for (size_t n : sizes) {
            std::string data(n, char('a' + i));
            for (size_t k = 0; k < n; k += 4093) data[k] = char('A' + (k / 4093) % 26);
            v.push_back(entry("f" + std::to_string(i++) + ".dat", data));
        }
        return v;
    }
    // Block numbers of the headers, counted by the tests' own reader.
    std::vector<std::string> expected_records(const std::string& archive)
    {
        std::vector<std::string> rec;
        for (const SeenHeader& h : scan_volume(archive)) {
            char b[32];
            std::snprintf(b, sizeof b, "rec %10lld: ", h.block);
            rec.push_back(std::string(b) + h.name + "\n");
        }
        return rec;
    }
};

TEST_F(BulkRead, ListingAndRecordNumbersAreThoseOfTheArchive)
{
    const std::vector<RawEntry> v = entries();
    for (size_t record : {size_t(10240), size_t(512), size_t(20 * 10240)}) {
        const std::string a = raw_archive(v, record);
        hostfs::write(c / "B.TAR", a);
        host.clear();
        std::string blocking = std::to_string(record / 512);
        TarResult r = tar({"tRbf", blocking, "C:\\B.TAR"});
        EXPECT_EQ(r.exit_code, 0) << host.all();
        EXPECT_EQ(host.texts(TAR_MSG_NAME), expected_records(a)) << "record of " << record;
    }
}

TEST_F(BulkRead, ExtractionOfSomeEntriesPassesOverTheOthers)
{
    const std::vector<RawEntry> v = entries();
    hostfs::write(c / "B.TAR", raw_archive(v));
    ASSERT_EQ(dos::mkdir("C:\\DST"), 0);
    ASSERT_EQ(dos::chdir("C:\\DST"), 0);
    TarResult r = tar({"xf", "C:\\B.TAR", "f2.dat", "f5.dat", "f7.dat"});
    EXPECT_EQ(r.errors, 0) << host.all();
    EXPECT_EQ(read("C:\\DST\\F2.DAT"), v[2].data);
    EXPECT_EQ(read("C:\\DST\\F5.DAT"), v[5].data);
    EXPECT_EQ(read("C:\\DST\\F7.DAT"), v[7].data);
    EXPECT_FALSE(exists("C:\\DST\\F3.DAT"));
    // Multi-volume mode on a hard disk reads the same way.
    r = tar({"xMf", "C:\\B.TAR"});
    EXPECT_EQ(r.errors, 0) << host.all();
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(read("C:\\DST\\F" + std::to_string(i) + ".DAT"), v[i].data) << i;
}

TEST_F(BulkRead, ACutArchiveEndsAsItDidRecordByRecord)
{
    // Cut inside the data of a large entry, at a record's end and inside one.
    const std::string a = raw_archive(entries());
    struct Case {
        size_t keep;
        const char* says;
    } cases[] = {
        {300 * 1024, "Unexpected EOF on archive file"},
        {300 * 1024 + 1000, "only read 1000 bytes from archive C:\\B.TAR"},
    };
    for (const Case& k : cases) {
        hostfs::write(c / "B.TAR", a.substr(0, k.keep));
        host.clear();
        TarResult r = tar({"tf", "C:\\B.TAR"});
        EXPECT_EQ(r.exit_code, TAR_EXIT_ARCHIVE) << k.keep;
        EXPECT_EQ(host.count(k.says), 1) << k.keep << "\n" << host.all();
        EXPECT_EQ(host.texts(TAR_MSG_NAME), (std::vector<std::string>{"f0.dat\n", "f1.dat\n", "f2.dat\n"})) << k.keep;
    }
}

class BulkWrite : public Drive {
protected:
    // A tree of files whose records fall differently against the writes.
    void tree()
    {
        const size_t sizes[] = {0, 1, 511, 512, 10240, 262144 - 1536, 262144, 300000, 40000};
        int i = 0;
        for (size_t n : sizes) {
            std::string data(n, char('a' + i));
            for (size_t k = 0; k < n; k += 997) data[k] = char('0' + k % 10);
            file("C:\\SRC\\F" + std::to_string(i++) + ".DAT", data);
        }
        ASSERT_EQ(dos::chdir("C:\\SRC"), 0);
    }
};

TEST_F(BulkWrite, ArchivesAreTheBytesARecordAtATimeMakes)
{
    // A: is a drive whose volumes can change: it is written a record at a time.
    fs::create_directories(base / "a");
    dos::map_drive('A', (base / "a").string(), 0);
    tree();
    for (const char* blocking : {"1", "20", "7", "512"}) {
        for (const char* label : {"", "SET"}) {
            std::vector<std::string> args{"Tar", "cbf", blocking};
            std::vector<std::string> on_a = args, on_c = args;
            on_a.push_back("A:\\T.TAR");
            on_c.push_back("C:\\T.TAR");
            if (*label) {
                on_a[1] = on_c[1] = "cbVf";
                on_a.insert(on_a.begin() + 3, label);
                on_c.insert(on_c.begin() + 3, label);
            }
            host.clear();
            ASSERT_EQ(tar(on_a).exit_code, 0) << host.all();
            ASSERT_EQ(tar(on_c).exit_code, 0) << host.all();
            const std::string a = hostfs::read(base / "a" / "T.TAR");
            std::string c_bytes = read("C:\\T.TAR");
            // The volume label's header carries the time it was written: the
            // two runs may fall in different seconds, so its time and
            // checksum are taken as the first run wrote them.
            if (*label && a.size() >= 512 && c_bytes.size() >= 512) c_bytes.replace(136, 20, a, 136, 20);
            EXPECT_EQ(a.size() % (std::stoul(blocking) * 512), 0u) << blocking;
            EXPECT_TRUE(a == c_bytes) << "blocking " << blocking << " label '" << label << "': " << a.size() << " and "
                                      << c_bytes.size() << " bytes";
        }
    }
    // In multi-volume mode on a hard disk too, and with verification.
    host.clear();
    ASSERT_EQ(tar({"cWf", "A:\\T.TAR"}).exit_code, 0) << host.all();
    ASSERT_EQ(tar({"cMWf", "C:\\T.TAR"}).exit_code, 0) << host.all();
    EXPECT_TRUE(hostfs::read(base / "a" / "T.TAR") == read("C:\\T.TAR"));
    EXPECT_EQ(host.count("Verify"), 0) << host.all();
}

TEST_F(BulkWrite, AFullDiskStopsAtTheSameRecordWithTheSameWords)
{
    tree();
    // B: is a diskette drive, written a record at a time; D: a hard disk.
    auto run = [&](char letter, const char* how, uint64_t capacity, std::string& said) {
        const fs::path dir = base / (std::string("cap_") + letter);
        fs::remove_all(dir);
        fs::create_directories(dir);
        dos::map_drive(letter, dir.string(), capacity);
        host.clear();
        TarResult r = tar({how, std::string(1, letter) + ":\\T.TAR"});
        EXPECT_NE(r.exit_code, 0) << letter << " " << capacity;
        said = host.all();
        for (size_t p; (p = said.find(std::string(1, letter) + ":")) != std::string::npos;) said.replace(p, 2, "X:");
        return fs::exists(dir / "T.TAR") ? fs::file_size(dir / "T.TAR") : 0;
    };
    for (uint64_t capacity : {uint64_t(300 * 1024), uint64_t(500 * 1024), uint64_t(600 * 1024)}) {
        std::string on_b, on_d, multi;
        const uint64_t b = run('B', "cf", capacity, on_b);
        EXPECT_EQ(run('D', "cf", capacity, on_d), b) << capacity;
        EXPECT_EQ(on_d, on_b) << capacity;
        // Multi-volume mode on a hard disk cannot change the volume either.
        EXPECT_EQ(run('D', "cMf", capacity, multi), b) << capacity;
        EXPECT_NE(multi.find("the volume is full and cannot be changed"), std::string::npos) << multi;
    }
}

} // namespace
