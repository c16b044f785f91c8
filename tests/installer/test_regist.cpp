// The data-set registry against a station: first use with the data roots of
// C: numbered provisionally, takeovers and conflicts with the renumbering of
// ARCHIVE, STORE and HISTORY, a registry that exists but cannot be used, and
// runs cut short at every write.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "installer/uk_regist.h"
#include "test_unpak_fixture.h"
#include "ulib/str_ar.h"
#include "ulib/ul_path.h"
#include "ulib/ul_str.h"
#include "db/db_layer.h"

using station::Row;
using unpak_test::WindowLog;

namespace {

// PATH and DESCR set the limits that the tests run into: 80 characters for a path and 32 for a
// description. DISP_ID is part of the table although no test fills it.
const std::vector<DB_Field> kCtlFields = {
    {"DATAID", 'C', 10, 0}, {"PATH", 'C', 80, 0}, {"DISP_ID", 'C', 48, 0}, {"DESCR", 'C', 32, 0}};
const std::vector<DB_Field> kDataSetFields = {{"DATAID", 'C', 10, 0}, {"NOTE", 'C', 20, 0}};

// Right-aligns a number in ten columns, as the DATAID field holds it: "4711" becomes six blanks
// and 4711. The length test keeps the unsigned subtraction from going below zero; an id of ten
// characters or more comes back unchanged.
std::string id10(const std::string& id) { return std::string(id.size() < 10 ? 10 - id.size() : 0, ' ') + id; }

// What the dialog stand-in was asked, and what it answers.
struct DialogCall {
    int32_t old_id, new_id;
    std::string path, new_dir;
};
std::vector<DialogCall> g_dialog_calls;
// 3 is Cancel, so a conflict that a test did not expect ends in result 0 instead of changing
// tables.
int g_dialog_answer = 3;
int dialog_stand_in(int32_t old_id, int32_t new_id, const char* path, const char* new_dir)
{
    // The strings are copied here, so a test can compare them after the caller's buffers are gone.
    g_dialog_calls.push_back({old_id, new_id, path, new_dir});
    return g_dialog_answer;
}

using Record = std::tuple<std::string, std::string, std::string>; // DATAID, PATH, DESCR (trimmed)

class Registry : public ::testing::Test {
protected:
    station::Station st;
    WindowLog window;

    void SetUp() override
    {
        // The texts say nothing but "Message n". The words about a full drive that later tests
        // look for in a box can therefore not come from this file.
        std::string text;
        for (int i = 0; i < 50; ++i) text += "Message " + std::to_string(i) + "\r\n";
        st.file("C:\\MSGUNPAK.DAT", text);
        ASSERT_EQ(msg_load("C:\\MSGUNPAK.DAT"), 1);
        registry_set_window(WindowLog::callback);
        registry_set_dialog(dialog_stand_in);
        // The dialog record and its answer are globals that outlive the fixture, so each test has
        // to start from an empty record and Cancel.
        g_dialog_calls.clear();
        g_dialog_answer = 3;
    }
    void TearDown() override
    {
        DB_SetAutoFlush(1);
        msg_release();
    }

    // A directory of C: that holds a tinting database.
    void data_root(const std::string& dir, const std::string& fvers = "")
    {
        st.mkdir(dir);
        // Only the presence of PRODUCTS.DBF matters to the scan, so one byte will do; it is not a
        // readable table.
        st.file(dir + "\\PRODUCTS.DBF", "x");
        // An empty fvers means that FVERS.DAT is absent, not that it is empty.
        if (!fvers.empty()) st.file(dir + "\\FVERS.DAT", fvers);
    }
    // A table made anew takes the place of its index files too.
    void drop(const char* name)
    {
        std::string p = std::string("C:\\LOCAL\\") + name;
        if (st.exists(p)) st.remove(p);
    }
    void ctl(const std::vector<Record>& records)
    {
        // An index left from an earlier case would still describe the old rows, so all three go
        // before the table is replaced.
        for (const char* ntx : {"DATACTL.NTX", "CTLID.NTX", "CTLPATH.NTX"}) drop(ntx);
        std::vector<Row> rows;
        for (const auto& [id, path, descr] : records)
            rows.push_back({{"DATAID", id10(id)}, {"PATH", path}, {"DESCR", descr}});
        st.table("C:\\LOCAL", "DATACTL", kCtlFields, rows);
    }
    // Gives the records in the order of the table, not of an index, so the tests also see whether
    // a record was changed in its place or appended at the end.
    std::vector<Record> records()
    {
        std::vector<std::string> ids = st.column("C:\\LOCAL", "DATACTL", "DATAID");
        std::vector<std::string> paths = st.column("C:\\LOCAL", "DATACTL", "PATH");
        std::vector<std::string> descrs = st.column("C:\\LOCAL", "DATACTL", "DESCR");
        std::vector<Record> out;
        // The columns are read one at a time and joined again by position: entry i of each belongs
        // to record i.
        for (size_t i = 0; i < ids.size(); ++i) out.emplace_back(ids[i], paths[i], descrs[i]);
        return out;
    }
    void data_set_table(const std::string& name, const std::vector<std::string>& ids)
    {
        // The index is named after the first two letters of the table: ARCHIVE has ARDATAID.NTX,
        // STORE has STDATAID.NTX and HISTORY has HIDATAID.NTX.
        drop((name.substr(0, 2) + "DATAID.NTX").c_str());
        std::vector<Row> rows;
        for (size_t i = 0; i < ids.size(); ++i)
            rows.push_back({{"DATAID", id10(ids[i])}, {"NOTE", "n" + std::to_string(i)}});
        st.table("C:\\LOCAL", name, kDataSetFields, rows);
    }
    std::vector<std::string> ids(const std::string& name) { return st.column("C:\\LOCAL", name, "DATAID"); }

