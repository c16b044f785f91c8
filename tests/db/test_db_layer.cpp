// The DB_ layer on tables made on the harness's scratch drive C:.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "dbf/table.h"
#include "platform/dos/dos.h"
#include "db/db_layer.h"
#include "support/harness.h"
#include "support/host_files.h"

namespace {

// Field order, widths and decimals here fix the stored text that the field tests compare, such as
// "    2.50" for PRICE (8 wide, 2 decimals). The number of entries is passed separately as a
// literal 5 to DB_Create, in make_people and in DbFields::SetUp, so a new field means changing
// both calls.
const DB_Field kPeopleFields[] = {
    {"ID", 'N', 5, 0}, {"NAME", 'C', 10, 0}, {"BORN", 'D', 8, 0}, {"OK", 'L', 1, 0}, {"PRICE", 'N', 8, 2},
};

// ID is 32 bits wide because make_people stores it through a pointer with the format "%ld", which
// the field tests pair with int32_t.
struct Person {
    int32_t id;
    const char* name;
};
// Natural order differs from both index orders on purpose.
const Person kPeople[] = {{3, "CAROL"}, {1, "ALICE"}, {4, "DAVE"}, {2, "BOB"}, {5, "EVE"}};

// Fixture that builds descriptors, fills the sample table and closes everything again. Tests get
// descriptors from table() or people(), both of which hand out a new one per call, so two
// descriptors can name the same .dbf. The fixture keeps ownership, and a test may leave its tables
// open: TearDown closes them before the scratch drive goes away.
class DbLayer : public station::Scratch {
protected:
    // The base SetUp has to come first, since folder('C') asks for the host directory behind the
    // scratch drive. The T directory made here is the one dir_ names as C:\T. Auto flush is set
    // per test because it belongs to the layer as a whole and not to one table.
    void SetUp() override
    {
        station::Scratch::SetUp();
        root_ = folder('C').string();
        std::filesystem::create_directory(root_ + "/T");
        DB_SetAutoFlush(1);
    }
    void TearDown() override
    {
        // The list also holds descriptors that were closed earlier or failed to open. DB_Close
        // just returns -1 for those, and the result is ignored. This has to happen before the base
        // TearDown, while the files are still there.
        for (DB_Table* t : opened_) DB_Close(t);
        // A test may have switched the setting off, as ChangesPutTheLockStateBack does, and it
        // would otherwise carry over into the next test.
        DB_SetAutoFlush(1);
        station::Scratch::TearDown();
    }

    std::string host(const std::string& rel) const { return root_ + "/" + rel; }

    // Descriptor of C:\T\<name> with the given index files.
    DB_Table& table(const char* name, std::vector<std::pair<const char*, const char*>> indexes = {})
    {
        // The descriptor lives on the heap so that its address stays put: when tables_ grows, the
        // owning pointers move but the DB_Table objects do not. References returned by earlier
        // calls therefore stay valid when a test asks for another table.
        auto t = std::make_unique<DB_Table>();
        t->path = dir_;
        t->name = name;
        t->n_index = int16_t(indexes.size());
        // The position in the list becomes the index number used by DB_GoIndex and DB_Reindex,
        // counted from 0.
        for (size_t i = 0; i < indexes.size(); ++i) {
            t->index_name[i] = indexes[i].first;
            t->index_key[i] = indexes[i].second;
        }
        tables_.push_back(std::move(t));
        // Registered before it has been opened, so a test that fails halfway still has its table
        // closed in TearDown.
        opened_.push_back(tables_.back().get());
        return *tables_.back();
    }

    // Index 0 orders by ID and index 1 by NAME; the tests rely on these numbers. The index files
    // need not exist yet, so the first DB_Open has to pass 1 to get them built.
    DB_Table& people() { return table("PEOPLE", {{"PEOID", "ID"}, {"PEONAME", "NAME"}}); }

    // C:\T\PEOPLE.DBF with the rows of kPeople, written through the layer.
    void make_people(size_t rows = std::size(kPeople))
    {
        // A failed ASSERT in this helper leaves the helper but not the calling test, which then
        // goes on with a missing or partly filled table.
        ASSERT_EQ(DB_Create(dir_, "PEOPLE", 5, kPeopleFields), 0);
        // This descriptor names no index files, so filling the table creates none. Tests that
        // expect the first open to fail for want of them depend on that.
        DB_Table& t = table("PEOPLE");
        ASSERT_EQ(DB_Open(&t, 0), 0);
        // BORN, OK and PRICE are left blank. The row count must not exceed the size of kPeople, as
        // nothing here checks it.
        for (size_t i = 0; i < rows; ++i) {
            ASSERT_EQ(DB_AppendBlank(&t), 0);
            // Numbers are passed by address and text as the string itself; the format tells
            // DB_FldPut which of them it gets.
            ASSERT_EQ(DB_FldPut(&t, "ID", &kPeople[i].id, "%ld"), 0);
            ASSERT_EQ(DB_FldPut(&t, "NAME", kPeople[i].name, "%s"), 0);
        }
        ASSERT_EQ(DB_Close(&t), 0);
    }

    // IDs met from a first movement on, one next movement after another.
    static std::vector<int32_t> walk(DB_Table& t, int index = -1)
    {
        std::vector<int32_t> ids;
        // A negative index means record-number order through DB_Go, otherwise the order of that
        // index through DB_GoIndex. With five records the loop makes five reads, and the next
        // movement returns DB_AT_EOF and ends it. The table is then left at end of file, so
        // callers must move before they read a record again.
        int r = index < 0 ? DB_Go(&t, DB_FIRST) : DB_GoIndex(&t, index, DB_FIRST);
        while (r == 0 && DB_Eof(&t) == 0) {
            int32_t id = -1;
            EXPECT_EQ(DB_FldGet(&t, "ID", &id, "%ld"), 0);
            ids.push_back(id);
            r = index < 0 ? DB_Go(&t, DB_NEXT) : DB_GoIndex(&t, index, DB_NEXT);
            // Stops after 101 records, so a movement that never reaches the end makes the
            // comparison fail instead of hanging the test. Tables walked with this helper must
            // stay below that size.
            if (ids.size() > 100) break;
        }
        return ids;
    }

    // The result of the read is ignored on purpose: at end of file the blank record gives 0, which
    // the seek table in GoIndexWalksAndSeeks expects as its ID.
    static int32_t id_here(DB_Table& t)
    {
        int32_t id = -1;
        DB_FldGet(&t, "ID", &id, "%ld");
        return id;
    }

