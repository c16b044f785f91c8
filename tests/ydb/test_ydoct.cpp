// Tree maintenance on small stations: pruning branches, deleting extra files,
// creating branches, and the announcements and pauses around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "support/station_fixture.h"
#include "ydb/ycatalog.h"
#include "ydb/yclose.h"
#include "ydb/ydoct.h"
#include "ydb/yopen.h"
#include "ydb/ysearch.h"
#include "ulib/ul_path.h"

using station::EventLog;
using station::Row;
using station::Station;

namespace {

const std::string R = "C:\\VIDUZ";

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Two products; P1 with sub-products S1 (present) and S2 (missing); P2's
// directory missing; a stray product directory and a customer branch.
class Tree : public ::testing::Test {
protected:
    Station st;
    EventLog log;

    void SetUp() override
    {
        st.products({{{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "Interior"}},
                     {{"ID", "2"}, {"PATH", "P2"}, {"DESCR", "Exterior"}}});
        st.subprods("P1", {{{"ID", "11"}, {"PATH", "S1"}, {"DESCR", "Matt"}},
                           {{"ID", "12"}, {"PATH", "S2"}, {"DESCR", "Gloss"}}});
        st.mkdir(R + "\\P1\\S1\\DEEP\\DEEPER");
        st.file(R + "\\P1\\S1\\DEEP\\DEEPER\\A.DBF");
        st.mkdir(R + "\\P1\\OLDSUB");
        st.file(R + "\\P1\\OLDSUB\\FRM.DBF");
        st.mkdir(R + "\\P1\\CUSTOM");
        st.mkdir(R + "\\OLDPROD\\S9");
        st.file(R + "\\OLDPROD\\FRM.DBF");
        st.file(R + "\\OLDPROD\\S9\\FRM.DBF");
        st.mkdir(R + "\\CUSTOM\\S1");
        st.mkdir(R + "\\CUSTOM\\MINE");
        st.file(R + "\\CUSTOM\\NOTES.TXT");
        st.file(R + "\\CUSTOM\\S1\\CUS.DBF");
    }
};

TEST_F(Tree, PruneRemovesWhatNoRecordNames)
{
    EXPECT_EQ(ydoct_prune(EventLog::record), 0);
    EXPECT_EQ(st.listing(R), (std::vector<std::string>{"CUSTOM\\", "P1\\", "PRODUCTS.DBF", "PRODUCTS.NTX"}));
    EXPECT_EQ(st.listing(R + "\\P1"), (std::vector<std::string>{"CUSTOM\\", "S1\\", "SUBPRODS.DBF", "SUBPRODS.NTX"}));
    EXPECT_TRUE(st.listing(R + "\\P1\\S1").empty());
    // the customer branch keeps its files and the directories named after
    // sub-products
    EXPECT_EQ(st.listing(R + "\\CUSTOM"), (std::vector<std::string>{"NOTES.TXT", "S1\\"}));
    EXPECT_TRUE(st.exists(R + "\\CUSTOM\\S1\\CUS.DBF"));

    EXPECT_EQ(sorted(log.texts(YDOCT_EV_DELETE)),
              sorted({R + "\\OLDPROD", R + "\\P1\\OLDSUB", R + "\\P1\\S1\\DEEP", R + "\\CUSTOM\\MINE"}));
    EXPECT_EQ(sorted(log.texts(YDOCT_EV_KEEP)),
              sorted({R + "\\CUSTOM", R + "\\CUSTOM\\S1", R + "\\P1", R + "\\P1\\S1", R + "\\P1\\CUSTOM"}));
    for (int i = 0; i < Y_COUNT; ++i) EXPECT_EQ(ycatalog[i].ref, -1) << i;
}

TEST_F(Tree, PruneMatchesNamesInAnyCase)
{
    st.products({{{"ID", "1"}, {"PATH", " p1 "}, {"DESCR", "Interior"}}});
    st.mkdir(R + "\\custom"); // exists already as CUSTOM: names are not case-sensitive
    ASSERT_EQ(ydoct_prune(EventLog::record), 0);
    EXPECT_TRUE(st.is_dir(R + "\\P1\\S1"));
    EXPECT_TRUE(st.is_dir(R + "\\CUSTOM"));
}

// Whether a directory below the customer branch stays must not depend on
// which product PRODUCTS happens to stand on.
TEST_F(Tree, CustomerBranchKeepsSubproductsOfEveryProduct)
{
    st.products(
        {{{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "Interior"}}, {{"ID", "2"}, {"PATH", "P2"}, {"DESCR", "Exterior"}}});
    st.subprods("P2", {{{"ID", "21"}, {"PATH", "T1"}, {"DESCR", "Satin"}}});
    st.mkdir(R + "\\CUSTOM\\T1");
    EXPECT_EQ(ydoct_valid_branch("CUSTOM", "T1"), 1);
    EXPECT_EQ(ydoct_valid_branch("P1", "T1"), 0);
    ASSERT_EQ(ydoct_prune(EventLog::record), 0);
    EXPECT_EQ(st.listing(R + "\\CUSTOM"), (std::vector<std::string>{"NOTES.TXT", "S1\\", "T1\\"}));
}

// A SUBPRODS that is there but cannot be read says nothing about which
// sub-product directories are stray: they stay.
TEST_F(Tree, AnUnreadableSubproductTableKeepsItsBranches)
{
    st.file(R + "\\P1\\SUBPRODS.DBF", "damaged");
    EXPECT_EQ(ydoct_prune(EventLog::record), 0);
    EXPECT_TRUE(st.exists(R + "\\P1\\S1\\DEEP\\DEEPER\\A.DBF"));
    EXPECT_TRUE(st.is_dir(R + "\\P1\\OLDSUB"));
    EXPECT_EQ(log.count(YDOCT_EV_KEEP, R + "\\P1\\OLDSUB"), 1);
    EXPECT_FALSE(st.exists(R + "\\OLDPROD")); // the rest of the step goes on
    EXPECT_EQ(ydoct_valid_branch("P1", "S1"), 0);
}

TEST_F(Tree, AProductTableWithoutPathsPrunesNothing)
{
    st.table(R, "PRODUCTS", {{"ID", 'N', 8, 0}, {"DESCR", 'C', 30, 0}}, {{{"ID", "1"}, {"DESCR", "No path"}}});
    EXPECT_EQ(ydoct_prune(EventLog::record), 0);
    EXPECT_TRUE(st.is_dir(R + "\\OLDPROD"));
    EXPECT_TRUE(st.is_dir(R + "\\P1\\OLDSUB"));
    EXPECT_TRUE(log.texts(YDOCT_EV_DELETE).empty());
}

TEST_F(Tree, ADirectoryThatWillNotGoIsReportedOnceAndPassedOver)
{
    // A directory that is current on its drive cannot be removed.
    st.mkdir(R + "\\OLDPROD2");
    ASSERT_EQ(dos::chdir((R + "\\OLDPROD").c_str()), 0);
    EXPECT_EQ(ydoct_prune(EventLog::record), 0);
    dos::chdir("C:\\");
    EXPECT_EQ(log.count(YDOCT_EV_DELETE, R + "\\OLDPROD"), 1);
    EXPECT_TRUE(st.is_dir(R + "\\OLDPROD"));
    EXPECT_FALSE(st.exists(R + "\\OLDPROD2"));
    EXPECT_FALSE(st.exists(R + "\\P1\\OLDSUB")); // the walk went on after it
}

TEST_F(Tree, CallbackAnswersAreReportedButDoNotStopPruning)
{
    log.answer = 1;
    EXPECT_EQ(ydoct_prune(EventLog::record), 1);
    EXPECT_FALSE(st.exists(R + "\\OLDPROD"));
    EXPECT_FALSE(st.exists(R + "\\P1\\OLDSUB"));
}

TEST_F(Tree, ExtraFilesGoLevelByLevel)
{
    const std::string s1 = R + "\\P1\\S1";
    st.table(s1, "FRM", {{{"ID", "1"}}});
    st.table(s1, "CUS", {{{"ID", "1"}}});
    st.table(R + "\\P1", "FRM", {{{"ID", "1"}}});
    ASSERT_NE(yopen(Y_PRODUCTS), nullptr);
    ASSERT_NE(yopen(Y_SUBPRODS), nullptr);
    ASSERT_NE(yopen(Y_FRM), nullptr); // builds the five index files in S1
    ASSERT_EQ(ydescr(Y_FRM)->found_at, Y_SUBPRODUCT);
    yclose_all();
    st.file(s1 + "\\NOTES.TXT");
    st.file(s1 + "\\SUBPRODS.DBF");    // belongs to product directories only
    st.file(s1 + "\\CUS_KEY1.NTX");    // its table is here: stays
    st.file(s1 + "\\ARC.NTX");         // ARCHIVE is local only
    st.file(R + "\\P1\\FRM_KEY1.NTX"); // FRM.DBF is there: stays
    st.file(R + "\\P1\\CUS.DBF");      // not at product level
    st.file(R + "\\P1\\README");
    st.file(R + "\\P1\\FRM.DBT"); // memo file of a table that stays
    st.file(R + "\\P1\\CUS.DBT"); // of a table that goes
    st.file(R + "\\FVERS.DAT");
    st.file(R + "\\TANKS.DBF");
    st.file(R + "\\disps.dbf");
    st.file(R + "\\CUS.DBF");
    st.file(R + "\\FRM_KEY1.NTX"); // no FRM.DBF beside it
    st.file(R + "\\CNTS.DBF");
    st.file(R + "\\OLDPROD\\NOTES.TXT"); // not a listed branch: not examined

    EXPECT_EQ(ydoct_delete_extra(EventLog::record), 0);
    EXPECT_EQ(st.listing(s1),
              (std::vector<std::string>{"CUS.DBF", "CUS_KEY1.NTX", "DEEP\\", "FRM.DBF", "FRM.NTX", "FRM_KEY1.NTX",
                                        "FRM_KEY2.NTX", "FRM_KEY3.NTX", "FRM_NCS.NTX"}));
    EXPECT_EQ(st.listing(R + "\\P1"), (std::vector<std::string>{"CUSTOM\\", "FRM.DBF", "FRM.DBT", "FRM_KEY1.NTX",
                                                                "OLDSUB\\", "S1\\", "SUBPRODS.DBF", "SUBPRODS.NTX"}));
    EXPECT_EQ(st.listing(R), (std::vector<std::string>{"CNTS.DBF", "CUSTOM\\", "DISPS.DBF", "FVERS.DAT", "OLDPROD\\",
                                                       "P1\\", "PRODUCTS.DBF", "PRODUCTS.NTX", "TANKS.DBF"}));
    EXPECT_TRUE(st.exists(R + "\\OLDPROD\\NOTES.TXT"));
    EXPECT_TRUE(st.exists(R + "\\CUSTOM\\NOTES.TXT"));

    // deepest level first, the data root last; missing P2 is not examined
    EXPECT_EQ(log.texts(YDOCT_EV_CHECK), (std::vector<std::string>{s1, R + "\\P1", R}));
    EXPECT_EQ(sorted(log.texts(YDOCT_EV_DELETE)),
              sorted({s1 + "\\NOTES.TXT", s1 + "\\SUBPRODS.DBF", s1 + "\\ARC.NTX", R + "\\P1\\CUS.DBF",
                      R + "\\P1\\CUS.DBT", R + "\\P1\\README", R + "\\CUS.DBF", R + "\\FRM_KEY1.NTX"}));
}

TEST_F(Tree, HiddenAndReadOnlyExtraFilesGoToo)
{
    st.file(R + "\\HIDDEN.TXT");
    st.file(R + "\\LOCKED.TXT");
    ASSERT_EQ(dos::set_attr((R + "\\HIDDEN.TXT").c_str(), dos::A_HIDDEN), 0);
    ASSERT_EQ(dos::set_attr((R + "\\LOCKED.TXT").c_str(), dos::A_RDONLY), 0);
    EXPECT_EQ(ydoct_delete_extra(EventLog::record), 0);
    EXPECT_FALSE(st.exists(R + "\\HIDDEN.TXT"));
    EXPECT_FALSE(st.exists(R + "\\LOCKED.TXT"));
}

TEST_F(Tree, CreateMakesMissingBranchesOneLevelPerRun)
{
    ydoct_remove_tree((R + "\\P1\\S1").c_str());
    EXPECT_EQ(ydoct_create(EventLog::record), 0);
    EXPECT_TRUE(st.is_dir(R + "\\P1\\S1"));
    EXPECT_TRUE(st.is_dir(R + "\\P1\\S2"));
    EXPECT_TRUE(st.is_dir(R + "\\P2"));
    EXPECT_EQ(log.texts(YDOCT_EV_OLD), (std::vector<std::string>{R + "\\Interior"}));
    EXPECT_EQ(log.texts(YDOCT_EV_NEW),
              (std::vector<std::string>{R + "\\Interior\\Matt", R + "\\Interior\\Gloss", R + "\\Exterior"}));

    st.subprods("P2", {{{"ID", "21"}, {"PATH", "T1"}, {"DESCR", "Satin"}}});
    log.events.clear();
    EXPECT_EQ(ydoct_create(EventLog::record), 0);
    EXPECT_TRUE(st.is_dir(R + "\\P2\\T1"));
    EXPECT_EQ(log.texts(YDOCT_EV_NEW), (std::vector<std::string>{R + "\\Exterior\\Satin"}));
}

TEST_F(Tree, MaintainAnnouncesEachStepAndPauses)
{
    uint64_t start = machine::ms_now();
    EXPECT_EQ(ydoct_maintain(EventLog::record), 0);
    EXPECT_GE(machine::ms_now() - start, 6000u); // three pauses of two seconds, in machine time

    std::vector<int> announcements;
    for (const auto& [code, text] : log.events)
        if (code <= YDOCT_EV_CREATE) {
            announcements.push_back(code);
            EXPECT_EQ(text, " ");
        }
    EXPECT_EQ(announcements, (std::vector<int>{0, 1, 2}));
    // the announcement of a step comes before any of its events
    auto at = [this](int code) {
        return std::find_if(log.events.begin(), log.events.end(), [code](auto& e) { return e.first == code; }) -
               log.events.begin();
    };
    EXPECT_LT(at(YDOCT_EV_EXTRA), at(YDOCT_EV_CHECK));
    EXPECT_LT(at(YDOCT_EV_CREATE), at(YDOCT_EV_NEW));
    EXPECT_FALSE(st.exists(R + "\\OLDPROD"));
    EXPECT_TRUE(st.is_dir(R + "\\P2"));
    EXPECT_TRUE(st.is_dir(R + "\\P1\\S2"));
}

TEST_F(Tree, AStopAnswerEndsTheMaintenance)
{
    log.answer = 1;
    EXPECT_EQ(ydoct_maintain(EventLog::record), 1);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].first, YDOCT_EV_PRUNE);
    EXPECT_TRUE(st.exists(R + "\\OLDPROD")); // nothing was done
}