    // The DATAIDs in the order of an index file; the same as the table's
    // own, sorted, when the index is sound and up to date.
    std::vector<std::string> ids_by_index(const std::string& table, const char* index, const char* key)
    {
        // The table description keeps a plain pointer into this string, so it has to live until
        // DB_Close.
        std::string dir = "C:\\LOCAL";
        DB_Table t;
        t.path = dir.data();
        t.name = table.c_str();
        t.n_index = 1;
        t.index_name[0] = index;
        t.index_key[0] = key;
        std::vector<std::string> out;
        if (DB_Open(&t, 1) != 0) {
            // The ASSERT macros cannot be used in a function that returns a value, so the failure
            // is recorded and an empty list goes back to the caller.
            ADD_FAILURE() << table << " does not open with " << index;
            return out;
        }
        // The walk ends on a failed move as well as at the end of the table; an empty table gives
        // an empty list.
        for (int r = DB_GoIndex(&t, 0, DB_FIRST); r == 0 && DB_Eof(&t) == 0; r = DB_GoIndex(&t, 0, DB_NEXT)) {
            char buf[16];
            DB_FldGet(&t, "DATAID", buf, "%s");
            out.push_back(ul_trim(buf));
        }
        DB_Close(&t);
        return out;
    }
    // Gives the order the index should have. Plain string order would put "12" before "2"; padded
    // to ten columns, "2" comes first. A blank DATAID becomes ten blanks and sorts before all
    // numbers.
    static std::vector<std::string> sorted(std::vector<std::string> v)
    {
        // Right-aligned in the key, so shorter numbers sort first.
        std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return id10(a) < id10(b); });
        return v;
    }

    // Calls registry_register the way the installer's caller must: the path goes in and comes back
    // through one writable buffer of 80 characters and a terminator. The results as the tests use
    // them: 0 stopped or cancelled, 1 a new record or nothing to record, 2 a number taken over or
    // a new data root chosen in the dialog, 3 the DATAID is known at another directory, which
    // replaces the path, 4 both are known together.
    int reg(int32_t dataid, std::string& path, const char* descr = "Update")
    {
        char buf[81];
        std::snprintf(buf, sizeof buf, "%s", path.c_str());
        int r = registry_register(dataid, buf, descr);
        path = buf;
        return r;
    }
    // Collects the numbers of the boxes shown with mode 0, in order, so that a comparison with a
    // one-element list also proves that no second error box came up.
    std::vector<int> error_boxes() const
    {
        std::vector<int> n;
        for (const auto& s : window.calls)
            if (s.mode == 0) n.push_back(s.number);
        return n;
    }
};

} // namespace

// ------------------------------------------------------------------ first use

TEST_F(Registry, FirstUseRegistersTheDataRootsOfDriveCProvisionally)
{
    // DORAVARI and GDATATMP hold a PRODUCTS.DBF like the others and are still missing from the
    // expected records: the scan leaves out these two names.
    data_root("C:\\DORAVARI", "9.99\r\n");
    data_root("C:\\GDATATMP");
    st.mkdir("C:\\OTHER"); // no PRODUCTS.DBF
    // This one line covers the whole clean-up of a version text: the leading blanks go, \x01
    // becomes a blank and so leaves two in a row, the second line is dropped, and the rest is cut
    // to the 32 characters "Shop range  with a very long ver".
    data_root("C:\\SHOP", std::string("  Shop range\x01 with a very long version line that goes on and on\r\nline 2"));
    data_root("C:\\VIDUZ", "2.10\r\n");
    data_root("C:\\VIDUZ001", "0.00\r\n");
    data_root("C:\\VIDUZ002"); // no FVERS.DAT
    st.file("C:\\PLAIN.DAT", "a file, not a directory");

    std::string path = "C:\\NEWROOT";
    // The scan comes first and numbers the roots it finds from 1 to 4; then the update's own
    // record is appended under its real DATAID. A version of 0.00 and a missing FVERS.DAT both
    // give an empty description.
    EXPECT_EQ(reg(4711, path, "Spring colours"), 1);
    EXPECT_EQ(path, "C:\\NEWROOT");
    EXPECT_EQ(records(), (std::vector<Record>{
                             {"1", "C:\\SHOP", "Shop range  with a very long ver"},
                             {"2", "C:\\VIDUZ", "2.10"},
                             {"3", "C:\\VIDUZ001", ""},
                             {"4", "C:\\VIDUZ002", ""},
                             {"4711", "C:\\NEWROOT", "Spring colours"},
                         }));
    for (const char* ntx : {"C:\\LOCAL\\DATACTL.NTX", "C:\\LOCAL\\CTLID.NTX", "C:\\LOCAL\\CTLPATH.NTX"})
        EXPECT_TRUE(st.exists(ntx)) << ntx;
    EXPECT_TRUE(g_dialog_calls.empty());
    EXPECT_TRUE(window.calls.empty());
}

