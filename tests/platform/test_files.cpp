// Handles and streams: DOS names on the host, read-only files, positions and
// sizes, and the text mode of handles and streams.
#include "plat_fixture.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

using namespace plat;

// Drives the handle, stream, attribute and date calls of dos:: on drive C, whose host folder is c,
// and judges them from both sides: by the result and last_error of the call, and by the bytes that
// hostfs reads from the host file. Going round the DOS layer this way shows what a call
// translated, such as letter case or line ends, which a DOS read alone would translate back.
class Files : public Machine {};

TEST_F(Files, NamesAreCreatedUpperCaseAndFoundInAnyCase)
{
    ASSERT_TRUE(put("c:\\new.txt", "new"));
    EXPECT_TRUE(fs::exists(c / "NEW.TXT"));
    // These two are made on the host in mixed case, so the DOS side has to find an entry whose
    // spelling differs from the name asked for.
    hostfs::write(c / "lower.dbf", "low");
    hostfs::write(c / "Sub" / "Mixed.Txt", "mixed");
    EXPECT_EQ(slurp("C:\\LOWER.DBF"), "low");
    EXPECT_EQ(slurp("c:\\sub\\MIXED.txt"), "mixed");
    ASSERT_TRUE(put("C:\\SUB\\MIXED.TXT", "again")); // rewrites the existing host file
    EXPECT_EQ(hostfs::read(c / "Sub" / "Mixed.Txt"), "again");
    // Two host files differing only in case would answer to one DOS name, so a rewrite has to
    // reuse the entry it found.
    EXPECT_FALSE(fs::exists(c / "Sub" / "MIXED.TXT"));
}

TEST_F(Files, OpenFailsAsDosDoes)
{
    ASSERT_TRUE(put("C:\\A.TXT", "a"));
    ASSERT_EQ(dos::mkdir("C:\\DIR"), 0);
    struct Case {
        const char* path;
        int flags;
        int error;
    } cases[] = {
        {"C:\\MISSING.TXT", dos::OPEN_RDONLY, dos::E_FILE_NOT_FOUND},
        {"C:\\NODIR\\A.TXT", dos::OPEN_RDONLY, dos::E_PATH_NOT_FOUND},
        {"C:\\NODIR\\A.TXT", dos::OPEN_WRONLY | dos::OPEN_CREAT, dos::E_PATH_NOT_FOUND},
        {"C:\\A.TXT\\B.TXT", dos::OPEN_RDONLY, dos::E_PATH_NOT_FOUND},
        {"C:\\DIR", dos::OPEN_RDONLY, dos::E_ACCESS_DENIED},
        {"C:\\", dos::OPEN_RDONLY, dos::E_ACCESS_DENIED},
        {"C:\\A.TXT", dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_EXCL, dos::E_FILE_EXISTS},
        {"C:\\A.TXT", 3, dos::E_INVALID_ACCESS},
    };
    for (const Case& k : cases) {
        EXPECT_LT(dos::open(k.path, k.flags), 0) << k.path;
        EXPECT_EQ(dos::last_error(), k.error) << k.path;
    }
    int h = dos::open("C:\\NEWX.TXT", dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_EXCL);
    // DOS keeps handles 0 to 4 for its standard devices, so an opened file starts at 5.
    EXPECT_GE(h, 5);
    EXPECT_EQ(dos::close(h), 0);
}

