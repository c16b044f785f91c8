// Our engine against files of other dBASE software: it must read what they
// wrote exactly as they list it, and what it writes must read back in
// independent readers (a Perl dBASE module and a Python one).
#include "test_table_env.h"

#include "support/child.h"

#include "dbf/errors.h"
#include "dbf/ntx.h"
#include "dbf/ntx_key.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>

using namespace dbftest;
using dbf::Table;

namespace {

// Splits at '\n' and drops it. A newline at the very end adds no empty last line, which the row
// counts of the callers rely on, while an empty line in the middle is kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// The listing of an index file: name as the listing spells it -> lines.
std::map<std::string, std::vector<std::string>> index_listings(const std::string& table)
{
    std::map<std::string, std::vector<std::string>> out;
    std::vector<std::string>* cur = nullptr;
    for (const std::string& l : lines_of(hostfs::read(fixtures_dir() + "/" + table + "_IDX.TXT"))) {
        // A header is "INDEX name ...": the name runs from offset 6 to the next space, and without
        // such a space substr takes the rest of the line. It is put in upper case because the
        // tests build the .NTX file name from it.
        if (l.rfind("INDEX ", 0) == 0) {
            std::string name = l.substr(6, l.find(' ', 6) - 6);
            std::transform(name.begin(), name.end(), name.begin(), ::toupper);
            // The pointer stays good while later names are added, because a std::map does not move
            // its elements on insertion.
            cur = &out[name];
        } else if (cur) {
            cur->push_back(l);
        }
    }
    return out;
}

// Renders the current record as one line of the writer's .CSV: '*' or a space for the deleted
// flag, then each field after a comma, untrimmed as get_raw gives it. A memo shows up as its
// length in bytes, so its text is not compared here.
std::string csv_row(Table& t)
{
    std::string row(1, t.deleted() ? '*' : ' ');
    std::string v;
    for (int i = 0; i < t.field_count(); ++i) {
        row += ',';
        if (t.field(i)->type == 'M') {
            // EXPECT and not ASSERT: the fatal form returns without a value and would not compile
            // in a function that returns a string.
            EXPECT_EQ(t.get_memo(i, v), 0);
            row += std::to_string(v.size());
        } else {
            t.get_raw(i, v);
            row += v;
        }
    }
    return row;
}

// The parameter is a table's name without extension. From it the tests derive the .DBF on drive F:
// and the .CSV and _IDX.TXT listings, which they read straight from the host directory.
class FixtureTables : public ScratchDrive, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        ScratchDrive::SetUp();
        STATION_NEEDS_FIXTURES();
    }
};

TEST_P(FixtureTables, RecordsReadAsTheirWriterListsThem)
{
    const std::string name = GetParam();
    int err = 0;
    auto t = Table::open("F:\\" + name + ".DBF", err, true);
    ASSERT_TRUE(t) << dbf::error_text(err);
    std::vector<std::string> want = lines_of(hostfs::read(fixtures_dir() + "/" + name + ".CSV"));
    ASSERT_FALSE(want.empty());
    std::string header = "DELETED";
    for (const auto& f : t->fields()) header += "," + f.name;
    EXPECT_EQ(header, want[0]);
    // The extra line is the header. Deleted records have their own lines in the listing, marked
    // '*', so they count on both sides.
    ASSERT_EQ(t->reccount() + 1, want.size());
    std::vector<std::string> got{header};
    for (int r = t->top(); r == dbf::NAV_OK; r = t->skip(1)) got.push_back(csv_row(*t));
    EXPECT_EQ(got, want);
}

