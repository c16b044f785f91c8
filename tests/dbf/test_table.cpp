/*
 * Tests for the dBASE table engine: tables are built on a scratch C: drive through Table, changed
 * and moved through, and then checked both by calls on the table and by the raw bytes read from
 * the host side. Most tests start from people(), whose contents follow from the record number, so
 * expected keys and offsets can be worked out by hand. IndexedTable adds a walk through the
 * selected index and a second, independent way to compute the order it should give. Tests that
 * damage or swap files close the table first, edit the bytes on the host, then open again. The
 * last tests cover the engine's numbered table set, locks, error reports and number conversion.
 */
#include "test_table_env.h"
#include "dbf/ntx_key.h"
#include "platform/bytes.h"
#include <functional>

#include "dbf/errors.h"
#include "dbf/ntx.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

using namespace dbftest;
using dbf::Table;

namespace {

// The same file has two names here: "C:\\P.DBF" for the engine and host("P.DBF") for direct reads
// and writes. Going through host() lets a test see what really reached the file, or change it
// without the engine taking part.
class TableTest : public ScratchDrive {
protected:
    // Creates the table and opens it again from the file, so the structure a test works with has
    // been through the header once. EXPECT does not stop the test, so after a failed open the
    // returned pointer may be null.
    std::unique_ptr<Table> make(const std::string& name, const std::vector<dbf::Field>& f)
    {
        EXPECT_EQ(Table::create("C:\\" + name, f), 0);
        int err = -1;
        // err starts at -1, so the check for 0 below also fails if open does not set it.
        auto t = Table::open("C:\\" + name, err);
        EXPECT_EQ(err, 0);
        return t;
    }

    // ID N5, NAME C10, PRICE N8.2, BORN D, OK L
    std::unique_ptr<Table> people(int n)
    {
        // One record takes 33 bytes: 1 for the deleted flag, then 5 + 10 + 8 + 8 + 1. Several
        // tests below compute file offsets from these widths, so changing a field here means
        // changing them too.
        auto t = make("P.DBF", {fld("ID", 'N', 5), fld("name", 'C', 10), fld("PRICE", 'N', 8, 2), fld("BORN", 'D', 8),
                                fld("OK", 'L', 1)});
        for (int i = 1; i <= n; ++i) {
            EXPECT_EQ(t->append_blank(), 0);
            // IDs come out of record order: records 1 to 5 get 7, 1, 8, 2, 9. They are distinct
            // for the first 13 records; record 14 gets 98 % 13 = 7 again, so larger tables also
            // have equal keys.
            EXPECT_EQ(t->put_long(0, i * 7 % 13), 0);
            // Without zero padding the names sort as text: N1, N10, N2. Name order therefore
            // differs from record order once there are ten records, which the seek tests rely on.
            EXPECT_EQ(t->put_raw(1, "N" + std::to_string(i)), 0);
            EXPECT_EQ(t->put_double(2, i * 1.5), 0);
            // The day is padded to two digits to keep the date 8 characters wide. With n above 31
            // the text would no longer be a calendar date.
            EXPECT_EQ(t->put_raw(3, "199001" + std::string(i < 10 ? "0" : "") + std::to_string(i)), 0);
            EXPECT_EQ(t->put_logical(4, i % 2 == 0), 0);
        }
        EXPECT_EQ(t->commit(), 0);
        return t;
    }

    // Returns the field as stored, padding included, so a caller compares with the full width,
    // such as "N2        " for a C10 field.
    std::string raw(Table& t, int f)
    {
        std::string s;
        EXPECT_EQ(t.get_raw(f, s), 0);
        return s;
    }
};

// Asks on purpose for wrong widths on the date, logical and memo fields, to show that create puts
// in the fixed ones: 8, 1 and 10.
TEST_F(TableTest, CreatedFileHasTheDbaseThreeLayout)
{
    ASSERT_EQ(Table::create("C:\\T.DBF", {fld("code", 'C', 12), fld("QTY", 'N', 10, 3), fld("DAY", 'D', 3),
                                          fld("FLAG", 'L', 9), fld("NOTE", 'M', 1)}),
              0);
    std::string f = hostfs::read(host("T.DBF"));
    // 32 bytes of header, 32 for each of the five descriptors, 2 to close the header and 1 end
    // mark: 195 bytes for a table with no records.
    ASSERT_EQ(f.size(), size_t(32 + 5 * 32 + 2 + 1));
    EXPECT_EQ(uint8_t(f[0]), 0x83);                  // memo table
    EXPECT_EQ(f.substr(4, 4), std::string(4, '\0')); // no records
    EXPECT_EQ(uint8_t(f[8]) | uint8_t(f[9]) << 8, 32 + 5 * 32 + 2);
    // Widths are summed after correction: 1 + 12 + 10 + 8 + 1 + 10 = 42. With the widths asked for
    // it would be 1 + 12 + 10 + 3 + 9 + 1 = 36.
    EXPECT_EQ(uint8_t(f[10]) | uint8_t(f[11]) << 8, 1 + 12 + 10 + 8 + 1 + 10);
    // The length is given explicitly because the literal holds zero bytes, which would otherwise
    // end the string after CODE.
    EXPECT_EQ(f.substr(32, 11), std::string("CODE\0\0\0\0\0\0\0", 11));
    EXPECT_EQ(f[32 + 11], 'C');
    EXPECT_EQ(f[64 + 17], 3); // decimals of QTY
    EXPECT_EQ(f[96 + 16], 8); // dates are 8 wide whatever was asked
    EXPECT_EQ(f[32 + 5 * 32], '\x0D');
    EXPECT_EQ(f.back(), '\x1A');
    // Creating a table with a memo field also creates the memo file: one 512-byte block, whose
    // first four bytes give 1 as the next free block, low byte first.
    std::string dbt = hostfs::read(host("T.DBT"));
    ASSERT_EQ(dbt.size(), 512u);
    EXPECT_EQ(dbt.substr(0, 4), std::string("\x01\0\0\0", 4));

    int err = 0;
    // Opened by a lower-case name although it was created in upper case: file names are matched
    // without regard to case, as field_index("qty") does for field names below.
    auto t = Table::open("C:\\t.dbf", err);
    ASSERT_TRUE(t) << err;
    ASSERT_EQ(t->field_count(), 5);
    EXPECT_EQ(t->field(0)->name, "CODE");
    // Offsets count from the start of the record, where byte 0 is the deleted flag, so the second
    // field begins at 1 + 12 = 13.
    EXPECT_EQ(t->field(1)->offset, 13);
    EXPECT_EQ(t->field(3)->len, 1);
    EXPECT_EQ(t->field(4)->len, 10);
    EXPECT_EQ(t->field_index("qty"), 1);
    EXPECT_EQ(t->field_index("NOPE"), -1);
    EXPECT_EQ(t->reccount(), 0u);
}

TEST_F(TableTest, CreateRefusesBadFieldLists)
{
    struct Case {
        const char* what;
        std::vector<dbf::Field> f;
        int err;
    };
    // Some cases sit right at a limit. ELEVENCHARS has 11 letters, one more than a name can have.
    // "A" and "a" clash because names are compared without case. N 3,2 needs two decimals and the
    // point, which uses all three places and leaves none for a digit.
    const Case cases[] = {
        {"no fields", {}, dbf::E_FIELD_NAME},
        {"long name", {fld("ELEVENCHARS", 'C', 3)}, dbf::E_FIELD_NAME},
        {"twice", {fld("A", 'C', 3), fld("a", 'N', 3)}, dbf::E_FIELD_NAME},
        {"odd name", {fld("A B", 'C', 3)}, dbf::E_FIELD_NAME},
        {"unknown type", {fld("A", 'X', 3)}, dbf::E_FIELD_TYPE},
        {"empty char", {fld("A", 'C', 0)}, dbf::E_FIELD_VALUE},
        {"wide number", {fld("A", 'N', 21)}, dbf::E_FIELD_VALUE},
        {"decimals leave no room", {fld("A", 'N', 3, 2)}, dbf::E_FIELD_VALUE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Table::create("C:\\BAD.DBF", c.f), c.err) << c.what;
    }
}

// Closing and opening again makes the values come from the file and not from a buffer of the first
// Table. The numeric getters then convert from the stored text: "    3.00" reads as the integer 3
// and as the double 3.0.
TEST_F(TableTest, FieldsRoundTripThroughTheFile)
{
    auto t = people(3);
    ASSERT_EQ(t->close(), 0);
    int err = 0;
    t = Table::open("C:\\P.DBF", err);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->reccount(), 3u);
    ASSERT_EQ(t->go(2), dbf::NAV_OK);
    EXPECT_EQ(raw(*t, 0), "    1"); // 14 % 13
    EXPECT_EQ(raw(*t, 1), "N2        ");
    EXPECT_EQ(raw(*t, 2), "    3.00");
    EXPECT_EQ(raw(*t, 3), "19900102");
    EXPECT_EQ(raw(*t, 4), "T");
    int16_t i16 = 0;
    int32_t i32 = 0;
    double d = 0;
    bool b = false;
    char c = 0;
    EXPECT_EQ(t->get_int16(0, i16), 0);
    EXPECT_EQ(i16, 1);
    EXPECT_EQ(t->get_int32(2, i32), 0);
    EXPECT_EQ(i32, 3);
    EXPECT_EQ(t->get_double(2, d), 0);
    EXPECT_DOUBLE_EQ(d, 3.0);
    EXPECT_EQ(t->get_logical(4, b), 0);
    EXPECT_TRUE(b);
    EXPECT_EQ(t->get_char(1, c), 0);
    EXPECT_EQ(c, 'N');
    // the file ends with the end mark right after the last record
    std::string f = hostfs::read(host("P.DBF"));
    // For three records this is 194 + 3 * 33 + 1 = 294 bytes.
    EXPECT_EQ(f.size(), size_t(32 + 5 * 32 + 2) + 3u * size_t(t->record_length()) + 1u);
    EXPECT_EQ(f.back(), '\x1A');
}

