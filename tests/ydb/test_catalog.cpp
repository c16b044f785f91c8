// The catalog: look-up by name, locating a table in the tree, opening with its
// index files, temporary use and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <string>

#include "support/station_fixture.h"
#include "platform/dos/dos.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_str.h"
#include "db/db_layer.h"
#include "ydb/ycatalog.h"
#include "ydb/yclose.h"
#include "ydb/yopen.h"
#include "ydb/ysearch.h"
#include "ydb/ytmp.h"

using station::Row;
using station::Station;

namespace {

struct NameCase {
    const char* name;
    int table; // ysearch
    int index; // ysearch_index
};

TEST(CatalogLookup, NamesAndIndexFileNames)
{
    const NameCase cases[] = {
        {"PRODUCTS", 0, 0},
        {"c:\\viduz\\products.dbf", 0, 0},
        {"products.ntx", 0, 0},
        {"   Products", 0, 0},
        {"PRODUCTSX", 0, 0},  // cut at 8 characters
        {"FRM_KEY1", -1, 11}, // an index file, not a table
        {"frm_key1.ntx", -1, 11},
        {"ARC", -1, 19}, // ARCHIVE's first index file
        {"ARCHIVE", 19, -1},
        {"RUL_TPTR", -1, 22},
        {"ruler", 22, 22},
        {"CNT_BPTR", -1, 4},
        {"CYLINDER", 15, -1}, // a table without index files
        {"FRM KEY1", 11, 11}, // stops at white space
        {"", -1, -1},
        {"\\", -1, -1},
        {"NOSUCH", -1, -1},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(ysearch(c.name), c.table) << c.name;
        EXPECT_EQ(ysearch_index(c.name), c.index) << c.name;
    }
    EXPECT_EQ(ysearch(nullptr), -1);
    EXPECT_EQ(ysearch_index(nullptr), -1);
}

TEST(CatalogLookup, UnknownNamesGiveNothing)
{
    Station st;
    EXPECT_EQ(yopen_name("NOSUCH"), nullptr);
    EXPECT_EQ(yget_name("NOSUCH"), nullptr);
    EXPECT_EQ(ydescr_name("NOSUCH"), nullptr);
    EXPECT_EQ(yreindex_name("NOSUCH"), 0);
    int32_t saved = 7;
    EXPECT_EQ(ytmp_open_name("NOSUCH", &saved), nullptr);
    EXPECT_EQ(yopen(-1), nullptr);
    EXPECT_EQ(yopen(Y_COUNT), nullptr);
    EXPECT_EQ(ydescr_name("frm.dbf"), &ycatalog[Y_FRM]);
    EXPECT_EQ(ycatalog[Y_COUNT].name, nullptr);
}

class Catalog : public ::testing::Test {
protected:
    Station st;

    void SetUp() override
    {
        st.products(
            {{{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "First"}}, {{"ID", "2"}, {"PATH", "P2"}, {"DESCR", "Second"}}});
        st.subprods("P1", {{{"ID", "10"}, {"PATH", "S1"}, {"DESCR", "Gloss"}}});
        st.mkdir("C:\\VIDUZ\\P1\\S1");
        st.mkdir("C:\\VIDUZ\\P2");
    }
};

TEST_F(Catalog, OpensFromTheRootWithItsIndexFiles)
{
    st.table(Station::ROOT, "FRM", {{{"ID", "5"}, {"KEY1", "A"}}});
    DB_Table* t = yopen(Y_FRM);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, &ycatalog[Y_FRM]);
    EXPECT_EQ(t->found_at, Y_ROOT);
    EXPECT_STREQ(t->path, "C:\\VIDUZ");
    EXPECT_EQ(yget(Y_FRM), t);
    EXPECT_EQ(yget_name("frm"), t);
    for (const char* ntx : {"FRM", "FRM_KEY1", "FRM_KEY2", "FRM_KEY3", "FRM_NCS"})
        EXPECT_TRUE(st.exists(std::string("C:\\VIDUZ\\") + ntx + ".NTX")) << ntx;

    // the index really is on KEY1: a seek finds the record
    EXPECT_EQ(DB_GoIndex(t, 1, DB_GOTO, "A"), 0);
    EXPECT_EQ(yclose(t), 1);
    EXPECT_EQ(t->ref, -1);
    EXPECT_EQ(t->found_at, -1);
    EXPECT_EQ(t->path, nullptr);
    EXPECT_EQ(yget(Y_FRM), nullptr);
}