// Walks each listed index from top to end and compares record numbers and displayed keys with the
// listing, then seeks back a sample of the keys met on the way.
TEST_P(FixtureTables, IndexesWalkAndSeekAsListed)
{
    const std::string name = GetParam();
    int err = 0;
    auto t = Table::open("F:\\" + name + ".DBF", err, true);
    ASSERT_TRUE(t) << dbf::error_text(err);
    auto listings = index_listings(name);
    ASSERT_FALSE(listings.empty());
    for (const auto& [index, want] : listings) {
        SCOPED_TRACE(index);
        ASSERT_EQ(t->open_index("F:\\" + index + ".NTX"), 0);
        // The indexes are opened one after another on the same table and stay open, so the newest
        // one has the highest number.
        int i = t->index_count() - 1;
        ASSERT_EQ(t->select_index(i), 0);
        char type = t->index_key_type(i);
        int dec = t->index(i)->decimals();
        std::vector<std::string> got;
        std::vector<std::string> keys;
        for (int r = t->top(); r == dbf::NAV_OK; r = t->skip(1)) {
            // The stored form of the key is kept for the seeks below. The listing holds its
            // display form, which depends on the key type and the decimals.
            std::string key;
            t->current_key(i, key);
            keys.push_back(key);
            got.push_back(std::to_string(t->recno()) + "|" + dbf::display_key(key, type, dec));
        }
        EXPECT_EQ(got, want);
        // every key seeks to the first record listed with it
        std::map<std::string, uint32_t> first;
        // emplace leaves an existing entry alone, so among equal keys the first in index order
        // wins. The record number comes from the other engine's line, the part before '|', and not
        // from our own walk.
        for (size_t k = 0; k < keys.size(); ++k)
            first.emplace(keys[k], uint32_t(std::stoul(want[k].substr(0, want[k].find('|')))));
        int checked = 0;
        for (const auto& [key, recno] : first) {
            // Takes the 1st, 38th, 75th and so on of the distinct keys in byte order. A table with
            // fewer than 38 distinct keys has just its lowest one sought.
            if (checked++ % 37 != 0) continue; // a spread of them is enough for BIG5000
            EXPECT_EQ(t->seek(key, false), dbf::NAV_OK);
            EXPECT_EQ(t->recno(), recno);
        }
    }
}

// Each name runs both tests above, so a table added here needs a .CSV and an _IDX.TXT listing
// beside its .DBF, and at least one index in that listing.
INSTANTIATE_TEST_SUITE_P(All, FixtureTables, ::testing::Values("PEOPLE", "LABEL", "CLRSTITA", "BIG5000"));

TEST_F(ScratchDrive, FixtureDeletedRecordsStayInTheirIndexes)
{
    STATION_NEEDS_FIXTURES();
    int err = 0;
    auto t = Table::open("F:\\BIG5000.DBF", err, true);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->open_index("F:\\BIG5000I.NTX"), 0);
    EXPECT_EQ(t->index(0)->count(), t->reccount());
    std::string why;
    EXPECT_EQ(t->index(0)->check(why), 0) << why;
}

// The numbers of NUMBERS, up to fifteen digits before the point, written
// back through put_double into a table of the same fields: every field
// holds the text the other engine wrote, to the last digit.
TEST_F(ScratchDrive, NumbersWrittenByUsAreTheTextTheOtherEngineWrote)
{
    STATION_NEEDS_FIXTURES();
    int err = 0;
    auto theirs = Table::open("F:\\NUMBERS.DBF", err, true);
    ASSERT_TRUE(theirs) << err;
    // Our table takes its field list from theirs, so field number f means the same column in both.
    ASSERT_EQ(Table::create("C:\\OURS.DBF", theirs->fields()), 0);
    auto ours = Table::open("C:\\OURS.DBF", err);
    ASSERT_TRUE(ours) << err;
    for (int r = theirs->top(); r == dbf::NAV_OK; r = theirs->skip(1)) {
        ASSERT_EQ(ours->append_blank(), 0);
        for (int f = 0; f < theirs->field_count(); ++f) {
            if (theirs->field(f)->type != 'N') continue;
            double v = 0;
            ASSERT_EQ(theirs->get_double(f, v), 0);
            ASSERT_EQ(ours->put_double(f, v), 0);
            // The raw texts are compared and not the doubles, so a difference in padding or in the
            // number of decimals also fails.
            std::string want, got;
            theirs->get_raw(f, want);
            ours->get_raw(f, got);
            EXPECT_EQ(got, want) << "record " << theirs->recno() << " field " << theirs->field(f)->name;
        }
        ASSERT_EQ(ours->commit(), 0);
    }
}