TEST_F(TableTest, WritesFollowTheFieldTypes)
{
    auto t =
        make("W.DBF", {fld("C", 'C', 6), fld("N", 'N', 6, 2), fld("I", 'N', 4), fld("L", 'L', 1), fld("D", 'D', 8)});
    ASSERT_EQ(t->append_blank(), 0);
    struct Case {
        const char* what;
        int field;
        // A plain function pointer is enough because the lambdas below capture nothing; the table
        // and field number are passed in.
        int (*put)(Table&, int);
        int err;
        const char* stored;
    };
    // The cases share one record and run in order, so a refused write is checked against what an
    // earlier case stored. 12345.0 needs 8 characters with two decimals, does not fit N6.2, and
    // "-12.50" from the case before must still be there. Moving or removing a case can change what
    // later ones expect. 2.125 is exact in binary, so it is a true tie and shows the rounding
    // rule: 2.13, where rounding to even would give 2.12.
    const Case cases[] = {
        {"text is padded", 0, [](Table& x, int f) { return x.put_raw(f, "ab"); }, 0, "ab    "},
        {"text is cut", 0, [](Table& x, int f) { return x.put_raw(f, "abcdefgh"); }, 0, "abcdef"},
        {"char fills the rest", 0, [](Table& x, int f) { return x.put_char(f, 'Z'); }, 0, "Z     "},
        {"long into char", 0, [](Table& x, int f) { return x.put_long(f, -42); }, 0, "   -42"},
        {"double rounds half away from zero", 1, [](Table& x, int f) { return x.put_double(f, 2.125); }, 0, "  2.13"},
        {"negative double", 1, [](Table& x, int f) { return x.put_double(f, -12.5); }, 0, "-12.50"},
        {"double too big keeps the old value", 1, [](Table& x, int f) { return x.put_double(f, 12345.0); },
         dbf::E_FIELD_VALUE, "-12.50"},
        {"long into number", 2, [](Table& x, int f) { return x.put_long(f, 9999); }, 0, "9999"},
        {"long too big", 2, [](Table& x, int f) { return x.put_long(f, 10000); }, dbf::E_FIELD_VALUE, "9999"},
        {"number text is right-aligned", 2, [](Table& x, int f) { return x.put_raw(f, "12 "); }, 0, "  12"},
        {"number text too long", 2, [](Table& x, int f) { return x.put_raw(f, "12345"); }, dbf::E_FIELD_VALUE, "  12"},
        {"double into char", 0, [](Table& x, int f) { return x.put_double(f, 1.0); }, dbf::E_TYPE_MISMATCH, "   -42"},
        {"logical", 3, [](Table& x, int f) { return x.put_logical(f, true); }, 0, "T"},
        {"logical as char", 3, [](Table& x, int f) { return x.put_char(f, 'F'); }, 0, "F"},
        {"logical into char", 0, [](Table& x, int f) { return x.put_logical(f, true); }, dbf::E_TYPE_MISMATCH,
         "   -42"},
        {"long into logical", 3, [](Table& x, int f) { return x.put_long(f, 1); }, dbf::E_TYPE_MISMATCH, "F"},
        {"date as text", 4, [](Table& x, int f) { return x.put_raw(f, "20240229"); }, 0, "20240229"},
        {"char into date", 4, [](Table& x, int f) { return x.put_char(f, 'x'); }, dbf::E_TYPE_MISMATCH, "20240229"},
        {"memo into number", 2, [](Table& x, int f) { return x.put_memo(f, "x"); }, dbf::E_TYPE_MISMATCH, "  12"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.put(*t, c.field), c.err) << c.what;
        EXPECT_EQ(raw(*t, c.field), c.stored) << c.what;
    }
    // Field numbers outside the table give an error on writes and reads alike; a failed get_raw
    // also empties the string, so the caller is not left with the old text.
    EXPECT_EQ(t->put_raw(99, "x"), dbf::E_FIELD_NAME);
    std::string s = "junk";
    EXPECT_EQ(t->get_raw(-1, s), dbf::E_FIELD_NAME);
    EXPECT_EQ(s, "");
}

