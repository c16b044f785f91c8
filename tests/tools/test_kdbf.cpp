// The technician's table tool, run as the technician runs it.
#include "dbf/test_table_env.h"
#include "dbf/table.h"
#include "platform/bytes.h"

#include <algorithm>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "support/child.h"

using namespace dbftest;

namespace {

struct Result {
    int status;
    std::string out;
};

// The tool with its arguments and DOS settings; what it prints on either
// stream, in order.  Standard input is /dev/null: a wait for a key ends at once.
Result kdbf(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {})
{
    station::Child child;
    child.argv = {station::built("tools/kdbf")};
    child.argv.insert(child.argv.end(), args.begin(), args.end());
    child.env = env;
    const station::ChildResult r = station::run_child(child);
    return {r.started && r.exit_code >= 0 ? r.exit_code : -1, r.out};
}

// The same from one line of words, as a technician types them: blanks
// separate, single quotes keep an expression whole.
Result kdbf(const std::string& line)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (char ch : line) {
        if (ch == '\'') {
            quoted = !quoted;
            any = true;
        } else if (ch == ' ' && !quoted) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += ch;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return kdbf(words);
}

std::string fx(const std::string& name) { return fixtures_dir() + "/" + name; }

// One index's part of a NAME_IDX.TXT listing, without its INDEX line.
std::string listing(const std::string& table, const std::string& index)
{
    std::string text = hostfs::read(fx(table + "_IDX.TXT"));
    std::string out;
    bool in = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (line.rfind("INDEX ", 0) == 0) {
            std::string name = line.substr(6, line.find(' ', 6) - 6);
            for (char& c : name) c = char(toupper(static_cast<unsigned char>(c)));
            in = name == index;
        } else if (in) {
            out += line + "\n";
        }
    }
    return out;
}

struct IndexCase {
    const char* table;
    const char* index;
    const char* expr;
};
const IndexCase kIndexes[] = {
    {"PEOPLE", "PEOPLE", "Upper( NAME ) + Str( ID, 5 )"},
    {"PEOPLE", "PEOPLEID", "ID"},
    {"PEOPLE", "PEOPLEAM", "AMOUNT"},
    {"PEOPLE", "PEOPLEBD", "BORN"},
    {"LABEL", "LABEL", "LABEL*1000+TYPE"},
    {"CLRSTITA", "CLRSTITA", "TYPE+DESCR_ORG+STR(N_LABEL,2,0)"},
    {"CLRSTITA", "CLRST", "TYPE"},
    {"BIG5000", "BIG5000I", "ID"},
    {"BIG5000", "BIG50001", "KEY1"},
    {"BIG5000", "BIG5000N", "NCS"},
};

class Kdbf : public ScratchDrive {
protected:
    void SetUp() override
    {
        ScratchDrive::SetUp();
        STATION_NEEDS_FIXTURES();
    }
};

TEST_F(Kdbf, DumpReproducesTheFixtureListings)
{
    for (const char* t : {"PEOPLE", "LABEL", "CLRSTITA", "BIG5000"}) {
        Result r = kdbf({"dump", fx(std::string(t) + ".DBF")});
        EXPECT_EQ(r.status, 0) << t;
        EXPECT_TRUE(r.out == hostfs::read(fx(std::string(t) + ".CSV"))) << t << "\n" << r.out.substr(0, 400);
    }
}

TEST_F(Kdbf, KeysReproduceTheIndexListings)
{
    for (const IndexCase& c : kIndexes) {
        std::string want = listing(c.table, c.index);
        ASSERT_FALSE(want.empty()) << c.index;
        Result r = kdbf({"keys", fx(std::string(c.table) + ".DBF"), fx(std::string(c.index) + ".NTX")});
        EXPECT_EQ(r.status, 0) << c.index;
        EXPECT_TRUE(r.out == want) << c.index << "\n" << r.out.substr(0, 400);
    }
}

TEST_F(Kdbf, ReindexBuildsWhatTheOtherEngineBuilt)
{
    for (const IndexCase& c : kIndexes) {
        std::string t = c.table;
        hostfs::write(host(t + ".DBF"), hostfs::read(fx(t + ".DBF")));
        if (t == "PEOPLE") hostfs::write(host("PEOPLE.DBT"), hostfs::read(fx("PEOPLE.DBT")));
        std::string ntx = host(std::string(c.index) + ".NTX");
        Result r = kdbf({"reindex", host(t + ".DBF"), ntx, c.expr});
        ASSERT_EQ(r.status, 0) << c.index << r.out;
        r = kdbf({"keys", host(t + ".DBF"), ntx});
        EXPECT_TRUE(r.out == listing(c.table, c.index)) << c.index << "\n" << r.out.substr(0, 400);
        EXPECT_EQ(kdbf({"check", host(t + ".DBF"), ntx}).status, 0) << c.index;
    }
}

