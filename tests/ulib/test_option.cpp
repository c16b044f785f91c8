// The option store on option tables made in a scratch directory mapped as C:.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dbf/table.h"
#include "platform/dos/dos.h"
#include "ulib/option.h"
#include "option_fixture.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_path.h"
#include "db/db_layer.h"
#include "support/host_files.h"

namespace {

// The comparison covers the deleted flag too, so a list of expected rows also states which records
// are marked. Leaving the flag out means a live record.
struct Row {
    std::string key, value;
    bool deleted = false;
    bool operator==(const Row& o) const = default;
};

// Lets the test library print rows in a failure message. It has to stay in the namespace of Row,
// where argument-dependent look-up finds it.
std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << "{" << r.key << "=" << r.value << (r.deleted ? " deleted" : "") << "}";
}

class OptionStore : public OptionDrive {
protected:
    std::string host(const std::string& rel) const { return root_ + "/" + rel; }
    // A failed ASSERT leaves this helper only; the calling test is marked as failed but runs on.
    // The same goes for make_table.
    void mkdir(const char* dos_dir) { ASSERT_EQ(dos::mkdir(dos_dir), 0); }
    static void varic(const std::string& value) { dos::putenv(("VARIC=" + value).c_str()); }

    // An option table in dir, written through the DB_ layer, not the store.
    void make_table(const char* dir, const std::vector<Row>& rows)
    {
        const DB_Field fields[] = {{"KEY", 'C', 20, 0}, {"VALUE", 'C', 80, 0}};
        ASSERT_EQ(DB_Create(dir, "VARIC", 2, fields), 0);
        DB_Table t;
        // path takes a pointer to modifiable characters, so dir is copied; d has to outlive the
        // use of t.
        std::string d = dir;
        t.path = d.data();
        t.name = "VARIC";
        ASSERT_EQ(DB_Open(&t, 0), 0);
        for (const Row& r : rows) {
            ASSERT_EQ(DB_AppendBlank(&t), 0);
            ASSERT_EQ(DB_FldPut(&t, "KEY", r.key.c_str(), "%s"), 0);
            ASSERT_EQ(DB_FldPut(&t, "VALUE", r.value.c_str(), "%s"), 0);
            // Deleting marks the record just appended and leaves it in the file, which is how the
            // tests get marked records in a chosen order.
            if (r.deleted) {
                ASSERT_EQ(DB_Delete(&t), 0);
            }
        }
        ASSERT_EQ(DB_Close(&t), 0);
    }

    // Every record of the option table in dir, in file order, trimmed.
    static std::vector<Row> records(const char* dir)
    {
        std::vector<Row> out;
        DB_Table t;
        std::string d = dir;
        t.path = d.data();
        t.name = "VARIC";
        // A table that cannot be opened gives an empty list, the same as a table without records.
        if (DB_Open(&t, 0) != 0) return out;
        for (int r = DB_Go(&t, DB_FIRST); r == 0; r = DB_Go(&t, DB_NEXT)) {
            // Room for the full field widths of 20 and 80 characters and the end mark.
            char key[32], value[96];
            DB_FldGet(&t, "KEY", key, "%s");
            DB_FldGet(&t, "VALUE", value, "%s");
            auto trim = [](std::string s) {
                // For a text of blanks alone the search gives npos, and npos + 1 is 0, so the
                // whole text is erased.
                s.erase(s.find_last_not_of(' ') + 1);
                return s;
            };
            out.push_back({trim(key), trim(value), DB_Deleted(&t) == 1});
        }
        DB_Close(&t);
        return out;
    }

    // Turns a null result into "(null)", so that an option not found differs from one found empty.
    // OptionSource() tells about the latest look-up, so it is asked after this.
    static std::string get(const char* key)
    {
        const char* v = OptionGet(key);
        return v ? v : "(null)";
    }
};

// ---------------------------------------------------------------- the override