TEST_F(TableTest, ReadsCheckTypesAndRanges)
{
    auto t = make("R.DBF", {fld("C", 'C', 8), fld("N", 'N', 12, 1), fld("L", 'L', 1)});
    ASSERT_EQ(t->append_blank(), 0);
    // The results start at values other than those expected, so a zero or false afterwards shows
    // that the getter wrote it, also when it returned an error.
    int16_t i16 = 5;
    int32_t i32 = 5;
    double d = 5;
    bool b = true;
    // blank numbers read as zero
    EXPECT_EQ(t->get_int32(1, i32), 0);
    EXPECT_EQ(i32, 0);
    // The integer read drops the fraction: 70000.9 gives 70000, not 70001. The value is also
    // chosen above 32767, so the 16-bit read after it has to refuse.
    ASSERT_EQ(t->put_double(1, 70000.9), 0);
    EXPECT_EQ(t->get_int32(1, i32), 0);
    EXPECT_EQ(i32, 70000);
    EXPECT_EQ(t->get_int16(1, i16), dbf::E_FIELD_VALUE); // does not fit 16 bits: no wrapped value
    EXPECT_EQ(i16, 0);
    ASSERT_EQ(t->put_raw(0, " 42abc"), 0);
    EXPECT_EQ(t->get_int16(0, i16), 0); // character fields read as VAL() does
    EXPECT_EQ(i16, 42);
    ASSERT_EQ(t->put_raw(1, "**"), 0); // what others write for a number too big
    EXPECT_EQ(t->get_double(1, d), dbf::E_FIELD_VALUE);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(t->get_logical(0, b), dbf::E_TYPE_MISMATCH);
    EXPECT_FALSE(b);
    EXPECT_EQ(t->get_double(2, d), dbf::E_TYPE_MISMATCH);
}

// Fixes the rules for moving without an index. Past the last record the table stands at reccount +
// 1 with eof set; before the first it stays on record 1 with bof set. Code that loops until
// NAV_EOF or NAV_BOF depends on exactly these positions.
TEST_F(TableTest, NaturalOrderMovesAsDbaseDoes)
{
    auto t = make("E.DBF", {fld("A", 'C', 2)});
    // empty table: both flags, record number one past the end
    EXPECT_EQ(t->top(), dbf::NAV_EOF);
    EXPECT_TRUE(t->eof());
    EXPECT_TRUE(t->bof());
    EXPECT_EQ(t->recno(), 1u);
    EXPECT_EQ(t->bottom(), dbf::NAV_EOF);
    EXPECT_EQ(t->skip(-1), dbf::NAV_BOF);
    EXPECT_FALSE(t->deleted());
    // With no record to stand on, changes are refused with E_NO_RECORD, while deleted() above
    // simply answers false.
    EXPECT_EQ(t->del(), dbf::E_NO_RECORD);
    EXPECT_EQ(t->put_raw(0, "x"), dbf::E_NO_RECORD);

    for (int i = 0; i < 3; ++i) ASSERT_EQ(t->append_blank(), 0);
    EXPECT_EQ(t->recno(), 3u);
    EXPECT_EQ(t->top(), dbf::NAV_OK);
    EXPECT_FALSE(t->bof());
    EXPECT_EQ(t->skip(-1), dbf::NAV_BOF); // stays on the first record
    EXPECT_TRUE(t->bof());
    EXPECT_EQ(t->recno(), 1u);
    EXPECT_EQ(t->skip(2), dbf::NAV_OK);
    EXPECT_EQ(t->recno(), 3u);
    EXPECT_EQ(t->skip(1), dbf::NAV_EOF);
    EXPECT_TRUE(t->eof());
    EXPECT_EQ(t->recno(), 4u);
    // A second skip at the end stays there and does not count further, which is why a single skip
    // back reaches record 3.
    EXPECT_EQ(t->skip(1), dbf::NAV_EOF);
    EXPECT_EQ(t->skip(-1), dbf::NAV_OK); // from end of file back to the last record
    EXPECT_EQ(t->recno(), 3u);
    // Record 0 and a number past the last both give end of file, not an error.
    EXPECT_EQ(t->go(0), dbf::NAV_EOF);
    EXPECT_EQ(t->go(4), dbf::NAV_EOF);
    EXPECT_TRUE(t->eof());
    EXPECT_EQ(t->go(2), dbf::NAV_OK);
    EXPECT_FALSE(t->eof());
    EXPECT_EQ(t->bottom(), dbf::NAV_OK);
    EXPECT_EQ(t->recno(), 3u);
    EXPECT_EQ(t->skip(-5), dbf::NAV_BOF);
    EXPECT_EQ(t->recno(), 1u);
}

TEST_F(TableTest, DeleteAndRecallReachTheFile)
{
    auto t = people(3);
    ASSERT_EQ(t->go(2), dbf::NAV_OK);
    ASSERT_EQ(t->del(), 0);
    EXPECT_TRUE(t->deleted());
    ASSERT_EQ(t->go(3), dbf::NAV_OK);
    ASSERT_EQ(t->del(), 0);
    ASSERT_EQ(t->recall(), 0);
    ASSERT_EQ(t->close(), 0);
    std::string f = hostfs::read(host("P.DBF"));
    // The header takes 194 bytes and a record 33, so the deleted flags of the three records are at
    // 194, 227 and 260. Only the second may hold '*', since record 3 was recalled after its
    // deletion.
    size_t hdr = 32 + 5 * 32 + 2, len = 1 + 5 + 10 + 8 + 8 + 1;
    EXPECT_EQ(f[hdr], ' ');
    EXPECT_EQ(f[hdr + len], '*');
    EXPECT_EQ(f[hdr + 2 * len], ' ');
}

TEST_F(TableTest, UncommittedWritesReachTheFileOnClose)
{
    auto t = people(1);
    // people() has committed already, so only the write below is pending when close is called.
    ASSERT_EQ(t->go(1), dbf::NAV_OK);
    ASSERT_EQ(t->put_raw(1, "CHANGED"), 0);
    ASSERT_EQ(t->close(), 0);
    int err = 0;
    t = Table::open("C:\\P.DBF", err);
    ASSERT_TRUE(t);
    EXPECT_EQ(raw(*t, 1), "CHANGED   ");
}

TEST_F(TableTest, ReadOnlyTablesRefuseChanges)
{
    // The first table must be closed before the file is opened again; the temporary pointer is
    // released at the end of this statement.
    people(2)->close();
    int err = 0;
    // The third argument opens the table for reading only. Each kind of change must then be
    // refused, and the count at the end shows that the refused append added nothing.
    auto t = Table::open("C:\\P.DBF", err, true);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->append_blank(), dbf::E_READ_ONLY);
    EXPECT_EQ(t->del(), dbf::E_READ_ONLY);
    EXPECT_EQ(t->put_raw(1, "x"), dbf::E_READ_ONLY);
    EXPECT_EQ(t->reccount(), 2u);
}