TEST_F(Files, ReadOnlyFilesRefuseWritingAndDeleting)
{
    ASSERT_TRUE(put("C:\\RO.DAT", "keep"));
    ASSERT_EQ(dos::set_attr("C:\\RO.DAT", dos::A_RDONLY), 0);
    unsigned a = 0;
    ASSERT_EQ(dos::get_attr("C:\\RO.DAT", a), 0);
    EXPECT_TRUE(a & dos::A_RDONLY);
    // The single constants are cast so that the braced list has one element type. The last entry
    // asks only for reading, yet cutting the file would change it, so it must be refused as well.
    for (int flags : {int(dos::OPEN_WRONLY), int(dos::OPEN_RDWR), dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC,
                      dos::OPEN_RDONLY | dos::OPEN_TRUNC}) {
        EXPECT_LT(dos::open("C:\\RO.DAT", flags), 0) << flags;
        EXPECT_EQ(dos::last_error(), dos::E_ACCESS_DENIED);
    }
    EXPECT_EQ(dos::fopen("C:\\RO.DAT", "w"), nullptr);
    EXPECT_LT(dos::remove("C:\\RO.DAT"), 0);
    EXPECT_EQ(dos::last_error(), dos::E_ACCESS_DENIED);
    // Mode 0 asks whether the file exists, 4 whether it can be read, 2 whether it can be written
    // and 6 for both. The two that include writing fail here.
    EXPECT_EQ(dos::access("C:\\RO.DAT", 0), 0);
    EXPECT_EQ(dos::access("C:\\RO.DAT", 4), 0);
    EXPECT_LT(dos::access("C:\\RO.DAT", 2), 0);
    EXPECT_LT(dos::access("C:\\RO.DAT", 6), 0);
    EXPECT_EQ(slurp("C:\\RO.DAT"), "keep");
    EXPECT_EQ(dos::rename("C:\\RO.DAT", "C:\\RO2.DAT"), 0); // DOS renames read-only files
    // The attribute has to go first: remove refused this same file above while it was set.
    ASSERT_EQ(dos::set_attr("C:\\RO2.DAT", dos::A_NORMAL), 0);
    EXPECT_EQ(dos::access("C:\\RO2.DAT", 6), 0);
    EXPECT_EQ(dos::remove("C:\\RO2.DAT"), 0);
    EXPECT_LT(dos::access("C:\\RO2.DAT", 0), 0);
    EXPECT_EQ(dos::last_error(), dos::E_FILE_NOT_FOUND);
}

TEST_F(Files, HandlePositionsSizesAndAppend)
{
    int h = dos::open("C:\\POS.DAT", dos::OPEN_RDWR | dos::OPEN_CREAT);
    ASSERT_GE(h, 5);
    EXPECT_EQ(dos::write(h, "0123456789", 10), 10);
    // The last argument of lseek is the origin: 0 the start, 1 the current position, 2 the end.
    // After "ab" goes in at 2 the file still has 10 bytes, so -1 from the end gives 9, and -3 from
    // there gives 6.
    EXPECT_EQ(dos::lseek(h, 2, 0), 2);
    EXPECT_EQ(dos::write(h, "ab", 2), 2);
    EXPECT_EQ(dos::lseek(h, -1, 2), 9);
    EXPECT_EQ(dos::lseek(h, -3, 1), 6);
    char buf[16] = {};
    // Only bytes 6 to 9 are left, so a request for 16 returns 4. The zeroed buffer ends the
    // string, and the next read at the end returns 0 rather than an error.
    EXPECT_EQ(dos::read(h, buf, 16), 4);
    EXPECT_STREQ(buf, "6789");
    EXPECT_EQ(dos::read(h, buf, 16), 0);
    EXPECT_LT(dos::lseek(h, -20, 0), 0);
    EXPECT_EQ(dos::last_error(), dos::E_SEEK);
    // Cutting to 4 leaves "01ab", and growing to 6 adds two zero bytes. The expected string below
    // is given its length because a plain C string would end at the first of them.
    EXPECT_EQ(dos::chsize(h, 4), 0);
    EXPECT_EQ(dos::filelength(h), 4);
    EXPECT_EQ(dos::chsize(h, 6), 0);
    EXPECT_EQ(dos::commit(h), 0);
    EXPECT_EQ(dos::close(h), 0);
    EXPECT_EQ(hostfs::read(c / "POS.DAT"), std::string("01ab\0\0", 6));

    h = dos::open("C:\\POS.DAT", dos::OPEN_WRONLY | dos::OPEN_APPEND);
    ASSERT_GE(h, 5);
    EXPECT_EQ(dos::lseek(h, 0, 0), 0);
    EXPECT_EQ(dos::write(h, "Z", 1), 1); // append writes at the end whatever the position
    EXPECT_EQ(dos::read(h, buf, 1), -1); // opened for writing only
    EXPECT_EQ(dos::last_error(), dos::E_ACCESS_DENIED);
    dos::close(h);
    EXPECT_EQ(hostfs::read(c / "POS.DAT"), std::string("01ab\0\0Z", 7));

    h = dos::open("C:\\POS.DAT", dos::OPEN_RDONLY);
    EXPECT_LT(dos::write(h, "x", 1), 0);
    EXPECT_EQ(dos::last_error(), dos::E_ACCESS_DENIED);
    // Changing the size counts as writing, so a handle opened for reading is refused here too.
    EXPECT_LT(dos::chsize(h, 0), 0);
    dos::close(h);
    EXPECT_EQ(dos::filelength(h), -1);
}