// HALVES: 8000 values, 6000 of them on a decimal half at 1, 2 or 3
// decimals, with the other engine's STR() at three widths, of X * 3 and of
// ROUND(X, 2) shown as STR(v, 16, 4).  Every cell must come out the same,
// from the value as our engine reads it from the table.
TEST_F(ScratchDrive, HalvesRoundAsTheOtherEngineListsThem)
{
    STATION_NEEDS_FIXTURES();
    int err = 0;
    auto t = Table::open("F:\\HALVES.DBF", err, true);
    ASSERT_TRUE(t) << err;
    std::vector<std::string> rows = lines_of(hostfs::read(fixtures_dir() + "/HALVES.CSV"));
    for (std::string& l : rows)
        if (!l.empty() && l.back() == '\r') l.pop_back();
    ASSERT_EQ(rows.at(0), "ID|X|STR(X,14,2)|STR(X,14,1)|STR(X,14,3)|STR(X*3,16,2)|ROUND(X,2)");
    int x = t->field_index("X");
    ASSERT_GE(x, 0);
    size_t row = 1, wrong = 0;
    for (int r = t->top(); r == dbf::NAV_OK; r = t->skip(1), ++row) {
        ASSERT_LT(row, rows.size());
        double v = 0;
        ASSERT_EQ(t->get_double(x, v), 0);
        std::string shown = dbf::str_number(v, 16, 4);
        shown.erase(0, shown.find_first_not_of(' '));
        std::string got = std::to_string(t->recno()) + "|" + shown + "|" + dbf::str_number(v, 14, 2) + "|" +
                          dbf::str_number(v, 14, 1) + "|" + dbf::str_number(v, 14, 3) + "|" +
                          dbf::str_number(v * 3, 16, 2) + "|" + dbf::str_number(dbf::round_number(v, 2), 16, 4);
        if (got != rows[row] && ++wrong <= 10) ADD_FAILURE() << "ours:   " << got << "\ntheirs: " << rows[row];
    }
    EXPECT_EQ(row, rows.size() - (rows.back().empty() ? 1 : 0));
    EXPECT_EQ(wrong, 0u);
}

// The same values written through the field layer into fields of those
// widths hold the listing's text: what the other engine's seek looks for.
TEST_F(ScratchDrive, HalvesWrittenToFieldsHoldTheOtherEnginesText)
{
    STATION_NEEDS_FIXTURES();
    int err = 0;
    auto theirs = Table::open("F:\\HALVES.DBF", err, true);
    ASSERT_TRUE(theirs) << err;
    ASSERT_EQ(Table::create("C:\\OURS.DBF",
                            {fld("A", 'N', 14, 2), fld("B", 'N', 14, 1), fld("C", 'N', 14, 3), fld("M", 'N', 16, 2)}),
              0);
    auto ours = Table::open("C:\\OURS.DBF", err);
    ASSERT_TRUE(ours) << err;
    std::vector<std::string> rows = lines_of(hostfs::read(fixtures_dir() + "/HALVES.CSV"));
    const int x = theirs->field_index("X");
    size_t wrong = 0, row = 1;
    for (int r = theirs->top(); r == dbf::NAV_OK; r = theirs->skip(1), ++row) {
        std::string line = rows.at(row);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        double v = 0;
        ASSERT_EQ(theirs->get_double(x, v), 0);
        ASSERT_EQ(ours->append_blank(), 0);
        for (int f = 0; f < 4; ++f) ASSERT_EQ(ours->put_double(f, f == 3 ? v * 3 : v), 0);
        std::string got = std::to_string(theirs->recno()) + "|", cell;
        std::string shown = dbf::str_number(v, 16, 4);
        got += shown.substr(shown.find_first_not_of(' '));
        for (int f = 0; f < 4; ++f) {
            ours->get_raw(f, cell);
            got += "|" + cell;
        }
        std::string want = line.substr(0, line.rfind('|'));
        if (got != want && ++wrong <= 10) ADD_FAILURE() << "ours:   " << got << "\ntheirs: " << want;
    }
    EXPECT_EQ(wrong, 0u);
}

// ---------------------------------------------------------------- independent readers

bool have(const std::vector<std::string>& probe) { return station::run_child(probe).exit_code == 0; }

// Prefers the system interpreter if it can import dbfread, and otherwise falls back on the python3
// found in PATH without trying it. The caller therefore has to probe the result before using it.
std::string python() { return have({"/usr/bin/python3", "-c", "import dbfread"}) ? "/usr/bin/python3" : "python3"; }

// One record of OURS.DBF and what a reader must get back from it. The day is YYYYMMDD text, and
// memo is the length of a text of 'm's, since the readers print lengths.
struct Row {
    const char* name;
    double qty;
    const char* day;
    bool ok;
    size_t memo;
    bool deleted;
};
// The position in this list is the record number, from 1, and the expected index walks below are
// written out by hand from it. Mixed case makes UPPER(NAME) order differ from plain byte order,
// and the memo lengths include none, two just under the 512-byte block of a dBASE memo file, and
// one that spans three blocks.
const Row kRows[] = {
    {"smith", -3.75, "19900101", false, 0, false}, {"Jones", 1234.5, "20001231", true, 1500, false},
    {"adams", 0, "19991130", false, 3, true},      {"Zed", -999.99, "20240229", true, 510, false},
    {"brown", 42, "19700101", false, 511, false},
};