TEST_F(TableTest, DamagedHeadersAreEngineErrors)
{
    people(2)->close();
    const std::string good = hostfs::read(host("P.DBF"));
    // Overwrites bytes in place in a copy of the good file. The length stays the same, so a case
    // differs from a valid table only in the bytes it names.
    auto with = [&](size_t off, std::string bytes) {
        std::string f = good;
        f.replace(off, bytes.size(), bytes);
        return f;
    };
    struct Case {
        const char* what;
        std::string file;
        int err;
    };
    // The good file is 194 + 2 * 33 + 1 = 261 bytes. A header length of 0x7fff runs far past that;
    // 0x40 = 64 leaves room for one descriptor of the five; a record length of 0x20 = 32 is one
    // less than the fields add up to. Strings holding zero bytes are given with their length, or
    // they would be cut at the first zero.
    const Case cases[] = {
        {"empty file", "", dbf::E_NOT_DATA},
        {"half a header", good.substr(0, 20), dbf::E_NOT_DATA},
        {"not a dBASE III version", with(0, "\x02"), dbf::E_NOT_DATA},
        {"header longer than the file", with(8, std::string("\xff\x7f", 2)), dbf::E_HEADER},
        {"header shorter than its descriptors", with(8, std::string("\x40\x00", 2)), dbf::E_HEADER},
        {"descriptors cut by the end of the file", good.substr(0, 100), dbf::E_HEADER},
        {"record length disagrees with the fields", with(10, std::string("\x20\x00", 2)), dbf::E_RECORD_LENGTH},
        {"zero record length", with(10, std::string("\x00\x00", 2)), dbf::E_RECORD_LENGTH},
        {"unknown field type", with(32 + 11, "X"), dbf::E_FIELD_TYPE},
        {"empty field name", with(32, std::string(1, '\0')), dbf::E_HEADER},
        {"no terminator", with(32 + 5 * 32, "A"), dbf::E_HEADER},
    };
    for (const Case& c : cases) {
        hostfs::write(host("BAD.DBF"), c.file);
        int err = 0;
        auto t = Table::open("C:\\BAD.DBF", err);
        EXPECT_FALSE(t) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
    }
    // A file that does not exist is told apart from one that exists but is damaged.
    int err = 0;
    EXPECT_FALSE(Table::open("C:\\NONE.DBF", err));
    EXPECT_EQ(err, dbf::E_OPEN);
}

TEST_F(TableTest, ATableShorterThanItsHeaderIsReportedNotShortened)
{
    people(3)->close();
    std::string f = hostfs::read(host("P.DBF"));
    // Byte 4 is the lowest byte of the record count, so this changes 3 into 9 and leaves
    // everything else as it was.
    f[4] = 9; // header claims nine records, the file holds three
    hostfs::write(host("P.DBF"), f);
    int err = 0;
    EXPECT_FALSE(Table::open("C:\\P.DBF", err)); // no writes through it
    EXPECT_EQ(err, dbf::E_HEADER);
    auto t = Table::open("C:\\P.DBF", err, true);
    ASSERT_TRUE(t);
    // A read-only open keeps both numbers: 9 as the header claims and 3 that are really there.
    // Records 4 to 9 are then an error, and only 10, past the claimed count, is end of file.
    // Treating record 4 as the end would hide the loss from a reading loop.
    EXPECT_EQ(t->reccount(), 9u);
    EXPECT_EQ(t->whole_records(), 3u);
    EXPECT_EQ(t->go(3), dbf::NAV_OK);
    EXPECT_EQ(t->go(4), dbf::E_HEADER);
    EXPECT_EQ(t->go(9), dbf::E_HEADER);
    EXPECT_EQ(t->go(10), dbf::NAV_EOF);
    ASSERT_EQ(t->go(3), dbf::NAV_OK);
    EXPECT_EQ(t->skip(1), dbf::E_HEADER);
    EXPECT_EQ(hostfs::read(host("P.DBF")), f);
}

// ---------------------------------------------------------------- indexes

class IndexedTable : public TableTest {
protected:
    // model of index order: (key, recno) pairs sorted
    std::vector<uint32_t> walk(Table& t, int dir = 1)
    {
        // Starts at the end that suits the direction and collects record numbers until a move
        // returns anything but NAV_OK. An error also ends the loop, so callers check eof() or
        // bof(), or compare the whole list, to know the walk was complete.
        std::vector<uint32_t> out;
        int r = dir > 0 ? t.top() : t.bottom();
        while (r == dbf::NAV_OK) {
            out.push_back(t.recno());
            r = t.skip(dir);
        }
        return out;
    }
    // Works out the order without any index: it reads the stored field of every record and sorts
    // the pairs of text and record number, so equal keys come in record order. This fits fields
    // whose text sorts as their values do. Negative numbers do not: "   -5" sorts after "    5",
    // because '-' is greater than a blank.
    std::vector<uint32_t> expected_order(Table& t, int field)
    {
        std::vector<std::pair<std::string, uint32_t>> keys;
        // The selection is set aside while reading and put back afterwards, so a caller's later
        // walk uses the same index. The current record is not put back; walk() starts from top or
        // bottom and does not need it.
        int sel = t.selected_index();
        t.select_index(-1);
        for (uint32_t r = 1; r <= t.reccount(); ++r) {
            t.go(r);
            keys.emplace_back(raw(t, field), r);
        }
        t.select_index(sel);
        std::sort(keys.begin(), keys.end());
        std::vector<uint32_t> out;
        for (auto& k : keys) out.push_back(k.second);
        return out;
    }
};