TEST_F(Kdbf, SeekFindsTheRecordOrSaysNotFound)
{
    std::string people = fx("PEOPLE.DBF");
    struct Case {
        const char* index;
        const char* key;
        int status;
        const char* starts;
    };
    const Case cases[] = {
        {"PEOPLEID.NTX", "58", 0, "6| ,Adams"},
        {"PEOPLEAM.NTX", "-2.5", 0, "2| ,Jones"},
        {"PEOPLEBD.NTX", "19900105", 0, "5|*,brown"},
        {"PEOPLE.NTX", "ADAMS", 0, "6| ,Adams"},
        {"PEOPLEID.NTX", "57", 1, ""},
        {"PEOPLEID.NTX", "123456", 1, ""}, // wider than the key: in no entry
        {"PEOPLE.NTX", "QUINN", 1, ""},
    };
    for (const Case& c : cases) {
        Result r = kdbf({"seek", people, fx(c.index), c.key});
        EXPECT_EQ(r.status, c.status) << c.key << r.out;
        if (c.status == 0) {
            EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << c.key << r.out;
        }
    }
}

struct ListedIndex {
    const char* index;
    const char* expr; // as given to reindex
};

// Each index of the other engine on table checks, lists in its order as
// the listing shows it, and our rebuild of it from its expression is its
// file.
void expect_rebuilt_as_listed(const std::function<std::string(const std::string&)>& host, const std::string& name,
                              const std::vector<ListedIndex>& cases)
{
    auto trimmed = [](const std::string& listing) { // "recno|key" lines, the key without its blanks
        std::string out;
        size_t pos = 0;
        while (pos < listing.size()) {
            size_t nl = listing.find('\n', pos);
            std::string line = listing.substr(pos, nl - pos);
            pos = nl == std::string::npos ? listing.size() : nl + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t bar = line.find('|');
            size_t key = line.find_first_not_of(' ', bar + 1);
            std::string k = line.substr(std::min(key, line.size()));
            // A number too wide for its key: that listing shows it as 0, we
            // show the asterisks the key holds.
            if (!k.empty() && k.find_first_not_of('*') == std::string::npos) k = "0";
            out += line.substr(0, bar + 1) + k + "\n";
        }
        return out;
    };
    const std::string table = fx(name + ".DBF");
    std::string all;
    for (const ListedIndex& c : cases) all += " " + fx(std::string(c.index) + ".NTX");
    Result check = kdbf("check " + table + all);
    EXPECT_EQ(check.status, 0) << check.out;

    hostfs::write(host(name + ".DBF"), hostfs::read(table));
    for (const ListedIndex& c : cases) {
        SCOPED_TRACE(c.index);
        std::string theirs_file = fx(std::string(c.index) + ".NTX");
        Result theirs = kdbf("keys " + table + " " + theirs_file);
        ASSERT_EQ(theirs.status, 0) << theirs.out;
        // The listing shows some numbers in a width of its own: the same
        // records in the same order with the same numbers.
        EXPECT_EQ(trimmed(theirs.out), trimmed(listing(name, c.index)));

        std::string ours_file = host(std::string(c.index) + ".NTX");
        Result r = kdbf({"reindex", host(name + ".DBF"), ours_file, c.expr});
        ASSERT_EQ(r.status, 0) << r.out;
        Result ours = kdbf("keys " + host(name + ".DBF") + " " + ours_file);
        EXPECT_TRUE(ours.out == theirs.out) << ours.out;
        // A one-page file byte for byte but for the version (in larger ones
        // the other engine leaves old bytes in the unused last item of a page).
        std::string a = hostfs::read(ours_file), b = hostfs::read(theirs_file);
        ASSERT_EQ(a.size(), b.size());
        if (b.size() == 2048) {
            EXPECT_TRUE(a.substr(0, 2) == b.substr(0, 2) && a.substr(4) == b.substr(4)) << "differs beyond the version";
        }
        EXPECT_EQ(kdbf("check " + host(name + ".DBF") + " " + ours_file).status, 0);
    }
}