TEST_F(OptionStore, OverrideEntries)
{
    // C and E are in the table so that the cases can tell its answers from the override's: C is
    // hidden behind a '*' and must come from here, E must lose to the override.
    make_table("C:\\", {{"C", "from table"}, {"E", "table"}});
    // Entries end at ';' and split at the first blank into key and value; case and outer blanks do
    // not count, but blanks inside a value stay. An entry that starts with '*' ends the list, so
    // in "A 1;*B 2;B 3" the last B is never reached. Source 2 is the override, 1 the table, 0 not
    // found.
    const struct {
        const char* varic;
        const char* key;
        const char* value;
        int source;
    } cases[] = {
        {"DATADIR D:\\DATA;DEBUG", "datadir", "D:\\DATA", 2},
        {"DATADIR D:\\DATA;DEBUG", "DEBUG", "", 2}, // a key alone: empty, not null
        {"  A 1 ; ;B   two  words  ;*;C 3", "A", "1", 2},
        {"  A 1 ; ;B   two  words  ;*;C 3", "b", "two  words", 2},
        {"  A 1 ; ;B   two  words  ;*;C 3", "C", "from table", 1}, // after '*': the table
        {"A 1;*B 2;B 3", "B", "(null)", 0},
        {"E over", "E", "over", 2}, // the override wins over the table
        {"E", "e ", "", 2},
        {"", "A", "(null)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.varic) + " / " + c.key);
        varic(c.varic);
        EXPECT_EQ(get(c.key), c.value);
        EXPECT_EQ(OptionSource(), c.source);
    }
}

TEST_F(OptionStore, OverrideValueIsCutAt80Characters)
{
    // The value has 81 characters, 79 a's and "bc"; the b is the 80th and stays, the c is dropped.
    varic("LONG " + std::string(79, 'a') + "bc");
    EXPECT_EQ(get("LONG"), std::string(79, 'a') + "b");
}

std::string g_screen;
void screen_clear() { g_screen += "[clear]"; }
void screen_home() { g_screen += "[home]"; }
void screen_print(const char* text) { g_screen += text; }
// Records nothing, so a wait for a key would not show up in g_screen.
void screen_wait() {}
void screen_row0() { g_screen += "[row0]"; }

TEST_F(OptionStore, OverrideKeyAndValueMaySeparateByATab)
{
    // The gap between key and value may be any mix of blanks and tabs, and all of it is skipped; a
    // key with nothing but a tab behind it has an empty value.
    varic("A\t1;B \t two;C\t");
    EXPECT_EQ(get("A"), "1");
    EXPECT_EQ(get("B"), "two");
    EXPECT_EQ(get("C"), "");
    // Source 2 shows that the empty C was found in the override.
    EXPECT_EQ(OptionSource(), 2);
}

TEST_F(OptionStore, OptionSwitchShowsEveryKeyLookedUpOnTheTopRowOnly)
{
    // The trace keeps using this table by pointer, and it is local to the test, so it is taken out
    // again before the test ends.
    const TraceScreen capture = {screen_clear, screen_home, screen_print, screen_wait, screen_row0};
    trace_set_screen(&capture);
    g_screen.clear();
    varic("A 1");
    EXPECT_EQ(get("A"), "1");
    EXPECT_EQ(g_screen, "") << "silent without OPTION";
    // Takes effect at the next look-up; no reset of the trace is needed.
    dos::putenv("OPTION=1");
    EXPECT_EQ(get("A"), "1");
    EXPECT_EQ(get("b"), "(null)");
    trace_set_screen(nullptr);
    // Row 0 is blanked, never the rows below, which belong to the program.
    EXPECT_EQ(g_screen.substr(0, 20), "[row0][home]A\n[row0]");
    // The key b is shown although it is found nowhere, and in the case in which it was asked for.
    EXPECT_NE(g_screen.find("[home]b\n"), std::string::npos);
    EXPECT_EQ(g_screen.find("[clear]"), std::string::npos);
}

TEST_F(OptionStore, OptionSwitchShowsOnTheConsoleBeforeTheScreenStarts)
{
    trace_set_screen(nullptr);
    varic("A 1");
    dos::putenv("OPTION=1");
    // With no screen set the key goes to standard output as a plain line, without the row and
    // cursor steps.
    testing::internal::CaptureStdout();
    EXPECT_EQ(get("A"), "1");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "A\n");
}

// ---------------------------------------------------------------- look-up and change

TEST_F(OptionStore, LookUpTakesTheFirstLiveRecord)
{
    // The marked ITALIAN is skipped and the lower-case GERMAN matches before FRENCH is reached, so
    // neither the deleted record nor the later duplicate may answer.
    make_table("C:\\",
               {{"LANGUAGE", "ITALIAN", true}, {"language", "GERMAN"}, {"LANGUAGE", "FRENCH"}, {"X", "  padded  "}});
    EXPECT_EQ(get(" Language "), "GERMAN");
    EXPECT_EQ(OptionSource(), 1);
    // Stored with blanks on both sides, returned without them.
    EXPECT_EQ(get("X"), "padded");
    EXPECT_EQ(get("NOSUCH"), "(null)");
    EXPECT_EQ(OptionSource(), 0);
    EXPECT_EQ(OptionGet(nullptr), nullptr);
}