TEST_F(IndexedTable, WalksInKeyOrderBothWays)
{
    auto t = people(12);
    // create_index also leaves the new index open, numbered in order of creation: ID is 0 and
    // UPPER(NAME) is 1. Creating it does not replace the explicit select_index call below.
    ASSERT_EQ(t->create_index("C:\\P_ID.NTX", "ID"), 0);
    ASSERT_EQ(t->create_index("C:\\P_NAME.NTX", "UPPER(NAME)"), 0);
    ASSERT_EQ(t->select_index(0), 0);
    std::vector<uint32_t> fwd = walk(*t);
    EXPECT_TRUE(t->eof());
    EXPECT_EQ(fwd, expected_order(*t, 0));
    std::vector<uint32_t> back = walk(*t, -1);
    EXPECT_TRUE(t->bof());
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, fwd);
    // skip back off the front stays on the first key
    ASSERT_EQ(t->top(), dbf::NAV_OK);
    uint32_t first = t->recno();
    EXPECT_EQ(t->skip(-1), dbf::NAV_BOF);
    EXPECT_EQ(t->recno(), first);
    // from end of file back to the last key
    ASSERT_EQ(t->bottom(), dbf::NAV_OK);
    uint32_t last = t->recno();
    EXPECT_EQ(t->skip(1), dbf::NAV_EOF);
    EXPECT_EQ(t->skip(-1), dbf::NAV_OK);
    EXPECT_EQ(t->recno(), last);
    // a move by record number, then on in key order from there
    ASSERT_EQ(t->go(fwd[5]), dbf::NAV_OK);
    ASSERT_EQ(t->skip(1), dbf::NAV_OK);
    EXPECT_EQ(t->recno(), fwd[6]);
    // With two open indexes the valid choices are 0, 1 and -1, the last meaning record order.
    EXPECT_EQ(t->select_index(2), dbf::E_INDEX_NUMBER);
    EXPECT_EQ(t->select_index(-2), dbf::E_INDEX_NUMBER);
    ASSERT_EQ(t->select_index(-1), 0);
    EXPECT_EQ(walk(*t), std::vector<uint32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(IndexedTable, ChangesKeepEveryOpenIndexInStep)
{
    auto t = people(30);
    ASSERT_EQ(t->create_index("C:\\P_ID.NTX", "ID"), 0);
    ASSERT_EQ(t->create_index("C:\\P_NAME.NTX", "NAME"), 0);
    ASSERT_EQ(t->create_index("C:\\P_BORN.NTX", "BORN"), 0);
    // The fixed seed makes the run the same every time, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int step = 0; step < 200; ++step) {
        int what = int(rng() % 4);
        if (what == 0) {
            // The append first enters the record with blank keys; writing the ID then has to move
            // that entry in the ID index and leave the other two alone.
            ASSERT_EQ(t->append_blank(), 0);
            ASSERT_EQ(t->put_long(0, long(rng() % 100) - 50), 0);
        } else {
            ASSERT_EQ(t->go(1 + rng() % t->reccount()), dbf::NAV_OK);
            if (what == 1)
                ASSERT_EQ(t->put_raw(1, "X" + std::to_string(rng() % 50)), 0);
            else if (what == 2)
                ASSERT_EQ(t->put_long(0, long(rng() % 1000) - 500), 0);
            else
                ASSERT_EQ(rng() % 2 ? t->del() : t->recall(), 0);
        }
    }
    ASSERT_EQ(t->commit(), 0);
    for (int i = 0; i < 3; ++i) {
        std::string why;
        EXPECT_EQ(t->index(i)->check(why), 0) << why;
        // deleted records stay in the indexes, as Clipper keeps them
        EXPECT_EQ(t->index(i)->count(), t->reccount()) << i;
    }
    ASSERT_EQ(t->select_index(1), 0);
    EXPECT_EQ(walk(*t), expected_order(*t, 1));
    ASSERT_EQ(t->select_index(0), 0);
    // The ID order is checked by value, not with expected_order, because this test writes negative
    // IDs and their text does not sort as the numbers do.
    std::vector<uint32_t> by_id = walk(*t);
    ASSERT_EQ(by_id.size(), t->reccount());
    double prev = -1e9;
    for (uint32_t r : by_id) {
        t->go(r);
        double v = 0;
        t->get_double(0, v);
        EXPECT_LE(prev, v);
        prev = v;
    }
    // and the files say the same after a reopen
    ASSERT_EQ(t->close(), 0);
    int err = 0;
    t = Table::open("C:\\P.DBF", err);
    ASSERT_TRUE(t);
    // Index numbers belong to the open table, not to the file: NAME was number 1 before the close
    // and is 0 now, as the first one opened.
    ASSERT_EQ(t->open_index("C:\\P_NAME.NTX"), 0);
    ASSERT_EQ(t->select_index(0), 0);
    EXPECT_EQ(walk(*t), expected_order(*t, 1));
}

TEST_F(IndexedTable, WritingAKeyWhileWalkingMovesTheRecord)
{
    auto t = people(5);
    ASSERT_EQ(t->create_index("C:\\P_NAME.NTX", "NAME"), 0);
    ASSERT_EQ(t->select_index(0), 0);
    ASSERT_EQ(t->top(), dbf::NAV_OK); // N1
    // The name is part of the selected key, so the record moves from the first place to the last:
    // the order becomes N2, N3, N4, N5, ZZZ. The current position has to move with it; from the
    // old place the next skip would give N2.
    ASSERT_EQ(t->put_raw(1, "ZZZ"), 0);
    EXPECT_EQ(t->skip(1), dbf::NAV_EOF); // on from ZZZ's new place, the last one
    EXPECT_EQ(t->skip(-1), dbf::NAV_OK);
    EXPECT_EQ(t->recno(), 1u);
    EXPECT_EQ(t->skip(-1), dbf::NAV_OK);
    EXPECT_EQ(t->recno(), 5u); // N5, the greatest of the others
}

TEST_F(IndexedTable, SeeksGiveFoundAfterAndEnd)
{
    auto t = people(10);
    ASSERT_EQ(t->create_index("C:\\P_NAME.NTX", "NAME"), 0);
    ASSERT_EQ(t->create_index("C:\\P_ID.NTX", "ID"), 0);
    ASSERT_EQ(t->create_index("C:\\P_BORN.NTX", "BORN"), 0);
    EXPECT_EQ(t->seek("N1"), dbf::E_NO_INDEX);
    ASSERT_EQ(t->select_index(0), 0);
    struct Case {
        const char* key;
        bool soft;
        int result;
        uint32_t recno;
    };
    // The rules in numbers: "N11" falls between N10 and N2, so a soft seek stops on N2 with
    // NAV_AFTER, while an exact seek goes to end of file, record 11 of 10. "ZZ" is beyond the last
    // key, so even a soft seek ends there. "N1 " with its blank matches record 1 but not N10. Only
    // NAV_OK sets found().
    const Case cases[] = {
        {"N3", true, dbf::NAV_OK, 3},     {"N1 ", true, dbf::NAV_OK, 1}, // shorter than the key: compared on its length
        {"N1", true, dbf::NAV_OK, 1},                                    // first of N1, N10
        {"N10", false, dbf::NAV_OK, 10},  {"N11", true, dbf::NAV_AFTER, 2}, // next greater key is N2
        {"N11", false, dbf::NAV_EOF, 11}, {"A", true, dbf::NAV_AFTER, 1},   {"ZZ", true, dbf::NAV_EOF, 11},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t->seek(c.key, c.soft), c.result) << c.key;
        EXPECT_EQ(t->recno(), c.recno) << c.key;
        EXPECT_EQ(t->found(), c.result == dbf::NAV_OK) << c.key;
        EXPECT_EQ(t->eof(), c.result == dbf::NAV_EOF) << c.key;
    }
    // after a seek the walk goes on in key order
    ASSERT_EQ(t->seek("N1"), dbf::NAV_OK);
    ASSERT_EQ(t->skip(1), dbf::NAV_OK);
    EXPECT_EQ(t->recno(), 10u);

    ASSERT_EQ(t->select_index(1), 0); // ID = i*7%13: 7 1 8 2 9 3 10 4 11 5
    EXPECT_EQ(t->seek_number(11), dbf::NAV_OK);
    EXPECT_EQ(t->recno(), 9u);
    EXPECT_EQ(t->seek_number(6), dbf::NAV_AFTER);
    EXPECT_EQ(t->recno(), 1u); // 7
    EXPECT_EQ(t->seek_number(-3), dbf::NAV_AFTER);
    EXPECT_EQ(t->recno(), 2u); // 1
    EXPECT_EQ(t->seek_number(12, false), dbf::NAV_EOF);
    // 1e9 cannot be written in the five places of ID, so no key can be built for it. That is
    // reported as a value error and not as "not found".
    EXPECT_EQ(t->seek_number(1e9), dbf::E_FIELD_VALUE);
    ASSERT_EQ(t->select_index(2), 0);
    EXPECT_EQ(t->seek("19900105"), dbf::NAV_OK);
    EXPECT_EQ(t->recno(), 5u);
    EXPECT_EQ(t->seek_number(5), dbf::E_TYPE_MISMATCH);
}