    // Host path of drive C:, for looking at files from outside the DOS layer; descriptors use dir_
    // instead.
    std::string root_;
    // Holds names made at run time for as long as the test runs, so that pointers into them stay
    // good. A deque does not move its elements when one is appended, whereas a vector would, and
    // short strings keep their characters inside the object.
    std::deque<std::string> names_;
    char dir_[8] = "C:\\T";
    std::vector<std::unique_ptr<DB_Table>> tables_;
    // Every descriptor that table() made, open or not. The pointers do not own; tables_ does.
    std::vector<DB_Table*> opened_;
};

// ---------------------------------------------------------------- open, reindex, close

TEST_F(DbLayer, OpenNeedsTheTableAndEveryIndexFile)
{
    // The descriptor comes before the table on purpose, so the first open meets a missing .dbf.
    // The same descriptor is then used for the two later attempts, which shows that a failed open
    // leaves it usable.
    DB_Table& t = people();
    EXPECT_EQ(DB_Open(&t, 1), -1) << "no .dbf";
    EXPECT_EQ(t.ref, -1);

    make_people();
    // The second argument says whether index files may be built. With 0 their absence is reported
    // as DB_INDEX_FAILURE, distinct from the -1 of a missing table, and nothing is created on
    // disk.
    EXPECT_EQ(DB_Open(&t, 0), DB_INDEX_FAILURE) << "index files missing, no rebuild";
    EXPECT_EQ(t.ref, -1);
    EXPECT_FALSE(std::filesystem::exists(host("T/PEOID.NTX")));

    ASSERT_EQ(DB_Open(&t, 1), 0);
    EXPECT_NE(t.ref, -1);
    // One more than the number of records: five rows give 6, and a table without rows gives 1.
    EXPECT_EQ(t.reccount_at_open, 6);
    // No filter is set, so no filter slot is taken.
    EXPECT_EQ(t.slot, -1);
    EXPECT_TRUE(std::filesystem::exists(host("T/PEOID.NTX")));
    EXPECT_TRUE(std::filesystem::exists(host("T/PEONAME.NTX")));
    // Natural order, on the first record.
    EXPECT_EQ(DB_RecNo(&t), 1);
    EXPECT_EQ(id_here(t), 3);
    EXPECT_EQ(walk(t), (std::vector<int32_t>{3, 1, 4, 2, 5}));
    EXPECT_EQ(walk(t, 0), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(walk(t, 1), (std::vector<int32_t>{1, 2, 3, 4, 5})); // ALICE BOB CAROL DAVE EVE
}

TEST_F(DbLayer, OneMissingIndexFileRebuildsThemAll)
{
    make_people();
    // P_REV turns the order round: ID 5 gives " 5" and ID 1 gives " 9", so the walk runs 5, 4, 3,
    // 2, 1. P_NUM is a numeric key, with ID 3 giving 3003.
    DB_Table& frm = table("PEOPLE", {{"P_ID", "ID"},
                                     {"P_NAME", "NAME"},
                                     {"P_REV", "STR(10-ID,2,0)"},
                                     {"P_BOTH", "NAME+STR(ID,5,0)"},
                                     {"P_NUM", "ID*1000+ID"}});
    ASSERT_EQ(DB_Open(&frm, 1), 0);
    ASSERT_EQ(DB_Close(&frm), 0);

    // One index file gone, another one not an index at all: the missing one
    // makes every index file be built anew, the damaged one included.
    std::filesystem::remove(host("T/P_NUM.NTX"));
    hostfs::write(host("T/P_NAME.NTX"), std::string(1024, 'x'));
    EXPECT_EQ(DB_Open(&frm, 0), DB_INDEX_FAILURE);
    ASSERT_EQ(DB_Open(&frm, 1), 0);
    // Index 1 is the file that was overwritten, so a correct walk shows that it was rebuilt along
    // with the missing one.
    EXPECT_EQ(walk(frm, 1), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(walk(frm, 2), (std::vector<int32_t>{5, 4, 3, 2, 1}));
    EXPECT_EQ(walk(frm, 4), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(DbLayer, DamagedIndexFileIsRebuiltOnlyWhenAsked)
{
    make_people();
    DB_Table& t = people();
    ASSERT_EQ(DB_Open(&t, 1), 0);
    ASSERT_EQ(DB_Close(&t), 0);
    // The file exists but holds no index, so a check for its presence alone would let the next
    // open through.
    hostfs::write(host("T/PEONAME.NTX"), "damaged");

    EXPECT_EQ(DB_Open(&t, 0), DB_INDEX_FAILURE);
    EXPECT_EQ(t.ref, -1);
    ASSERT_EQ(DB_Open(&t, 1), 0);
    EXPECT_EQ(walk(t, 1), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(DbLayer, IndexThatCannotBeBuiltFailsTheOpen)
{
    make_people();
    // No field is called NOSUCH, so the second key cannot be worked out for this table and asking
    // for a rebuild does not help. The first index is valid, which makes the failure come from one
    // bad entry among good ones.
    DB_Table& t = table("PEOPLE", {{"PEOID", "ID"}, {"PEOBAD", "NOSUCH+NAME"}});
    EXPECT_EQ(DB_Open(&t, 1), DB_INDEX_FAILURE);
    EXPECT_EQ(t.ref, -1);
    // The table itself is not left open in the engine.
    DB_Table& again = people();
    EXPECT_EQ(DB_Open(&again, 1), 0);
}

TEST_F(DbLayer, ReindexResults)
{
    make_people();
    DB_Table& plain = table("PEOPLE");
    // The key breaks off after the plus sign. The .dbf itself is fine, so this descriptor reaches
    // the building step and fails there.
    DB_Table& bad = table("PEOPLE", {{"PEOBAD", "ID+"}});
    DB_Table& missing = table("NOTHERE", {{"NOTHERE", "ID"}});
    DB_Table& t = people();
    // Index number -1 stands for all index files of the descriptor, 0 and up for a single one. A
    // request that cannot be carried out gives -1, while a key that cannot be built gives
    // DB_INDEX_FAILURE.
    EXPECT_EQ(DB_Reindex(nullptr, -1), -1);
    EXPECT_EQ(DB_Reindex(&plain, -1), -1) << "no index files";
    EXPECT_EQ(DB_Reindex(&t, 2), -1) << "number out of range";
    EXPECT_EQ(DB_Reindex(&t, -2), -1);
    EXPECT_EQ(DB_Reindex(&missing, -1), -1) << ".dbf missing";
    EXPECT_EQ(DB_Reindex(&bad, -1), DB_INDEX_FAILURE);

    // No index file of this descriptor exists so far, which is what lets the next lines tell a
    // single rebuild from a full one.
    EXPECT_EQ(DB_Reindex(&t, 1), 0);
    EXPECT_TRUE(std::filesystem::exists(host("T/PEONAME.NTX")));
    EXPECT_FALSE(std::filesystem::exists(host("T/PEOID.NTX"))) << "only the one asked for";
    EXPECT_EQ(t.ref, -1) << "the table stays closed";
    EXPECT_EQ(DB_Reindex(&t, -1), 0);
    EXPECT_TRUE(std::filesystem::exists(host("T/PEOID.NTX")));

    ASSERT_EQ(DB_Open(&t, 0), 0);
    EXPECT_EQ(DB_Reindex(&t, -1), -1) << "open in the engine";
    DB_Table& other = people();
    // This descriptor was never opened and its own ref is -1. The refusal therefore has to come
    // from the table being open in the engine, not from the state of the descriptor passed in.
    EXPECT_EQ(DB_Reindex(&other, -1), -1) << "open through another descriptor";
}

TEST_F(DbLayer, CloseReleasesDescriptorAndEngineTable)
{
    make_people();
    DB_Table& t = people();
    EXPECT_EQ(DB_Close(&t), -1) << "not open";
    EXPECT_EQ(DB_Close(nullptr), -1);
    ASSERT_EQ(DB_Open(&t, 1), 0);
    // A filter is set so that closing has a slot to give back; without one, slot would be -1
    // before and after.
    ASSERT_EQ(DB_SetFilter(&t, [](DB_Table*) { return 0; }), 0);
    EXPECT_GE(t.slot, 0);
    EXPECT_EQ(DB_Close(&t), 0);
    EXPECT_EQ(t.ref, -1);
    EXPECT_EQ(t.reccount_at_open, 0);
    EXPECT_EQ(t.slot, -1);
    // Asks the engine by DOS path, independently of the descriptor, whose ref could be reset while
    // the engine still held the file.
    EXPECT_EQ(dbf::engine_find("C:\\T\\PEOPLE.DBF"), -1);
    // Every operation now sees a closed table.
    int32_t id = 7;
    EXPECT_EQ(DB_Go(&t, DB_FIRST), -1);
    EXPECT_EQ(DB_GoIndex(&t, 0, DB_FIRST), -1);
    EXPECT_EQ(DB_RecNo(&t), -1);
    // A closed table counts as being at end of file, so loops that run until DB_Eof end at once.
    EXPECT_NE(DB_Eof(&t), 0);
    // The get fails but has already cleared its destination, so the 7 set above becomes 0 and no
    // stale value is left behind.
    EXPECT_EQ(DB_FldGet(&t, "ID", &id, "%ld"), -1);
    EXPECT_EQ(id, 0) << "cleared even when the table is closed";
    EXPECT_EQ(DB_FldPut(&t, "ID", &id, "%ld"), -1);
    EXPECT_EQ(DB_AppendBlank(&t), -1);
    EXPECT_EQ(DB_Delete(&t), -1);
    EXPECT_EQ(DB_Flush(&t), -1);
    EXPECT_EQ(DB_SetFilter(&t, nullptr), -1);
}

TEST_F(DbLayer, OpeningAnOpenDescriptorAgainLeavesNoTableBehind)
{
    make_people();
    DB_Table& t = people();
    ASSERT_EQ(DB_Open(&t, 1), 0);
    // Moves off record 1 so that the check after the second open can show the table was positioned
    // anew.
    ASSERT_EQ(DB_Go(&t, DB_LAST), 0);
    ASSERT_EQ(DB_Open(&t, 1), 0);
    EXPECT_EQ(DB_RecNo(&t), 1);
    // One close has to be enough after two opens. If the second open had left the first engine
    // table behind, the engine would still find the path.
    ASSERT_EQ(DB_Close(&t), 0);
    EXPECT_EQ(dbf::engine_find("C:\\T\\PEOPLE.DBF"), -1);
}

TEST_F(DbLayer, CreateMakesAnEmptyTableAndReplacesOnlyAClosedOne)
{
    make_people();
    const DB_Field two[] = {{"KEY", 'C', 20, 0}, {"VALUE", 'C', 80, 0}};
    // A field count of zero, a null table name and a null field name are refused in turn; PEOPLE
    // keeps its five rows, as the walk further down shows.
    EXPECT_EQ(DB_Create(dir_, "PEOPLE", 0, two), -1);
    EXPECT_EQ(DB_Create(dir_, nullptr, 2, two), -1);
    const DB_Field nameless[] = {{nullptr, 'C', 5, 0}};
    EXPECT_EQ(DB_Create(dir_, "X", 1, nameless), -1);

    DB_Table& t = people();
    ASSERT_EQ(DB_Open(&t, 1), 0);
    EXPECT_EQ(DB_Create(dir_, "PEOPLE", 2, two), -1) << "open at this moment";
    EXPECT_EQ(walk(t).size(), 5u) << "the open table is untouched";
    ASSERT_EQ(DB_Close(&t), 0);

    ASSERT_EQ(DB_Create(dir_, "PEOPLE", 2, two), 0);
    // No indexes here, because the ID and NAME fields their keys use are gone from the new table.
    DB_Table& fresh = table("PEOPLE");
    ASSERT_EQ(DB_Open(&fresh, 0), 0);
    EXPECT_NE(DB_Eof(&fresh), 0);
    EXPECT_EQ(fresh.reccount_at_open, 1);
    ASSERT_EQ(DB_AppendBlank(&fresh), 0);
    // Exactly the width of VALUE, so the text is stored without padding or cutting. The 100-byte
    // buffer below leaves room for the closing zero.
    EXPECT_EQ(DB_FldPut(&fresh, "VALUE", std::string(80, 'v').c_str(), "%s"), 0);
    char value[100];
    EXPECT_EQ(DB_FldGet(&fresh, "VALUE", value, "%s"), 0);
    EXPECT_EQ(std::strlen(value), 80u);
    EXPECT_EQ(DB_FldGet(&fresh, "ID", value, "%s"), -1) << "the old fields are gone";
}

TEST_F(DbLayer, FileNamesFromDirectoryAndName)
{
    make_people();
    char with_slash[] = "C:\\T\\";
    char drive_only[] = "C:";
    char empty[] = "";
    // Sets the current directory that the last three cases depend on: a bare drive, an empty path
    // and a null path name no directory themselves.
    ASSERT_EQ(dos::chdir("C:\\T"), 0);
    const struct {
        char* path;
        const char* name;
    } cases[] = {
        {dir_, "PEOPLE"},       {dir_, "people.dbf"}, // a name with its extension keeps it
        {with_slash, "PEOPLE"},                       // no doubled backslash
        {drive_only, "PEOPLE"},                       // the current directory of C:
        {empty, "PEOPLE.DBF"},                        // the current directory
        {nullptr, "PEOPLE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path ? c.path : "(null)") + " + " + c.name);
        DB_Table& t = table(c.name);
        // Replaces the dir_ that table() filled in, as this test is about the path part.
        t.path = c.path;
        // With no indexes named, 0 is enough for the open to succeed; the record count then tells
        // that the intended file was found.
        ASSERT_EQ(DB_Open(&t, 0), 0);
        EXPECT_EQ(t.reccount_at_open, 6);
        EXPECT_EQ(DB_Close(&t), 0);
    }
}

// ---------------------------------------------------------------- movements

TEST_F(DbLayer, MovesAndTheirResults)
{
    make_people();
    DB_Table& t = people();
    ASSERT_EQ(DB_Open(&t, 1), 0);
    EXPECT_EQ(DB_Go(&t, DB_LAST), 0);
    EXPECT_EQ(DB_RecNo(&t), 5);
    // Going past the last record leaves the table at end of file, unlike going before the first
    // one, which reports DB_AT_BOF but stays on record 1.
    EXPECT_EQ(DB_Go(&t, DB_NEXT), DB_AT_EOF);
    EXPECT_NE(DB_Eof(&t), 0);
    EXPECT_EQ(DB_Deleted(&t), 0) << "no record at end of file";
    EXPECT_EQ(DB_Go(&t, DB_FIRST), 0);
    EXPECT_EQ(DB_Go(&t, DB_PREV), DB_AT_BOF);
    EXPECT_EQ(DB_RecNo(&t), 1);
    EXPECT_EQ(DB_Eof(&t), 0);
    // DB_GOTO takes a record number, not an ID: record 4 holds ID 2. Numbers outside the table,
    // above or below, end at end of file and not with -1.
    EXPECT_EQ(DB_Go(&t, DB_GOTO, 4), 0);
    EXPECT_EQ(id_here(t), 2);
    EXPECT_EQ(DB_Go(&t, DB_GOTO, 6), DB_AT_EOF);
    EXPECT_EQ(DB_Go(&t, DB_GOTO, -3), DB_AT_EOF);
    // 0 and 6 are no movement codes, and that is answered with -1 instead of an end-of-table
    // result.
    EXPECT_EQ(DB_Go(&t, 0), -1);
    EXPECT_EQ(DB_Go(&t, 6), -1);
    EXPECT_EQ(DB_Go(nullptr, DB_FIRST), -1);
}

TEST_F(DbLayer, FirstOnAnEmptyTableIsEndOfFile)
{
    make_people(0);
    DB_Table& t = people();
    // The index files are built over no records at all, so the index movements below run on empty
    // indexes.
    ASSERT_EQ(DB_Open(&t, 1), 0);
    EXPECT_NE(DB_Eof(&t), 0);
    EXPECT_EQ(DB_Go(&t, DB_FIRST), DB_AT_EOF);
    EXPECT_NE(DB_Eof(&t), 0);
    EXPECT_EQ(DB_Go(&t, DB_LAST), DB_AT_EOF);
    EXPECT_EQ(DB_GoIndex(&t, 0, DB_FIRST), DB_AT_EOF);
    EXPECT_EQ(DB_GoIndex(&t, 0, DB_GOTO, "1"), DB_AT_EOF);
}

// Hides the records with an even ID.
int skip_even(DB_Table* t)
{
    // The filter gets just the descriptor and reads the current record, so the layer has to stand
    // on a candidate record before it calls the filter. A nonzero result hides that record.
    int32_t id = 0;
    DB_FldGet(t, "ID", &id, "%ld");
    return id % 2 == 0;
}
int skip_all(DB_Table*) { return 1; }
// Hides every record but ID 5 (the last in natural order).
int only_five(DB_Table* t)
{
    int32_t id = 0;
    DB_FldGet(t, "ID", &id, "%ld");
    return id != 5;
}

TEST_F(DbLayer, FilterHidesRecordsFromEveryMovement)
{
    make_people();
    DB_Table& t = people();
    ASSERT_EQ(DB_Open(&t, 1), 0);
    ASSERT_EQ(DB_SetFilter(&t, skip_even), 0);
    // The natural order 3, 1, 4, 2, 5 loses 4 and 2, and the index order 1 to 5 loses the same
    // two.
    EXPECT_EQ(walk(t), (std::vector<int32_t>{3, 1, 5}));
    EXPECT_EQ(walk(t, 0), (std::vector<int32_t>{1, 3, 5}));

    ASSERT_EQ(DB_Go(&t, DB_GOTO, 5), 0); // ID 5 in natural order
    // From record 5 the move passes record 4 (ID 2) and record 3 (ID 4) and stops on record 2 (ID
    // 1).
    EXPECT_EQ(DB_Go(&t, DB_PREV), 0);
    EXPECT_EQ(id_here(t), 1) << "DAVE (4) and BOB (2) skipped backwards";
    DB_GoIndex(&t, 0, DB_LAST);
    EXPECT_EQ(id_here(t), 5);
    EXPECT_EQ(DB_GoIndex(&t, 0, DB_PREV), 0);
    EXPECT_EQ(id_here(t), 3) << "in index order";

    // A record number is reached whatever the filter says.
    ASSERT_EQ(DB_Go(&t, DB_GOTO, 3), 0);
    EXPECT_EQ(id_here(t), 4);

    // A null filter removes the current one and gives up its slot.
    ASSERT_EQ(DB_SetFilter(&t, nullptr), 0);
    EXPECT_EQ(t.slot, -1);
    EXPECT_EQ(walk(t).size(), 5u);
}

TEST_F(DbLayer, FilteredEndsOfTheTable)
{
    make_people();
    DB_Table& t = people();
    ASSERT_EQ(DB_Open(&t, 1), 0);

    // Backwards into filtered records at the top: back to where it started.
    ASSERT_EQ(DB_SetFilter(&t, only_five), 0);
    // Records 1 to 4 are hidden, so the first visible record is number 5, which is also the last.
    ASSERT_EQ(DB_Go(&t, DB_FIRST), 0);
    EXPECT_EQ(DB_RecNo(&t), 5);
    // The move tries records 4 down to 1 and finds them hidden. It then returns to record 5, so a
    // caller that gets DB_AT_BOF still stands on a visible record.
    EXPECT_EQ(DB_Go(&t, DB_PREV), DB_AT_BOF);
    EXPECT_EQ(DB_RecNo(&t), 5);
    EXPECT_EQ(DB_Eof(&t), 0);
    EXPECT_EQ(DB_Go(&t, DB_NEXT), DB_AT_EOF);

    // Everything filtered: first and last end at end of file.
    ASSERT_EQ(DB_SetFilter(&t, skip_all), 0);
    EXPECT_EQ(DB_Go(&t, DB_FIRST), DB_AT_EOF);
    EXPECT_NE(DB_Eof(&t), 0);
    EXPECT_EQ(DB_Go(&t, DB_LAST), DB_AT_EOF);
    EXPECT_NE(DB_Eof(&t), 0);
    EXPECT_EQ(DB_GoIndex(&t, 1, DB_LAST), DB_AT_EOF);
    EXPECT_NE(DB_Eof(&t), 0);
}

TEST_F(DbLayer, SixteenFilterSlots)
{
    const DB_Field one[] = {{"ID", 'N', 5, 0}};
    std::vector<DB_Table*> open;
    // Seventeen tables, one more than there are slots, so that the last one meets a full set.
    for (int i = 0; i < 17; ++i) {
        std::string name = "F" + std::to_string(i);
        names_.push_back(name);
        ASSERT_EQ(DB_Create(dir_, name.c_str(), 1, one), 0);
    }
    for (const std::string& n : names_) {
        DB_Table& t = table(n.c_str());
        ASSERT_EQ(DB_Open(&t, 0), 0);
        open.push_back(&t);
    }
    for (int i = 0; i < 16; ++i) EXPECT_EQ(DB_SetFilter(open[i], skip_all), 0) << i;
    EXPECT_EQ(DB_SetFilter(open[16], skip_all), -1);
    EXPECT_EQ(open[16]->slot, -1);
    // Replacing a filter takes no second slot; closing a table frees its slot.
    EXPECT_EQ(DB_SetFilter(open[3], skip_even), 0);
    EXPECT_EQ(DB_SetFilter(open[16], skip_all), -1);
    ASSERT_EQ(DB_Close(open[3]), 0);
    EXPECT_EQ(DB_SetFilter(open[16], skip_all), 0);
}

// ---------------------------------------------------------------- index order and seeks

TEST_F(DbLayer, GoIndexWalksAndSeeks)
{
    make_people();
    DB_Table& t = people();
    ASSERT_EQ(DB_Open(&t, 1), 0);
    EXPECT_EQ(DB_GoIndex(&t, 2, DB_FIRST), -1);
    EXPECT_EQ(DB_GoIndex(&t, -1, DB_FIRST), -1);
    EXPECT_EQ(DB_GoIndex(&t, 1, 9), -1);
    EXPECT_EQ(DB_GoIndex(&t, 1, DB_GOTO, nullptr), -1);

    // Result 0 means the key matched, DB_SEEK_AFTER that the table stands on the next greater key,
    // and DB_AT_EOF that no key is greater. "CAROLINE" sorts after CAROL and before DAVE, so it
    // lands on ID 4; "ZORRO" sorts after EVE, so nothing is left and the ID reads as 0.
    const struct {
        int index;
        const char* key;
        int result;
        int32_t id;
    } seeks[] = {
        {1, "DAVE", 0, 4},
        {1, "DA", 0, 4},                   // a shorter key matches the start
        {1, "CAROLINE", DB_SEEK_AFTER, 4}, // on the next greater key
        {1, "AAA", DB_SEEK_AFTER, 1},
        {1, "ZORRO", DB_AT_EOF, 0},
        {0, "2", 0, 2}, // numeric key from its text
        {0, "  4", 0, 4},
        {0, "9", DB_AT_EOF, 0},
    };
    for (const auto& s : seeks) {
        SCOPED_TRACE(s.key);
        EXPECT_EQ(DB_GoIndex(&t, s.index, DB_GOTO, s.key), s.result);
        // DB_SEEK_AFTER is not a failure to position: the table is on a real record and not at end
        // of file.
        EXPECT_EQ(DB_Eof(&t) != 0, s.result == DB_AT_EOF);
        EXPECT_EQ(id_here(t), s.id);
    }

    // From the record found, DB_GoIndex moves on in the index's order and
    // DB_Go in record-number order.
    ASSERT_EQ(DB_GoIndex(&t, 1, DB_GOTO, "BOB"), 0);
    // By name BOB is followed by CAROL (ID 3). Two steps back then pass BOB and reach ALICE (ID
    // 1), and a third has nowhere to go.
    EXPECT_EQ(DB_GoIndex(&t, 1, DB_NEXT), 0);
    EXPECT_EQ(id_here(t), 3);
    EXPECT_EQ(DB_GoIndex(&t, 1, DB_PREV), 0);
    EXPECT_EQ(DB_GoIndex(&t, 1, DB_PREV), 0);
    EXPECT_EQ(id_here(t), 1);
    EXPECT_EQ(DB_GoIndex(&t, 1, DB_PREV), DB_AT_BOF);
    ASSERT_EQ(DB_GoIndex(&t, 1, DB_GOTO, "BOB"), 0); // record 4
    EXPECT_EQ(DB_Go(&t, DB_NEXT), 0);
    EXPECT_EQ(DB_RecNo(&t), 5);
    EXPECT_EQ(DB_Go(&t, DB_NEXT), DB_AT_EOF);
}

TEST_F(DbLayer, SeekOnAComputedNumericKey)
{
    const DB_Field f[] = {{"LABEL", 'N', 3, 0}, {"TYPE", 'N', 2, 0}, {"STRING", 'C', 12, 0}};
    ASSERT_EQ(DB_Create(dir_, "LABEL", 3, f), 0);
    DB_Table& t = table("LABEL", {{"LABEL", "LABEL*1000+TYPE"}});
    ASSERT_EQ(DB_Open(&t, 1), 0);
    // The keys come to 2001, 1007, 2000 and 10003, entered out of order. They must sort as
    // numbers: as text, 10003 would come before 1007.
    const int16_t rows[][2] = {{2, 1}, {1, 7}, {2, 0}, {10, 3}};
    for (const auto& r : rows) {
        ASSERT_EQ(DB_AppendBlank(&t), 0);
        // The index is open during these writes, so the key has to follow them: for the first row
        // it goes to 2000 when LABEL is set and to 2001 with TYPE.
        ASSERT_EQ(DB_FldPut(&t, "LABEL", &r[0], "%d"), 0);
        ASSERT_EQ(DB_FldPut(&t, "TYPE", &r[1], "d"), 0);
    }
    EXPECT_EQ(DB_GoIndex(&t, 0, DB_GOTO, "2001"), 0);
    int16_t label = 0, type = 0;
    DB_FldGet(&t, "LABEL", &label, "%d");
    DB_FldGet(&t, "TYPE", &type, "%d");
    EXPECT_EQ(label, 2);
    EXPECT_EQ(type, 1);
    // The next key above 5000 is 10003, hence LABEL 10. The seek for 10004 further down goes past
    // the last key.
    EXPECT_EQ(DB_GoIndex(&t, 0, DB_GOTO, "5000"), DB_SEEK_AFTER);
    DB_FldGet(&t, "LABEL", &label, "%d");
    EXPECT_EQ(label, 10);
    EXPECT_EQ(DB_GoIndex(&t, 0, DB_GOTO, "10004"), DB_AT_EOF);
}

// ---------------------------------------------------------------- fields

class DbFields : public DbLayer {
protected:
    // Leaves one blank record as the current one, which the field tests fill and read. The table
    // has no indexes, and DbLayer::TearDown closes it because it came from table().
    void SetUp() override
    {
        DbLayer::SetUp();
        ASSERT_EQ(DB_Create(dir_, "F", 5, kPeopleFields), 0);
        t_ = &table("F");
        ASSERT_EQ(DB_Open(t_, 0), 0);
        ASSERT_EQ(DB_AppendBlank(t_), 0);
    }
    // Returns the field as stored, padding included, which is how the tests see alignment. It
    // needs an open table and an existing field.
    std::string raw(const char* field)
    {
        char text[100];
        EXPECT_EQ(DB_FldGet(t_, field, text, "%s"), 0);
        return text;
    }
    DB_Table* t_ = nullptr;
};

TEST_F(DbFields, PutAndGetByFormat)
{
    // The source is passed as an untyped pointer, so the format letters must match the C type: d
    // and b for int16_t, ld for int32_t, f for float, lf for double, c for char, s for text. A
    // wrong pair would have the layer read the wrong bytes.
    const int16_t i16 = -42, yes = 1, no = 0;
    const int32_t i32 = 12345;
    const float f32 = 2.5f;
    const double f64 = -3.25;
    const char ch = 'X', t = 'T';
    // A null stored text marks a format that must be refused. Text longer than its field is cut,
    // as with the 13 letters put into NAME, whose first 10 are kept.
    const struct {
        const char* field;
        const void* src;
        const char* format;
        const char* stored;
    } cases[] = {
        {"ID", &i16, "%d", "  -42"},
        {"ID", &i32, "%ld", "12345"},
        {"ID", &i32, "lD", nullptr}, // no such letter
        {"ID", &i32, "Ld", "12345"},
        {"NAME", &i32, "%ld", "     12345"}, // numbers into text fields right-aligned
        {"NAME", &ch, "%c", "X         "},
        {"NAME", "ABC", "%s", "ABC       "},
        {"NAME", "ABCDEFGHIJKLM", "s", "ABCDEFGHIJ"},
        {"PRICE", &f32, "%f", "    2.50"},
        {"PRICE", &f64, "%lf", "   -3.25"},
        {"PRICE", " 7.5 ", "%s", "    7.50"}, // text into a number stays right-aligned
        {"PRICE", "", "%s", "        "},
        {"OK", &yes, "b", "T"},
        {"OK", &no, "%b", "F"},
        {"OK", &t, "%c", "T"},
        {"BORN", "19990305", "%s", "19990305"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.format);
        // Taken before the put so that a refused one can be shown to leave the field as it was.
        // The cases share one record, so each starts from what earlier ones stored.
        std::string before = raw(c.field);
        int r = DB_FldPut(t_, c.field, c.src, c.format);
        if (!c.stored) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(raw(c.field), before);
            continue;
        }
        EXPECT_EQ(r, 0);
        EXPECT_EQ(raw(c.field), c.stored);
    }
}

TEST_F(DbFields, PutRefusesTypeMismatchesAndValuesThatDoNotFit)
{
    const int16_t one = 1;
    const int32_t big = 123456;
    const double d = 1.0;
    const char c = 'Y';
    // Known values in NAME and ID, compared again after the loop, show that the refused puts wrote
    // nothing, not even part of a value.
    ASSERT_EQ(DB_FldPut(t_, "NAME", "KEEP", "%s"), 0);
    ASSERT_EQ(DB_FldPut(t_, "ID", &one, "%d"), 0);
    // A number too wide for its field is refused, not cut: 123456 does not fit the five places of
    // ID. Text is treated differently, since a longer string is shortened to the field.
    const struct {
        const char* field;
        const void* src;
        const char* format;
    } refused[] = {
        {"NAME", &one, "b"},                                               // truth value into a text field
        {"ID", &one, "b"},     {"ID", &c, "%c"},                           // character into a number
        {"NAME", &d, "%lf"},                                               // real into a text field
        {"OK", &one, "%d"},    {"BORN", &one, "%d"},  {"ID", &big, "%ld"}, // six digits into N5
        {"ID", "abc", "%s"},                                               // no number in the text
        {"NOSUCH", "x", "%s"}, {"ID", &one, "%x"},    {"ID", &one, ""},
        {"ID", &one, nullptr}, {"ID", nullptr, "%d"}, {nullptr, &one, "%d"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(std::string(r.field ? r.field : "(null)") + " " + (r.format ? r.format : "(null)"));
        EXPECT_EQ(DB_FldPut(t_, r.field, r.src, r.format), -1);
    }
    EXPECT_EQ(raw("NAME"), "KEEP      ");
    EXPECT_EQ(raw("ID"), "    1");
}

TEST_F(DbFields, GetConvertsAndClearsItsDestination)
{
    const int32_t id = 77;
    ASSERT_EQ(DB_FldPut(t_, "ID", &id, "%ld"), 0);
    // The blank in front of 31 is stored too, so the number read below has to skip it, while the
    // single-character read returns that blank.
    ASSERT_EQ(DB_FldPut(t_, "NAME", " 31 ", "%s"), 0);
    ASSERT_EQ(DB_FldPut(t_, "PRICE", "12.75", "%s"), 0);
    ASSERT_EQ(DB_FldPut(t_, "OK", "t", "%s"), 0);

    // Starting values that differ from the expected ones, so a get that reports success without
    // writing would be noticed.
    int16_t i16 = -1;
    int32_t i32 = -1;
    float f32 = -1;
    double f64 = -1;
    char ch = 0;
    EXPECT_EQ(DB_FldGet(t_, "ID", &i16, "d"), 0);
    EXPECT_EQ(i16, 77);
    EXPECT_EQ(DB_FldGet(t_, "NAME", &i32, "%ld"), 0);
    EXPECT_EQ(i32, 31) << "a number held in a text field";
    EXPECT_EQ(DB_FldGet(t_, "PRICE", &f32, "%f"), 0);
    EXPECT_FLOAT_EQ(f32, 12.75f);
    EXPECT_EQ(DB_FldGet(t_, "PRICE", &f64, "%Lf"), 0);
    EXPECT_DOUBLE_EQ(f64, 12.75);
    EXPECT_EQ(DB_FldGet(t_, "OK", &i16, "b"), 0);
    EXPECT_EQ(i16, 1) << "lower-case t is true";
    EXPECT_EQ(DB_FldGet(t_, "NAME", &ch, "%c"), 0);
    EXPECT_EQ(ch, ' ');
    EXPECT_EQ(raw("NAME"), " 31       ") << "text as stored, not trimmed";
    EXPECT_EQ(raw("BORN"), "        ");

    // A bad format leaves the destination alone; a missing field leaves it empty.
    char text[20] = "untouched";
    // The format is checked before the destination is touched, because it is what tells how to
    // clear it. A width as in "%5s" is not part of the accepted formats.
    EXPECT_EQ(DB_FldGet(t_, "NAME", text, "%x"), -1);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(DB_FldGet(t_, "NAME", text, "%5s"), -1);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(DB_FldGet(t_, "NOSUCH", text, "%s"), -1);
    EXPECT_STREQ(text, "");
    i32 = 5;
    EXPECT_EQ(DB_FldGet(t_, "NOSUCH", &i32, "%ld"), -1);
    EXPECT_EQ(i32, 0);
    ch = 'q';
    EXPECT_EQ(DB_FldGet(t_, "NOSUCH", &ch, "c"), -1);
    // A character is cleared to a blank, not to zero, in line with what an empty field holds.
    EXPECT_EQ(ch, ' ');
    EXPECT_EQ(DB_FldGet(t_, "NAME", nullptr, "%s"), -1);
}

TEST_F(DbFields, TextIntoASmallBufferIsCut)
{
    ASSERT_EQ(DB_FldPut(t_, "NAME", "CAROLINE", "%s"), 0);
    // The size comes from the array type: 4 bytes take three letters and the closing zero.
    char small[4] = {};
    EXPECT_EQ(DB_FldGet(t_, "NAME", small, "%s"), 0);
    EXPECT_STREQ(small, "CAR");
    char big[32];
    // The cast to void* hides the array size, so the limit is given as the last argument. It
    // counts the closing zero: 6 gives the five letters CAROL, although the buffer could hold
    // more.
    EXPECT_EQ(DB_FldGet(t_, "NAME", static_cast<void*>(big), "%s", 6), 0);
    EXPECT_STREQ(big, "CAROL");
}

TEST_F(DbFields, AtEndOfFileNothingIsWritten)
{
    // The table has one record, so a single step leaves it. A put is then refused, while a get
    // still succeeds and gives blanks.
    ASSERT_EQ(DB_Go(t_, DB_NEXT), DB_AT_EOF);
    const int16_t one = 1;
    EXPECT_EQ(DB_FldPut(t_, "ID", &one, "%d"), -1);
    char text[20] = "x";
    EXPECT_EQ(DB_FldGet(t_, "NAME", text, "%s"), 0);
    EXPECT_STREQ(text, "          ") << "a blank record at end of file";
    ASSERT_EQ(DB_Go(t_, DB_FIRST), 0);
    // Back on the real record, ID is still blank, so the refused put did not land on the last
    // record either.
    EXPECT_EQ(raw("ID"), "     ");
}

// ---------------------------------------------------------------- changes and flush

TEST_F(DbLayer, ChangesOnTheCurrentRecord)
{
    make_people(0);
    DB_Table& t = people();
    ASSERT_EQ(DB_Open(&t, 1), 0);
    // An empty table is at end of file: append still works there, the others do not.
    EXPECT_EQ(DB_Delete(&t), -1);
    EXPECT_EQ(DB_Recall(&t), -1);
    ASSERT_EQ(DB_AppendBlank(&t), 0);
    EXPECT_EQ(DB_Eof(&t), 0);
    EXPECT_EQ(DB_RecNo(&t), 1);
    const int32_t id = 9;
    ASSERT_EQ(DB_FldPut(&t, "ID", &id, "%ld"), 0);
    ASSERT_EQ(DB_AppendBlank(&t), 0);
    EXPECT_EQ(DB_RecNo(&t), 2);

    ASSERT_EQ(DB_Go(&t, DB_FIRST), 0);
    EXPECT_EQ(DB_Deleted(&t), 0);
    EXPECT_EQ(DB_Delete(&t), 0);
    EXPECT_EQ(DB_Deleted(&t), 1);
    // Deleted records stay visible to the movements and in the indexes.
    EXPECT_EQ(walk(t), (std::vector<int32_t>{9, 0}));
    // The walk ended at end of file, so the seek is also what brings the table back to record 1
    // for DB_Recall.
    EXPECT_EQ(DB_GoIndex(&t, 0, DB_GOTO, "9"), 0);
    EXPECT_EQ(DB_Deleted(&t), 1);
    EXPECT_EQ(DB_Recall(&t), 0);
    EXPECT_EQ(DB_Deleted(&t), 0);
    // Closed first, so that the file read from the host below holds the final header.
    ASSERT_EQ(DB_Close(&t), 0);

    std::string file = hostfs::read(host("T/PEOPLE.DBF"));
    ASSERT_GE(file.size(), 8u);
    // The header keeps the record count in bytes 4 to 7 with the lowest byte first, so for two
    // records byte 4 alone tells the number.
    EXPECT_EQ(static_cast<unsigned char>(file[4]), 2u) << "record count in the header";
}

TEST_F(DbLayer, ChangesPutTheLockStateBack)
{
    make_people();
    DB_Table& t = people();
    ASSERT_EQ(DB_Open(&t, 1), 0);
    dbf::Table* engine = dbf::engine_table(t.ref);
    ASSERT_NE(engine, nullptr);

    // The lock must be handled the same way with and without auto flush, so both settings go
    // through the same steps.
    for (int auto_flush : {1, 0}) {
        SCOPED_TRACE(auto_flush);
        DB_SetAutoFlush(auto_flush);
        EXPECT_FALSE(engine->locked());
        EXPECT_EQ(DB_Delete(&t), 0);
        EXPECT_FALSE(engine->locked()) << "a lock taken for the change is released";
        // Taken by the test itself. The changes that follow must work under it and must not
        // release it when they finish.
        ASSERT_EQ(engine->lock(), 0);
        EXPECT_EQ(DB_Recall(&t), 0);
        EXPECT_EQ(DB_AppendBlank(&t), 0);
        EXPECT_TRUE(engine->file_locked()) << "a lock held before stays";
        ASSERT_EQ(engine->unlock(), 0);
    }
    // The loop ended with 0, so this call returns 0, and the next one returns the 1 set here.
    EXPECT_EQ(DB_SetAutoFlush(1), 0) << "returns the previous setting";
    EXPECT_EQ(DB_SetAutoFlush(1), 1);
}

TEST_F(DbLayer, FlushWithoutLockReopensWhereTheTableWas)
{
    make_people();
    DB_Table& t = people();
    ASSERT_EQ(DB_Open(&t, 1), 0);
    ASSERT_EQ(DB_SetFilter(&t, skip_even), 0);
    ASSERT_EQ(DB_GoIndex(&t, 1, DB_GOTO, "CAROL"), 0);
    // NAME is the key of index 1, so this write changes both the record and its place in that
    // index.
    ASSERT_EQ(DB_FldPut(&t, "NAME", "CAROLA", "%s"), 0);

    // No lock is held, so the flush closes and reopens the table. Record number and filter have to
    // be carried over, since an ordinary open starts on record 1 without a filter.
    ASSERT_EQ(DB_Flush(&t), 0);
    EXPECT_NE(t.ref, -1);
    EXPECT_EQ(DB_RecNo(&t), 1) << "same record";
    EXPECT_NE(hostfs::read(host("T/PEOPLE.DBF")).find("CAROLA"), std::string::npos) << "written through";
    EXPECT_EQ(DB_Go(&t, DB_NEXT), 0);
    EXPECT_EQ(id_here(t), 1);
    EXPECT_EQ(DB_Go(&t, DB_NEXT), 0);
    EXPECT_EQ(id_here(t), 5) << "same filter: DAVE (4) and BOB (2) skipped";

    // With a lock held the table stays open as it is.
    dbf::Table* engine = dbf::engine_table(t.ref);
    ASSERT_EQ(engine->lock(), 0);
    ASSERT_EQ(DB_FldPut(&t, "NAME", "EVELYN", "%s"), 0);
    ASSERT_EQ(DB_Flush(&t), 0);
    EXPECT_EQ(dbf::engine_table(t.ref), engine);
    EXPECT_NE(hostfs::read(host("T/PEOPLE.DBF")).find("EVELYN"), std::string::npos);
}

// ---------------------------------------------------------------- files of another engine

// Record numbers of one index of a fixture listing, in key order, with their keys.
std::vector<std::pair<int32_t, std::string>> listing(const std::string& file, const std::string& index)
{
    std::vector<std::pair<int32_t, std::string>> out;
    std::istringstream in(hostfs::read(file));
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // Listings with CR LF line ends leave the CR on the line, where it would become part of
        // the key.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("INDEX ", 0) == 0) {
            // The blank after the name is part of the comparison, so that "CLRST" does not also
            // match the section "INDEX CLRSTITA ". A heading of another index switches collecting
            // off again.
            inside = line.compare(6, index.size() + 1, index + " ") == 0;
            continue;
        }
        size_t bar = line.find('|');
        // The record number stands before the first bar and the key is the rest of the line, with
        // its blanks kept, as they count in the comparison.
        if (inside && bar != std::string::npos) out.emplace_back(std::stoi(line.substr(0, bar)), line.substr(bar + 1));
    }
    return out;
}

TEST_F(DbLayer, ReadsTheIndexesOfAnotherEngine)
{
    STATION_NEEDS_FIXTURES();
    const std::string fixtures = station::fixture("");
    for (const char* f : {"CLRSTITA.DBF", "CLRSTITA.NTX", "CLRST.NTX", "LABEL.DBF", "LABEL.NTX"}) {
        // Copies to change freely: the fixtures themselves are read-only.
        std::string to = host(std::string("T/") + f);
        std::filesystem::copy_file(fixtures + f, to);
        // A copy takes over the permissions of its source, so the right to write has to be added
        // before the table is opened.
        std::filesystem::permissions(to, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    }
    auto clrst = listing(fixtures + "CLRSTITA_IDX.TXT", "CLRSTITA");
    auto label = listing(fixtures + "LABEL_IDX.TXT", "LABEL");
    // An empty listing would let the loops below pass without checking anything.
    ASSERT_GT(clrst.size(), 3u);
    ASSERT_GT(label.size(), 3u);

    DB_Table& t = table("CLRSTITA", {{"CLRSTITA", "TYPE+DESCR_ORG+STR(N_LABEL,2,0)"}, {"CLRST", "TYPE"}});
    ASSERT_EQ(DB_Open(&t, 0), 0) << "their index files open as they are";
    std::vector<int32_t> order, expected;
    // DB_RecNo is collected instead of using walk(), which reads an ID field and gives up after
    // 101 records.
    for (int r = DB_GoIndex(&t, 0, DB_FIRST); r == 0; r = DB_GoIndex(&t, 0, DB_NEXT)) order.push_back(DB_RecNo(&t));
    for (const auto& [recno, key] : clrst) expected.push_back(recno);
    EXPECT_EQ(order, expected);

    // Every listed key is found again the way the name substitution builds it.
    for (const auto& [recno, key] : clrst) {
        SCOPED_TRACE(key);
        EXPECT_EQ(DB_GoIndex(&t, 0, DB_GOTO, key.c_str()), 0);
        EXPECT_EQ(DB_RecNo(&t), recno);
        // Sized for two and 24 characters plus the closing zero. The gets see these sizes and
        // would cut longer text, which would show up as a differing key.
        char type[3], descr[25];
        int16_t n = -1;
        DB_FldGet(&t, "TYPE", type, "%s");
        DB_FldGet(&t, "DESCR_ORG", descr, "%s");
        DB_FldGet(&t, "N_LABEL", &n, "%d");
        char built[40];
        // "%2d" right-aligns the number in two places as STR(N_LABEL,2,0) does, so 7 becomes " 7".
        // The text fields go in with their padding, as DB_FldGet does not trim.
        std::snprintf(built, sizeof built, "%s%s%2d", type, descr, n);
        EXPECT_EQ(key, built);
    }

    DB_Table& l = table("LABEL", {{"LABEL", "LABEL*1000+TYPE"}});
    ASSERT_EQ(DB_Open(&l, 0), 0);
    // This key is numeric, so DB_GoIndex converts the listed text to a number before it searches.
    for (const auto& [recno, key] : label) {
        SCOPED_TRACE(key);
        EXPECT_EQ(DB_GoIndex(&l, 0, DB_GOTO, key.c_str()), 0);
        EXPECT_EQ(DB_RecNo(&l), recno);
    }
}

// ---------------------------------------------------------------- program end

const char* g_exit_table = nullptr;

// Ends the process through _exit, so its own status replaces the one given to exit: 0 when the
// engine no longer knows the table, 3 when it still does.
void exit_check()
{
    // Runs after the DB_ layer's own handler: the engine must have let go of the table.
    _exit(dbf::engine_find(g_exit_table) < 0 ? 0 : 3);
}

TEST_F(DbLayer, EngineIsShutDownAtProgramEnd)
{
    // This style starts the test program afresh for the child process, so the exit handlers there
    // are registered in the order the statement below sets up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Handlers run in reverse order of registration, so the one registered first sees the state
    // the later ones leave. The table is left open when the child calls exit, and TearDown does
    // not run there, so letting go of it is up to the exit handlers. Status 4 means the open
    // failed and 3 that the table was still held; just 0 passes.
    EXPECT_EXIT(
        {
            // The check is registered before the layer's first DB_Open, so it runs after it.
            dbf::engine_table(-1);
            g_exit_table = "C:\\T\\PEOPLE.DBF";
            std::atexit(exit_check);
            make_people();
            DB_Table& t = people();
            if (DB_Open(&t, 1) != 0) _exit(4);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
