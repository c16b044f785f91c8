// Whole packages: building, reading back, and the kpak tool.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "support/child.h"
#include "support/harness.h"
#include "support/host_files.h"
#include "test_pak_support.h"
#include "pak/pak_writer.h"

using namespace paktest;

namespace {

pak_package_spec spec_for(const std::string& name, int type = 1, const std::string& target = "")
{
    pak_package_spec s;
    s.name = name;
    s.date = static_cast<uint16_t>((44 << 9) | (3 << 5) | 17);  // 2024-03-17
    // DOS time counts seconds in steps of two, so the field value 21 stands for 42 seconds.
    s.time = static_cast<uint16_t>((9 << 11) | (30 << 5) | 21); // 09:30:42
    s.type = type;
    s.target = target.empty() ? "<DATADIR>\\" + name : target;
    return s;
}

// This uses EXPECT rather than ASSERT because gtest's ASSERT macros can only return from void
// functions. A failed build is reported, and the caller still goes on with whatever pak holds.
Bytes build(const Bytes& data, const pak_package_spec& spec)
{
    Bytes pak;
    std::string error;
    EXPECT_EQ(pak_build_package(data.data(), data.size(), spec, &pak, &error), 1) << error;
    return pak;
}

TEST(PakPackage, BuiltPackageReadsBack)
{
    STATION_NEEDS_FIXTURES();
    const Bytes data = hostfs::read_bytes(station::fixture("PEOPLE.DBF"));
    // Type and target differ from spec_for's defaults, so the checks on the trailer can't pass on
    // default values. The target has 18 characters, which is the last term of the size sum at the
    // end.
    const Bytes pak = build(data, spec_for("PEOPLE.DBF", 2, "<LOCAL>\\PEOPLE.DBF"));
    pak_package_info info;
    std::string error;
    Bytes out;
    // The pieces are appended in the order they arrive, so the comparison holds however the reader
    // divides its output.
    const pak_sink sink = [&out](const uint8_t* p, size_t n) {
        out.insert(out.end(), p, p + n);
        return true;
    };
    ASSERT_EQ(pak_check_package(pak.data(), pak.size(), &info, sink, &error), 1) << error;
    EXPECT_EQ(out, data);
    EXPECT_STREQ(info.header.name, "PEOPLE.DBF");
    EXPECT_EQ(info.header.method, 10);
    EXPECT_EQ(info.header.size, data.size());
    EXPECT_EQ(info.header.crc, crc16_update(0, data.size(), data.data()));
    EXPECT_EQ(info.header.date, spec_for("X").date);
    EXPECT_EQ(info.header.time, spec_for("X").time);
    EXPECT_EQ(info.trailer.type, 2);
    EXPECT_STREQ(info.trailer.target, "<LOCAL>\\PEOPLE.DBF");
    // Member data, end marker and trailer follow one another.
    EXPECT_EQ(pak.size(), PAK_HEADER_SIZE + info.header.compressed_size + 2 + 20 + 18);
}

TEST(PakPackage, BuildRefusesWhatNoReaderCouldUse)
{
    const Bytes data{1, 2, 3};
    struct Case {
        const char* what;
        pak_package_spec spec;
    };
    // The name cases give the target X so that only the name is at fault: ABCDEFGHI.DBF has 13
    // characters, one over the limit. The explicit length 3 keeps the zero byte in the last
    // target, since a string built from the bare literal would end at A.
    const Case cases[] = {
        {"target beyond the search window", spec_for("A.DBF", 1, std::string(PAK_TARGET_WRITABLE + 1, 'T'))},
        {"empty name", spec_for("", 1, "X")},
        {"name over 12", spec_for("ABCDEFGHI.DBF", 1, "X")},
        {"type 1000", spec_for("A.DBF", 1000)},
        {"negative type", spec_for("A.DBF", -1)},
        {"zero byte in target", spec_for("A.DBF", 1, std::string("A\0B", 3))},
    };
    for (const Case& c : cases) {
        Bytes pak;
        std::string error;
        EXPECT_EQ(pak_build_package(data.data(), data.size(), c.spec, &pak, &error), 0) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // Clearing the field after the call is needed here, because spec_for turns an empty target
    // argument into the default one.
    pak_package_spec empty_target = spec_for("A.DBF");
    empty_target.target.clear();
    Bytes pak;
    std::string error;
    EXPECT_EQ(pak_build_package(data.data(), data.size(), empty_target, &pak, &error), 0);
}

// One way to spoil a good package: apply edits the bytes in place, and message must occur in the
// error that the library then reports. The table serves the library tests and the tool tests
// alike.
struct Damage {
    const char* what;
    std::function<void(Bytes&)> apply;
    const char* message; // part of the reported reason
};

// Takes the length of the member data from the package's own header. An edit must call it while
// the header is still whole, so before it cuts or rewrites those bytes.
uint32_t compressed_size(const Bytes& pak)
{
    pak_member_header h;
    pak_parse_member_header(pak.data(), pak.size(), &h);
    return h.compressed_size;
}

// The edits work at fixed header offsets: 0 marker, 1 method, 15 to 18 compressed size, 23 CRC, 25
// the low byte of the decoded size. Method 0 expects the end marker message because a marker
// followed by 0 closes an ARC archive. The 100 zero bytes push the trailer too far from the end of
// the file to be found.
std::vector<Damage> damages()
{
    return {
        {"truncated data", [](Bytes& b) { b.resize(PAK_HEADER_SIZE + compressed_size(b) / 2); }, "truncated"},
        {"shorter than a header", [](Bytes& b) { b.resize(10); }, "too short"},
        {"bad marker", [](Bytes& b) { b[0] = 0x1B; }, "marker"},
        {"method 8", [](Bytes& b) { b[1] = 8; }, "method 8"},
        {"method 0", [](Bytes& b) { b[1] = 0; }, "end marker"},
        {"no end marker", [](Bytes& b) { b[PAK_HEADER_SIZE + compressed_size(b)] = 0x55; }, "end marker"},
        {"no trailer", [](Bytes& b) { b.resize(PAK_HEADER_SIZE + compressed_size(b) + 2); }, "trailer"},
        {"trailer out of the window", [](Bytes& b) { b.insert(b.end(), 100, 0); }, "trailer"},
        {"crc mismatch", [](Bytes& b) { b[23] ^= 0x01; }, "CRC-16"},
        {"header size too large", [](Bytes& b) { b[25] = static_cast<uint8_t>(b[25] + 1); }, "decoded size"},
        {"header size too small", [](Bytes& b) { b[25] = static_cast<uint8_t>(b[25] - 1); }, "runs past"},
        {"stream cut short",
         [](Bytes& b) {
             // The old length is read first, since the header is rewritten below. Dropping the
             // last 40 data bytes and lowering the size to match keeps the end marker where the
             // header says it is, so the fault only shows when decoding yields too few bytes.
             const uint32_t c = compressed_size(b);
             b.erase(b.begin() + PAK_HEADER_SIZE + c - 40, b.begin() + PAK_HEADER_SIZE + c);
             // Writes the new size low byte first: if c were 1000, 960 is 0x3C0 and is stored as
             // C0 03 00 00.
             for (int i = 0; i < 4; ++i) b[15 + i] = static_cast<uint8_t>((c - 40) >> (8 * i));
         },
         "decoded size"},
    };
}

Bytes label_package() { return build(hostfs::read_bytes(station::fixture("LABEL.DBF")), spec_for("LABEL.DBF")); }

TEST(PakPackage, EveryKindOfDamageIsRejectedWithItsReason)
{
    STATION_NEEDS_FIXTURES();
    station::ScratchDir scratch("pak");
    const Bytes good = label_package();
    // The edit that removes 40 bytes needs a member longer than that.
    ASSERT_GT(compressed_size(good), 100u);
    // The size edits change the low byte alone, without a carry. From 0xFF, adding one would give
    // 0 and make the size 255 smaller; from 0, subtracting one would make it 255 larger. Either
    // way the expected message would be the wrong one of the two.
    ASSERT_LT(good[25], 0xFF);
    ASSERT_GT(good[25], 0);
    for (const Damage& d : damages()) {
        // Each edit starts from a fresh copy, so damages don't add up.
        Bytes pak = good;
        d.apply(pak);
        pak_package_info info;
        std::string error;
        EXPECT_EQ(pak_check_package(pak.data(), pak.size(), &info, {}, &error), 0) << d.what;
        EXPECT_NE(error.find(d.message), std::string::npos) << d.what << ": " << error;
        // Read from a file piece by piece, the same answer.
        hostfs::write(scratch / "bad.pak", pak);
        std::string file_error;
        EXPECT_EQ(pak_check_file(scratch / "bad.pak", &info, {}, &file_error), 0) << d.what;
        EXPECT_EQ(file_error, error) << d.what;
    }
}

// A package file is read piece by piece: a file of 4 GiB (sparse, so it
// costs no disk) is looked at and refused without being held in memory.
TEST(PakPackage, AHugeFileIsReadInBoundedMemory)
{
    station::ScratchDir scratch("pak");
    const std::string huge = scratch / "huge.pak";
    // Only a zeroed header is written, and truncate then extends the file with a hole that reads
    // as zeros. The marker byte is therefore 0, which is what gets the file refused.
    hostfs::write(huge, Bytes(PAK_HEADER_SIZE, 0));
    ASSERT_EQ(::truncate(huge.c_str(), off_t(4) << 30), 0);
    pak_package_info info;
    std::string error;
    EXPECT_EQ(pak_inspect_file(huge, &info, &error), 0);
    EXPECT_NE(error.find("bad member marker"), std::string::npos) << error;
    // The size is filled in although the package was refused, and it must not be cut to 32 bits: 4
    // GiB is exactly 2 to the power 32.
    EXPECT_EQ(info.file_size, uint64_t(4) << 30);
    EXPECT_EQ(pak_check_file(huge, &info, {}, &error), 0);
    // Linux gives ru_maxrss in KiB, so the limit of 1L << 20 is 1 GiB. It is the peak of the whole
    // process, so tests that ran earlier in the same process count towards it.
    struct rusage ru {};
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &ru), 0);
    EXPECT_LT(ru.ru_maxrss, 1L << 20) << "peak KiB"; // under 1 GiB, a quarter of the file
}