TEST_F(OptionStore, SetUpdatesTheFirstRecordOfItsKeyOrAppends)
{
    make_table("C:\\", {{"K", "a", true}, {"K", "b"}, {"Z", "z"}});
    // The result is 1 when an existing record was rewritten and 0 when a new one was appended.
    // Unlike a look-up, the search also stops at deleted records, so the marked K is used and the
    // live one keeps its b.
    EXPECT_EQ(OptionSet("k", "c"), 1);
    EXPECT_EQ(records("C:\\"), (std::vector<Row>{{"K", "c"}, {"K", "b"}, {"Z", "z"}}))
        << "the first record in file order, deleted or not, is rewritten and undeleted";
    EXPECT_EQ(get("K"), "c");

    EXPECT_EQ(OptionSet("NEW", "value"), 0);
    EXPECT_EQ(records("C:\\").back(), (Row{"NEW", "value"}));
    EXPECT_EQ(get("new"), "value");
    EXPECT_EQ(OptionSource(), 1);

    // The VALUE field is 80 wide; a longer text is cut there and the call still reports success.
    EXPECT_EQ(OptionSet("LONG", std::string(100, 'v').c_str()), 0);
    EXPECT_EQ(get("LONG"), std::string(80, 'v'));
    // A null value is accepted and stored as empty text, unlike a null key.
    EXPECT_EQ(OptionSet("EMPTY", nullptr), 0);
    EXPECT_EQ(get("EMPTY"), "") << "stored empty: found, not null";
    EXPECT_EQ(OptionSource(), 1);
}

TEST_F(OptionStore, RemoveAndRestoreKeepTheRecord)
{
    make_table("C:\\", {{"A", "1"}, {"B", "2"}, {"B", "3"}});
    EXPECT_EQ(OptionRemove("B"), 1);
    EXPECT_EQ(get("B"), "3") << "only the first record of the key is removed";
    EXPECT_EQ(OptionRemove("B"), 1);
    EXPECT_EQ(get("B"), "3") << "removing marks the first record again, deleted or not";
    EXPECT_EQ(OptionRemove("A"), 1);
    EXPECT_EQ(get("A"), "(null)");
    // 0 means that no record has the key, which is not an error; errors give -1.
    EXPECT_EQ(OptionRemove("NOSUCH"), 0);
    EXPECT_EQ(OptionRestore("NOSUCH"), 0);

    EXPECT_EQ(OptionSet("A", "again"), 1);
    EXPECT_EQ(records("C:\\"), (std::vector<Row>{{"A", "again"}, {"B", "2", true}, {"B", "3"}}))
        << "the removed record is reused, not a new one appended";
    // Takes the mark off the first B, which then hides the second one again: the answer goes from
    // 3 back to 2.
    EXPECT_EQ(OptionRestore("b"), 1);
    EXPECT_EQ(get("B"), "2");
    EXPECT_EQ(records("C:\\").size(), 3u);
}

TEST_F(OptionStore, EmptyOrNullKeysAreRefused)
{
    // A record with a blank key would match an empty search text, so it shows that the key is
    // refused before any record is searched or changed.
    make_table("C:\\", {{"", "blank key"}});
    for (const char* key : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(OptionSet(key, "x"), -1);
        EXPECT_EQ(OptionSetIn(key, "x", "C:\\"), -1);
        EXPECT_EQ(OptionRemove(key), -1);
        EXPECT_EQ(OptionRemoveIn(key, "C:\\"), -1);
        EXPECT_EQ(OptionRestore(key), -1);
        EXPECT_EQ(OptionRestoreIn(key, "C:\\"), -1);
    }
    EXPECT_EQ(records("C:\\"), (std::vector<Row>{{"", "blank key"}}));
    // The store is closed again: a later operation works.
    EXPECT_EQ(OptionSet("A", "1"), 0);
}