// A positioned read gives what lseek and read would, in one call, and
// leaves the position to the reads and writes that follow.
TEST_F(Files, PositionedReadsLeaveThePositionAlone)
{
    ASSERT_TRUE(put("C:\\AT.DAT", "0123456789"));
    int h = dos::open("C:\\AT.DAT", dos::OPEN_RDWR);
    ASSERT_GE(h, 5);
    // This position of 3 has to survive all the positioned reads below. The plain read after them
    // returns "34" only if none of them moved it.
    ASSERT_EQ(dos::lseek(h, 3, 0), 3);
    // A read that crosses the end comes back short: 8 bytes wanted at 7 give the 3 that exist.
    // Starting at the end or far past it gives 0 and no error, and so does a count of 0.
    struct Case {
        long at;
        unsigned n;
        const char* want;
    } cases[] = {{0, 4, "0123"}, {7, 8, "789"}, {10, 4, ""}, {400, 4, ""}, {5, 0, ""}};
    for (const Case& k : cases) {
        // A new zeroed buffer for each case ends the string and keeps bytes of an earlier case
        // from passing as a result.
        char buf[16] = {};
        EXPECT_EQ(dos::pread(h, buf, k.n, k.at), int(std::strlen(k.want))) << k.at;
        EXPECT_STREQ(buf, k.want) << k.at;
    }
    char buf[16] = {};
    EXPECT_EQ(dos::read(h, buf, 2), 2);
    EXPECT_STREQ(buf, "34");
    EXPECT_EQ(dos::write(h, "ab", 2), 2); // at 5, where the read left it
    EXPECT_EQ(dos::pread(h, buf, 10, 0), 10);
    EXPECT_EQ(std::string(buf, 10), "01234ab789");
    // An offset past the end is allowed, but one before the start is a seek error.
    EXPECT_EQ(dos::pread(h, buf, 1, -1), -1);
    EXPECT_EQ(dos::last_error(), dos::E_SEEK);
    dos::close(h);
    EXPECT_EQ(dos::pread(h, buf, 1, 0), -1);
    EXPECT_EQ(dos::last_error(), dos::E_INVALID_HANDLE);

    h = dos::open("C:\\AT.DAT", dos::OPEN_WRONLY);
    EXPECT_EQ(dos::pread(h, buf, 1, 0), -1);
    EXPECT_EQ(dos::last_error(), dos::E_ACCESS_DENIED);
    dos::close(h);
    // In text mode an offset is no count of the bytes read.
    h = dos::open("C:\\AT.DAT", dos::OPEN_RDONLY | dos::OPEN_TEXT);
    EXPECT_EQ(dos::pread(h, buf, 1, 0), -1);
    EXPECT_EQ(dos::last_error(), dos::E_INVALID_FUNCTION);
    dos::close(h);
}

TEST_F(Files, ClosedAndUnknownHandlesAreInvalid)
{
    int h = dos::open("C:\\H.DAT", dos::OPEN_RDWR | dos::OPEN_CREAT);
    ASSERT_GE(h, 5);
    ASSERT_EQ(dos::close(h), 0);
    char b;
    // h was valid until it was closed, 3 and 4 lie below the first file handle, 999 is far above
    // the handles in use, and -1 is a negative value such as a failed open returns.
    for (int bad : {h, 4, 3, 999, -1}) {
        EXPECT_EQ(dos::read(bad, &b, 1), -1) << bad;
        EXPECT_EQ(dos::last_error(), dos::E_INVALID_HANDLE);
        EXPECT_EQ(dos::write(bad, &b, 1), -1) << bad;
        EXPECT_EQ(dos::lseek(bad, 0, 0), -1) << bad;
        EXPECT_EQ(dos::close(bad), -1) << bad;
    }
}