// Single-byte damage anywhere in a long member: the reader always ends, and
// never calls a package sound when its bytes differ from the original.
TEST(PakPackage, DamagedDataNeverPassesAsSound)
{
    const Bytes data = switching_data();
    const Bytes good = build(data, spec_for("SW.DBF"));
    const uint32_t csize = compressed_size(good);
    // The fixed seed gives the same 200 damages on every run, so a failure can be repeated.
    std::mt19937 rng(11);
    int rejected = 0;
    const int trials = 200;
    for (int i = 0; i < trials; ++i) {
        Bytes pak = good;
        // The offset runs from 0 to csize - 2 within the member data, so header, end marker and
        // trailer stay intact.
        const size_t at = PAK_HEADER_SIZE + rng() % (csize - 1); // the last byte may be padding only
        // The XOR value lies between 1 and 255 and is never 0, so the byte really changes.
        pak[at] = static_cast<uint8_t>(pak[at] ^ (1 + rng() % 255));
        Bytes out;
        const pak_sink sink = [&out](const uint8_t* p, size_t n) {
            out.insert(out.end(), p, p + n);
            return true;
        };
        pak_package_info info;
        std::string error;
        // A damaged package may still pass, but only if it decodes to the original bytes.
        if (pak_check_package(pak.data(), pak.size(), &info, sink, &error) == 1)
            EXPECT_TRUE(out == data) << "damage at " << at << " passed with different bytes";
        else
            ++rejected;
    }
    // With 200 trials at least 190 must be rejected, so a reader that accepts too much fails here.
    EXPECT_GE(rejected, trials * 95 / 100);
}