// An index the engine kept in step with its table is taken as checked at the
// next open only while both files stand as the engine left them: a change
// behind its back, an older copy of the index put back, or a write by another
// open of the table that did not have the index is still found.
TEST_F(IndexedTable, IndexKeptInStepIsJudgedAgainAfterAnyOtherChange)
{
    const size_t kRecord = 1 + 5 + 10 + 8 + 8 + 1;
    struct Case {
        const char* what;
        // Returns void because the ASSERT macros used in these functions leave with a plain
        // return.
        std::function<void()> change; // after a clean close with the index
    };
    int err = 0;
    const std::vector<Case> cases = {
        {"the table rewritten on the host, same size",
         [&] {
             std::string f = hostfs::read(host("P.DBF"));
             const size_t header = uint8_t(f[8]) | size_t(uint8_t(f[9])) << 8;
             // Skips two whole records, the deleted flag and the five bytes of ID: "N3" becomes
             // "Z3". Neither the file size nor the record count changes, so those alone cannot
             // show the difference.
             f[header + 2 * kRecord + 1 + 5] = 'Z'; // the first letter of record 3's NAME
             hostfs::write(host("P.DBF"), f);
         }},
        {"an older copy of the index put back",
         [&] {
             // The copy is taken before the change and put back after a proper close. It is sound
             // in itself and has the right number of entries, but still holds N3 where the table
             // says ZZ.
             const std::string old = hostfs::read(host("P_NAME.NTX"));
             auto t = Table::open("C:\\P.DBF", err);
             ASSERT_TRUE(t);
             ASSERT_EQ(t->open_index("C:\\P_NAME.NTX"), 0);
             t->go(3);
             ASSERT_EQ(t->put_raw(1, "ZZ"), 0);
             ASSERT_EQ(t->close(), 0);
             hostfs::write(host("P_NAME.NTX"), old);
         }},
        {"another open without the index wrote meanwhile",
         [&] {
             // Both tables are open at once, and the one holding the index is closed last without
             // having written anything. Its close must not mark the index as matching a table that
             // the other one changed.
             auto with = Table::open("C:\\P.DBF", err);
             ASSERT_TRUE(with);
             ASSERT_EQ(with->open_index("C:\\P_NAME.NTX"), 0);
             auto without = Table::open("C:\\P.DBF", err);
             ASSERT_TRUE(without);
             without->go(3);
             ASSERT_EQ(without->put_raw(1, "ZZ"), 0);
             ASSERT_EQ(without->close(), 0);
             ASSERT_EQ(with->close(), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Builds the table and index anew for each case, so changes made by the one before do not
        // carry over.
        auto t = people(8);
        ASSERT_EQ(t->create_index("C:\\P_NAME.NTX", "NAME"), 0);
        ASSERT_EQ(t->close(), 0);
        // Unchanged, it opens and holds every record in order.
        t = Table::open("C:\\P.DBF", err);
        ASSERT_EQ(t->open_index("C:\\P_NAME.NTX"), 0);
        ASSERT_EQ(t->select_index(0), 0);
        EXPECT_EQ(walk(*t), expected_order(*t, 1));
        ASSERT_EQ(t->close(), 0);

        dos::FileStamp before, after;
        ASSERT_EQ(dos::file_stamp("C:\\P.DBF", before), 0);
        c.change();
        ASSERT_EQ(dos::file_stamp("C:\\P.DBF", after), 0);
        // The check can only work if the change gives the file a different stamp. GTEST_SKIP
        // returns from the test, so the cases that remain are not run either.
        if (before == after) GTEST_SKIP() << "the host's file times are too coarse to tell a change this quick";
        t = Table::open("C:\\P.DBF", err);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->open_index("C:\\P_NAME.NTX"), dbf::E_OUT_OF_DATE);
        ASSERT_EQ(t->close(), 0);
    }
}

TEST_F(IndexedTable, ReindexRepairsAnIndexLeftBehind)
{
    auto t = people(20);
    ASSERT_EQ(t->create_index("C:\\P_NAME.NTX", "NAME"), 0);
    ASSERT_EQ(t->close(), 0);
    // records changed by a program that did not open the index
    int err = 0;
    t = Table::open("C:\\P.DBF", err);
    ASSERT_TRUE(t);
    // Changes the names of records 1, 4, 7 and so on up to 19 with no index open, so the index
    // file still holds the old keys, and the append below makes its count one short as well.
    for (uint32_t r = 1; r <= 20; r += 3) {
        t->go(r);
        t->put_raw(1, "M" + std::to_string(r));
    }
    ASSERT_EQ(t->append_blank(), 0);
    ASSERT_EQ(t->close(), 0);

    t = Table::open("C:\\P.DBF", err);
    // the appended record never reached the index: it is refused, not used
    EXPECT_EQ(t->open_index("C:\\P_NAME.NTX"), dbf::E_OUT_OF_DATE);
    // A refused index must not take a number in the list; the next one created becomes index 0.
    EXPECT_EQ(t->index_count(), 0);
    ASSERT_EQ(t->create_index("C:\\P_NAME.NTX", "NAME"), 0);
    ASSERT_EQ(t->select_index(0), 0);
    EXPECT_EQ(walk(*t), expected_order(*t, 1));
    EXPECT_EQ(t->index(0)->count(), 21u);
    EXPECT_EQ(t->reindex(1), dbf::E_INDEX_NUMBER);

    // field writes alone keep the count: the keys tell, and a rebuild repairs them
    for (uint32_t r = 2; r <= 21; r += 4) {
        t->go(r);
        t->put_raw(1, "Q" + std::to_string(r));
    }
    ASSERT_EQ(t->close(), 0);
    t = Table::open("C:\\P.DBF", err);
    for (uint32_t r = 1; r <= 21; r += 5) {
        t->go(r);
        t->put_raw(1, "R" + std::to_string(r)); // behind the index's back
    }
    ASSERT_EQ(t->commit(), 0);
    // Table and index both count 21 here, so the refusal must come from something other than the
    // count. The copy shows that a refused open leaves the index file byte for byte as it was.
    const std::string stale = hostfs::read(host("P_NAME.NTX"));
    EXPECT_EQ(t->open_index("C:\\P_NAME.NTX"), dbf::E_OUT_OF_DATE); // no write through it
    EXPECT_EQ(hostfs::read(host("P_NAME.NTX")), stale);
    ASSERT_EQ(t->create_index("C:\\P_NAME.NTX", "NAME"), 0);
    ASSERT_EQ(t->reindex_all(), 0);
    ASSERT_EQ(t->select_index(0), 0);
    EXPECT_EQ(walk(*t), expected_order(*t, 1));
    std::string why;
    EXPECT_EQ(t->index(0)->check(why), 0) << why;

    // and a table cut shorter than its index
    ASSERT_EQ(t->close(), 0);
    std::string f = hostfs::read(host("P.DBF"));
    // Cuts off the end mark and the last two records of 33 bytes each. The header still claims 21,
    // so 19 whole records remain.
    hostfs::write(host("P.DBF"), f.substr(0, f.size() - 1 - 2 * size_t(1 + 5 + 10 + 8 + 8 + 1)));
    EXPECT_FALSE(Table::open("C:\\P.DBF", err));
    EXPECT_EQ(err, dbf::E_HEADER);
    t = Table::open("C:\\P.DBF", err, true);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->reccount(), 21u);
    EXPECT_EQ(t->whole_records(), 19u);
    ASSERT_EQ(t->open_index("C:\\P_NAME.NTX"), 0);
    ASSERT_EQ(t->select_index(0), 0);
    // In name order the first missing record is 20, still N20, after M13, M19, M4, M7, N12, N15
    // and N17. The test asks only for at most 19, the number of whole records, and for an error
    // instead of a normal end.
    int r = t->top(), seen = 0;
    for (; r == dbf::NAV_OK; r = t->skip(1)) ++seen;
    EXPECT_EQ(r, dbf::E_HEADER); // the walk meets a record that is cut
    EXPECT_LE(seen, 19);
}

// Damage in an index, each kind in a small index of our own: met as
// E_INDEX where it is met (never read as the end or as "not found"), and
// an index that holds any of it is never opened for writing, so nothing is
// written through it.
TEST_F(IndexedTable, DamageInAnIndexIsAnErrorWhereItIsMet)
{
    auto t = make("D.DBF", {fld("ID", 'N', 6)});
    for (int i = 1; i <= 300; ++i) {
        ASSERT_EQ(t->append_blank(), 0);
        ASSERT_EQ(t->put_long(0, i), 0);
    }
    ASSERT_EQ(t->create_index("C:\\D.NTX", "ID"), 0);
    // The second index is created with the unique option. Its keys are the same 300 different
    // numbers, so both kinds of index can be put through the same damage.
    ASSERT_EQ(t->create_index("C:\\U.NTX", "ID", true), 0);
    ASSERT_EQ(t->close(), 0);
    const std::string good = hostfs::read(host("D.NTX")), good_u = hostfs::read(host("U.NTX"));
    auto g16 = [](const std::string& d, size_t o) { return size_t(machine::get16(d.data() + o)); };
    auto g32 = [](const std::string& d, size_t o) { return size_t(machine::get32(d.data() + o)); };
    auto p32 = [](std::string& d, size_t o, size_t v) { machine::put32(d.data() + o, uint32_t(v)); };
    // The file header holds the offset of the root page at 4 and the head of the free list at 8. A
    // page starts with a 2-byte count of its entries, then 2-byte offsets to them; an entry is a
    // 4-byte child page, a 4-byte record number and the key.
    const size_t root = g32(good, 4);
    const size_t root_item0 = root + g16(good, root + 2);
    const size_t leaf = g32(good, root_item0);
    // The damage needs a root with children. An entry of an N6 key takes 8 + 6 bytes plus 2 for
    // its offset, so a 1024-byte page holds 63 at most, and 300 keys need more than one page.
    ASSERT_NE(leaf, 0u) << "the tree has two levels";
    const size_t leaf_item0 = leaf + g16(good, leaf + 2);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        bool reads_meet_it; // a walk or a seek meets it (the free list only a writer does)
    };
    // The damage sits in the header, the root page or its first leaf, so a move to the top or a
    // seek for the lowest key passes it. 301 is one past the last record; leaf + 100 and 1030 lie
    // off a 1024-byte page boundary; 1024 * 4000 is on one but far beyond the end of the file.
    const Case cases[] = {
        {"an entry naming record 0", [&](std::string& d) { p32(d, leaf_item0 + 4, 0); }, true},
        {"an entry naming a record past the end", [&](std::string& d) { p32(d, leaf_item0 + 4, 301); }, true},
        {"descending flag 7", [](std::string& d) { d[280] = 7; }, true},
        {"a child that is not a page", [&](std::string& d) { p32(d, root_item0, leaf + 100); }, true},
        {"a child past the file", [&](std::string& d) { p32(d, root_item0, 1024 * 4000); }, true},
        {"a count past the page", [&](std::string& d) { machine::put16(d.data() + leaf, 999); }, true},
        {"free list head at a live page", [&](std::string& d) { p32(d, 8, leaf); }, false},
        {"free list head past the file", [&](std::string& d) { p32(d, 8, 1024 * 4000); }, false},
        {"free list head not on a page", [&](std::string& d) { p32(d, 8, 1030); }, false},
    };
    for (const Case& c : cases) {
        for (const char* name : {"D.NTX", "U.NTX"}) {
            SCOPED_TRACE(std::string(c.what) + " in " + name);
            // The offsets were worked out from D.NTX and are used for U.NTX too. That holds as
            // long as both indexes lay out the same keys in the same way.
            std::string d = std::string(name) == "D.NTX" ? good : good_u;
            c.damage(d);
            hostfs::write(host(name), d);
            const std::string dbf_before = hostfs::read(host("D.DBF"));
            int err = 0;
            auto w = Table::open("C:\\D.DBF", err);
            ASSERT_TRUE(w);
            // Opening for writing must find the damage before anything is changed; the comparisons
            // after the close check that neither the index nor the table file was touched.
            EXPECT_EQ(w->open_index(std::string("C:\\") + name), dbf::E_INDEX);
            ASSERT_EQ(w->close(), 0);
            EXPECT_EQ(hostfs::read(host(name)), d);
            EXPECT_EQ(hostfs::read(host("D.DBF")), dbf_before);

            auto r = Table::open("C:\\D.DBF", err, true);
            ASSERT_TRUE(r);
            int e = r->open_index(std::string("C:\\") + name);
            // A reader does not use the free list, so an index with only that damaged still opens
            // and gives all 300 records up to a normal end.
            if (!c.reads_meet_it) {
                ASSERT_EQ(e, 0);
                ASSERT_EQ(r->select_index(0), 0);
                int n = 0, m = r->top();
                for (; m == dbf::NAV_OK; m = r->skip(1)) ++n;
                EXPECT_EQ(m, dbf::NAV_EOF);
                EXPECT_EQ(n, 300);
                continue;
            }
            if (e != 0) { // met by the count of the entries
                EXPECT_EQ(e, dbf::E_INDEX);
                continue;
            }
            ASSERT_EQ(r->select_index(0), 0);
            EXPECT_EQ(r->top(), dbf::E_INDEX);
            // Key 1 is the lowest, so the search goes down through the first entry of the root
            // into the damaged leaf. The answer must be E_INDEX even for an exact seek, which
            // would otherwise report a plain miss.
            EXPECT_EQ(r->seek(dbf::numeric_key(1, 6, 0), false), dbf::E_INDEX);
        }
        hostfs::write(host("D.NTX"), good);
        hostfs::write(host("U.NTX"), good_u);
    }
}