// NUMBERS: numbers at decimal halves, computed keys of several widths and a
// descending index, all written by the other engine.
TEST_F(Kdbf, NumbersIndexesCheckListAndRebuildAsTheOtherEngineWrote)
{
    expect_rebuilt_as_listed([this](const std::string& n) { return host(n); }, "NUMBERS",
                             {{"NUMSTRX", "Str( X, 8, 2 )"},
                              {"NUMDIV", "X / 4"},
                              {"NUMNEG", "-Q"},
                              {"NUMVAL", "Val( C )"},
                              {"NUMA", "A"},
                              {"NUMSTRA", "Str( A, 22, 3 )"},
                              {"NUMDESC", "X descending"}});
    const std::string table = fx("NUMBERS.DBF");
    // Seeks in the descending one, and of numbers no key is wide enough for.
    Result seek = kdbf("seek " + table + " " + fx("NUMDESC.NTX") + " 2.675");
    EXPECT_EQ(seek.status, 0) << seek.out;
    EXPECT_EQ(seek.out.rfind("2| ,", 0), 0u) << seek.out;
    for (const char* key : {"1e20", "-123456789012", "2.7"}) {
        Result miss = kdbf("seek " + table + " " + fx("NUMDESC.NTX") + " " + key);
        EXPECT_EQ(miss.status, 1) << key << miss.out;
        EXPECT_NE(miss.out.find("not found"), std::string::npos) << key << miss.out;
    }
}

// VALS: VAL() of fields, of STR(), TRIM() and SUBSTR() results and of a
// product, each with the key width and decimals the other engine gave it.
TEST_F(Kdbf, ValIndexesCheckListAndRebuildAsTheOtherEngineWrote)
{
    expect_rebuilt_as_listed([this](const std::string& n) { return host(n); }, "VALS",
                             {{"VALS1", "Val( Str( QTY - 2, 14, 3 ) )"},
                              {"VALS2", "Val( Str( QTY, 20, 11 ) )"},
                              {"VALS3", "Val( Str( ID, 10 ) )"},
                              {"VALS4", "Val( C )"},
                              {"VALS5", "Val( Trim( C ) )"},
                              {"VALS6", "Val( SubStr( C, 1, 4 ) )"},
                              {"VALS7", "Val( '' + C )"},
                              {"VALS8", "Val( Str( QTY, 8, 1 ) ) * 2"}});
}