TEST_F(Files, HandlesRunOutAndComeBack)
{
    ASSERT_TRUE(put("C:\\MANY.DAT", "m"));
    std::vector<int> open;
    int h;
    while ((h = dos::open("C:\\MANY.DAT", dos::OPEN_RDONLY)) >= 0 && open.size() < 1000) open.push_back(h);
    // The loop ends at the first open that fails. Its limit of 1000 only keeps it from running on:
    // if that were reached, h would hold a good handle and this check would fail.
    EXPECT_LT(h, 0);
    EXPECT_EQ(dos::last_error(), dos::E_TOO_MANY_OPEN);
    EXPECT_GE(open.size(), 100u); // enough for every table and index of the station at once
    // This is the eighth handle in the list, not handle number 7. With the table full, the freed
    // handle is the only one the next open can return.
    ASSERT_EQ(dos::close(open[7]), 0);
    EXPECT_EQ(dos::open("C:\\MANY.DAT", dos::OPEN_RDONLY), open[7]);
    // The reopened handle has the number still stored in open[7], so the loop closes that one as
    // well.
    for (int x : open) dos::close(x);
}

TEST_F(Files, TextHandlesConvertLineEndsAndStopAtCtrlZ)
{
    // Both CR LF pairs before the mark should read as LF, the lone CR before c should stay, and
    // nothing from 0x1A on should be seen.
    hostfs::write(c / "T.TXT", "a\r\nb\rc\r\n\x1Atail\r\n");
    int h = dos::open("C:\\T.TXT", dos::OPEN_RDONLY | dos::OPEN_TEXT);
    ASSERT_GE(h, 5);
    char buf[64];
    int n = dos::read(h, buf, sizeof buf);
    // A failed read gives -1, which would become a huge length as size_t, so it is taken as 0.
    EXPECT_EQ(std::string(buf, size_t(n > 0 ? n : 0)), "a\nb\rc\n");
    // The bytes after the mark are still in the file, but a further read must stay at the end and
    // not go on into them.
    EXPECT_EQ(dos::read(h, buf, sizeof buf), 0);
    dos::close(h);

    // One byte at a time: a CR LF pair split across reads still reads as LF.
    h = dos::open("C:\\T.TXT", dos::OPEN_RDONLY | dos::OPEN_TEXT);
    std::string one;
    char ch;
    while (dos::read(h, &ch, 1) == 1) one += ch;
    dos::close(h);
    EXPECT_EQ(one, "a\nb\rc\n");

    h = dos::open("C:\\W.TXT", dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TEXT);
    EXPECT_EQ(dos::write(h, "x\ny\n", 4), 4); // counts what the caller gave
    dos::close(h);
    EXPECT_EQ(hostfs::read(c / "W.TXT"), "x\r\ny\r\n");
    h = dos::open("C:\\W.TXT", dos::OPEN_RDONLY); // binary is the default
    n = dos::read(h, buf, sizeof buf);
    dos::close(h);
    // The host file holds x CR LF y CR LF, 6 bytes, although the text write reported 4.
    EXPECT_EQ(n, 6);
}

TEST_F(Files, TextStreamsRoundTrip)
{
    // Writing puts a CR before each LF and reading takes one away, so "already\r\n" is stored with
    // two CRs and comes back with one. The 4095 y's put the CR at offset 4095 and the LF at 4096,
    // on the two sides of a 4096-byte boundary.
    const std::vector<std::string> texts = {"",
                                            "one line\n",
                                            "no end",
                                            "two\nlines\n",
                                            "\n\n\n",
                                            "cr\rinside\n",
                                            "already\r\n",
                                            "trailing cr\r",
                                            std::string(5000, 'x') + "\nend\n",
                                            std::string(4095, 'y') + "\nCR LF across the read buffer\n"};
    for (const std::string& t : texts) {
        dos::Stream* f = dos::fopen("C:\\RT.TXT", "w");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(dos::fputs(t.c_str(), f), 0);
        ASSERT_EQ(dos::fclose(f), 0);
        std::string host = hostfs::read(c / "RT.TXT");
        // The conversion adds CRs but no LFs, so the number of lines on the host must equal that
        // of the text.
        EXPECT_EQ(std::count(host.begin(), host.end(), '\n'), std::count(t.begin(), t.end(), '\n'));
        f = dos::fopen("C:\\RT.TXT", "rt");
        ASSERT_NE(f, nullptr);
        std::string back;
        int ch;
        while ((ch = dos::fgetc(f)) != -1) back += char(ch);
        EXPECT_TRUE(dos::feof(f));
        dos::fclose(f);
        EXPECT_EQ(back, t);
    }
}