TEST(PakPackage, MemberNames)
{
    // The directory part is dropped, the rest is put in upper case and cut to eight characters
    // plus three. Of several extensions only the first stays, so a.b.c gives A.B. With nothing
    // before the first dot or after the last slash the result is empty, a name that
    // pak_build_package refuses.
    const std::pair<const char*, const char*> cases[] = {
        {"people.dbf", "PEOPLE.DBF"},
        {"/data/set/Frm.Dbf", "FRM.DBF"},
        {"longfilename.text", "LONGFILE.TEX"},
        {"noext", "NOEXT"},
        {"a.b.c", "A.B"},
        {".hidden", ""},
        {"dir/", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(pak_member_name(in), want) << in;
}

TEST(PakPackage, DosDateTimeOfHostTimes)
{
    // tm counts years from 1900 and months from 0, so 124 and 2 mean March 2024. A tm_isdst of -1
    // lets mktime work out whether summer time applies, which keeps the test independent of the
    // host's time zone rules.
    struct tm tm {};
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = 17;
    tm.tm_hour = 9;
    tm.tm_min = 30;
    tm.tm_sec = 43;
    tm.tm_isdst = -1;
    uint16_t d, t;
    pak_dos_datetime(std::mktime(&tm), &d, &t);
    EXPECT_EQ(d, (44 << 9) | (3 << 5) | 17);
    EXPECT_EQ(t, (9 << 11) | (30 << 5) | 21);
    // The odd second is lost: 43 is stored as 21 and comes back as 42, one second earlier.
    EXPECT_EQ(pak_host_time(d, t), std::mktime(&tm) - 1);
    pak_dos_datetime(0, &d, &t); // 1970 is before the DOS epoch
    // Earlier times become the first DOS date, 1 January 1980 at midnight: year field 0, month 1,
    // day 1.
    EXPECT_EQ(d, (1 << 5) | 1);
    EXPECT_EQ(t, 0);
}

// ---- the kpak tool ----

class Kpak : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so a tool that wasn't built
    // gives one clear message instead of a string of failed commands.
    void SetUp() override
    {
        if (::access(station::built("tools/kpak").c_str(), X_OK) != 0)
            GTEST_FAIL() << "kpak not built at " << station::built("tools/kpak");
    }
    // Exit status of the tool; what it prints on standard output goes to out.
    int kpak(std::vector<std::string> args, std::string* out = nullptr)
    {
        station::Child child;
        child.argv = {station::built("tools/kpak")};
        child.argv.insert(child.argv.end(), args.begin(), args.end());
        // Errors are kept apart, so out holds only what the tool prints on standard output.
        child.merge_err = false;
        const station::ChildResult r = station::run_child(child);
        if (out) *out = r.out;
        // A tool that did not start, or that has no ordinary exit status, gives -1, which can't be
        // mistaken for success or for one of the tool's own codes.
        return r.started && r.exit_code >= 0 ? r.exit_code : -1;
    }
    station::ScratchDir dir;
};

TEST_F(Kpak, CreateListVerifyExtract)
{
    STATION_NEEDS_FIXTURES();
    const std::string src = station::fixture("BIG5000.DBF");
    const std::string pak = dir / "001.pak";
    // The target's file name differs from the member name, so the listing has to show both fields
    // to pass.
    ASSERT_EQ(kpak({"create", src, "-o", pak, "--type", "3", "--target", "<DATADIR>\\PROD1\\BIG.DBF"}), 0);
    std::string listing;
    ASSERT_EQ(kpak({"list", pak}, &listing), 0);
    EXPECT_NE(listing.find("BIG5000.DBF"), std::string::npos) << listing;
    EXPECT_NE(listing.find("<DATADIR>\\PROD1\\BIG.DBF"), std::string::npos) << listing;
    EXPECT_NE(listing.find("type     3"), std::string::npos) << listing;
    EXPECT_EQ(kpak({"verify", pak}), 0);
    ASSERT_EQ(kpak({"extract", pak, "-o", dir / "BIG.DBF"}), 0);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both files byte by byte.
    EXPECT_TRUE(hostfs::read_bytes(dir / "BIG.DBF") == hostfs::read_bytes(src));
    // The extracted file carries the member's time stamp, to DOS precision.
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat((dir / "BIG.DBF").c_str(), &a), 0);
    ASSERT_EQ(::stat(src.c_str(), &b), 0);
    EXPECT_LE(std::abs(static_cast<long>(a.st_mtime - b.st_mtime)), 2L);
}

