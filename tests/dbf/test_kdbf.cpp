// The technician's table tool, run as the technician runs it.
#include "test_table_env.h"

#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace dbftest;

namespace {

// The exit code of the tool with its standard output and standard error mixed in one text. The
// status is -1 if the command could not be started or did not exit normally.
struct Result {
    int status;
    std::string out;
};

// The command goes through the shell, so args may hold quotes and redirections. The env text is
// put directly in front and must end in a space; it can set a variable ("DBDEBUG=1 ") or wrap the
// tool in another command ("timeout 20 ").
Result kdbf(const std::string& args, const char* env = "")
{
    std::string cmd = std::string(env) + std::string(STATION_BINARY_DIR) + "/tools/kdbf " + args + " 2>&1";
    Result r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // Called after the output has been read to its end: pclose waits for the child, which could
    // itself be stuck writing to a full pipe.
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string fx(const std::string& name) { return fixtures_dir() + "/" + name; }

// One index's part of a NAME_IDX.TXT listing, without its INDEX line.
std::string listing(const std::string& table, const std::string& index)
{
    std::string text = read_host(fx(table + "_IDX.TXT"));
    std::string out;
    bool in = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // On a last line without a newline nl is npos, and substr cuts the oversized length down
        // to the rest of the text.
        std::string line = text.substr(pos, nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (line.rfind("INDEX ", 0) == 0) {
            std::string name = line.substr(6, line.find(' ', 6) - 6);
            // The cast matters because toupper is undefined for negative values, which a plain
            // char above 0x7F can be. Names are compared in upper case, so callers must pass index
            // in upper case.
            for (char& c : name) c = char(toupper(static_cast<unsigned char>(c)));
            in = name == index;
        } else if (in) {
            out += line + "\n";
        }
    }
    // Empty when the table's listing has no such index.
    return out;
}

// A table, one of its indexes and the key expression that rebuilds it. The expression is passed to
// the shell in single quotes, so it must not contain one.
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

class Kdbf : public ScratchDrive {};

TEST_F(Kdbf, DumpReproducesTheFixtureListings)
{
    for (const char* t : {"PEOPLE", "LABEL", "CLRSTITA", "BIG5000"}) {
        Result r = kdbf("dump " + fx(std::string(t) + ".DBF"));
        EXPECT_EQ(r.status, 0) << t;
        // Compared inside EXPECT_TRUE so that a mismatch prints the first 400 characters and not
        // two whole listings.
        EXPECT_TRUE(r.out == read_host(fx(std::string(t) + ".CSV"))) << t << "\n" << r.out.substr(0, 400);
    }
}

TEST_F(Kdbf, KeysReproduceTheIndexListings)
{
    for (const IndexCase& c : kIndexes) {
        std::string want = listing(c.table, c.index);
        // Without this, a name missing from the listing would let an empty output count as a
        // match.
        ASSERT_FALSE(want.empty()) << c.index;
        Result r = kdbf("keys " + fx(std::string(c.table) + ".DBF") + " " + fx(std::string(c.index) + ".NTX"));
        EXPECT_EQ(r.status, 0) << c.index;
        EXPECT_TRUE(r.out == want) << c.index << "\n" << r.out.substr(0, 400);
    }
}

TEST_F(Kdbf, ReindexBuildsWhatTheOtherEngineBuilt)
{
    for (const IndexCase& c : kIndexes) {
        std::string t = c.table;
        // reindex writes files, so it works on a copy in the scratch directory. PEOPLE has a memo
        // field and needs its .DBT beside the copy.
        write_host(host(t + ".DBF"), read_host(fx(t + ".DBF")));
        if (t == "PEOPLE") write_host(host("PEOPLE.DBT"), read_host(fx("PEOPLE.DBT")));
        std::string ntx = host(std::string(c.index) + ".NTX");
        Result r = kdbf("reindex " + host(t + ".DBF") + " " + ntx + " '" + c.expr + "'");
        ASSERT_EQ(r.status, 0) << c.index << r.out;
        // The new index is judged by the keys and record numbers it lists and not by its bytes, so
        // its pages may be laid out differently from the other engine's.
        r = kdbf("keys " + host(t + ".DBF") + " " + ntx);
        EXPECT_TRUE(r.out == listing(c.table, c.index)) << c.index << "\n" << r.out.substr(0, 400);
        EXPECT_EQ(kdbf("check " + host(t + ".DBF") + " " + ntx).status, 0) << c.index;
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
    // Keys are typed as plain text whatever the index type: numbers as digits, dates as YYYYMMDD.
    // "ADAMS" is just the front part of an Upper( NAME ) + Str( ID, 5 ) key and still finds record
    // 6, and a deleted record, brown, is found too. A key that is not there exits with 1.
    const Case cases[] = {
        {"PEOPLEID.NTX", "58", 0, "6| ,Adams"},
        {"PEOPLEAM.NTX", "-2.5", 0, "2| ,Jones"},
        {"PEOPLEBD.NTX", "19900105", 0, "5|*,brown"},
        {"PEOPLE.NTX", "ADAMS", 0, "6| ,Adams"},
        {"PEOPLEID.NTX", "57", 1, ""},
        {"PEOPLE.NTX", "QUINN", 1, ""},
    };
    for (const Case& c : cases) {
        Result r = kdbf("seek " + people + " " + fx(c.index) + " '" + c.key + "'");
        EXPECT_EQ(r.status, c.status) << c.key << r.out;
        if (c.status == 0) {
            EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << c.key << r.out;
        }
    }
}

TEST_F(Kdbf, InfoShowsStructureAndCounts)
{
    Result r = kdbf("info " + fx("PEOPLE.DBF"));
    EXPECT_EQ(r.status, 0);
    // The total includes the deleted record.
    EXPECT_NE(r.out.find("records 8 (1 deleted)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("memo file yes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("AMOUNT     N   10  2"), std::string::npos) << r.out;
}

TEST_F(Kdbf, CheckPassesSoundIndexesAndCatchesStaleOnes)
{
    Result ok = kdbf("check " + fx("PEOPLE.DBF") + " " + fx("PEOPLE.NTX") + " " + fx("PEOPLEID.NTX") + " " +
                     fx("PEOPLEAM.NTX") + " " + fx("PEOPLEBD.NTX"));
    EXPECT_EQ(ok.status, 0) << ok.out;

    // a record changed behind the index's back
    std::string dbf = read_host(fx("LABEL.DBF"));
    size_t at = dbf.find("Label text 1");
    ASSERT_NE(at, std::string::npos);
    dbf[at - 4] = '9'; // LABEL of record 1 goes from 7 to 9, and its key with it
    write_host(host("LABEL.DBF"), dbf);
    // The changed table is a scratch copy while the index is the untouched fixture, so the two
    // disagree about record 1 alone.
    Result stale = kdbf("check " + host("LABEL.DBF") + " " + fx("LABEL.NTX"));
    EXPECT_EQ(stale.status, 1) << stale.out;
    EXPECT_NE(stale.out.find("record 1"), std::string::npos) << stale.out;

    // an index of another table
    Result other = kdbf("check " + fx("PEOPLE.DBF") + " " + fx("LABEL.NTX"));
    EXPECT_EQ(other.status, 1) << other.out;
}

TEST_F(Kdbf, DamagedOrMissingFilesExitNonZero)
{
    // A dBASE header has 32 bytes and then 32 for each field, so 40 bytes end inside the first
    // field's description.
    write_host(host("CUT.DBF"), read_host(fx("LABEL.DBF")).substr(0, 40));
    write_host(host("JUNK.NTX"), std::string(3000, 'x'));
    struct Case {
        std::string args;
        int status;
        const char* says;
        const char* env = "";
    };
    // Status 2 means the command could not do its work, and 1 is the verdict of check on an index.
    // That is why the same JUNK.NTX gives 2 under keys and 1 under check. The DBDEBUG cases take
    // their input from /dev/null because that report asks for a key press.
    const Case cases[] = {
        {"dump " + host("CUT.DBF"), 2, "Data File Header is Damaged"},
        {"info " + host("NONE.DBF"), 2, "Opening File"},
        {"keys " + fx("LABEL.DBF") + " " + host("JUNK.NTX"), 2, "error"},
        {"check " + fx("LABEL.DBF") + " " + host("JUNK.NTX"), 1, "error"},
        {"dump " + host("not-a-dos-name.dbf"), 2, "not a DOS file name"},
        {"frobnicate x", 2, "usage"},
        // the engine's own report, as DBDEBUG asks for it
        {"info " + host("NONE.DBF") + " </dev/null", 2, "\a\r\nError Number: 120  Opening File", "DBDEBUG=1 "},
        {"info " + host("NONE.DBF") + " </dev/null", 2, "Press a key ...", "DBDEBUG=1 "},
        {"", 2, "usage"},
    };
    for (const Case& c : cases) {
        Result r = kdbf(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
    // The variable is removed explicitly, since the shell that runs the tests may have it set.
    Result quiet = kdbf("info " + host("NONE.DBF") + " </dev/null", "env -u DBDEBUG ");
    EXPECT_EQ(quiet.out.find("Error Number"), std::string::npos) << quiet.out;
}

// A pipe where a table or an index is expected is refused at once by every
// verb, with only the error.
TEST_F(Kdbf, PipesAreRefusedAtOnce)
{
    ASSERT_EQ(::mkfifo(host("PIPE.DBF").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(host("PIPE.NTX").c_str(), 0644), 0);
    const std::string label = fx("LABEL.DBF");
    for (const std::string& args :
         {"info " + host("PIPE.DBF"), "dump " + host("PIPE.DBF"), "keys " + host("PIPE.DBF") + " " + fx("LABEL.NTX"),
          "keys " + label + " " + host("PIPE.NTX"), "seek " + label + " " + host("PIPE.NTX") + " 1",
          "reindex " + host("PIPE.DBF") + " " + host("X.NTX") + " ID"}) {
        // Opening a pipe for reading blocks until something opens it for writing, and nothing does
        // here. If the tool hung, timeout would end it with status 124 and the check for 2 would
        // fail.
        Result r = kdbf(args, "timeout 20 ");
        EXPECT_EQ(r.status, 2) << args << "\n" << r.out;
        EXPECT_EQ(r.out.rfind("kdbf: ", 0), 0u) << args << "\n" << r.out;
        // The first newline must be the last character, so there is exactly one line. The prefix
        // test before it rules out an empty output.
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line, the error\n" << r.out;
    }
}

} // namespace