// HALVES: four indexes on STR() of values on decimal halves.  Each checks,
// lists every record with the key of the other engine's own listing
// (HALVES.CSV), in key order, and our rebuild from its expression lists
// the same keys in the same order and checks.
TEST_F(Kdbf, HalvesIndexesCheckListAndRebuildAsTheOtherEngineWrote)
{
    struct Case {
        const char* index;
        const char* expr;
        int column; // of HALVES.CSV
    };
    const Case cases[] = {{"HALVES1", "Str( X, 14, 1 )", 3},
                          {"HALVES2", "Str( X, 14, 2 )", 2},
                          {"HALVES3", "Str( X, 14, 3 )", 4},
                          {"HALVESM", "Str( X * 3, 16, 2 )", 5}};
    std::vector<std::vector<std::string>> rows;
    {
        std::string csv = hostfs::read(fx("HALVES.CSV"));
        size_t pos = csv.find('\n') + 1;
        while (pos < csv.size()) {
            size_t nl = csv.find('\n', pos);
            std::string line = csv.substr(pos, nl - pos);
            pos = nl == std::string::npos ? csv.size() : nl + 1;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::vector<std::string> cells;
            for (size_t a = 0, b; a <= line.size(); a = b + 1) {
                b = line.find('|', a);
                if (b == std::string::npos) b = line.size();
                cells.push_back(line.substr(a, b - a));
            }
            rows.push_back(cells);
        }
    }
    ASSERT_EQ(rows.size(), 8000u);
    hostfs::write(host("HALVES.DBF"), hostfs::read(fx("HALVES.DBF")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const std::string theirs_file = fx(std::string(c.index) + ".NTX");
        Result check = kdbf({"check", fx("HALVES.DBF"), theirs_file});
        EXPECT_EQ(check.status, 0) << check.out;
        Result theirs = kdbf({"keys", fx("HALVES.DBF"), theirs_file});
        ASSERT_EQ(theirs.status, 0);
        // The listing's texts as keys: in byte order, equal ones by record.
        std::vector<std::pair<std::string, int>> want;
        for (const auto& r : rows) want.push_back({r[size_t(c.column)], std::stoi(r[0])});
        std::sort(want.begin(), want.end());
        std::string want_text;
        for (const auto& w : want) want_text += std::to_string(w.second) + "|" + w.first + "\n";
        EXPECT_TRUE(theirs.out == want_text) << "the keys differ from the listing";

        const std::string ours_file = host(std::string(c.index) + ".NTX");
        Result r = kdbf({"reindex", host("HALVES.DBF"), ours_file, c.expr});
        ASSERT_EQ(r.status, 0) << r.out;
        Result ours = kdbf({"keys", host("HALVES.DBF"), ours_file});
        EXPECT_TRUE(ours.out == theirs.out) << "our rebuild lists other keys";
        EXPECT_EQ(kdbf({"check", host("HALVES.DBF"), ours_file}).status, 0);
    }
}

// The words after an index expression are options only after an operand.
TEST_F(Kdbf, ReindexTakesUniqueAndDescendingAfterTheExpression)
{
    hostfs::write(host("LABEL.DBF"), hostfs::read(fx("LABEL.DBF")));
    struct Case {
        const char* expr;
        int status;
        uint8_t unique, descending;
    };
    const Case cases[] = {
        {"LABEL*1000+TYPE DESCENDING", 0, 0, 1}, {"TYPE unique Descending", 0, 1, 1}, {"STRING UNIQUE", 0, 1, 0},
        {"TYPE DESCENDING DESCENDING", 2, 0, 0}, // one of each at most: the rest is the expression
        {"TYPE + DESCENDING", 2, 0, 0},          // a field of that name, which LABEL has not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        Result r = kdbf("reindex " + host("LABEL.DBF") + " " + host("L.NTX") + " '" + c.expr + "'");
        EXPECT_EQ(r.status, c.status) << r.out;
        if (c.status) continue;
        std::string ntx = hostfs::read(host("L.NTX"));
        ASSERT_GT(ntx.size(), 280u);
        EXPECT_EQ(uint8_t(ntx[278]), c.unique);
        EXPECT_EQ(uint8_t(ntx[280]), c.descending);
        EXPECT_EQ(kdbf("check " + host("LABEL.DBF") + " " + host("L.NTX")).status, 0);
    }
}

TEST_F(Kdbf, InfoShowsStructureAndCounts)
{
    Result r = kdbf({"info", fx("PEOPLE.DBF")});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("records 8 (1 deleted)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("memo file yes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("AMOUNT     N   10  2"), std::string::npos) << r.out;
}

TEST_F(Kdbf, CheckPassesSoundIndexesAndCatchesStaleOnes)
{
    Result ok =
        kdbf({"check", fx("PEOPLE.DBF"), fx("PEOPLE.NTX"), fx("PEOPLEID.NTX"), fx("PEOPLEAM.NTX"), fx("PEOPLEBD.NTX")});
    EXPECT_EQ(ok.status, 0) << ok.out;

    // a record changed behind the index's back
    std::string dbf = hostfs::read(fx("LABEL.DBF"));
    size_t at = dbf.find("Label text 1");
    ASSERT_NE(at, std::string::npos);
    dbf[at - 4] = '9'; // LABEL of record 1 goes from 7 to 9, and its key with it
    hostfs::write(host("LABEL.DBF"), dbf);
    Result stale = kdbf({"check", host("LABEL.DBF"), fx("LABEL.NTX")});
    EXPECT_EQ(stale.status, 1) << stale.out;
    EXPECT_NE(stale.out.find("record 1"), std::string::npos) << stale.out;

    // an index of another table
    Result other = kdbf({"check", fx("PEOPLE.DBF"), fx("LABEL.NTX")});
    EXPECT_EQ(other.status, 1) << other.out;
}

TEST_F(Kdbf, DamagedOrMissingFilesExitNonZero)
{
    hostfs::write(host("CUT.DBF"), hostfs::read(fx("LABEL.DBF")).substr(0, 40));
    hostfs::write(host("JUNK.NTX"), std::string(3000, 'x'));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
        std::map<std::string, std::string> env = {};
    };
    const Case cases[] = {
        {{"dump", host("CUT.DBF")}, 2, "Data File Header is Damaged"},
        {{"info", host("NONE.DBF")}, 2, "Opening File"},
        {{"keys", fx("LABEL.DBF"), host("JUNK.NTX")}, 2, "error"},
        {{"check", fx("LABEL.DBF"), host("JUNK.NTX")}, 1, "error"},
        {{"dump", host("not-a-dos-name.dbf")}, 2, "not a DOS file name"},
        {{"frobnicate", "x"}, 2, "usage"},
        // the engine's own report, as DBDEBUG asks for it
        {{"info", host("NONE.DBF")}, 2, "\a\r\nError Number: 120  Opening File", {{"DBDEBUG", "1"}}},
        {{"info", host("NONE.DBF")}, 2, "Press a key ...", {{"DBDEBUG", "1"}}},
        {{}, 2, "usage"},
    };
    for (const Case& c : cases) {
        const std::string line = ::testing::PrintToString(c.args);
        Result r = kdbf(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << line << "\n" << r.out;
    }
    // Without DBDEBUG (the runner never passes the shell's on) the engine says nothing of its own.
    Result quiet = kdbf({"info", host("NONE.DBF")});
    EXPECT_EQ(quiet.out.find("Error Number"), std::string::npos) << quiet.out;
}

// Files cut short and indexes that name records they cannot: each is said
// and ends the tool non-zero, never a shorter listing or "not found".
// Small files of our own; no fixture needed.
class KdbfDamage : public ScratchDrive {};

TEST_F(KdbfDamage, CutFilesAndDamagedEntriesAreReported)
{
    {
        ASSERT_EQ(dbf::Table::create("C:\\T.DBF", {fld("ID", 'N', 4), fld("NOTE", 'M', 10)}), 0);
        int err = 0;
        auto t = dbf::Table::open("C:\\T.DBF", err);
        ASSERT_TRUE(t);
        for (int i = 1; i <= 6; ++i) {
            ASSERT_EQ(t->append_blank(), 0);
            ASSERT_EQ(t->put_long(0, i), 0);
            ASSERT_EQ(t->put_memo(1, std::string(600, char('a' + i))), 0);
        }
        ASSERT_EQ(t->create_index("C:\\T.NTX", "ID"), 0);
        ASSERT_EQ(t->close(), 0);
    }
    const std::string dbf = hostfs::read(host("T.DBF")), dbt = hostfs::read(host("T.DBT"));
    const std::string ntx = hostfs::read(host("T.NTX"));
    const size_t reclen = 1 + 4 + 10, hdr = 32 + 2 * 32 + 2;
    // A table cut inside its fourth record.
    hostfs::write(host("CUT.DBF"), dbf.substr(0, hdr + 3 * reclen + 5));
    hostfs::write(host("CUT.DBT"), dbt);
    // The memo of the last record cut after 300 of its 600 bytes.
    hostfs::write(host("MEMO.DBF"), dbf);
    hostfs::write(host("MEMO.DBT"), dbt.substr(0, dbt.size() - 1024 + 300));
    // An index entry naming record 0, one naming record 9 of 6.
    const size_t root = machine::get32(ntx.data() + 4);
    const size_t item0 = root + machine::get16(ntx.data() + root + 2);
    std::string zero = ntx, past = ntx;
    machine::put32(zero.data() + item0 + 4, 0);
    machine::put32(past.data() + item0 + 4, 9);
    hostfs::write(host("ZERO.NTX"), zero);
    hostfs::write(host("PAST.NTX"), past);
    std::string flag = ntx;
    flag[280] = 7;
    hostfs::write(host("FLAG.NTX"), flag);

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"info", host("CUT.DBF")}, 2, "cut short: its header counts 6 records, the file holds 3 whole"},
        {{"dump", host("CUT.DBF")}, 2, "cut short: its header counts 6 records, the file holds 3 whole"},
        {{"info", host("MEMO.DBF")}, 2, "record 6 NOTE: Memo File is Damaged"},
        {{"dump", host("MEMO.DBF")}, 2, "record 6: Memo File is Damaged"},
        {{"keys", host("T.DBF"), host("ZERO.NTX")}, 2, "Index File is Damaged"},
        {{"keys", host("T.DBF"), host("PAST.NTX")}, 2, "Index File is Damaged"},
        {{"keys", host("T.DBF"), host("FLAG.NTX")}, 2, "Index File is Damaged"},
        {{"seek", host("T.DBF"), host("ZERO.NTX"), "1"}, 2, "Index File is Damaged"},
        {{"check", host("T.DBF"), host("PAST.NTX")}, 1, "Index File is Damaged"},
        {{"info", host("T.DBF")}, 0, "records 6 (0 deleted)"},
        {{"keys", host("T.DBF"), host("T.NTX")}, 0, "6|   6"},
    };
    for (const Case& c : cases) {
        const std::string line = ::testing::PrintToString(c.args);
        Result r = kdbf(c.args);
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << line << "\n" << r.out;
    }
}