TEST_F(IndexedTable, IndexesThatDoNotFitTheTableAreRefused)
{
    auto t = people(2);
    EXPECT_EQ(t->create_index("C:\\X.NTX", "NOSUCH"), dbf::E_EXPRESSION);
    // An unknown field and an unfinished expression give the same error, and neither may leave a
    // half-made index in the list.
    EXPECT_EQ(t->create_index("C:\\X.NTX", "NAME+"), dbf::E_EXPRESSION);
    EXPECT_EQ(t->index_count(), 0);
    // an index whose expression names a field this table does not have
    auto other = make("O.DBF", {fld("CODE", 'C', 4)});
    ASSERT_EQ(other->create_index("C:\\O.NTX", "CODE"), 0);
    ASSERT_EQ(other->close(), 0);
    EXPECT_EQ(t->open_index("C:\\O.NTX"), dbf::E_EXPRESSION);
    EXPECT_EQ(t->open_index("C:\\MISSING.NTX"), dbf::E_OPEN);
    // an index of a field of the same name but another width
    auto wide = make("W.DBF", {fld("NAME", 'C', 12)});
    ASSERT_EQ(wide->create_index("C:\\W.NTX", "NAME"), 0);
    ASSERT_EQ(wide->close(), 0);
    EXPECT_EQ(t->open_index("C:\\W.NTX"), dbf::E_KEY_LENGTH);
    EXPECT_EQ(t->index_count(), 0);
}