TEST_F(OptionStore, OperationsOnTheOpenTableNeedItOpen)
{
    make_table("C:\\", {{"A", "1"}});
    // With no table open these three fail with -1; they do not open one themselves, as OptionSet,
    // OptionRemove and OptionRestore do.
    EXPECT_EQ(OptionUpdate("A", "2"), -1);
    EXPECT_EQ(OptionDelete("A"), -1);
    EXPECT_EQ(OptionRecall("A"), -1);

    // A null directory means the usual search, and 0 means that a missing table is not created. 1
    // is success; the table then stays open until an operation closes it.
    ASSERT_EQ(OptionAccessDBase(nullptr, 0), 1);
    EXPECT_EQ(OptionAccessDBase(nullptr, 0), -1) << "already open";
    // Not re-entrant: a look-up now finds nothing, not even in the override.
    varic("A over");
    EXPECT_EQ(OptionGet("A"), nullptr);
    EXPECT_EQ(OptionSource(), 0);
    EXPECT_EQ(OptionUpdate("A", "2"), 1);
    EXPECT_EQ(OptionAccessDBase(nullptr, 0), 1) << "OptionUpdate closed it";
    // OptionDelete and OptionRecall close the table like OptionUpdate, so it has to be opened
    // again before each of them.
    EXPECT_EQ(OptionDelete("A"), 1);
    EXPECT_EQ(OptionAccessDBase(nullptr, 0), 1);
    EXPECT_EQ(OptionRecall("A"), 1);
    // The override is emptied first; otherwise "over" would answer in place of the table's 2.
    varic("");
    EXPECT_EQ(get("A"), "2");
}

// ---------------------------------------------------------------- where the table is

TEST_F(OptionStore, MissingTableIsCreatedInTheCurrentDirectoryOnSet)
{
    // A directory of its own as current directory shows that the new table goes there and not to
    // the root of the drive.
    mkdir("C:\\WORK");
    ASSERT_EQ(dos::chdir("C:\\WORK"), 0);
    EXPECT_EQ(get("A"), "(null)");
    EXPECT_FALSE(std::filesystem::exists(host("WORK/VARIC.DBF"))) << "a look-up creates nothing";

    EXPECT_EQ(OptionSet("A", "1"), 0);
    std::string file = hostfs::read(host("WORK/VARIC.DBF"));
    // Checked first, because the lines below read fixed offsets up to 96. A DBF file starts with a
    // 32-byte header, followed by 32 bytes for each field: KEY at 32, VALUE at 64.
    ASSERT_GE(file.size(), 98u);
    // Exactly KEY C20 and VALUE C80, no decimals.
    EXPECT_EQ(file.substr(32, 4), std::string("KEY\0", 4));
    // Within a field entry byte 11 is the type, byte 16 the length and byte 17 the number of
    // decimals.
    EXPECT_EQ(file[32 + 11], 'C');
    EXPECT_EQ(static_cast<unsigned char>(file[32 + 16]), 20u);
    EXPECT_EQ(file[32 + 17], 0);
    EXPECT_EQ(file.substr(64, 6), std::string("VALUE\0", 6));
    EXPECT_EQ(static_cast<unsigned char>(file[64 + 16]), 80u);
    // 32 + 2 * 32 = 96 is where the field list must end; a third field would have its name there.
    EXPECT_EQ(file[96], '\r') << "two fields only";
    EXPECT_EQ(get("A"), "1");
}

TEST_F(OptionStore, TableIsSearchedInCurrentDirectoryThenUipathThenUtpath)
{
    // The tables are made from the last place searched to the first, so each new one has to take
    // over from the one before. That also shows that the place is searched afresh on a look-up and
    // not remembered.
    mkdir("C:\\UI");
    mkdir("C:\\UT");
    make_table("C:\\UT", {{"WHERE", "ut"}});
    dos::putenv("UIPATH=C:\\UI");
    dos::putenv("UTPATH=C:\\UT");
    EXPECT_EQ(get("WHERE"), "ut");
    make_table("C:\\UI", {{"WHERE", "ui"}});
    EXPECT_EQ(get("WHERE"), "ui");
    make_table("C:\\", {{"WHERE", "here"}});
    EXPECT_EQ(get("WHERE"), "here");
    // Changes go to the table found.
    EXPECT_EQ(OptionRemove("WHERE"), 1);
    EXPECT_EQ(records("C:\\"), (std::vector<Row>{{"WHERE", "here", true}}));
    // The removal stops at the table found first; the copy in the UIPATH directory is untouched
    // and unmarked.
    EXPECT_EQ(records("C:\\UI"), (std::vector<Row>{{"WHERE", "ui"}}));
}