class WrittenByUs : public ScratchDrive {
protected:
    // Writes both tables afresh for each test. If an ASSERT fails here, gtest does not run the
    // test body, so the readers never start on half-made files.
    void SetUp() override
    {
        ScratchDrive::SetUp();
        ASSERT_EQ(Table::create("C:\\OURS.DBF", {fld("NAME", 'C', 12), fld("QTY", 'N', 8, 2), fld("DAY", 'D', 8),
                                                 fld("OK", 'L', 1), fld("NOTE", 'M', 10)}),
                  0);
        int err = 0;
        auto t = Table::open("C:\\OURS.DBF", err);
        ASSERT_TRUE(t);
        // Both indexes are created while the table is still empty, so their keys arrive through
        // the appends and puts that follow and not through a build over existing records.
        ASSERT_EQ(t->create_index("C:\\OURSN.NTX", "UPPER(NAME)"), 0);
        ASSERT_EQ(t->create_index("C:\\OURSQ.NTX", "QTY"), 0);
        for (const Row& r : kRows) {
            ASSERT_EQ(t->append_blank(), 0);
            ASSERT_EQ(t->put_raw(0, r.name), 0);
            ASSERT_EQ(t->put_double(1, r.qty), 0);
            ASSERT_EQ(t->put_raw(2, r.day), 0);
            ASSERT_EQ(t->put_logical(3, r.ok), 0);
            ASSERT_EQ(t->put_memo(4, std::string(r.memo, 'm')), 0);
            // Deleting comes after the fields are filled. The record keeps its place in both
            // indexes: the Perl walk expects ADAMS as record 3.
            if (r.deleted) {
                ASSERT_EQ(t->del(), 0);
            }
        }
        // The readers are separate processes that open the files themselves, so the table is
        // closed first and a failure to close stops the test.
        ASSERT_EQ(t->close(), 0);

        // a table big enough for a three-level index, keys appended out of order
        ASSERT_EQ(Table::create("C:\\MANY.DBF", {fld("K", 'C', 10)}), 0);
        t = Table::open("C:\\MANY.DBF", err);
        ASSERT_TRUE(t);
        ASSERT_EQ(t->create_index("C:\\MANY.NTX", "K"), 0);
        std::vector<int> order(kMany);
        std::iota(order.begin(), order.end(), 0);
        // The seed is fixed, but std::shuffle may order differently in another standard library.
        // Expected record numbers are therefore looked up in recno_of_ and not written out.
        std::shuffle(order.begin(), order.end(), std::mt19937(3));
        for (int k : order) {
            ASSERT_EQ(t->append_blank(), 0);
            ASSERT_EQ(t->put_raw(0, key_of(k)), 0);
            recno_of_[k] = t->recno();
        }
        ASSERT_EQ(t->close(), 0);
    }
    // Zero padding makes text order the same as number order: 42 gives "K00042", which sorts
    // before "K00100". This holds up to 99999, well above kMany.
    static std::string key_of(int k)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "K%05d", k);
        return buf;
    }
    // The lines a reader script must print, in record order. Each script has its own spelling of
    // true and false; with "1" and "0" the first row becomes "0|smith|-3.75|19900101|0|0".
    std::string expected_records(const char* bool_true, const char* bool_false, bool skip_deleted) const
    {
        std::string out;
        for (const Row& r : kRows) {
            if (skip_deleted && r.deleted) continue;
            char buf[128];
            std::snprintf(buf, sizeof buf, "%d|%s|%.2f|%s|%s|%zu\n", r.deleted ? 1 : 0, r.name, r.qty, r.day,
                          r.ok ? bool_true : bool_false, r.memo);
            out += buf;
        }
        return out;
    }
    static constexpr int kMany = 6000;
    std::map<int, uint32_t> recno_of_;
};

