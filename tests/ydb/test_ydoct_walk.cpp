// Walks over every table of the tree: the index rebuild and the visit.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/station_fixture.h"
#include "db/db_layer.h"
#include "ydb/ycatalog.h"
#include "ydb/yclose.h"
#include "ydb/ydoct.h"
#include "ydb/yopen.h"

using station::EventLog;
using station::Station;

namespace {

const std::string R = "C:\\VIDUZ";

// PRODUCTS holds ID 2 before ID 1, so a walk in record order and one in ID order give different
// sequences. P2 exists but is empty, and FRM lies at the root, product and sub-product levels, so
// a walk has to tell the copies apart by directory.
class Walk : public ::testing::Test {
protected:
    Station st;
    EventLog log;

    void SetUp() override
    {
        st.products({{{"ID", "2"}, {"PATH", "P2"}, {"DESCR", "exterior"}},
                     {{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "interior"}}});
        st.subprods("P1", {{{"ID", "11"}, {"PATH", "S1"}, {"DESCR", "matt"}}});
        st.mkdir(R + "\\P1\\S1");
        st.mkdir(R + "\\P2");
        st.table(R, "CNTS", {{{"ID", "1"}}});
        st.table(R, "FRM", {{{"ID", "1"}}});
        st.table(R + "\\P1", "FRM", {{{"ID", "2"}}});
        st.table(R + "\\P1\\S1", "FRM", {{{"ID", "3"}}});
        st.table(R + "\\P1\\S1", "CUS", {{{"ID", "3"}}});
        st.table(Station::LOCAL, "ARCHIVE", {{{"ID", "4"}}});
        st.file(R + "\\TANKS.DBF"); // not a catalog table: not rebuilt, not reported
    }
};

// Sections of the rebuild log: announcement -> the files rebuilt under it.
std::vector<std::pair<std::string, std::set<std::string>>> sections(const EventLog& log)
{
    std::vector<std::pair<std::string, std::set<std::string>>> out;
    for (const auto& e : log.events) {
        // A text starting with '[' opens a section and later texts fall into it; texts before the
        // first heading are dropped. The set leaves the order of files within a section, and any
        // repeats, out of the comparison.
        if (e.second[0] == '[')
            out.push_back({e.second, {}});
        else if (!out.empty())
            out.back().second.insert(e.second);
    }
    return out;
}

TEST_F(Walk, ReindexRebuildsEveryLevel)
{
    EXPECT_EQ(ydoct_reindex_all(EventLog::record_text), 0);
    using S = std::set<std::string>;
    auto got = sections(log);
    // The order of the sections counts, unlike that of the files in them. Headings show DESCR in
    // upper case, and P2 is announced although it has no table to rebuild.
    decltype(got) want = {
        {"[ - LOCAL - ]", S{"ARCHIVE.DBF"}},
        {"[ - ROOT - ]", S{"CNTS.DBF", "FRM.DBF", "PRODUCTS.DBF"}},
        {"[ EXTERIOR ]", S{}},
        {"[ INTERIOR ]", S{"FRM.DBF", "SUBPRODS.DBF"}},
        {"[ MATT ]", S{"CUS.DBF", "FRM.DBF"}},
    };
    EXPECT_EQ(got, want);
    for (const char* f :
         {"C:\\LOCAL\\ARC_NCS.NTX", "C:\\VIDUZ\\CNTS.NTX", "C:\\VIDUZ\\FRM_NCS.NTX", "C:\\VIDUZ\\P1\\FRM_NCS.NTX",
          "C:\\VIDUZ\\P1\\SUBPRODS.NTX", "C:\\VIDUZ\\P1\\S1\\FRM_NCS.NTX", "C:\\VIDUZ\\P1\\S1\\CUS_KEY3.NTX"})
        EXPECT_TRUE(st.exists(f)) << f;
    for (int i = 0; i < Y_COUNT; ++i) EXPECT_EQ(ycatalog[i].ref, -1) << i;
}

TEST_F(Walk, ReindexStopsWhenAsked)
{
    // A nonzero answer ends the rebuild. The text is recorded before answering, so the heading
    // that caused the stop is the last event.
    struct Stopper {
        static int at_root(const char* text)
        {
            EventLog::record_text(text);
            return std::string(text) == "[ - ROOT - ]" ? 1 : 0;
        }
    };
    EXPECT_EQ(ydoct_reindex_all(Stopper::at_root), 1);
    // LOCAL was finished before the root was announced, so its index exists while the root has
    // none yet.
    EXPECT_TRUE(st.exists("C:\\LOCAL\\ARC.NTX"));
    EXPECT_FALSE(st.exists("C:\\VIDUZ\\CNTS.NTX"));
    EXPECT_EQ(log.events.back().second, "[ - ROOT - ]");
    for (int i = 0; i < Y_COUNT; ++i) EXPECT_EQ(ycatalog[i].ref, -1) << i;
}

struct Visit {
    int level;
    std::string table;
    std::string dir;
    long product, sub;
    bool operator==(const Visit&) const = default;
};
// The visit callback has no argument for a context, so its results and stop count are kept in
// globals. Each walk must reset both first, or earlier visits would count towards the stop.
std::vector<Visit> g_visits;
int g_stop_after = -1;

int record_visit(DB_Table* t, int level, int index, long pid, long sid)
{
    EXPECT_EQ(t, &ycatalog[index]);
    EXPECT_NE(t->ref, -1);
    g_visits.push_back({level, t->name, t->path, pid, sid});
    // Here 0 stops and 1 goes on, the reverse of the rebuild's callback. With g_stop_after at 4
    // the fourth visit answers 0; at -1 the size never matches and the walk runs to its end.
    return static_cast<int>(g_visits.size()) == g_stop_after ? 0 : 1;
}

std::ostream& operator<<(std::ostream& os, const Visit& v)
{
    return os << v.level << ' ' << v.table << ' ' << v.dir << ' ' << v.product << '/' << v.sub;
}

TEST_F(Walk, VisitGivesEveryTableWithItsProduct)
{
    g_visits.clear();
    g_stop_after = -1;
    ydoct_visit(record_visit, 0);
    // Levels are 1 for the root, 2 for a product, 3 for a sub-product and 4 for LOCAL, which comes
    // last here but first in the rebuild. IDs that do not apply are 0.
    std::vector<Visit> want = {
        {1, "PRODUCTS", R, 0, 0},
        {1, "CNTS", R, 0, 0},
        {1, "FRM", R, 0, 0},
        // products in ID order; P2 has nothing of its own
        {2, "SUBPRODS", R + "\\P1", 1, 0},
        {2, "FRM", R + "\\P1", 1, 0},
        {3, "FRM", R + "\\P1\\S1", 1, 11},
        {3, "CUS", R + "\\P1\\S1", 1, 11},
        {4, "ARCHIVE", "C:\\LOCAL", 0, 0},
    };
    EXPECT_EQ(g_visits, want);
    for (int i = 0; i < Y_COUNT; ++i) EXPECT_EQ(ycatalog[i].ref, -1) << i;

    g_visits.clear();
    // The fourth visit is P1's SUBPRODS, so the walk is cut off inside a product; the tables must
    // be closed all the same.
    g_stop_after = 4;
    ydoct_visit(record_visit, 0);
    EXPECT_EQ(g_visits.size(), 4u);
    for (int i = 0; i < Y_COUNT; ++i) EXPECT_EQ(ycatalog[i].ref, -1) << i;
}

TEST_F(Walk, RepeatedPathsAreVisitedOnceUnlessAllAreAsked)
{
    st.products({{{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "interior"}},
                 {{"ID", "3"}, {"PATH", "p1"}, {"DESCR", "interior again"}},
                 {{"ID", "4"}, {"PATH", ""}, {"DESCR", "blank"}}});
    st.table(R, "CNT_KS", {{{"ID", "1"}}}); // a blank PATH would find it at "product" level
    auto product_visits = [](int all) {
        g_visits.clear();
        g_stop_after = -1;
        ydoct_visit(record_visit, all);
        std::vector<std::tuple<int, std::string, long>> out;
        for (const Visit& v : g_visits)
            if (v.level == 2 || v.level == 3) out.emplace_back(v.level, v.table, v.product);
        return out;
    };
    using V = std::vector<std::tuple<int, std::string, long>>;
    EXPECT_EQ(product_visits(0), (V{{2, "SUBPRODS", 1}, {2, "FRM", 1}, {3, "FRM", 1}, {3, "CUS", 1}}));
    // With all set, "p1" is walked again under ID 3 although it is the same directory as P1. Both
    // products' own tables come before any sub-product table, and the blank PATH is still passed
    // over.
    EXPECT_EQ(product_visits(1), (V{{2, "SUBPRODS", 1},
                                    {2, "FRM", 1},
                                    {2, "SUBPRODS", 3},
                                    {2, "FRM", 3},
                                    {3, "FRM", 1},
                                    {3, "CUS", 1},
                                    {3, "FRM", 3},
                                    {3, "CUS", 3}}));
}

TEST_F(Walk, DuplicatePathHelperLooksAtEarlierRecordsOnly)
{
    // " p1" equals "P1" once blanks and case are ignored. Only record 3 is reported: record 1 has
    // the same path, but its double comes later.
    st.products({{{"ID", "1"}, {"PATH", "P1"}}, {{"ID", "2"}, {"PATH", "P2"}}, {{"ID", "3"}, {"PATH", " p1"}}});
    DB_Table* p = yopen(Y_PRODUCTS);
    ASSERT_NE(p, nullptr);
    std::vector<int> dup;
    for (DB_Go(p, DB_FIRST); DB_Eof(p) == 0; DB_Go(p, DB_NEXT)) {
        // The helper has to return to this record, because the loop's DB_NEXT steps on from
        // wherever it leaves the table.
        int32_t here = DB_RecNo(p);
        dup.push_back(ydoct_dup_path(p));
        EXPECT_EQ(DB_RecNo(p), here);
    }
    EXPECT_EQ(dup, (std::vector<int>{0, 0, 1}));
}

} // namespace