TEST_F(Kpak, DefaultTargetIsTheDataRootAndTypeReplace)
{
    STATION_NEEDS_FIXTURES();
    const std::string pak = dir / "p.pak";
    // Neither --type nor --target is given, so the trailer read back below shows the tool's own
    // defaults.
    ASSERT_EQ(kpak({"create", station::fixture("PEOPLE.DBF"), "-o", pak}), 0);
    std::vector<uint8_t> bytes = hostfs::read_bytes(pak);
    pak_package_info info;
    std::string error;
    ASSERT_EQ(pak_check_package(bytes.data(), bytes.size(), &info, {}, &error), 1) << error;
    EXPECT_EQ(info.trailer.type, 1);
    EXPECT_STREQ(info.trailer.target, "<DATADIR>\\PEOPLE.DBF");
}

TEST_F(Kpak, MalformedPackagesFailAndLeaveNoOutput)
{
    STATION_NEEDS_FIXTURES();
    const Bytes good = label_package();
    for (const Damage& d : damages()) {
        Bytes pak = good;
        d.apply(pak);
        hostfs::write(dir / "bad.pak", pak);
        EXPECT_NE(kpak({"verify", dir / "bad.pak"}), 0) << d.what;
        EXPECT_NE(kpak({"extract", dir / "bad.pak", "-o", dir / "OUT.DBF"}), 0) << d.what;
        // bad.pak is overwritten in each round, so any other name here is output left by a failed
        // extract.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"bad.pak"}) << d.what;
    }
    // A package that can be listed but not decoded lists, and its verify fails.
    Bytes pak = good;
    // A wrong CRC leaves the header readable, so list still works and only decoding finds the
    // fault. Setting method 8 further down spoils the header itself, and then list has to fail
    // too.
    pak[23] ^= 1;
    hostfs::write(dir / "bad.pak", pak);
    EXPECT_EQ(kpak({"list", dir / "bad.pak"}), 0);
    EXPECT_NE(kpak({"verify", dir / "bad.pak"}), 0);
    pak[1] = 8;
    hostfs::write(dir / "bad.pak", pak);
    EXPECT_NE(kpak({"list", dir / "bad.pak"}), 0);
}