TEST_F(Tree, WithoutProductsNothingIsTouched)
{
    st.remove(R + "\\PRODUCTS.DBF");
    using Step = int (*)(ydoct_event_fn);
    for (Step step : {ydoct_maintain, ydoct_prune, ydoct_delete_extra, ydoct_create}) {
        EXPECT_EQ(step(EventLog::record), -1);
    }
    EXPECT_TRUE(log.events.empty());
    EXPECT_TRUE(st.exists(R + "\\OLDPROD\\FRM.DBF"));
    EXPECT_FALSE(st.exists(R + "\\P2"));
}

TEST_F(Tree, ABlankDataRootIsRefused)
{
    // "%s\%s" with a blank root would be the root of the drive
    set_data_dir("  ");
    st.file("C:\\PRODUCTS.DBF", "");
    EXPECT_EQ(ydoct_maintain(EventLog::record), -1);
    EXPECT_TRUE(st.is_dir(R));
    EXPECT_TRUE(st.is_dir("C:\\LOCAL"));
}

TEST_F(Tree, ValidBranches)
{
    struct Case {
        const char* product;
        const char* sub;
        int valid;
    } cases[] = {
        {"P1", nullptr, 1},       {"p2", nullptr, 1},      {"CUSTOM", nullptr, 1}, {"custom", nullptr, 1},
        {"OLDPROD", nullptr, 0},  {"", nullptr, 0},        {"P1", "S1", 1},        {"P1", "s2", 1},
        {"P1", "CUSTOM", 1},      {"P1", "S9", 0},         {"P2", "S1", 0}, // P2 has no SUBPRODS
        {"OLDPROD", "CUSTOM", 0}, {"CUSTOM", "CUSTOM", 1}, {"CUSTOM", "S1", 1},    {"CUSTOM", "MINE", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ydoct_valid_branch(c.product, c.sub), c.valid) << c.product << "\\" << (c.sub ? c.sub : "-");

    // PRODUCTS held by the caller is put back where it was
    DB_Table* p = yopen(Y_PRODUCTS);
    ASSERT_NE(p, nullptr);
    DB_Go(p, DB_NEXT);
    EXPECT_EQ(ydoct_valid_branch("P1", "S1"), 1);
    EXPECT_EQ(DB_RecNo(p), 2);
    EXPECT_NE(yget(Y_PRODUCTS), nullptr);
    EXPECT_EQ(yget(Y_SUBPRODS), nullptr);
}

// A PATH that names no directory of its own must not make a walk work on
// the data root or anywhere else.
TEST_F(Tree, PathsThatNameNoBranchArePassedOver)
{
    st.table(R, "CNTS", {{{"ID", "1"}}});
    st.mkdir("C:\\OUTSIDE");
    st.file("C:\\OUTSIDE\\KEEP.TXT");
    st.products({{{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "Interior"}},
                 {{"ID", "2"}, {"PATH", ""}, {"DESCR", "Blank"}},
                 {{"ID", "3"}, {"PATH", ".."}, {"DESCR", "Up"}},
                 {{"ID", "4"}, {"PATH", "..\\OUTSIDE"}, {"DESCR", "Out"}},
                 {{"ID", "5"}, {"PATH", "NEW\\DEEP"}, {"DESCR", "Deep"}},
                 {{"ID", "6"}, {"PATH", "C:\\OUTSIDE"}, {"DESCR", "Drive"}}});
    EXPECT_EQ(ydoct_maintain(EventLog::record), 0);
    // the root's own tables were not judged as product files
    EXPECT_TRUE(st.exists(R + "\\CNTS.DBF"));
    EXPECT_TRUE(st.exists(R + "\\PRODUCTS.DBF"));
    EXPECT_TRUE(st.exists("C:\\OUTSIDE\\KEEP.TXT"));
    EXPECT_FALSE(st.exists(R + "\\NEW"));
    EXPECT_EQ(log.texts(YDOCT_EV_CHECK), (std::vector<std::string>{R + "\\P1\\S1", R + "\\P1", R}));
    for (const auto& [code, text] : log.events) {
        if (code == YDOCT_EV_NEW || code == YDOCT_EV_OLD) {
            EXPECT_EQ(text.rfind(R + "\\Interior", 0), 0u) << text;
        }
    }
}

} // namespace