TEST_F(OptionStore, GivenDirectory)
{
    mkdir("C:\\USER");
    // The 1 allows a missing table to be created, but not a missing directory.
    EXPECT_EQ(OptionAccessDBase("C:\\NOSUCH", 1), -1);
    EXPECT_EQ(OptionSetIn("A", "1", "C:\\NOSUCH"), -1);
    EXPECT_FALSE(std::filesystem::exists(host("NOSUCH")));
    EXPECT_EQ(OptionGetIn("A", "C:\\NOSUCH"), nullptr);

    EXPECT_EQ(OptionAccessDBase("C:\\USER", 0), -1) << "no table, no creation asked";
    // Blanks around the directory and a closing backslash are accepted, and the table is created
    // because OptionSetIn asks for it. The result 0 means appended.
    EXPECT_EQ(OptionSetIn("CODEPAGECHECK", "1", " C:\\USER\\ "), 0);
    EXPECT_TRUE(std::filesystem::exists(host("USER/VARIC.DBF")));
    EXPECT_EQ(OptionGetIn("codepagecheck", "C:\\USER"), std::string("1"));
    // Without a directory the search covers the current one, UIPATH and UTPATH, and C:\USER is
    // none of these.
    EXPECT_EQ(OptionGet("CODEPAGECHECK"), nullptr) << "not in the searched table";

    // A bare drive means its root.
    EXPECT_EQ(OptionSetIn("ROOT", "yes", "C:"), 0);
    EXPECT_TRUE(std::filesystem::exists(host("VARIC.DBF")));
    EXPECT_EQ(OptionGetIn("ROOT", "C:\\"), std::string("yes"));
    // "C:" and "C:\" reach the same table, so this marks the record written above and the restore
    // below brings it back.
    EXPECT_EQ(OptionRemoveIn("ROOT", "C:"), 1);
    EXPECT_EQ(OptionGetIn("ROOT", "C:"), nullptr);
    EXPECT_EQ(OptionRestoreIn("ROOT", "C:"), 1);
    EXPECT_EQ(OptionGetIn("ROOT", "C:"), std::string("yes"));
    // With a table already there, permission to create one just opens it. The update then finds no
    // X, appends it, returns 0 and closes the table.
    EXPECT_EQ(OptionAccessDBase("C:\\USER", 1), 1);
    EXPECT_EQ(OptionUpdate("X", "y"), 0);
}

// ---------------------------------------------------------------- failures

TEST_F(OptionStore, FailedWriteIsTracedAndLeavesNoRecordBehind)
{
    // A foreign table whose KEY is numeric: a key text cannot be written.
    const DB_Field fields[] = {{"KEY", 'N', 5, 0}, {"VALUE", 'C', 80, 0}};
    // The table opens normally, so the failure comes late: a record has already been appended when
    // the text ABC does not go into the numeric KEY.
    ASSERT_EQ(DB_Create("C:\\", "VARIC", 2, fields), 0);
    // DEBUG switches the trace on and MSGFILE sends it to a file that the test can read back.
    varic("DEBUG");
    dos::putenv("MSGFILE=C:\\TRACE.TXT");

    EXPECT_EQ(OptionSet("ABC", "x"), -1);
    // The trace was the run's first, so it looked DEBUG up itself: that
    // works only once the table is closed again.
    EXPECT_NE(hostfs::read(host("TRACE.TXT")).find("OptionUpdate() : DB_FldPut() failure"), std::string::npos);
    // Read through the DB_ layer, since the store's own look-up skips deleted records and could
    // not show that the appended one is there and marked.
    DB_Table t;
    char dir[] = "C:\\";
    t.path = dir;
    t.name = "VARIC";
    ASSERT_EQ(DB_Open(&t, 0), 0);
    ASSERT_EQ(DB_Go(&t, DB_FIRST), 0);
    EXPECT_EQ(DB_Deleted(&t), 1) << "the half-written record does not count";
    // The end comes right after the first record, so the failed call left exactly one behind.
    EXPECT_EQ(DB_Go(&t, DB_NEXT), DB_AT_EOF);
    DB_Close(&t);
}

TEST_F(OptionStore, MissingDirectoryIsTraced)
{
    varic("DEBUG");
    dos::putenv("MSGFILE=C:\\TRACE.TXT");
    // The caller sees the same null as for a key that is not found; the reason is given in the
    // trace alone.
    EXPECT_EQ(OptionGetIn("A", "C:\\NOSUCH"), nullptr);
    EXPECT_NE(hostfs::read(host("TRACE.TXT")).find("OptionAccessDBase() : PATH not found"), std::string::npos);
}

} // namespace