TEST_F(Files, FgetsSplitsLinesAndStopsAtTheEndMark)
{
    hostfs::write(c / "L.TXT", "first\r\nsecond line\r\nla\x1Ast\r\n");
    dos::Stream* f = dos::fopen("C:\\L.TXT", "r");
    ASSERT_NE(f, nullptr);
    // With 8 bytes fgets takes at most 7 characters and a final zero. "second line" is therefore
    // split after "second ", the next call goes on with "line", and the text before the end mark
    // still comes back as a last piece without a line end.
    char buf[8];
    std::vector<std::string> got;
    while (dos::fgets(buf, sizeof buf, f)) got.push_back(buf);
    EXPECT_EQ(got, (std::vector<std::string>{"first\n", "second ", "line\n", "la"}));
    EXPECT_TRUE(dos::feof(f));
    EXPECT_FALSE(dos::ferror(f));
    dos::fclose(f);

    f = dos::fopen("C:\\L.TXT", "rb");
    std::string raw;
    int ch;
    while ((ch = dos::fgetc(f)) != -1) raw += char(ch);
    dos::fclose(f);
    EXPECT_EQ(raw, hostfs::read(c / "L.TXT")); // binary streams see every byte
}

TEST_F(Files, AppendingTextDropsAnEndMarkThatWouldHideIt)
{
    // A text reader stops at 0x1A, so a line added after it would be in the file but never read.
    // The new text has to start at offset 5, where the mark stands.
    hostfs::write(c / "LOG.TXT", "old\r\n\x1A");
    dos::Stream* f = dos::fopen("C:\\LOG.TXT", "a");
    ASSERT_NE(f, nullptr);
    dos::fprintf(f, "%s %d\n", "new", 2);
    dos::fclose(f);
    EXPECT_EQ(hostfs::read(c / "LOG.TXT"), "old\r\nnew 2\r\n");
    f = dos::fopen("C:\\LOG.TXT", "ab");
    dos::fputs("\x1A", f);
    dos::fclose(f);
    EXPECT_EQ(hostfs::read(c / "LOG.TXT"), "old\r\nnew 2\r\n\x1A"); // binary append leaves bytes alone
}

TEST_F(Files, StreamPositionsAreFileOffsets)
{
    hostfs::write(c / "P.TXT", "ab\r\ncd\r\nef");
    dos::Stream* f = dos::fopen("C:\\P.TXT", "r+");
    ASSERT_NE(f, nullptr);
    char buf[16];
    ASSERT_NE(dos::fgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "ab\n");
    // fgets returned 3 characters but used up 4 bytes of the file, and ftell counts the bytes.
    EXPECT_EQ(dos::ftell(f), 4);
    // As in C stdio, a stream open for both reading and writing is positioned between the two.
    // Moving by 0 does that and stays at 4, so X replaces the c.
    EXPECT_EQ(dos::fseek(f, 0, 1), 0);
    EXPECT_EQ(dos::fputc('X', f), 'X');
    EXPECT_EQ(dos::ftell(f), 5);
    // The file has 10 bytes, so 2 before the end is offset 8, the e.
    EXPECT_EQ(dos::fseek(f, -2, 2), 0);
    EXPECT_EQ(dos::fgetc(f), 'e');
    EXPECT_EQ(dos::fseek(f, 1, 0), 0);
    EXPECT_EQ(dos::fgetc(f), 'b');
    dos::fclose(f);
    EXPECT_EQ(hostfs::read(c / "P.TXT"), "ab\r\nXd\r\nef");
}