TEST_F(WrittenByUs, PerlReadsTablesMemosAndIndexes)
{
    if (!have({"perl", "-MXBase", "-MXBase::Index", "-e", "1"})) GTEST_SKIP() << "Perl XBase module not installed";
    std::string script = dir_ + "/read.pl";
    hostfs::write(script, R"(
use XBase; use XBase::Index;
my $dir = shift;
my $t = XBase->new("$dir/OURS.DBF") or die XBase->errstr;
for my $r (0 .. $t->last_record) {
    my ($d, $name, $qty, $day, $ok, $note) = $t->get_record($r, qw(NAME QTY DAY OK NOTE));
    printf "%d|%s|%.2f|%s|%d|%d\n", $d, $name, $qty, $day, $ok, length($note // "");
}
my $i = XBase::Index->new("$dir/OURSN.NTX", type => "C") or die XBase::Index->errstr;
$i->prepare_select;
while (my ($k, $v) = $i->fetch) { $k =~ s/\s+$//; print "N $v|$k\n"; }
$i = XBase::Index->new("$dir/OURSQ.NTX", type => "N") or die XBase::Index->errstr;
$i->prepare_select;
while (my ($k, $v) = $i->fetch) { printf "Q %d|%.2f\n", $v, $k; }
$i = XBase::Index->new("$dir/MANY.NTX", type => "C") or die XBase::Index->errstr;
$i->prepare_select;
my ($n, $prev, $sorted) = (0, "", 1);
while (my ($k, $v) = $i->fetch) { $sorted = 0 if $k lt $prev; $prev = $k; $n++; }
print "MANY $n $sorted\n";
for my $k (@ARGV) { $i->prepare_select_eq($k); my ($fk, $fv) = $i->fetch; $fk =~ s/\s+$//; print "SEEK $k $fv $fk\n"; }
)");
    std::vector<int> probes = {0, 1, 2999, 4242, kMany - 1};
    // The script shifts the directory off its arguments and takes the rest as keys to seek, so the
    // directory must come first.
    std::vector<std::string> cmd = {"perl", script, dir_};
    for (int k : probes) cmd.push_back(key_of(k));
    const station::ChildResult run = station::run_child(cmd);
    const std::string& out = run.out;
    ASSERT_EQ(run.exit_code, 0) << out;

    // From here the expected text is put together in the order the script prints: records, name
    // index, quantity index, the big index, seeks. Deleted records stay in, as the script reads by
    // record number.
    std::string want = expected_records("1", "0", false);
    // UPPER(NAME): ADAMS BROWN JONES SMITH ZED
    want += "N 3|ADAMS\nN 5|BROWN\nN 2|JONES\nN 1|SMITH\nN 4|ZED\n";
    // Numeric keys must come out by value, the larger negative first: -999.99, -3.75, 0, 42,
    // 1234.5.
    want += "Q 4|-999.99\nQ 1|-3.75\nQ 3|0.00\nQ 5|42.00\nQ 2|1234.50\n";
    // The last 1 is the script's flag that no key was lower than the one before it.
    want += "MANY " + std::to_string(kMany) + " 1\n";
    for (int k : probes) want += "SEEK " + key_of(k) + " " + std::to_string(recno_of_[k]) + " " + key_of(k) + "\n";
    EXPECT_EQ(out, want);
}

TEST_F(WrittenByUs, PythonReadsTablesAndMemos)
{
    std::string py = python();
    if (!have({py, "-c", "import dbfread"})) GTEST_SKIP() << "Python dbfread not installed";
    std::string script = dir_ + "/read.py";
    hostfs::write(script, R"(
import sys, dbfread
t = dbfread.DBF(sys.argv[1] + "/OURS.DBF", load=True)
def show(d, r):
    print("%d|%s|%.2f|%s|%s|%d" % (d, r["NAME"], r["QTY"], r["DAY"].strftime("%Y%m%d"),
                                   "T" if r["OK"] else "F", len(r["NOTE"] or "")))
for r in t.records: show(0, r)
for r in t.deleted: show(1, r)
m = dbfread.DBF(sys.argv[1] + "/MANY.DBF", load=True)
print(len(m.records), m.records[0]["K"])
)");
    const station::ChildResult run = station::run_child({py, script, dir_});
    const std::string& out = run.out;
    ASSERT_EQ(run.exit_code, 0) << out;
    // dbfread keeps deleted records in a list of their own and the script prints that list last,
    // so the order here is records 1, 2, 4, 5 and then 3.
    std::string want = expected_records("T", "F", true);
    for (const Row& r : kRows) {
        if (!r.deleted) continue;
        char buf[128];
        std::snprintf(buf, sizeof buf, "1|%s|%.2f|%s|%s|%zu\n", r.name, r.qty, r.day, r.ok ? "T" : "F", r.memo);
        want += buf;
    }
    // The script prints the key of the first record of MANY.DBF, which is whatever number the
    // shuffle put first, so it is found by looking for record 1.
    int first_key = 0;
    for (const auto& [k, r] : recno_of_)
        if (r == 1) first_key = k;
    want += std::to_string(kMany) + " " + key_of(first_key) + "\n";
    EXPECT_EQ(out, want);
}

} // namespace