TEST_F(Catalog, AnOpenTableIsNotOpenedTwice)
{
    DB_Table* t = yopen(Y_PRODUCTS);
    ASSERT_NE(t, nullptr);
    int16_t ref = t->ref;
    EXPECT_EQ(yopen(Y_PRODUCTS), nullptr);
    EXPECT_EQ(yopen_name("PRODUCTS"), nullptr);
    EXPECT_EQ(t->ref, ref);
    EXPECT_STREQ(t->path, "C:\\VIDUZ");
    char path[21];
    EXPECT_EQ(DB_FldGet(t, "PATH", path, "%s"), 0);
    EXPECT_STREQ(ul_trim(path), "P1");
}

TEST_F(Catalog, ProductLocationsFollowTheCurrentRecords)
{
    // SUBPRODS lives only in product directories: no PRODUCTS, no SUBPRODS.
    EXPECT_EQ(yopen(Y_SUBPRODS), nullptr);
    st.table(Station::ROOT, "CNT_KS", {{{"ID", "1"}}});
    DB_Table* ks = yopen(Y_CNT_KS);
    ASSERT_NE(ks, nullptr);
    EXPECT_EQ(ks->found_at, Y_ROOT);
    yclose(ks);

    st.table("C:\\VIDUZ\\P1", "CNT_KS", {{{"ID", "2"}}});
    st.table("C:\\VIDUZ\\P1\\S1", "CNT_KS", {{{"ID", "3"}}});
    DB_Table* p = yopen(Y_PRODUCTS);
    ASSERT_NE(p, nullptr);
    ks = yopen(Y_CNT_KS);
    ASSERT_NE(ks, nullptr);
    EXPECT_EQ(ks->found_at, Y_PRODUCT);
    EXPECT_STREQ(ks->path, "C:\\VIDUZ\\P1");
    yclose(ks);

    DB_Table* s = yopen(Y_SUBPRODS);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->found_at, Y_PRODUCT);
    ks = yopen(Y_CNT_KS);
    ASSERT_NE(ks, nullptr);
    EXPECT_EQ(ks->found_at, Y_SUBPRODUCT);
    EXPECT_STREQ(ks->path, "C:\\VIDUZ\\P1\\S1");
    int32_t id = 0;
    DB_FldGet(ks, "ID", &id, "%ld");
    EXPECT_EQ(id, 3);

    // Moving PRODUCTS does not move a table that is open: the caller closes
    // what came from the branches first.
    DB_Go(p, DB_NEXT);
    EXPECT_STREQ(ks->path, "C:\\VIDUZ\\P1\\S1");
    EXPECT_EQ(yclose_where(Y_PRODUCT | Y_SUBPRODUCT), 1);
    EXPECT_EQ(yget(Y_CNT_KS), nullptr);
    EXPECT_EQ(yget(Y_SUBPRODS), nullptr);
    EXPECT_NE(yget(Y_PRODUCTS), nullptr);
    ks = yopen(Y_CNT_KS); // P2 has none: back to the root copy
    ASSERT_NE(ks, nullptr);
    EXPECT_EQ(ks->found_at, Y_ROOT);

    DB_Go(p, DB_NEXT); // end of file: no product location at all
    EXPECT_EQ(ylocation_dir(Y_PRODUCT), nullptr);
    EXPECT_EQ(ylocation_dir(0x20), nullptr);
    EXPECT_STREQ(ylocation_dir(Y_ROOT), "C:\\VIDUZ");
    EXPECT_STREQ(ylocation_dir(Y_LOCAL), "C:\\LOCAL");
}

TEST_F(Catalog, LocalCopyWinsOverEveryOther)
{
    st.table("C:\\VIDUZ\\P1\\S1", "CUS", {{{"ID", "1"}}});
    st.table(Station::LOCAL, "CUS", {{{"ID", "2"}}});
    DB_Table* p = yopen(Y_PRODUCTS);
    DB_Table* s = yopen(Y_SUBPRODS);
    ASSERT_TRUE(p && s);
    DB_Table* c = yopen(Y_CUS);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->found_at, Y_LOCAL);
    EXPECT_STREQ(c->path, "C:\\LOCAL");
}