TEST_F(Kpak, CreateFailuresLeaveNoOutput)
{
    STATION_NEEDS_FIXTURES();
    // The four attempts fail for different reasons: no source file, a target too long, a type out
    // of range, and no directory for the output. The directory is checked once at the end, so a
    // file left by any of them shows.
    EXPECT_NE(kpak({"create", dir / "missing.dbf", "-o", dir / "x.pak"}), 0);
    EXPECT_NE(kpak({"create", station::fixture("PEOPLE.DBF"), "-o", dir / "x.pak", "--target",
                    std::string(PAK_TARGET_WRITABLE + 1, 'T')}),
              0);
    EXPECT_NE(kpak({"create", station::fixture("PEOPLE.DBF"), "-o", dir / "x.pak", "--type", "1000"}), 0);
    EXPECT_NE(kpak({"create", station::fixture("PEOPLE.DBF"), "-o", dir / "nodir/x.pak"}), 0);
    EXPECT_TRUE(dir.names().empty());
}

TEST_F(Kpak, ExtractOverAnExistingFileKeepsItOnFailure)
{
    STATION_NEEDS_FIXTURES();
    hostfs::write(dir / "OUT.DBF", Bytes{'k', 'e', 'e', 'p'});
    Bytes pak = label_package();
    // The CRC can only be compared once all the data is decoded, so this failure comes as late as
    // possible. The old file survives only if it isn't replaced before that check.
    pak[23] ^= 1;
    hostfs::write(dir / "bad.pak", pak);
    EXPECT_NE(kpak({"extract", dir / "bad.pak", "-o", dir / "OUT.DBF"}), 0);
    EXPECT_EQ(hostfs::read(dir / "OUT.DBF"), "keep");
}