TEST_F(Registry, FirstUseTakesOverTheProvisionalNumberOfItsOwnDataRoot)
{
    data_root("C:\\VIDUZ", "2.10\r\n");
    // The scan gives C:\VIDUZ the number 1, and the update for the same directory then turns 1
    // into 4711. Both records of ARCHIVE with a 1 must follow, while 77 belongs to another data
    // set and stays.
    data_set_table("ARCHIVE", {"1", "1", "77"});
    // Lower case and the closing backslash must not hide the match with the scanned C:\VIDUZ.
    std::string path = "c:\\viduz\\";
    EXPECT_EQ(reg(4711, path, "Spring"), 2);
    EXPECT_EQ(path, "C:\\VIDUZ");
    EXPECT_EQ(records(), (std::vector<Record>{{"4711", "C:\\VIDUZ", "Spring"}}));
    EXPECT_EQ(ids("ARCHIVE"), (std::vector<std::string>{"4711", "4711", "77"}));
}

TEST_F(Registry, FirstUseWithoutAnyDataRootOnC)
{
    std::string path = "C:\\VIDUZ";
    EXPECT_EQ(reg(4711, path), 1);
    EXPECT_EQ(records(), (std::vector<Record>{{"4711", "C:\\VIDUZ", "Update"}}));
}

TEST_F(Registry, FirstUseMakesTheRegistryDirectory)
{
    std::error_code ec;
    std::filesystem::remove_all(st.host("C:\\LOCAL"), ec);
    set_local_dir("C:\\STATION\\");
    std::string path = "C:\\VIDUZ";
    EXPECT_EQ(reg(4711, path), 1);
    // The records are read back from C:\LOCAL, which was removed above, so that directory has to
    // be made again as well as the one given to set_local_dir.
    EXPECT_EQ(records(), (std::vector<Record>{{"4711", "C:\\VIDUZ", "Update"}}));
    EXPECT_TRUE(st.is_dir("C:\\STATION"));
}

// ------------------------------------------------------------------ known data sets