// A branch that is a host link holds some other place's files: no step of
// the maintenance may delete them.  A stray link goes as itself.
TEST_F(Tree, LinksInTheTreeAreRemovedOrPassedByNeverEntered)
{
    namespace fs = std::filesystem;
    st.mkdir("C:\\LOCAL");
    st.file("C:\\LOCAL\\TANKS.DBF", "tanks");
    st.file("C:\\LOCAL\\NOTES.TXT", "notes");
    st.mkdir("C:\\ELSE\\S9");
    st.file("C:\\ELSE\\S9\\FRM.DBF", "frm");
    const fs::path root = st.host_dir() + "/VIDUZ";
    fs::remove_all(root / "OLDPROD");
    fs::create_directory_symlink(st.host_dir() + "/LOCAL", root / "OLDPROD"); // a stray product
    fs::create_directory_symlink(st.host_dir() + "/ELSE", root / "P2");       // a valid product
    fs::create_directory_symlink(st.host_dir() + "/ELSE", root / "P1" / "S1" / "LINKED");
    fs::create_symlink(st.host_dir() + "/LOCAL/NOTES.TXT", root / "P1" / "EXTRA.TXT");

    EXPECT_EQ(ydoct_maintain(EventLog::record), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "OLDPROD"))) << "the stray link went";
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "P1" / "S1" / "LINKED")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "P1" / "EXTRA.TXT")));
    EXPECT_EQ(st.listing("C:\\LOCAL"), (std::vector<std::string>{"NOTES.TXT", "TANKS.DBF"}));
    EXPECT_EQ(st.listing("C:\\ELSE"), std::vector<std::string>{"S9\\"});
    EXPECT_TRUE(st.exists("C:\\ELSE\\S9\\FRM.DBF"));
}