// A disk that takes only part of the output (a file size limit stands in
// for a full disk): the extract says so and leaves nothing behind, whether
// the writes fail while the rest is still being decoded or after.
TEST_F(Kpak, ExtractThatCannotBeWrittenFailsAndLeavesNoOutput)
{
    STATION_NEEDS_FIXTURES();
    const std::string pak = dir / "big.pak";
    ASSERT_EQ(kpak({"create", station::fixture("BIG5000.DBF"), "-o", pak}), 0);
    for (const char* kib : {"16", "400"}) {
        SCOPED_TRACE(kib);
        // The limit and the ignored signal both carry over exec, so they apply to the tool itself,
        // and the exit code is the tool's. The paths are passed as $0, $1 and $2 rather than
        // pasted into the script, so the shell doesn't parse their characters.
        station::Child child;
        // Ignored, the signal of an oversized write leaves the write failing instead.
        child.argv = {"/bin/sh",
                      "-c",
                      std::string("trap '' XFSZ; ulimit -f ") + kib + "; exec \"$0\" extract \"$1\" -o \"$2\"",
                      station::built("tools/kpak"),
                      pak,
                      dir / "OUT.DBF"};
        child.merge_err = false;
        const station::ChildResult r = station::run_child(child);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("writing the decoded data failed"), std::string::npos) << r.err;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"big.pak"});
    }
}

// A file that is no package, or no file at all, gets only the error: no
// listing of garbage fields, no wait for a pipe's other end.
TEST_F(Kpak, WhatIsNoPackageGetsOnlyTheError)
{
    const std::string text = "not a package, only text long enough";
    hostfs::write(dir / "junk.pak", Bytes(text.begin(), text.end()));
    // Opening a pipe for reading normally blocks until a writer opens it, and here none ever does.
    // The tool has to notice what kind of file it has been given instead of waiting.
    ASSERT_EQ(::mkfifo((dir / "fifo.pak").c_str(), 0644), 0);
    const std::vector<std::vector<std::string>> cases = {
        {"list", dir / "junk.pak"},
        {"list", dir / "fifo.pak"},
        {"verify", dir / "fifo.pak"},
        {"extract", dir / "fifo.pak", "-o", dir / "OUT.DBF"},
        {"create", dir / "fifo.pak", "-o", dir / "x.pak"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0] + " " + c[1]);
        station::Child child;
        child.argv = {station::built("tools/kpak")};
        child.argv.insert(child.argv.end(), c.begin(), c.end());
        child.merge_err = false;
        // 20 million microseconds, or 20 seconds: a tool that hangs is killed and reported as a
        // failure instead of blocking the whole run. The kpak helper sets no such limit, so the
        // child is set up by hand here.
        child.kill_after_us = 20L * 1000 * 1000;
        const station::ChildResult r = station::run_child(child);
        EXPECT_FALSE(r.killed) << "waited on the pipe";
        EXPECT_EQ(r.exit_code, 1) << "an error, at once";
        EXPECT_EQ(r.out, "") << "nothing but the error";
    }
    // Sorted because the comparison below depends on the order of the names.
    std::vector<std::string> left = dir.names();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"fifo.pak", "junk.pak"})) << "no output made";
}

// Wrong usage exits with 2, apart from the 1 that a failed operation gives. The cases cover no
// command, an unknown one, missing arguments, one too many, and an option without its value.
TEST_F(Kpak, UsageErrors)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"pack", "x"}, {"create", "x"}, {"extract", "x"}, {"verify"}, {"list", "a", "b"}, {"create", "x", "-o"}};
    // The argument count in the message tells the two create cases apart.
    for (const auto& c : cases) EXPECT_EQ(kpak(c), 2) << (c.empty() ? "" : c[0]) << " " << c.size();
}

} // namespace
