// Header blocks, numeric fields, checksums, names and records as this
// archiver writes and reads them.
#include "tar_fixture.h"

#include <cstring>

namespace {

using namespace tartest;

// Adds nothing to Drive: it only gives these tests a suite name of their own, and gtest builds a
// new fixture object for each of them.
class Format : public Drive {};

// Blocks count from zero, so n = 1 gives bytes 512 to 1023. substr throws when the archive ends
// before n * 512, which is why callers assert the archive's size first.
std::string block(const std::string& archive, size_t n) { return archive.substr(n * 512, 512); }

TEST_F(Format, HeaderOfAFiveByteFileHasTheOldStyleLayout)
{
    file("C:\\SRC\\FIVE.TXT", "12345");
    ASSERT_EQ(dos::chdir("C:\\SRC"), 0);
    TarResult r = tar({"cf", "C:\\T.TAR", "five.txt"});
    ASSERT_EQ(r.exit_code, 0) << host.all();
    std::string a = read("C:\\T.TAR");
    // One record of 20 blocks: the header, one data block and 18 zero blocks.
    ASSERT_EQ(a.size(), 10240u);
    std::string h = block(a, 0);
    EXPECT_EQ(std::string(h.c_str()), "five.txt");
    // The length is given because the literal holds a NUL: three blanks, three digits, a blank and
    // the NUL make the eight bytes of the field. Without it the string would stop at the seventh.
    EXPECT_EQ(h.substr(100, 8), std::string("   644 \0", 8));
    EXPECT_EQ(h.substr(108, 8), std::string("     0 \0", 8));
    // Eleven columns, right-aligned, then one blank fill all twelve bytes, so there is no room
    // left for a NUL.
    EXPECT_EQ(h.substr(124, 12), "          5 ");
    EXPECT_NE(h[136], '\0'); // mtime begins right after: the size field holds no NUL
    EXPECT_EQ(h.substr(147, 1), " ");
    // chksum: six digits padded with blanks, NUL, blank
    std::string ck = h.substr(148, 8);
    EXPECT_EQ(ck[6], '\0');
    EXPECT_EQ(ck[7], ' ');
    unsigned sum = 0;
    // The checksum cannot count itself, so its eight bytes are taken as blanks, 8 * 32 = 256 in
    // all. The cast keeps a byte above 0x7F from being subtracted where char is signed.
    for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 32u : (unsigned char)h[i];
    char want[8];
    // Six digits are enough for any block: 512 * 255 = 130560 is 377000 in octal. With the final
    // NUL that takes seven of the eight bytes of want.
    std::snprintf(want, sizeof want, "%6o", sum);
    EXPECT_EQ(ck.substr(0, 6), want);
    // An ordinary file is written with a zero type byte, not the character '0'; a directory gets
    // '5', as the record test below checks.
    EXPECT_EQ(h[156], '\0');
    EXPECT_EQ(h.substr(257).find_first_not_of('\0'), std::string::npos) << "magic, owner names and the rest stay zero";
    EXPECT_EQ(block(a, 1).substr(0, 5), "12345");
    EXPECT_EQ(block(a, 1).substr(5).find_first_not_of('\0'), std::string::npos);
}

TEST_F(Format, OctalFieldsAreReadWithinTheirOwnWidth)
{
    struct Case {
        const char* bytes;
        int width;
        long long want;
    } cases[] = {
        {"   644 \0", 8, 0644},
        {"0000644\0", 8, 0644},
        {"        ", 8, -1},    // white space only
        {"    \0\0\0\0", 8, 0}, // cleared: what a writer leaves alone
        {"\0\0\0\0\0\0\0\0", 8, 0},
        {"644x\0\0\0\0", 8, -1},    // a stray character after the digits
        {"\t\n644\0\0\0", 8, 0644}, // any white space in front
        {"12345670123 ", 12, 012345670123LL},
        {"777777777777", 12, 0777777777777LL}, // twelve digits, no terminator: the field ends the number
        {"00000000005\0", 12, 5},
        {"         89 ", 12, -1}, // not octal
    };
    for (const Case& k : cases) {
        char field[16] = {};
        std::memcpy(field, k.bytes, size_t(k.width));
        // An octal digit is the telling choice here: a reader that ran past the twelve sevens
        // would take this one as a thirteenth digit and return a larger number instead of stopping
        // at the width.
        field[k.width] = '7'; // the next field's first byte is never taken
        EXPECT_EQ(tar_from_oct(field, k.width), k.want) << "field \"" << std::string(k.bytes, size_t(k.width)) << "\"";
    }
}

TEST_F(Format, OctalWriterPadsWithBlanksAndKeepsLowDigits)
{
    char f[16];
    std::memset(f, 'x', sizeof f);
    // A width of 11 writes twelve bytes, the digits and a blank after them. The x in the
    // thirteenth place shows that no NUL or other byte follows.
    tar_to_oct(0, 11, f);
    EXPECT_EQ(std::string(f, 13), "          0 x");
    // The low eleven octal digits of this value are ten zeros and a 5, and the digit above them is
    // dropped. The zeros come out as digits, not as blanks as for the plain 0 above, because they
    // belong to a larger number.
    tar_to_oct(0100000000000ULL * 8 + 5, 11, f); // one digit more than fits
    EXPECT_EQ(std::string(f, 12), "00000000005 ");
    tar_to_oct(0644, 6, f);
    EXPECT_EQ(std::string(f, 7), "   644 ");
}

TEST_F(Format, ChecksumIsTheUnsignedSumAndAnyEncodingOfItIsAccepted)
{
    RawEntry e;
    e.name = std::string("caf\xE9\xFF.txt"); // bytes above 0x7F count as unsigned
    e.data = "x";
    std::string h = raw_header(e);
    TarEntry out;
    EXPECT_EQ(tar_decode_header(reinterpret_cast<const unsigned char*>(h.data()), out), TAR_HEADER_OK);
    EXPECT_EQ(out.name, e.name);

    std::string blanks = h;
    // The sum is the same whatever the field holds, since the field counts as blanks; only its
    // spelling changes in the copy. Seven bytes are replaced, so the blank lands where the NUL
    // stood.
    unsigned sum = tar_checksum(reinterpret_cast<const unsigned char*>(h.data()));
    char buf[16];
    std::snprintf(buf, sizeof buf, "%6o ", sum); // blank-padded, no NUL
    blanks.replace(148, 7, buf, 7);
    EXPECT_EQ(tar_decode_header(reinterpret_cast<const unsigned char*>(blanks.data()), out), TAR_HEADER_OK);

    std::string changed = h;
    // Turns 0xE9 into 0xE8: the sum drops by one while the stored checksum stays, so a single
    // flipped bit is enough for refusal.
    changed[3] ^= 1;
    EXPECT_EQ(tar_decode_header(reinterpret_cast<const unsigned char*>(changed.data()), out), TAR_HEADER_BAD);

    std::string zero(512, '\0');
    EXPECT_EQ(tar_decode_header(reinterpret_cast<const unsigned char*>(zero.data()), out), TAR_HEADER_ZERO);
    std::string zero_but_sum(512, '\0');
    // The stored sum does not match, yet the block counts as a zero block and not as a bad header:
    // the checksum field is left out when a block is tested for being empty.
    zero_but_sum.replace(148, 7, "123456 ");
    EXPECT_EQ(tar_decode_header(reinterpret_cast<const unsigned char*>(zero_but_sum.data()), out), TAR_HEADER_ZERO);
}

TEST_F(Format, FieldsWithoutTheirNulAndSizesThatAreNoNumbers)
{
    RawEntry e;
    e.name = std::string(100, 'n'); // fills the field: the name is all of it, never cut
    e.linkname = std::string(100, 'l');
    e.type = '1';
    std::string h = raw_header(e);
    TarEntry out;
    ASSERT_EQ(tar_decode_header(reinterpret_cast<const unsigned char*>(h.data()), out), TAR_HEADER_OK);
    EXPECT_EQ(out.name, std::string(100, 'n'));
    EXPECT_EQ(out.linkname, std::string(100, 'l'));
    EXPECT_EQ(out.size, 0);

    RawEntry big;
    big.name = "big";
    std::string hb = raw_header(big);
    hb.replace(124, 12, "777777777777"); // twelve digits
    // Any change made after raw_header needs a new checksum, or the block would be refused for its
    // sum before the changed field mattered.
    unsigned sum = tar_checksum(reinterpret_cast<const unsigned char*>(hb.data()));
    char ck[8];
    std::snprintf(ck, sizeof ck, "%06o", sum);
    hb.replace(148, 6, ck, 6);
    ASSERT_EQ(tar_decode_header(reinterpret_cast<const unsigned char*>(hb.data()), out), TAR_HEADER_OK);
    EXPECT_EQ(out.size, 0777777777777LL);

    hb.replace(124, 12, "   12x      ");
    // With the sum right again, only the stray x in the size can be the cause of the refusal
    // below.
    sum = tar_checksum(reinterpret_cast<const unsigned char*>(hb.data()));
    std::snprintf(ck, sizeof ck, "%06o", sum);
    hb.replace(148, 6, ck, 6);
    EXPECT_EQ(tar_decode_header(reinterpret_cast<const unsigned char*>(hb.data()), out), TAR_HEADER_BAD)
        << "a size that is no number makes the block no header";
}

TEST_F(Format, NumericFieldsThatAreNoNumbersMakeTheBlockNoHeader)
{
    // A field replaced in a sound header, the checksum made right again.
    auto with = [](size_t off, const std::string& bytes) {
        RawEntry e = entry("f.txt", "12345");
        std::string h = raw_header(e);
        // As many bytes go in as come out, so the block stays 512 bytes long and the later offsets
        // still hold.
        h.replace(off, bytes.size(), bytes);
        h.replace(148, 8, "        ");
        tar_set_checksum(reinterpret_cast<unsigned char*>(h.data()));
        return h;
    };
    // Builds a base-256 field: the value fills the bytes from the last one back, high byte first,
    // and byte 0 keeps the marker. The loop test compares before it decrements, so i runs from
    // width - 1 down to 1. For width 12 and v = 5 the result is 0x80, ten zero bytes and 0x05.
    auto b256 = [](size_t width, unsigned long long v, unsigned char first = 0x80) {
        std::string f(width, '\0');
        for (size_t i = width; i-- > 1; v >>= 8) f[i] = char(v & 0xFF);
        f[0] = char(first);
        return f;
    };
    // The three numbers count only in rows that expect TAR_HEADER_OK. Refused rows carry zeros
    // there, and the loop leaves them before the comparison.
    struct Case {
        const char* what;
        std::string h;
        int status;
        long long size, mtime, mode;
    } cases[] = {
        {"sound", with(0, "f.txt"), TAR_HEADER_OK, 5, 1700000000, 0644},
        {"mode abcdefg", with(100, std::string("abcdefg\0", 8)), TAR_HEADER_BAD, 0, 0, 0},
        {"uid with a letter", with(108, std::string("00001x0\0", 8)), TAR_HEADER_BAD, 0, 0, 0},
        {"gid blank", with(116, "        "), TAR_HEADER_BAD, 0, 0, 0},
        {"mtime zzzz", with(136, std::string("zzzz\0\0\0\0\0\0\0\0", 12)), TAR_HEADER_BAD, 0, 0, 0},
        {"size in base 256", with(124, b256(12, 5)), TAR_HEADER_OK, 5, 1700000000, 0644},
        {"mtime in base 256", with(136, b256(12, 1700000002)), TAR_HEADER_OK, 5, 1700000002, 0644},
        {"mode in base 256", with(100, b256(8, 0600)), TAR_HEADER_OK, 5, 1700000000, 0600},
        {"negative mtime in base 256", with(136, b256(12, 1, 0xFF)), TAR_HEADER_BAD, 0, 0, 0},
        {"size too large for base 256", with(124, std::string(12, '\xBF')), TAR_HEADER_BAD, 0, 0, 0},
    };
    for (const Case& k : cases) {
        // A new entry for each row, so that no value decoded from an earlier header can satisfy
        // this one.
        TarEntry out;
        EXPECT_EQ(tar_decode_header(reinterpret_cast<const unsigned char*>(k.h.data()), out), k.status) << k.what;
        if (k.status != TAR_HEADER_OK) continue;
        EXPECT_EQ(out.size, k.size) << k.what;
        EXPECT_EQ(out.mtime, k.mtime) << k.what;
        EXPECT_EQ(out.mode, k.mode) << k.what;
    }
    // In an archive: skipped with the one warning, counted, the rest read.
    std::string bad = with(100, std::string("abcdefg\0", 8));
    // The refused header is followed by its data block, filled to 512 bytes (5 + 507). Its size
    // cannot be relied on, so the reader has to look through that block too until g.txt's header
    // turns up, still with a single warning.
    std::string a = bad + std::string("12345").append(507, '\0') + raw_archive({entry("g.txt", "good")});
    hostfs::write(c / "BAD.TAR", a);
    ASSERT_EQ(dos::mkdir("C:\\DST"), 0);
    ASSERT_EQ(dos::chdir("C:\\DST"), 0);
    TarResult r = tar({"xf", "C:\\BAD.TAR"});
    // A skipped block adds to the error count but does not change the exit code.
    EXPECT_EQ(r.exit_code, 0) << host.all();
    EXPECT_EQ(r.errors, 1) << host.all();
    EXPECT_EQ(host.count("Skipping to next file header"), 1) << host.all();
    EXPECT_FALSE(exists("C:\\DST\\F.TXT"));
    EXPECT_EQ(read("C:\\DST\\G.TXT"), "good");
}

TEST_F(Format, PosixPrefixAndOwnerNamesAreRead)
{
    RawEntry e;
    e.prefix = "deep/down";
    e.name = "file.txt";
    std::string h = raw_header(e);
    // The owner names go in before the checksum is taken, because the sum covers them as well.
    h.replace(265, 5, "alice");
    h.replace(297, 5, "staff");
    unsigned sum = tar_checksum(reinterpret_cast<const unsigned char*>(h.data()));
    char ck[8];
    std::snprintf(ck, sizeof ck, "%06o", sum);
    h.replace(148, 6, ck, 6);
    TarEntry out;
    ASSERT_EQ(tar_decode_header(reinterpret_cast<const unsigned char*>(h.data()), out), TAR_HEADER_OK);
    EXPECT_EQ(out.name, "deep/down/file.txt");
    EXPECT_TRUE(out.standard);
    EXPECT_EQ(out.uname, "alice");
    EXPECT_EQ(out.gname, "staff");
}

TEST_F(Format, NamesOf99CharactersAreStoredAndLongerOnesRefused)
{
    // Directories of eight characters make long names out of 8.3 parts.
    std::string d = "C:\\SRC";
    // Grows in step with d, but as the archive spells it: lower case, with a slash after each
    // directory.
    std::string stored;
    for (int i = 0; i < 10; ++i) {
        d += "\\DIRDIR0" + std::to_string(i);
        stored += "dirdir0" + std::to_string(i) + "/";
    }
    // 90 characters of directories; a file of 9 gives 99, one of 10 gives 100.
    file(d + "\\ABCDE.FGH", "ok");  // 90 + 9 = 99
    file(d + "\\ABCDEF.GHI", "no"); // 90 + 10 = 100
    ASSERT_EQ(dos::chdir("C:\\SRC"), 0);
    TarResult r = tar({"cf", "C:\\T.TAR", "dirdir00"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, 1) << host.all();
    EXPECT_EQ(host.count("file name " + stored + "abcdef.ghi too long\n"), 1) << host.all();
    auto seen = scan_volume(read("C:\\T.TAR"));
    ASSERT_FALSE(seen.empty());
    // The entry stored last is the short-named file in the deepest directory, so the run went on
    // storing although its neighbour was refused.
    EXPECT_EQ(seen.back().name, stored + "abcde.fgh");
    EXPECT_EQ(seen.back().name.size(), 99u);

    // A name given as such is refused by the header itself.
    host.clear();
    std::string given = stored + "abcdef.ghi";
    r = tar({"cf", "C:\\U.TAR", given});
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(host.count(given + ": name too long\n"), 1) << host.all();
}

TEST_F(Format, DriveSpecAndLeadingSlashAreRemovedWithOneReport)
{
    file("C:\\SRC\\A.TXT", "a");
    file("C:\\SRC\\B.TXT", "b");
    TarResult r = tar({"cf", "C:\\T.TAR", "C:\\SRC\\A.TXT", "\\SRC\\B.TXT", "/SRC/A.TXT"});
    ASSERT_EQ(r.exit_code, 0) << host.all();
    EXPECT_EQ(host.count("Removing drive spec from names in the archive"), 1) << host.all();
    EXPECT_EQ(host.count("Removing leading /"), 0) << "one report serves both";
    auto seen = scan_volume(read("C:\\T.TAR"));
    // The file named twice is stored twice; a repeated argument is not dropped.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "SRC/A.TXT");
    EXPECT_EQ(seen[1].name, "SRC/B.TXT");
    EXPECT_EQ(seen[2].name, "SRC/A.TXT");
}

TEST_F(Format, RecordsAreWholeAndTheArchiveEndsWithAZeroBlock)
{
    // An empty directory: the "./" header and 19 zero blocks.
    ASSERT_EQ(dos::mkdir("C:\\EMPTY"), 0);
    ASSERT_EQ(dos::chdir("C:\\EMPTY"), 0);
    // With no names given, the current directory itself is archived, which is where the "./" entry
    // comes from.
    ASSERT_EQ(tar({"cf", "C:\\E.TAR"}).exit_code, 0);
    std::string a = read("C:\\E.TAR");
    ASSERT_EQ(a.size(), 10240u);
    EXPECT_EQ(std::string(a.c_str()), "./");
    EXPECT_EQ(a[156], '5');
    EXPECT_EQ(a.substr(512).find_first_not_of('\0'), std::string::npos);

    // The last entry ends on the last block of the record: a whole zero
    // record follows.
    file("C:\\FULL\\F.DAT", std::string(18 * 512, 'f')); // "./", header, 18 data blocks = 20 blocks
    ASSERT_EQ(dos::chdir("C:\\FULL"), 0);
    ASSERT_EQ(tar({"cf", "C:\\F.TAR"}).exit_code, 0);
    a = read("C:\\F.TAR");
    ASSERT_EQ(a.size(), 20480u);
    EXPECT_EQ(a.substr(10240).find_first_not_of('\0'), std::string::npos);

    // Blocking factor 1: records of one block.
    ASSERT_EQ(tar({"-c", "-b", "1", "-f", "C:\\G.TAR", "f.dat"}).exit_code, 0);
    // The header, 18 data blocks and one zero block make 20. Here the file is named, so there is
    // no "./" entry, and with records of one block no padding hides that a single zero block ends
    // the archive.
    EXPECT_EQ(read("C:\\G.TAR").size(), 20u * 512u);
}

} // namespace