TEST_F(Catalog, AFoundTableThatWillNotOpenStopsTheSearch)
{
    // A damaged copy in the product directory hides the good one in the root:
    // the catalog reports the failure rather than silently using another copy.
    st.table(Station::ROOT, "CNT_KS", {{{"ID", "1"}}});
    st.file("C:\\VIDUZ\\P1\\CNT_KS.DBF", "not a table");
    ASSERT_NE(yopen(Y_PRODUCTS), nullptr);
    DB_Table* t = ydescr(Y_CNT_KS);
    EXPECT_EQ(yopen(Y_CNT_KS), nullptr);
    EXPECT_EQ(t->ref, -1);
    EXPECT_EQ(t->found_at, -1);
    ASSERT_NE(t->path, nullptr); // the place it was found is kept
    EXPECT_STREQ(t->path, "C:\\VIDUZ\\P1");
    EXPECT_EQ(yclose(t), 0);     // was not open...
    EXPECT_EQ(t->path, nullptr); // ...but its directory is released
    EXPECT_EQ(yclose(nullptr), 0);
}

TEST_F(Catalog, FormulasComeWithTheirRuler)
{
    st.table("C:\\VIDUZ\\P1\\S1", "FRM", {{{"ID", "1"}}});
    st.table("C:\\VIDUZ\\P1\\S1", "RULER", {{{"ID", "1"}, {"RTYPE", "A"}}, {{"ID", "2"}, {"RTYPE", "B"}}});
    ASSERT_NE(yopen(Y_PRODUCTS), nullptr);
    ASSERT_NE(yopen(Y_SUBPRODS), nullptr);
    DB_Table* r = yopen(Y_RULER);
    ASSERT_NE(r, nullptr);
    DB_Go(r, DB_NEXT);
    ASSERT_EQ(DB_RecNo(r), 2);

    DB_Table* f = yopen(Y_FRM);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(yget(Y_RULER), nullptr);
    EXPECT_EQ(DB_RecNo(r), 1); // reopened, so back on its first record

    EXPECT_EQ(yclose(f), 1);
    EXPECT_EQ(yget(Y_RULER), nullptr);
    EXPECT_EQ(r->path, nullptr);
}

TEST_F(Catalog, TemporaryUseLeavesTheTableAsItWas)
{
    int32_t saved = 0;
    DB_Table* t = ytmp_open(Y_PRODUCTS, &saved);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(saved, -1);
    EXPECT_EQ(ytmp_close(t, saved), 1);
    EXPECT_EQ(yget(Y_PRODUCTS), nullptr);

    t = yopen(Y_PRODUCTS);
    ASSERT_NE(t, nullptr);
    DB_Go(t, DB_NEXT);
    ASSERT_EQ(DB_RecNo(t), 2);
    DB_Table* again = ytmp_open_name("products", &saved);
    EXPECT_EQ(again, t);
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(DB_RecNo(t), 1); // borrowed on the first record
    EXPECT_EQ(ytmp_close(t, saved), 1);
    EXPECT_NE(yget(Y_PRODUCTS), nullptr);
    EXPECT_EQ(DB_RecNo(t), 2);
    EXPECT_EQ(ytmp_close(nullptr, 0), 0);
}

TEST_F(Catalog, ReindexRebuildsAndLeavesTheTableClosed)
{
    st.table(Station::ROOT, "CANS", {{{"ID", "2"}, {"NOM_Q", "1.5"}}, {{"ID", "1"}, {"NOM_Q", "0.75"}}});
    EXPECT_FALSE(st.exists("C:\\VIDUZ\\CANS_NOM.NTX"));
    EXPECT_EQ(yreindex_name("cans.dbf"), 1);
    EXPECT_TRUE(st.exists("C:\\VIDUZ\\CANS.NTX"));
    EXPECT_TRUE(st.exists("C:\\VIDUZ\\CANS_NOM.NTX"));
    DB_Table* t = ydescr(Y_CANS);
    EXPECT_EQ(t->ref, -1);
    EXPECT_EQ(t->found_at, Y_ROOT);
    yclose(t);
    EXPECT_EQ(t->found_at, -1);

    EXPECT_EQ(yreindex(Y_BASES), 0); // no such file anywhere
    ASSERT_NE(yopen(Y_CANS), nullptr);
    EXPECT_EQ(yreindex(Y_CANS), 0); // open: refused, and it stays open
    EXPECT_NE(yget(Y_CANS), nullptr);
}