TEST_F(Registry, KnownDataSetsAndPaths)
{
    struct Case {
        const char* what;
        int32_t dataid;
        const char* path_in;
        int result;
        const char* path_out;
        std::vector<Record> after;
    };
    // One record for each kind of neighbour: 5000 is another distributed data set, 4711 is the one
    // being updated, and 7 is a provisional number from a scan.
    const std::vector<Record> before = {
        {"5000", "C:\\VIDUZ", "Old range"}, {"4711", "C:\\VIDUZ002", "Mine"}, {"7", "C:\\VIDUZ003", "scanned"}};
    // The second case fixes the order of the lookups: 4711 is asked for in C:\VIDUZ, which belongs
    // to 5000, yet no conflict is raised, because 4711 has its own record and the path is turned
    // to C:\VIDUZ002. The expected lists also show that a known or taken-over record is rewritten
    // in its place and a new one goes to the end.
    const Case cases[] = {
        {"both known: only the description",
         4711,
         "C:\\VIDUZ002",
         4,
         "C:\\VIDUZ002",
         {before[0], {"4711", "C:\\VIDUZ002", "New text"}, before[2]}},
        {"DATAID known elsewhere: its own directory",
         4711,
         "C:\\VIDUZ",
         3,
         "C:\\VIDUZ002",
         {before[0], {"4711", "C:\\VIDUZ002", "New text"}, before[2]}},
        {"provisional number taken over",
         8000,
         "C:\\VIDUZ003",
         2,
         "C:\\VIDUZ003",
         {before[0], before[1], {"8000", "C:\\VIDUZ003", "New text"}}},
        {"nothing known: a new record",
         8000,
         "C:\\FRESH",
         1,
         "C:\\FRESH",
         {before[0], before[1], before[2], {"8000", "C:\\FRESH", "New text"}}},
        {"path as typed: trimmed, upper case, no trailing backslash",
         4711,
         " c:\\viduz002\\ ",
         4,
         "C:\\VIDUZ002",
         {before[0], {"4711", "C:\\VIDUZ002", "New text"}, before[2]}},
        {"DATAID 0 records nothing", 0, "C:\\VIDUZ", 1, "C:\\VIDUZ", before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl(before);
        // The table was just replaced behind the registry's back; the reset makes the next call
        // behave like the start of a new run.
        registry_reset();
        std::string path = c.path_in;
        EXPECT_EQ(reg(c.dataid, path, "New text"), c.result);
        EXPECT_EQ(path, c.path_out);
        EXPECT_EQ(records(), c.after);
        EXPECT_TRUE(g_dialog_calls.empty());
        EXPECT_TRUE(window.calls.empty());
    }
}

TEST_F(Registry, DescriptionsFitTheirField)
{
    struct Case {
        const char* in;
        const char* stored;
    };
    // A description ends at the first line break, control characters turn into blanks, and blanks
    // at both ends go. Of an escape sequence only the ESC byte is replaced, so "[31m" stays as
    // ordinary text. The first case is cut after 32 characters, in the middle of "whole".
    const Case cases[] = {
        {"Spring colours 2026 for the whole range of paints", "Spring colours 2026 for the whol"},
        {"  padded  ", "padded"},
        {"two\r\nlines", "two"},
        {"tab\tand\x1b[31mescape", "tab and [31mescape"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        ctl({});
        registry_reset();
        std::string path = "C:\\VIDUZ";
        EXPECT_EQ(reg(4711, path, c.in), 1);
        EXPECT_EQ(records(), (std::vector<Record>{{"4711", "C:\\VIDUZ", c.stored}}));
    }
}

// A DATAID field beyond 32 bits is no DATAID: it must not wrap round to a
// provisional number and be taken over unasked.
TEST_F(Registry, DataidsBeyond32BitsAreNoProvisionalNumbers)
{
    // 4294967297 is 2^32 + 1 and fills the ten columns exactly; cut to 32 bits it would read as 1.
    // The other two are a number with a letter behind it and a negative one.
    for (const char* stored : {"4294967297", "  12x", "-1"}) {
        SCOPED_TRACE(stored);
        ctl({{stored, "C:\\VIDUZ", "odd"}});
        registry_reset();
        g_dialog_calls.clear();
        std::string path = "C:\\VIDUZ";
        // The record counts as a conflict with an unknown owner: the dialog is asked with 0 as the
        // old number, and the fixture's Cancel gives result 0.
        EXPECT_EQ(reg(4711, path), 0);
        ASSERT_EQ(g_dialog_calls.size(), 1u);
        EXPECT_EQ(g_dialog_calls[0].old_id, 0);
    }
}

// ------------------------------------------------------------------ renumbering

TEST_F(Registry, TakeoverRenumbersTheTablesOfTheDataSetAndRebuildsTheirIndexes)
{
    ctl({{"1", "C:\\VIDUZ", "scanned"}, {"2", "C:\\OTHER", "scanned"}});
    // The blank DATAID in the fourth record belongs to no data set and has to stay blank; the 2s
    // belong to C:\OTHER.
    data_set_table("ARCHIVE", {"1", "2", "1", "", "1", "2"});
    data_set_table("STORE", {"2", "1"});
    // HISTORY is missing: skipped.  STORE's index exists and is out of date
    // afterwards unless it is rebuilt.
    ASSERT_EQ(ids_by_index("STORE", "STDATAID", "DATAID"), (std::vector<std::string>{"1", "2"}));

    std::string path = "C:\\VIDUZ";
    EXPECT_EQ(reg(4711, path, "Spring"), 2);
    EXPECT_EQ(records(), (std::vector<Record>{{"4711", "C:\\VIDUZ", "Spring"}, {"2", "C:\\OTHER", "scanned"}}));
    EXPECT_EQ(ids("ARCHIVE"), (std::vector<std::string>{"4711", "2", "4711", "", "4711", "2"}));
    EXPECT_EQ(ids("STORE"), (std::vector<std::string>{"2", "4711"}));
    EXPECT_FALSE(st.exists("C:\\LOCAL\\HISTORY.DBF"));
    // Walking the index must give the same ids as sorting the table. An index left as it was would
    // still lead to the records by their old keys.
    EXPECT_EQ(ids_by_index("ARCHIVE", "ARDATAID", "DATAID"), sorted(ids("ARCHIVE")));
    EXPECT_EQ(ids_by_index("STORE", "STDATAID", "DATAID"), sorted(ids("STORE")));
    EXPECT_TRUE(g_dialog_calls.empty());
}

TEST_F(Registry, ATableThatExistsButDoesNotOpenStopsTheRenumbering)
{
    ctl({{"1", "C:\\VIDUZ", "scanned"}});
    data_set_table("ARCHIVE", {"1", "1"});
    data_set_table("HISTORY", {"1"});
    // STORE comes between two good tables, so the test notices if either of them is changed
    // although the renumbering as a whole cannot be done.
    st.file("C:\\LOCAL\\STORE.DBF", "not a table at all, just some bytes that are too short");
    const std::vector<Record> before = records();

    std::string path = "C:\\VIDUZ";
    EXPECT_EQ(reg(4711, path), 0);
    EXPECT_EQ(records(), before) << "DATACTL keeps the DATAID of the records";
    // The renumbering is all or nothing here. If ARCHIVE had 4711 while DATACTL kept 1, its
    // records would belong to a data set that the registry does not know.
    EXPECT_EQ(ids("ARCHIVE"), (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(ids("HISTORY"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(error_boxes(), std::vector<int>{MSG_REG_RENUMBER});
}

// ------------------------------------------------------------------ conflicts

TEST_F(Registry, ConflictDialogAnswers)
{
    struct Case {
        int answer;
        int result;
        const char* path_out;
        bool new_dir_stays;
        std::vector<Record> after;
        std::vector<std::string> archive;
    };
    const std::vector<Record> before = {{"5000", "C:\\VIDUZ", "Old range"}};
    const std::vector<std::string> old_archive = {"5000", "12", "5000"};
    // Answer 1 installs beside the old data set: a second record for C:\VIDUZ001, and ARCHIVE is
    // not touched. Answer 2 puts 4711 in the place of 5000, so ARCHIVE goes from 5000, 12, 5000 to
    // 4711, 12, 4711.
    const Case cases[] = {
        {1, 2, "C:\\VIDUZ001", true, {before[0], {"4711", "C:\\VIDUZ001", "Spring"}}, old_archive},
        {2, 2, "C:\\VIDUZ", false, {{"4711", "C:\\VIDUZ", "Spring"}}, {"4711", "12", "4711"}},
        {3, 0, "C:\\VIDUZ", false, before, old_archive},
        // Esc or a time-out (0), buttons that did not fit (-1), nonsense:
        // all of them are Cancel, never an installation over data set 5000.
        {0, 0, "C:\\VIDUZ", false, before, old_archive},
        {-1, 0, "C:\\VIDUZ", false, before, old_archive},
        {27, 0, "C:\\VIDUZ", false, before, old_archive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("answer " + std::to_string(c.answer));
        ctl(before);
        data_set_table("ARCHIVE", old_archive);
        registry_reset();
        g_dialog_calls.clear();
        g_dialog_answer = c.answer;
        std::string path = "C:\\VIDUZ";
        EXPECT_EQ(reg(4711, path, "Spring"), c.result);
        EXPECT_EQ(path, c.path_out);
        ASSERT_EQ(g_dialog_calls.size(), 1u);
        EXPECT_EQ(g_dialog_calls[0].old_id, 5000);
        EXPECT_EQ(g_dialog_calls[0].new_id, 4711);
        EXPECT_EQ(g_dialog_calls[0].path, "C:\\VIDUZ");
        // The directory offered is made before the dialog is shown, so that the offer can be kept;
        // each answer but 1 has to remove it again.
        EXPECT_EQ(g_dialog_calls[0].new_dir, "C:\\VIDUZ001");
        EXPECT_EQ(st.is_dir("C:\\VIDUZ001"), c.new_dir_stays);
        EXPECT_EQ(records(), c.after);
        EXPECT_EQ(ids("ARCHIVE"), c.archive);
        // Left in place, it would make the next case offer C:\VIDUZ002.
        if (st.is_dir("C:\\VIDUZ001")) dos::rmdir("C:\\VIDUZ001");
    }
}

TEST_F(Registry, NewDataRootIsTheFirstFreeNumber)
{
    st.mkdir("C:\\VIDUZ001");
    // A plain file blocks a name just as a directory does, so 001 and 002 are both passed over.
    st.file("C:\\VIDUZ002", "a file of that name");
    ctl({{"5000", "C:\\VIDUZ", "Old range"}});
    g_dialog_answer = 1;
    std::string path = "C:\\VIDUZ";
    EXPECT_EQ(reg(4711, path), 2);
    EXPECT_EQ(path, "C:\\VIDUZ003");
    EXPECT_TRUE(st.is_dir("C:\\VIDUZ003"));
}

TEST_F(Registry, NoNewDataRootCanBeMade)
{
    struct Case {
        const char* what;
        void (*prepare)(station::Station&);
    };
    const Case cases[] = {
        {"every name up to VIDUZ999 taken",
         [](station::Station& s) {
             // Three digits are the most that fit: VIDUZ and 999 together fill the eight
             // characters of a DOS name.
             for (int n = 1; n <= 999; ++n) {
                 char name[16];
                 std::snprintf(name, sizeof name, "C:\\VIDUZ%03d", n);
                 dos::mkdir(name);
             }
             (void)s;
         }},
        // Not the name but the disk: the search stops at once.
        {"drive C: full",
         [](station::Station& s) {
             // Finds out how many bytes are in use: the drive is mapped with 2^40 bytes, and what
             // is not available of them is taken. Mapped again with exactly that size it has no
             // byte left. With 5,000 bytes in use, for example, the second mapping is a drive of
             // 5,000 bytes.
             dos::map_drive('C', s.host_dir(), uint64_t(1) << 40);
             dos::DiskFree f{};
             ASSERT_EQ(dos::get_disk_free(3, f), 0);
             const uint64_t used = (uint64_t(1) << 40) - f.avail_bytes();
             dos::map_drive('C', s.host_dir(), used);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl({{"5000", "C:\\VIDUZ", "Old range"}});
        registry_reset();
        std::string known = "C:\\VIDUZ";
        ASSERT_EQ(reg(5000, known, "Old range"), 4); // the indexes are built before the disk fills
        // Boxes from the preparing call must not count towards the one that is expected below.
        window.calls.clear();
        c.prepare(st);
        // Taken after the preparation, so that the comparison at the end shows what the failed run
        // itself left on the drive: no half-made data root.
        const std::vector<std::string> listing = st.listing("C:\\");
        std::string path = "C:\\VIDUZ";
        EXPECT_EQ(reg(4711, path), 0);
        EXPECT_EQ(path, "C:\\VIDUZ");
        EXPECT_TRUE(g_dialog_calls.empty()) << "no dialog without a directory to offer";
        EXPECT_EQ(error_boxes(), std::vector<int>{MSG_REG_NO_ROOT});
        EXPECT_EQ(st.listing("C:\\"), listing);
        // Mapping without a size lifts the limit; the next case has to write its tables first.
        dos::map_drive('C', st.host_dir());
    }
}

// ------------------------------------------------------------------ paths of DATACTL

TEST(RegistryPaths, OnlyADirectoryBelowADriveRootCanBeADataRoot)
{
    station::Station st;
    st.file("C:\\PLAIN.DAT", "x");
    st.mkdir("C:\\VIDUZ\\SUB");
    struct Case {
        const char* path;
        int usable;
    };
    // A directory need not exist yet (C:\NOTYET), but it must be written with drive and backslash
    // and lie below the root. Refused are the registry's own C:\LOCAL, C:\_TEMPO_, the parts "."
    // and "..", wildcards, a name longer than eight characters, and a name that a plain file
    // holds.
    const Case cases[] = {
        {"C:\\VIDUZ", 1},
        {"  c:\\viduz\\ ", 1},
        {"C:\\VIDUZ\\SUB", 1},
        {"C:\\NOTYET", 1},
        {"", 0},
        {"   ", 0},
        {"C:", 0},
        {"C:\\", 0},
        {"A:\\", 0},
        {"VIDUZ", 0},
        {"\\VIDUZ", 0},
        {"C:VIDUZ", 0},
        {"C:\\LOCAL", 0},
        {"c:\\local\\", 0},
        {"C:\\_TEMPO_", 0},
        {"C:\\VIDUZ\\..", 0},
        {"C:\\VIDUZ\\.\\SUB", 0},
        {"C:\\*.*", 0},
        {"C:\\LONGDIRECTORYNAME", 0},
        {"C:\\PLAIN.DAT", 0},
        {"Z:\\DATA", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(registry_path_usable(c.path), c.usable) << "\"" << c.path << "\"";
}

TEST_F(Registry, ARegisteredPathThatCannotBeADataRootStopsTheRun)
{
    // Each record names 4711, so the registry would normally send the update to the recorded
    // directory with result 3. With "C:\" that would be the root of the drive; the run stops
    // instead and leaves the caller's path as it was.
    for (const char* bad : {"", "C:\\", "C:\\LOCAL", "C:\\_TEMPO_", "A:\\"}) {
        SCOPED_TRACE(std::string("\"") + bad + "\"");
        ctl({{"4711", bad, "broken"}});
        registry_reset();
        window.calls.clear();
        std::string path = "C:\\VIDUZ";
        EXPECT_EQ(reg(4711, path), 0);
        EXPECT_EQ(path, "C:\\VIDUZ");
        EXPECT_EQ(error_boxes(), std::vector<int>{MSG_REG_BAD_PATH});
    }
}

// ------------------------------------------------------------------ unusable registry

TEST_F(Registry, ARegistryThatExistsButDoesNotOpenIsNeverMadeAnew)
{
    // With a data root on C:, a registry made anew would be filled by the scan, and the comparison
    // of the bytes below would show it.
    data_root("C:\\VIDUZ", "2.10\r\n");
    struct Case {
        const char* what;
        void (*spoil)(station::Station&);
    };
    const Case cases[] = {
        {"damaged", [](station::Station& s) { s.file("C:\\LOCAL\\DATACTL.DBF", std::string(40, '\x03')); }},
        {"read-only", [](station::Station&) { dos::set_attr("C:\\LOCAL\\DATACTL.DBF", dos::A_RDONLY); }},
        {"index cannot be built",
         [](station::Station& s) {
             // A directory under the name of the index keeps the file from being made; the real
             // index has to go first to free the name.
             s.remove("C:\\LOCAL\\CTLID.NTX");
             s.mkdir("C:\\LOCAL\\CTLID.NTX");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"DATACTL.DBF", "DATACTL.NTX", "CTLID.NTX", "CTLPATH.NTX"}) {
            std::string p = std::string("C:\\LOCAL\\") + name;
            // The case before may have left the table read-only or a directory in the place of an
            // index. The attribute is cleared first so that the file can be removed and written
            // again.
            dos::set_attr(p.c_str(), 0);
            if (st.is_dir(p))
                dos::rmdir(p.c_str());
            else if (st.exists(p))
                st.remove(p);
        }
        ctl({{"5000", "C:\\OLD", "kept"}});
        std::string path = "C:\\VIDUZ";
        registry_reset();
        ASSERT_EQ(reg(9, path), 1); // builds the three indexes
        c.spoil(st);
        // Read through the host file system and after the spoiling, so the comparison does not
        // depend on the table being one that opens.
        const std::string bytes = hostfs::read(st.host("C:\\LOCAL\\DATACTL.DBF"));
        registry_reset();
        window.calls.clear();
        path = "C:\\VIDUZ";
        EXPECT_EQ(reg(4711, path), 0);
        EXPECT_EQ(hostfs::read(st.host("C:\\LOCAL\\DATACTL.DBF")), bytes) << "the registry is left as it was";
        EXPECT_EQ(error_boxes(), std::vector<int>{MSG_REG_UNUSABLE});
        EXPECT_EQ(window.calls.back().text.find("full"), std::string::npos) << "the drive has room";
        EXPECT_FALSE(st.exists("C:\\VIDUZ001"));
    }
}

// A drive C: with no room left is named as such in the box, whichever
// write of the registry it stops; the station stays as it was.
TEST_F(Registry, AFullDriveIsNamedInTheRegistrysBox)
{
    struct Case {
        const char* what;
        std::vector<Record> registered;
        int box;
    };
    const Case cases[] = {
        // The indexes of DATACTL are made at the first opening.
        {"the registry's indexes", {{"5000", "C:\\OLD", "kept"}}, MSG_REG_UNUSABLE},
        // A provisional data set taken over: ARCHIVE's index is made anew.
        {"a table renumbered", {{"7", "C:\\VIDUZ", "scanned"}}, MSG_REG_RENUMBER},
        // Another distributed data set: a new data root is needed.
        {"a new data root", {{"5000", "C:\\VIDUZ", "Old range"}}, MSG_REG_NO_ROOT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl(c.registered);
        data_set_table("ARCHIVE", {"7", "5000"});
        // Each case must meet the full drive at its own write. For the first the three indexes
        // have to be missing; for the other two they are made beforehand, or the run would already
        // stop at opening DATACTL.
        if (c.box == MSG_REG_UNUSABLE) {
            for (const char* ntx : {"DATACTL.NTX", "CTLID.NTX", "CTLPATH.NTX"}) drop(ntx);
        } else {
            // Registering the first record under its own number and path changes nothing but its
            // description, and it makes the indexes on the way.
            std::string known = std::get<1>(c.registered.front());
            registry_reset();
            ASSERT_GT(reg(std::stoi(std::get<0>(c.registered.front())), known), 0); // DATACTL's indexes are made
        }
        // Without its index ARCHIVE needs room on the drive when 7 is renumbered, and that is the
        // write the second case is about.
        drop("ARDATAID.NTX");
        // Measured as in NoNewDataRootCanBeMade: the space in use becomes the size of the drive.
        dos::map_drive('C', st.host_dir(), uint64_t(1) << 40);
        dos::DiskFree f{};
        ASSERT_EQ(dos::get_disk_free(3, f), 0);
        dos::map_drive('C', st.host_dir(), (uint64_t(1) << 40) - f.avail_bytes());
        const std::vector<std::string> listing = st.listing("C:\\");
        const std::string table = hostfs::read(st.host("C:\\LOCAL\\DATACTL.DBF"));
        registry_reset();
        window.calls.clear();
        std::string path = "C:\\VIDUZ";
        EXPECT_EQ(reg(4711, path), 0);
        EXPECT_EQ(path, "C:\\VIDUZ");
        ASSERT_EQ(error_boxes(), std::vector<int>{c.box});
        EXPECT_NE(window.calls.back().text.find("\nDrive C: is full"), std::string::npos) << window.calls.back().text;
        EXPECT_EQ(st.listing("C:\\"), listing);
        EXPECT_EQ(hostfs::read(st.host("C:\\LOCAL\\DATACTL.DBF")), table);
        dos::map_drive('C', st.host_dir());
    }
}

TEST_F(Registry, ADamagedIndexIsRebuiltFromTheTable)
{
    ctl({{"4711", "C:\\VIDUZ002", "Mine"}});
    std::string path = "C:\\VIDUZ";
    ASSERT_EQ(reg(4711, path), 3);
    registry_reset();
    // An index can be worked out again from the table, so damage to it is repaired without a word;
    // a damaged DATACTL.DBF, in contrast, stops the run. The second call must still find 4711 and
    // turn the path to C:\VIDUZ002.
    st.file("C:\\LOCAL\\CTLID.NTX", std::string(2048, '\xff'));
    path = "C:\\VIDUZ";
    EXPECT_EQ(reg(4711, path), 3);
    EXPECT_EQ(path, "C:\\VIDUZ002");
}

// A new table that then does not open (its index cannot be built) while C:
// holds data roots: the scan registers through the same open, which must not
// make the table again and again.
TEST_F(Registry, ANewRegistryThatDoesNotOpenIsMadeOnce)
{
    data_root("C:\\VIDUZ");
    data_root("C:\\VIDUZ001");
    // The directory blocks the third index, so the table can be made but not opened with its
    // indexes.
    st.mkdir("C:\\LOCAL\\CTLPATH.NTX");
    std::string path = "C:\\VIDUZ";
    EXPECT_EQ(reg(4711, path), 0);
    EXPECT_TRUE(st.exists("C:\\LOCAL\\DATACTL.DBF"));
    // There is no registry_reset before this call: the refusal rests on what the registry
    // remembers of this run.
    EXPECT_EQ(registry_create(), 0) << "not twice in one run";
}

// ------------------------------------------------------------------ listing

TEST_F(Registry, ListingMarksTheDataSetOfThisUpdate)
{
    ctl({{"1", "C:\\VIDUZ", "2.10"},
         {"4711", "C:\\VIDUZ001", "Spring colours"},
         {"4711", "C:\\A_VERY_LO\\PATH_OF\\MANY\\PARTS", ""}});
    str_ar lines;
    EXPECT_EQ(registry_lines(4711, lines), 3);
    ASSERT_EQ(lines.count(), 3);
    // The number stands in ten columns and the path is padded to twelve. A longer path, as in the
    // third line, pushes the description along instead of being cut, and an empty description
    // still gets its brackets.
    EXPECT_STREQ(lines.get(0), "   ID :          1-C:\\VIDUZ     (2.10)");
    EXPECT_STREQ(lines.get(1), "-> ID :       4711-C:\\VIDUZ001  (Spring colours)");
    EXPECT_STREQ(lines.get(2), "-> ID :       4711-C:\\A_VERY_LO\\PATH_OF\\MANY\\PARTS ()");
    // The result is not the number of lines: no record has 99, so it is 0, yet all three lines are
    // listed. The count staying at 3 also shows that the list is replaced and not added to.
    EXPECT_EQ(registry_lines(99, lines), 0);
    EXPECT_EQ(lines.count(), 3);

    st.remove("C:\\LOCAL\\DATACTL.DBF");
    st.file("C:\\LOCAL\\DATACTL.DBF", "damaged");
    // A registry that cannot be read gives -1 and an emptied list, which keeps it apart from the 0
    // of an unknown DATAID.
    EXPECT_EQ(registry_lines(4711, lines), -1);
    EXPECT_EQ(lines.count(), 0);
}

// ------------------------------------------------------------------ runs cut short

namespace {
// The number of writes still allowed. With 0 the process ends before the first write, with 3
// before the fourth. _exit runs no destructors and flushes no stdio buffers, so data still held in
// them is lost as in a real power cut.
int g_writes_left = 0;
void count_write()
{
    if (--g_writes_left < 0) _exit(9); // the power goes here: nothing more is written
}
} // namespace

// The takeover killed before each of its writes in turn: every table still
// opens, DATACTL names the old DATAID until every record has the new one, and
// the same update run again finishes the job.
TEST_F(Registry, TakeoverCutShortAtEveryWriteIsFinishedByTheNextRun)
{
    ctl({{"1", "C:\\VIDUZ", "scanned"}, {"2", "C:\\OTHER", "scanned"}});
    data_set_table("ARCHIVE", {"1", "2", "1", "1"});
    data_set_table("STORE", {"1", "2"});
    data_set_table("HISTORY", {"1", "1", "2"});
    // The copy lies beside the station's directory, not in it, so that it survives the clearing at
    // the start of each round.
    const std::string pristine = st.host_dir() + ".pristine";
    std::filesystem::remove_all(pristine);
    std::filesystem::copy(st.host_dir(), pristine, std::filesystem::copy_options::recursive);

    int cut_runs = 0;
    // Each round allows one write more than the last. The loop ends with the first round that is
    // not cut; 200 is just a bound in case that never happens.
    for (int writes = 0; writes < 200; ++writes) {
        SCOPED_TRACE("cut before write " + std::to_string(writes + 1));
        std::filesystem::remove_all(st.host_dir());
        std::filesystem::copy(pristine, st.host_dir(), std::filesystem::copy_options::recursive);
        registry_reset();
        // The directory behind C: was replaced on the host, so the DOS layer starts afresh and
        // maps it again before the child inherits its state.
        dos::reset();
        dos::map_drive('C', st.host_dir());

        // The cut has to end a whole process. Hook and counter are set in the child alone, so the
        // parent can check the tables and run the update again without being stopped.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            g_writes_left = writes;
            registry_set_write_hook(count_write);
            char path[81] = "C:\\VIDUZ";
            // Exit code 0 means the takeover was completed, 1 means another result, and 9 comes
            // from the hook. _exit also keeps the child from running on into the checks and the
            // teardown that belong to the parent.
            _exit(registry_register(4711, path, "Spring") == 2 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child that died from a signal has no exit code, so a crash must not be taken for a
        // cut.
        ASSERT_TRUE(WIFEXITED(status));
        const bool cut = WEXITSTATUS(status) == 9;
        if (!cut) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_GT(cut_runs, 5) << "the takeover makes several writes";
        }
        cut_runs += cut;

        registry_reset();
        const std::vector<Record> now = records();
        ASSERT_EQ(now.size(), 2u);
        const std::string named = std::get<0>(now[0]);
        ASSERT_TRUE(named == "1" || named == "4711") << named;
        for (const char* table : {"ARCHIVE", "STORE", "HISTORY"}) {
            for (const std::string& id : ids(table)) {
                // A blank DATAID would mean that the cut left a record half written.
                EXPECT_NE(id, "") << table;
                if (named == "4711") {
                    // DATACTL has to be changed last. If it said 4711 while ARCHIVE still held a
                    // 1, the next run would find both number and path known, return 4 and leave
                    // that 1 behind for good.
                    EXPECT_NE(id, "1") << table << ": DATACTL names 4711 before every record has it";
                }
            }
        }

        std::string path = "C:\\VIDUZ";
        // If the cut came before DATACTL was changed, the takeover runs again and gives 2. With
        // ARCHIVE at 4711, 2, 1, 1, for example, it changes the remaining 1s and the first record
        // is already right. If DATACTL had the new number, the update is simply known and gives 4.
        EXPECT_EQ(reg(4711, path, "Spring"), named == "4711" ? 4 : 2);
        EXPECT_EQ(records(), (std::vector<Record>{{"4711", "C:\\VIDUZ", "Spring"}, {"2", "C:\\OTHER", "scanned"}}));
        EXPECT_EQ(ids("ARCHIVE"), (std::vector<std::string>{"4711", "2", "4711", "4711"}));
        EXPECT_EQ(ids("STORE"), (std::vector<std::string>{"4711", "2"}));
        EXPECT_EQ(ids("HISTORY"), (std::vector<std::string>{"4711", "4711", "2"}));
        EXPECT_EQ(ids_by_index("ARCHIVE", "ARDATAID", "DATAID"), sorted(ids("ARCHIVE")));
        EXPECT_EQ(ids_by_index("HISTORY", "HIDATAID", "DATAID"), sorted(ids("HISTORY")));
        // The round that ran to its end goes through the same checks before the loop is left.
        if (!cut) break;
    }
    std::filesystem::remove_all(pristine);
}