// kdbf seek with "-": keys one a line from standard input, an answer a
// line, in one process; a damaged index ends it with the error.
TEST_F(KdbfDamage, SeekTakesManyKeysFromStandardInput)
{
    {
        ASSERT_EQ(dbf::Table::create("C:\\S.DBF", {fld("NAME", 'C', 8), fld("QTY", 'N', 8, 2)}), 0);
        int err = 0;
        auto t = dbf::Table::open("C:\\S.DBF", err);
        ASSERT_TRUE(t);
        for (int i = 1; i <= 300; ++i) {
            ASSERT_EQ(t->append_blank(), 0);
            ASSERT_EQ(t->put_raw(0, "K" + std::to_string(i * 7 % 301)), 0);
            ASSERT_EQ(t->put_double(1, i * 0.5 - 20), 0);
        }
        ASSERT_EQ(t->create_index("C:\\S.NTX", "NAME"), 0);
        ASSERT_EQ(t->create_index("C:\\Q.NTX", "QTY"), 0);
        ASSERT_EQ(t->close(), 0);
    }
    auto batch = [](const std::vector<std::string>& args, const std::string& input) {
        station::Child child;
        child.argv = {station::built("tools/kdbf")};
        child.argv.insert(child.argv.end(), args.begin(), args.end());
        child.has_input = true;
        child.input = input;
        station::ChildResult r = station::run_child(child);
        return Result{r.exit_code, r.out};
    };
    struct Case {
        const char* index;
        std::string input;
        int status;
        const char* out;
    };
    const Case cases[] = {
        {"S.NTX", "K7\nK14\r\nX1\n", 1, "1\n2\nnot found\n"}, // a line may end in CR LF
        {"S.NTX", "K7\nK14", 0, "1\n2\n"},                    // the last line without its end
        {"S.NTX", "", 0, ""},
        {"Q.NTX", "-19.5\n130\n1e9\n-20\n", 1, "1\n300\nnot found\nnot found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Result r = batch({"seek", host("S.DBF"), host(c.index), "-"}, c.input);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.out, c.out);
    }
    // A damaged index: the error, never "not found".
    std::string d = hostfs::read(host("S.NTX"));
    const size_t root = machine::get32(d.data() + 4);
    const size_t last = root + machine::get16(d.data() + root + 2 + 2 * machine::get16(d.data() + root));
    machine::put32(d.data() + last, 1024 * 1000); // the rightmost child: past the file
    hostfs::write(host("S.NTX"), d);
    Result r = batch({"seek", host("S.DBF"), host("S.NTX"), "-"}, "K1\nK99\n");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("Index File is Damaged"), std::string::npos) << r.out;
}