// ---------------------------------------------------------------- the table set, locks, reports

TEST_F(TableTest, TableSetHandsOutReferences)
{
    people(1)->close();
    make("Q.DBF", {fld("A", 'C', 1)})->close();
    int err = 0;
    int a = dbf::engine_open("C:\\P.DBF", err);
    ASSERT_GE(a, 0);
    int b = dbf::engine_open("C:\\q.dbf", err);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    // The path is written differently but names the same file, so the set must compare resolved
    // names. Opening a table twice is refused here, unlike two direct calls of Table::open.
    EXPECT_EQ(dbf::engine_open("C:\\.\\P.DBF", err), -1);
    EXPECT_EQ(err, dbf::E_ALREADY_OPEN);
    EXPECT_EQ(dbf::engine_find("c:\\p.dbf"), a);
    ASSERT_NE(dbf::engine_table(a), nullptr);
    EXPECT_EQ(dbf::engine_table(a)->reccount(), 1u);
    EXPECT_EQ(dbf::engine_close(a), 0);
    EXPECT_EQ(dbf::engine_table(a), nullptr);
    EXPECT_EQ(dbf::engine_close(a), dbf::E_CLOSED);
    EXPECT_EQ(dbf::engine_find("C:\\P.DBF"), -1);
    int c = dbf::engine_open("C:\\P.DBF", err);
    EXPECT_EQ(c, a); // the free reference is used again
    // Shutdown closes whatever is still open; b was never closed by hand, and its reference gives
    // null afterwards.
    dbf::engine_shutdown();
    EXPECT_EQ(dbf::engine_table(b), nullptr);
    EXPECT_EQ(dbf::engine_open("C:\\NONE.DBF", err), -1);
    EXPECT_EQ(err, dbf::E_OPEN);
}

TEST_F(TableTest, LocksAreTracked)
{
    auto t = people(3);
    EXPECT_FALSE(t->locked());
    // Record number 0 is accepted although no record has it, while 9 is refused because the table
    // holds three. A record lock makes locked() true but not file_locked(); unlock() ends the
    // record and the file lock together.
    EXPECT_EQ(t->lock_record(0), 0);
    EXPECT_TRUE(t->locked());
    EXPECT_FALSE(t->file_locked());
    EXPECT_EQ(t->lock_record(9), dbf::E_RECORD_NUMBER);
    EXPECT_EQ(t->lock(), 0);
    EXPECT_TRUE(t->file_locked());
    EXPECT_EQ(t->unlock(), 0);
    EXPECT_FALSE(t->locked());
}

// The hook gets only a code and a text, with no place for the test's own data, so what it collects
// is kept in a global that the test clears first.
std::vector<int> g_reported;
void capture(int code, const char* text)
{
    g_reported.push_back(code);
    EXPECT_STRNE(text, "");
}

TEST_F(TableTest, ErrorsAreReportedOnlyUnderDbdebug)
{
    // The earlier hook and an empty DBDEBUG are put back at the end, since both outlive this test
    // and would affect later ones.
    dbf::ReportHook old = dbf::set_report_hook(capture);
    g_reported.clear();
    dos::putenv("DBDEBUG=");
    int err = 0;
    EXPECT_FALSE(Table::open("C:\\NONE.DBF", err));
    EXPECT_TRUE(g_reported.empty());
    dos::putenv("DBDEBUG=1");
    // The variable is looked at when an error occurs: setting it after start takes effect at the
    // next failure. The open fails in both runs, and only the report depends on it.
    EXPECT_FALSE(Table::open("C:\\NONE.DBF", err));
    EXPECT_EQ(g_reported, std::vector<int>({dbf::E_OPEN}));
    dos::putenv("DBDEBUG=");
    dbf::set_report_hook(old);
    EXPECT_STREQ(dbf::error_text(120), "Opening File");
    EXPECT_STREQ(dbf::error_text(330), "Index File is out of Date");
    EXPECT_STREQ(dbf::error_text(340), "Key is not Unique");
    EXPECT_STREQ(dbf::error_text(900), "Out of Memory");
    EXPECT_STREQ(dbf::error_text(12345), "Unknown Error");
}

TEST(TableDeathTest, MemoryErrorsEndTheProgramWithStatusOne)
{
    // EXPECT_EXIT runs the call in a process of its own, so the exit does not end the test
    // program. The empty pattern accepts any error output.
    for (int code : {dbf::E_MEMORY, dbf::E_MEMORY_BLOCK, dbf::E_MEMORY_DAMAGED})
        EXPECT_EXIT(dbf::report(code), ::testing::ExitedWithCode(1), "") << code;
    // report() gives back the code it was passed, so a caller can report and return in one
    // statement.
    EXPECT_EQ(dbf::report(dbf::E_OPEN), dbf::E_OPEN); // other errors return
}

TEST(TableNumbers, FormatAndParseAsStoredNumbers)
{
    struct Case {
        double v;
        int w, d;
        bool ok;
        const char* text;
    };
    // A number that does not fit its width is refused, not cut: 100000 needs six places of five,
    // and so does -12345 because of its sign. -0.001 rounds to zero and must lose the minus sign.
    // Infinity has no stored form. When refused, the text stays empty.
    const Case cases[] = {
        {3.75, 10, 2, true, "      3.75"}, {-3.75, 10, 2, true, "     -3.75"}, {0.0, 5, 0, true, "    0"},
        {-0.001, 6, 2, true, "  0.00"},    {99999, 5, 0, true, "99999"},       {100000, 5, 0, false, ""},
        {-1234, 5, 0, true, "-1234"},      {-12345, 5, 0, false, ""},          {1.0 / 0.0, 8, 0, false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(dbf::format_number(c.v, c.w, c.d, out), c.ok) << c.v;
        EXPECT_EQ(out, c.text) << c.v;
    }
    // Starts at 1 so that the 0 for a blank field shows it was really written: blank counts as a
    // valid zero.
    double v = 1;
    EXPECT_TRUE(dbf::parse_number("   ", v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(dbf::parse_number("  -12.50", v));
    EXPECT_EQ(v, -12.5);
    // Forms such as 1e5, 0x10 and nan would be taken by the C library's strtod, but are not
    // numbers as a table stores them, and neither is one with a blank inside.
    for (const char* bad : {"***", "1e5", "0x10", "12 3", "nan"}) EXPECT_FALSE(dbf::parse_number(bad, v)) << bad;
}

} // namespace