TEST_F(Files, BinaryStreamsMoveBlocksUnchanged)
{
    std::string data;
    // Steps of 7 run through all 256 byte values, so the data holds CR, LF and 0x1A, which a text
    // stream would treat specially.
    for (int i = 0; i < 20000; ++i) data += char(i * 7);
    dos::Stream* f = dos::fopen("C:\\B.BIN", "wb");
    ASSERT_NE(f, nullptr);
    // The result counts items, 200 of 100 bytes each, not bytes.
    EXPECT_EQ(dos::fwrite(data.data(), 100, 200, f), 200u);
    dos::fclose(f);
    EXPECT_EQ(hostfs::read(c / "B.BIN"), data);
    std::string back(20000, '\0');
    f = dos::fopen("C:\\B.BIN", "rb");
    EXPECT_EQ(dos::fread(back.data(), 1, 7, f), 7u);
    // After the first 7 bytes 19993 are left. The short count is what sets the end of file.
    EXPECT_EQ(dos::fread(back.data() + 7, 1, 30000, f), 19993u);
    EXPECT_TRUE(dos::feof(f));
    dos::fclose(f);
    EXPECT_EQ(back, data);
}

TEST_F(Files, BadStreamModesAndMissingFiles)
{
    EXPECT_EQ(dos::fopen("C:\\NONE.TXT", "r"), nullptr);
    EXPECT_EQ(dos::last_error(), dos::E_FILE_NOT_FOUND);
    EXPECT_EQ(dos::fopen("C:\\NONE.TXT", "x"), nullptr);
    EXPECT_EQ(dos::fopen("C:\\NONE.TXT", ""), nullptr);
    // Neither the failed read nor the two bad modes may have created the file.
    EXPECT_FALSE(fs::exists(c / "NONE.TXT"));
    dos::Stream* f = dos::fopen("C:\\RO.TXT", "w");
    dos::fclose(f);
    f = dos::fopen("C:\\RO.TXT", "r");
    // RO.TXT has no read-only attribute. The write is refused because the stream was opened with
    // "r".
    EXPECT_EQ(dos::fputs("x", f), -1);
    EXPECT_TRUE(dos::ferror(f));
    dos::fclose(f);
}

TEST_F(Files, DateAndTimeInPackedForm)
{
    // A date packs the years since 1980, the month and the day, and a time packs the hour, the
    // minute and half the seconds, so 1999 gives 19 and 58 seconds give 29. The seconds here are
    // even because an odd one would not survive unpacking.
    struct Case {
        int y, mo, d, h, mi, s;
        uint16_t date, time;
    } cases[] = {
        {1980, 1, 1, 0, 0, 0, 0x0021, 0x0000},
        {1999, 12, 31, 23, 59, 58, uint16_t((19 << 9) | (12 << 5) | 31), uint16_t((23 << 11) | (59 << 5) | 29)},
        {2024, 2, 29, 12, 30, 10, uint16_t((44 << 9) | (2 << 5) | 29), uint16_t((12 << 11) | (30 << 5) | 5)},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(dos::pack_date(k.y, k.mo, k.d), k.date);
        EXPECT_EQ(dos::pack_time(k.h, k.mi, k.s), k.time);
        int y, mo, d, h, mi, s;
        dos::unpack_date(k.date, y, mo, d);
        dos::unpack_time(k.time, h, mi, s);
        EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s}), std::vector<int>({k.y, k.mo, k.d, k.h, k.mi, k.s}));
    }
    EXPECT_EQ(dos::pack_date(1970, 5, 5), dos::pack_date(1980, 5, 5)); // DOS knows no earlier year

    ASSERT_TRUE(put("C:\\STAMP.DAT", "s"));
    int h = dos::open("C:\\STAMP.DAT", dos::OPEN_RDWR);
    // The stamp is set through the handle and then read back by name and by findfirst, and all
    // three have to agree on the packed form.
    ASSERT_EQ(dos::set_ftime(h, cases[2].date, cases[2].time), 0);
    dos::close(h);
    uint16_t date = 0, time = 0;
    ASSERT_EQ(dos::get_ftime("C:\\STAMP.DAT", date, time), 0);
    EXPECT_EQ(date, cases[2].date);
    EXPECT_EQ(time, cases[2].time);
    dos::FindData fd;
    ASSERT_EQ(dos::findfirst("C:\\STAMP.DAT", 0, fd), 0);
    EXPECT_EQ(fd.wr_date, cases[2].date);
    EXPECT_EQ(fd.wr_time, cases[2].time);
}

} // namespace