TEST_F(Catalog, CloseAllAndCloseWhere)
{
    st.table(Station::ROOT, "CNTS", {{{"ID", "1"}}});
    st.table(Station::LOCAL, "ARCHIVE", {{{"ID", "1"}}});
    ASSERT_NE(yopen(Y_PRODUCTS), nullptr);
    ASSERT_NE(yopen(Y_SUBPRODS), nullptr);
    ASSERT_NE(yopen(Y_CNTS), nullptr);
    ASSERT_NE(yopen(Y_ARCHIVE), nullptr);
    EXPECT_EQ(yclose_where(Y_LOCAL | Y_PRODUCT), 1);
    EXPECT_EQ(yget(Y_ARCHIVE), nullptr);
    EXPECT_EQ(yget(Y_SUBPRODS), nullptr);
    EXPECT_NE(yget(Y_CNTS), nullptr);
    yclose_all();
    for (int i = 0; i < Y_COUNT; ++i) {
        EXPECT_EQ(ycatalog[i].ref, -1) << i;
        EXPECT_EQ(ycatalog[i].path, nullptr) << i;
    }
}

// PATH values come with the update: one that does not name a directory of its
// own must never turn a product location into another directory.
TEST_F(Catalog, APathThatNamesNoBranchGivesNoLocation)
{
    st.table(Station::ROOT, "SUBPRODS", {{{"ID", "1"}, {"PATH", "X"}}}); // where a blank PATH points
    st.table("C:", "SUBPRODS", {{{"ID", "1"}, {"PATH", "X"}}});          // where ".." points
    st.table(Station::LOCAL, "SUBPRODS", {{{"ID", "1"}, {"PATH", "X"}}});
    const char* bad[] = {"", "   ", ".", "..", "..\\LOCAL", "P1\\S1", "P1/S1", "C:\\LOCAL", "C:"};
    for (const char* path : bad) {
        yclose_all();
        st.products({{{"ID", "1"}, {"PATH", path}, {"DESCR", "Bad"}}});
        ASSERT_NE(yopen(Y_PRODUCTS), nullptr);
        EXPECT_EQ(ylocation_dir(Y_PRODUCT), nullptr) << '"' << path << '"';
        EXPECT_EQ(yopen(Y_SUBPRODS), nullptr) << '"' << path << '"';
        EXPECT_EQ(ybranch_name_ok(path), 0) << '"' << path << '"';
    }
    for (const char* good : {"P1", "CUSTOM", "A.B", "X-1"}) EXPECT_EQ(ybranch_name_ok(good), 1) << good;
}

} // namespace

namespace {

// The catalog's failures are visible only in the debug trace; service
// technicians search it by module name and line.
TEST_F(Catalog, FailuresAreTracedWithModuleAndLine)
{
    dos::putenv("VARIC=DEBUG 1");
    dos::putenv("MSGFILE=C:\\TRACE.TXT");
    trace_reset();
    yopen_name("NOSUCH");
    yreindex_name("NOSUCH2");
    ydescr_name("NOSUCH3");
    int32_t saved;
    ytmp_open_name("NOSUCH4", &saved);
    yopen(Y_PRODUCTS);
    yopen(Y_PRODUCTS);
    yopen(Y_BASES);
    dos::putenv("MSGFILE=");
    dos::putenv("VARIC=");
    trace_reset();

    std::vector<std::string> lines;
    if (dos::Stream* f = dos::fopen("C:\\TRACE.TXT", "r")) {
        char buf[256];
        while (dos::fgets(buf, sizeof buf, f)) {
            std::string line = buf;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            if (!line.empty()) lines.push_back(line);
        }
        dos::fclose(f);
    }
    for (const char* want :
         {"yopen(89): filename \"NOSUCH\" unknown", "yopen(188): filename \"NOSUCH2\" unknown",
          "ysearch(58): filename \"NOSUCH3\" unknown", "ytmp(77): filename \"NOSUCH4\" unknown",
          "yopen(214): database \"PRODUCTS\" already open", "yopen(262): could not open database \"BASES\""})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
}

} // namespace