// A pipe where a table or an index is expected is refused at once by every
// verb, with only the error.
TEST_F(Kdbf, PipesAreRefusedAtOnce)
{
    ASSERT_EQ(::mkfifo(host("PIPE.DBF").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(host("PIPE.NTX").c_str(), 0644), 0);
    const std::string label = fx("LABEL.DBF");
    const std::vector<std::vector<std::string>> cases = {
        {"info", host("PIPE.DBF")},
        {"dump", host("PIPE.DBF")},
        {"keys", host("PIPE.DBF"), fx("LABEL.NTX")},
        {"keys", label, host("PIPE.NTX")},
        {"seek", label, host("PIPE.NTX"), "1"},
        {"reindex", host("PIPE.DBF"), host("X.NTX"), "ID"},
    };
    for (const auto& args : cases) {
        station::Child child;
        child.argv = {station::built("tools/kdbf")};
        child.argv.insert(child.argv.end(), args.begin(), args.end());
        child.kill_after_us = 20L * 1000 * 1000;
        const station::ChildResult r = station::run_child(child);
        EXPECT_FALSE(r.killed) << args[0] << ": waited on the pipe";
        EXPECT_EQ(r.exit_code, 2) << args[0] << "\n" << r.out;
        EXPECT_EQ(r.out.rfind("kdbf: ", 0), 0u) << args[0] << "\n" << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line, the error\n" << r.out;
    }
}

} // namespace
