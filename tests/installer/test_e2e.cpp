// An update lying in the work directory installs end to end: the real
// installer runs with a diskette tool double that leaves the work directory
// as it is, and the station's tables, branches and indexes are looked at
// afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/tree_snapshot.h"
#include "test_e2e_child.h"

using namespace unpak_test;
using station::Row;

namespace {

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The station starts with values that differ from those in the update, such as OLD1 against NEW1.
// Reading one column therefore tells whether a table was kept, replaced or emptied.
class Update : public PackageStation {
protected:
    void SetUp() override
    {
        // The base class has to run first, because the lines below already fill its station.
        PackageStation::SetUp();
        st.products(
            {{{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "Enamel"}}, {{"ID", "2"}, {"PATH", "P2"}, {"DESCR", "Stain"}}});
        st.subprods("P1", {{{"ID", "11"}, {"PATH", "S1"}, {"DESCR", "Gloss"}}});
        st.subprods("P2", {});
        st.mkdir("C:\\VIDUZ\\P1\\S1");
        st.table("C:\\VIDUZ", "CNTS", {{{"ID", "1"}, {"DESCR", "Old white"}}});
        st.table("C:\\VIDUZ\\P1", "FRM", {{{"ID", "1"}, {"KEY1", "OLD1"}}});
        st.table("C:\\VIDUZ\\P2", "FRM", {{{"ID", "2"}, {"KEY1", "OLD2"}}});
        st.table("C:\\LOCAL", "TANKS", {{{"ID", "5"}, {"DESCR", "Tank five"}}});
        // The constructor writes the message file and DATAID.TXT into the station's UPDATE
        // directory, so the station must exist by now.
        child = std::make_unique<InstallerChild>(st.host_dir());
        // The debug trace holds every line the window showed, also those
        // that scrolled away before the screen was next looked at.
        child->env["VARIC"] = "DEBUG 1";
        child->env["MSGFILE"] = "C:\\TRACE.TXT";
    }
    // The lines shown during the last run.
    std::string shown()
    {
        // Reading also deletes the trace, so a test that runs the installer several times sees the
        // lines of its latest run alone. The exists check covers a run that wrote no trace.
        std::string t = read("C:\\TRACE.TXT");
        if (st.exists("C:\\TRACE.TXT")) st.remove("C:\\TRACE.TXT");
        return t;
    }
    void TearDown() override
    {
        // Without this reset the child object would live until the fixture is destroyed, which is
        // after the base class has taken the station down.
        child.reset();
        PackageStation::TearDown();
    }

    // The update: new products (P2 goes, P3 comes), new colorants and
    // formulas, the new product's sub-products, and the station's tank table
    // that an update never replaces.
    void lay_out_update(int first_type)
    {
        // first_type applies to this package alone. Type 3 here leaves the data root standing,
        // while type 1 makes the installer clear it before it applies anything.
        put_package("001.PAK",
                    table_bytes("PRODUCTS", {{{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "Enamel"}},
                                             {{"ID", "3"}, {"PATH", "P3"}, {"DESCR", "Primer"}}}),
                    first_type, "<DATADIR>\\PRODUCTS.DBF");
        put_package("002.PAK",
                    table_bytes("CNTS", {{{"ID", "1"}, {"DESCR", "New white"}}, {{"ID", "2"}, {"DESCR", "Black"}}}), 1,
                    "<DATADIR>\\CNTS.DBF");
        // The target is written in lower case on purpose. The table must still land in P1\FRM.DBF.
        put_package("003.PAK", table_bytes("FRM", {{{"ID", "1"}, {"KEY1", "NEW1"}}, {{"ID", "3"}, {"KEY1", "NEW3"}}}),
                    1, "<datadir>\\p1\\frm.dbf");
        // P3 is not on the station yet, so the run has to make this directory before the table can
        // go in.
        put_package("004.PAK", table_bytes("SUBPRODS", {{{"ID", "31"}, {"PATH", "S9"}, {"DESCR", "Matt"}}}), 1,
                    "<DATADIR>\\P3\\SUBPRODS.DBF");
        // Type 0 leaves a table that is already there alone, so the row with ID 9 must not turn up
        // in C:\LOCAL.
        put_package("005.PAK", table_bytes("TANKS", {{{"ID", "9"}, {"DESCR", "Not for this station"}}}), 0,
                    "<LOCAL>\\TANKS.DBF");
    }

    std::unique_ptr<InstallerChild> child;
};

} // namespace

TEST_F(Update, InstallsEndToEnd)
{
    lay_out_update(3);
    ChildRun r = child->run();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string out = shown();
    EXPECT_FALSE(st.exists("C:\\END.TAR"));
    EXPECT_FALSE(st.exists("C:\\_TEMPO_")) << "the work directory is wiped";

    EXPECT_EQ(st.column("C:\\VIDUZ", "PRODUCTS", "PATH"), (std::vector<std::string>{"P1", "P3"}));
    EXPECT_EQ(st.column("C:\\VIDUZ", "CNTS", "DESCR"), (std::vector<std::string>{"New white", "Black"}));
    // OLD1 is gone rather than joined by the new keys, so the package replaces the whole table and
    // does not merge records.
    EXPECT_EQ(st.column("C:\\VIDUZ\\P1", "FRM", "KEY1"), (std::vector<std::string>{"NEW1", "NEW3"}));
    EXPECT_EQ(st.column("C:\\LOCAL", "TANKS", "DESCR"), std::vector<std::string>{"Tank five"}) << "type 0 keeps it";
    EXPECT_FALSE(st.exists("C:\\VIDUZ\\P2")) << "a product no longer listed is pruned\n" << r.out;
    EXPECT_TRUE(st.is_dir("C:\\VIDUZ\\P3\\S9")) << "the new sub-product's branch is made\n" << r.out;
    EXPECT_TRUE(st.is_dir("C:\\VIDUZ\\P1\\S1"));

    // The message file made by InstallerChild holds the text "Message n" for number n. A line such
    // as "[log 27] Message 27 PRODUCTS.DBF" thus shows both the number used and the text looked
    // up, without depending on real wording.
    for (const char* line :
         {"[log 27] Message 27 PRODUCTS.DBF", "[log 27] Message 27 FRM.DBF", "[log 27] Message 27 SUBPRODS.DBF",
          "[maint 0] { PRUNING BRANCHES }", "[maint 2] { CREATING BRANCHES }", "[index] FRM.DBF", "[index] CNTS.DBF",
          "[info 28] Message 28"})
        EXPECT_TRUE(has(out, line)) << line << " missing in:\n" << out;
    EXPECT_FALSE(has(out, "[log 27] Message 27 TANKS.DBF")) << out;
    EXPECT_FALSE(has(out, "[error")) << out;
    EXPECT_FALSE(has(out, "[maint 4] DELETE C:\\VIDUZ\\P1")) << out;
}

TEST_F(Update, FirstPackageOfAnotherTypeClearsTheRootFirst)
{
    // No package in the update carries BASES, so its absence afterwards can come from the clearing
    // alone.
    st.table("C:\\VIDUZ", "BASES", {{{"ID", "1"}, {"DESCR", "Old base"}}});
    st.mkdir("C:\\VIDUZ\\CUSTOM");
    st.file("C:\\VIDUZ\\CUSTOM\\MINE.DBF", "customer's own");
    st.file("C:\\VIDUZ\\TANKS.DBF", "station tanks");
    st.file("C:\\VIDUZ\\DISPS.DBF", "station dispensers");
    lay_out_update(1);
    ChildRun r = child->run();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(st.exists("C:\\VIDUZ\\BASES.DBF")) << "cleared before the packages\n" << r.out;
    EXPECT_EQ(read("C:\\VIDUZ\\CUSTOM\\MINE.DBF"), "customer's own");
    EXPECT_EQ(read("C:\\VIDUZ\\TANKS.DBF"), "station tanks");
    EXPECT_EQ(read("C:\\VIDUZ\\DISPS.DBF"), "station dispensers");
    EXPECT_EQ(st.column("C:\\VIDUZ", "CNTS", "DESCR"), (std::vector<std::string>{"New white", "Black"}));
    // The clearing took the P1 branch away with its old table, so this also shows that the package
    // made its directory again.
    EXPECT_EQ(st.column("C:\\VIDUZ\\P1", "FRM", "KEY1"), (std::vector<std::string>{"NEW1", "NEW3"}));
}

// A damaged package late in the update: the packages before it are undone,
// the station is as it was to the byte, and the run says so.
TEST_F(Update, DamagedPackageIsNotInstalledAndTheRestIsUndone)
{
    lay_out_update(3);
    std::string bytes = read("C:\\_TEMPO_\\003.PAK");
    bytes[23] = char(bytes[23] ^ 0x5A); // the header's CRC-16
    put_raw("003.PAK", bytes);
    const snapshot::Tree before = snapshot::take(st.host_dir(), true);
    ChildRun r = child->run();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::string out = shown();
    EXPECT_TRUE(has(out, "[error 25] Message 1 Message 25 FRM.DBF")) << out;
    EXPECT_TRUE(has(out, "[info 16] Message 16 / Message 50")) << out;
    EXPECT_FALSE(has(out, "registry_list")) << "no listing of a registry that was put back\n" << out;
    EXPECT_EQ(snapshot::diff(before, snapshot::take(st.host_dir(), true, {"_TEMPO_", "UPDATE", "TRACE.TXT"})), "");
    EXPECT_FALSE(st.exists("C:\\_UNDO_"));
}

TEST_F(Update, ReplaceQuestionInAnUnattendedRun)
{
    // keys becomes the child's standard input, and key1 is the value the formula table must hold
    // afterwards.
    struct Case {
        const char* keys;
        const char* key1;
    };
    // Input that ends without an answer counts as no, so the old table stays. Of the three cases,
    // "y" alone lets the package replace it.
    for (const Case& k : {Case{"", "OLD1"}, Case{"y\n", "NEW1"}, Case{"n\n", "OLD1"}}) {
        SCOPED_TRACE(std::string("keys \"") + k.keys + "\"");
        // The "y" case leaves NEW1 behind. Without this reset the "n" case after it would start
        // from the wrong table.
        st.table("C:\\VIDUZ\\P1", "FRM", {{{"ID", "1"}, {"KEY1", "OLD1"}}});
        // The run before this one wiped the work directory, so it is made again for each case.
        st.mkdir("C:\\_TEMPO_");
        // A first package of type 3 keeps the root from being cleared.
        put_package("001.PAK", table_bytes("CNTS", {{{"ID", "1"}, {"DESCR", "New white"}}}), 3, "<DATADIR>\\CNTS.DBF");
        // Type 2 makes the installer ask before it replaces a table that exists.
        put_package("002.PAK", table_bytes("FRM", {{{"ID", "1"}, {"KEY1", "NEW1"}}}), 2, "<DATADIR>\\P1\\FRM.DBF");
        ChildRun r = child->run(k.keys);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const std::string out = shown();
        EXPECT_TRUE(has(out, "[info 26] Message 26 FRM.DBF. Message 17")) << out;
        EXPECT_EQ(st.column("C:\\VIDUZ\\P1", "FRM", "KEY1"), std::vector<std::string>{k.key1});
    }
}

// An update that brings nothing (no package, no substitution table) is no
// update: nothing of the station changes, not even the registry, and the run
// says so.
TEST_F(Update, EmptyUpdateChangesNothingAndIsNotInstalled)
{
    st.mkdir("C:\\VIDUZ\\CUSTOM");
    st.file("C:\\VIDUZ\\NOTES.TXT", "a stray file the maintenance would delete");
    st.file("C:\\_TEMPO_\\README.TXT", "no packages here");
    st.mkdir("C:\\_TEMPO_\\002.PAK"); // a directory is no package
    const snapshot::Tree before = snapshot::take(st.host_dir(), true);
    ChildRun r = child->run();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::string out = shown();
    EXPECT_TRUE(has(out, "[error 56] Message 1 Message 56")) << out;
    EXPECT_TRUE(has(out, "[info 16] Message 16 / Message 50")) << out;
    EXPECT_FALSE(has(out, "Message 29 |")) << "no rebuild\n" << out;
    EXPECT_FALSE(has(out, "[maint")) << "no maintenance\n" << out;
    EXPECT_EQ(snapshot::diff(before, snapshot::take(st.host_dir(), true, {"_TEMPO_", "UPDATE", "TRACE.TXT"})), "");
}

namespace {

// The tables the Update station starts with, as they must be found after an
// update that was not installed.
void expect_station_untouched(station::Station& st, const std::string& out)
{
    // These are the values Update::SetUp lays down, so a change to the starting tables there has
    // to be made here as well.
    EXPECT_EQ(st.column("C:\\VIDUZ", "PRODUCTS", "PATH"), (std::vector<std::string>{"P1", "P2"})) << out;
    EXPECT_EQ(st.column("C:\\VIDUZ", "CNTS", "DESCR"), std::vector<std::string>{"Old white"}) << out;
    EXPECT_EQ(st.column("C:\\VIDUZ\\P1", "FRM", "KEY1"), std::vector<std::string>{"OLD1"}) << out;
    EXPECT_EQ(st.column("C:\\VIDUZ\\P2", "FRM", "KEY1"), std::vector<std::string>{"OLD2"}) << out;
    EXPECT_TRUE(st.is_dir("C:\\VIDUZ\\P1\\S1")) << out;
    EXPECT_EQ(st.column("C:\\LOCAL", "TANKS", "DESCR"), std::vector<std::string>{"Tank five"}) << out;
}

} // namespace

// An update the installer cannot install must not cost the station its data:
// the first package is damaged, is no file, or the work directory is missing.
TEST_F(Update, UpdateThatCannotBeInstalledLeavesEveryTable)
{
    lay_out_update(1); // a sound first package of this type would clear the root
    // The sound bytes are kept as the pattern from which the damaged variants are cut or altered.
    const std::string good = read("C:\\_TEMPO_\\001.PAK");
    struct Case {
        const char* what;
        std::string first; // bytes of 001.PAK; "" = a directory of that name
        bool remove_work_dir;
        const char* message;
    };
    std::string bad_trailer = good;
    // The byte after the trailer's 0xFE mark.
    bad_trailer[bad_trailer.size() - (20 + std::string("<DATADIR>\\PRODUCTS.DBF").size()) + 1] = char(0x11);
    const Case cases[] = {
        {"001.PAK cut short", good.substr(0, good.size() / 2), false, "[error 25]"},
        {"001.PAK with a damaged trailer", bad_trailer, false, "[error 25]"},
        {"001.PAK is a directory", "", false, "[error 25]"},
        {"the work directory is missing", good, true, "[error 15]"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case starts from an empty work directory, so nothing a case put there, such as the
        // directory named 001.PAK, reaches the next one.
        std::filesystem::remove_all(st.host("C:\\_TEMPO_"));
        st.mkdir("C:\\_TEMPO_");
        lay_out_update(1);
        // lay_out_update has just written 001.PAK as a file, so that file has to go before a
        // directory can take its name.
        if (k.first.empty()) {
            st.remove("C:\\_TEMPO_\\001.PAK");
            st.mkdir("C:\\_TEMPO_\\001.PAK");
        } else {
            put_raw("001.PAK", k.first);
        }
        // In this case the bytes of 001.PAK do not matter, since they vanish with the directory.
        // They are non-empty just to stay out of the branch above.
        if (k.remove_work_dir) std::filesystem::remove_all(st.host("C:\\_TEMPO_"));
        ChildRun r = child->run();
        // Fetched before the checks, which also clears the trace for the next case.
        const std::string out = shown();
        EXPECT_EQ(r.exit_code, 1) << "not installed\n" << r.out;
        EXPECT_TRUE(has(out, k.message)) << out;
        EXPECT_FALSE(has(out, "[maint 4] DELETE")) << "nothing cleared\n" << r.out;
        EXPECT_FALSE(has(out, "[log 27]")) << "nothing applied\n" << r.out;
        EXPECT_FALSE(st.exists("C:\\_TEMPO_")) << "the finish still wipes the work directory";
        expect_station_untouched(st, r.out);
    }
}

TEST_F(Update, PackagesWithoutAFirstOneStillClearTheRoot)
{
    st.table("C:\\VIDUZ", "BASES", {{{"ID", "1"}, {"DESCR", "Old base"}}});
    lay_out_update(3);
    // The type 3 that would have kept the root was in this package. The packages left over start
    // with 002.PAK, which is of type 1, and the root is cleared.
    st.remove("C:\\_TEMPO_\\001.PAK");
    ChildRun r = child->run();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(st.exists("C:\\VIDUZ\\BASES.DBF")) << r.out;
    EXPECT_EQ(st.column("C:\\VIDUZ", "CNTS", "DESCR"), (std::vector<std::string>{"New white", "Black"}));
}

TEST_F(Update, SubstitutionOnlyUpdateRenamesAndKeepsEveryTable)
{
    const std::vector<DB_Field> subst = {{"TYPE", 'C', 2, 0},       {"DESCR_ORG", 'C', 24, 0}, {"N_LABEL", 'N', 2, 0},
                                         {"DESCR_FIN", 'C', 24, 0}, {"PROD_ID", 'N', 6, 0},    {"SUBP_ID", 'N', 6, 0}};
    // The work directory holds this table and no package at all. DESCR_ORG matches the colorant
    // "Old white" that SetUp put into CNTS, and DESCR_FIN is the name it must have after the run.
    st.table("C:\\_TEMPO_", "CLRSTITA", subst,
             {{{"TYPE", "CO"},
               {"DESCR_ORG", "Old white"},
               {"N_LABEL", "0"},
               {"DESCR_FIN", "Snow white"},
               {"PROD_ID", "-1"},
               {"SUBP_ID", "-1"}}});
    ChildRun r = child->run();
    const std::string out = shown();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(st.column("C:\\VIDUZ", "CNTS", "DESCR"), std::vector<std::string>{"Snow white"}) << r.out;
    EXPECT_EQ(st.column("C:\\VIDUZ\\P1", "FRM", "KEY1"), std::vector<std::string>{"OLD1"}) << r.out;
    EXPECT_EQ(st.column("C:\\VIDUZ\\P2", "FRM", "KEY1"), std::vector<std::string>{"OLD2"}) << r.out;
    EXPECT_EQ(st.column("C:\\VIDUZ", "PRODUCTS", "PATH"), (std::vector<std::string>{"P1", "P2"})) << r.out;
    // Having no package must not be taken as a reason to clear the root, or there would be no
    // table left to rename in.
    EXPECT_FALSE(has(out, "[maint 4] DELETE C:\\VIDUZ\\CNTS.DBF")) << r.out;
}

// A package error that stops the packages: the run says "not installed",
// shows and finishes as ever, and what the packages before it put in place
// is undone.
TEST_F(Update, DiskFullDuringThePackagesIsNotInstalled)
{
    lay_out_update(3);
    // Takes the place of the small 003.PAK just laid out. Its 3000 records make the table far
    // larger than the room left on the drive below.
    put_package("003.PAK", table_bytes("FRM", std::vector<Row>(3000, Row{{"ID", "7"}, {"KEY1", "BIG"}})), 1,
                "<DATADIR>\\P1\\FRM.DBF");
    // Room for the undo journal and the small packages, not for the big
    // formula table.
    dos::map_drive('C', st.host_dir(), 1u << 30);
    dos::DiskFree df{};
    // DOS counts drives from 1 for A:, so 3 is C:.
    ASSERT_EQ(dos::get_disk_free(3, df), 0);
    // Used space is the 1 GiB limit given to map_drive less what is still free. If 200000 bytes
    // are in use, the child gets a drive of 240000 bytes and so has 40000 to work with. The
    // packages must be laid out before this is measured, or their own size would eat into that
    // room.
    const uint64_t used = (uint64_t(1) << 30) - df.avail_bytes();
    child->env["DOS_DRIVE_C_SIZE"] = std::to_string(used + 40000);
    ChildRun r = child->run();
    const std::string out = shown();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(has(out, "[error 22]")) << r.out;
    EXPECT_TRUE(has(out, "[info 28]")) << "the finish runs\n" << r.out;
    EXPECT_FALSE(st.exists("C:\\_TEMPO_"));
    EXPECT_EQ(st.column("C:\\VIDUZ\\P1", "FRM", "KEY1"), std::vector<std::string>{"OLD1"}) << "old or new, never cut";
    // 002.PAK had already replaced CNTS when 003.PAK failed, so finding the old row means the
    // finished step was rolled back.
    EXPECT_EQ(st.column("C:\\VIDUZ", "CNTS", "DESCR"), std::vector<std::string>{"Old white"})
        << "the package before it is undone";
}

TEST_F(Update, TheNextRunRemovesWhatAKilledOneLeft)
{
    // The two leftovers have different endings and lie in different trees, one in a product branch
    // and one in C:\LOCAL. The next run has to find both.
    st.file("C:\\VIDUZ\\P1\\UKPAK$$$.TMP", "half a member of a killed run");
    st.file("C:\\LOCAL\\UKPAK$$$.NEW", "a member that never took its place");
    lay_out_update(3);
    ChildRun r = child->run();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(st.exists("C:\\VIDUZ\\P1\\UKPAK$$$.TMP"));
    EXPECT_FALSE(st.exists("C:\\LOCAL\\UKPAK$$$.NEW"));
    EXPECT_EQ(st.column("C:\\VIDUZ\\P1", "FRM", "KEY1"), (std::vector<std::string>{"NEW1", "NEW3"}));
}

// Wherever a package writes, the journal covers it: a later failure puts a
// file outside the data root back too, a file in the root of a drive and a
// directory made on the way included.  A target that climbs out of its
// directory, or lies where no journal may act, stops the update before
// anything changes.
TEST_F(Update, EveryTargetIsUndoneOrRefused)
{
    struct Case {
        const char* what;
        const char* target;
        bool later_failure; // a damaged package after it
        const char* message;
        std::string file;
    };
    const Case cases[] = {
        {"a file outside the data root", "C:\\OTHER\\KEEP.TXT", true, "[error 25]", "KEEP.TXT"},
        {"a directory made outside the data root", "C:\\NEWDIR\\SUB\\NEW.TXT", true, "[error 25]", "NEW.TXT"},
        {"the root of a drive", "C:\\ROOT.TXT", true, "[error 25]", "ROOT.TXT"},
        {"a climb out of the data root", "<DATADIR>\\..\\OTHER\\KEEP.TXT", false, "[error 24]", "KEEP.TXT"},
        {"the journal's own directory", "C:\\_UNDO_\\UNDO.LOG", false, "[error 24]", "UNDO.LOG"},
    };
    st.mkdir("C:\\OTHER");
    st.file("C:\\OTHER\\KEEP.TXT", "kept outside");
    st.file("C:\\ROOT.TXT", "kept in the root");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(st.host("C:\\_TEMPO_"));
        st.mkdir("C:\\_TEMPO_");
        put_package("001.PAK", table_bytes("CNTS", {{{"ID", "1"}, {"DESCR", "New white"}}}), 3, "<DATADIR>\\CNTS.DBF");
        put_package("002.PAK", "overwritten", 1, k.target);
        if (k.later_failure) {
            std::string bytes =
                package_bytes(table_bytes("FRM", {{{"ID", "1"}, {"KEY1", "NEW1"}}}), 1, "<DATADIR>\\P1\\FRM.DBF");
            bytes[23] = char(bytes[23] ^ 0x5A);
            put_raw("003.PAK", bytes);
        }
        const snapshot::Tree before = snapshot::take(st.host_dir(), true);
        ChildRun r = child->run();
        const std::string out = shown();
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_TRUE(has(out, k.message)) << out;
        EXPECT_EQ(k.later_failure, has(out, "[log 27] Message 27 " + k.file)) << "written, then undone\n" << out;
        EXPECT_EQ(snapshot::diff(before, snapshot::take(st.host_dir(), true, {"_TEMPO_", "UPDATE", "TRACE.TXT"})), "");
        EXPECT_FALSE(st.exists("C:\\_UNDO_"));
    }
}

// Two programs at work on one station at once: while an installer runs, a
// second installer, the diskette tool and the journal tool each say who holds
// the station and change nothing, and the first installs as a clean run does.
TEST_F(Update, OneRunPerStation)
{
    lay_out_update(3);
    const std::string clean = st.host_dir() + ".clean";
    std::filesystem::remove_all(clean);
    std::filesystem::copy(st.host_dir(), clean, std::filesystem::copy_options::recursive);
    {
        InstallerChild alone(clean);
        alone.env = child->env;
        ASSERT_EQ(alone.run().exit_code, 0);
    }
    const std::set<std::string> skip = {"_TEMPO_", "UPDATE", "TRACE.TXT"};
    const snapshot::Tree installed = snapshot::take(clean, false, skip);
    std::filesystem::remove_all(clean);

    const std::string hold = st.host_dir() + ".hold";
    child->env["KALTAR1_KEEP_HOLD"] = hold;
    ChildRun first;
    std::thread running([&] { first = child->run(); });
    for (int i = 0; i < 6000 && !std::filesystem::exists(hold + ".held"); ++i) ::usleep(10000);
    ASSERT_TRUE(std::filesystem::exists(hold + ".held")) << "the first installer reached its diskette tool";
    const snapshot::Tree meanwhile = snapshot::take(st.host_dir(), true, skip);

    InstallerChild second_child(st.host_dir());
    ChildRun second = second_child.run();
    EXPECT_EQ(second.exit_code, 1) << second.out;
    EXPECT_TRUE(has(second.out, "Message 1 Message 57 unkalder (process ")) << second.out;
    station::Child tool;
    tool.argv = {station::built("kaltar1"), "/E", "max"};
    tool.env = {
        {"DOS_DRIVE_C", st.host_dir()}, {"DOS_CWD", "C:\\UPDATE"}, {"DOS_PROGRAM_PATH", "C:\\UPDATE\\KALTAR1.EXE"}};
    const station::ChildResult k = station::run_child(tool);
    EXPECT_EQ(k.exit_code, 0) << "the tool's failure\n" << k.out;
    EXPECT_TRUE(has(k.out, "in use by unkalder")) << k.out;
    station::Child undo;
    undo.argv = {station::built("tools/kundo"), "rollback"};
    undo.env = {{"DOS_DRIVE_C", st.host_dir()}};
    const station::ChildResult u = station::run_child(undo);
    EXPECT_EQ(u.exit_code, 1) << u.out;
    EXPECT_TRUE(has(u.out, "in use by unkalder")) << u.out;
    EXPECT_EQ(snapshot::diff(meanwhile, snapshot::take(st.host_dir(), true, skip)), "") << "they changed nothing";

    hostfs::write(hold, "");
    running.join();
    EXPECT_EQ(first.exit_code, 0) << first.out;
    EXPECT_EQ(snapshot::diff(installed, snapshot::take(st.host_dir(), false, skip)), "");
    std::filesystem::remove(hold);
    std::filesystem::remove(hold + ".held");
}

// The installer told to end (SIGTERM, SIGHUP, SIGQUIT) while its diskette
// tool runs, while a tool that ignores the signal runs, and while it waits
// for the operator's answer: the tool is ended with it (no child outlives
// it), the run is undone at once, and it ends not installed.
TEST_F(Update, EverySignalEndsTheRunUndone)
{
    struct Case {
        const char* what;
        int sig;
        bool in_tool;  // else at the replace question
        bool stubborn; // the tool ignores the signal and is killed
    };
    const Case cases[] = {
        {"SIGTERM while the tool runs", SIGTERM, true, false},
        {"SIGHUP while the tool runs", SIGHUP, true, false},
        {"SIGQUIT while the tool runs", SIGQUIT, true, false},
        {"SIGTERM while a tool that ignores it runs", SIGTERM, true, true},
        {"SIGTERM at the replace question", SIGTERM, false, false},
    };
    const std::set<std::string> skip = {"_TEMPO_", "UPDATE", "TRACE.TXT"};
    const std::string hold = st.host_dir() + ".hold";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(st.host("C:\\_TEMPO_"));
        st.mkdir("C:\\_TEMPO_");
        lay_out_update(3);
        put_package("006.PAK", table_bytes("CNTS", {{{"ID", "1"}, {"DESCR", "Asked"}}}), 2, "<DATADIR>\\CNTS.DBF");
        std::filesystem::remove(hold + ".held");
        if (st.exists("C:\\TRACE.TXT")) st.remove("C:\\TRACE.TXT");
        const snapshot::Tree before = snapshot::take(st.host_dir(), true, skip);
        child->env.erase("KALTAR1_KEEP_HOLD");
        child->env.erase("KALTAR1_KEEP_STUBBORN");
        child->env.erase("DOS_KEYS");
        if (k.in_tool) child->env["KALTAR1_KEEP_HOLD"] = hold;
        if (k.stubborn) child->env["KALTAR1_KEEP_STUBBORN"] = "1";
        if (!k.in_tool) child->env["DOS_KEYS"] = "wait 60000s; y";
        child->kill_signal = k.sig;
        const std::string trace = st.host("C:\\TRACE.TXT");
        ChildRun r = child->run("", 0, [&] {
            if (k.in_tool) return std::filesystem::exists(hold + ".held");
            return hostfs::read(trace).find("[info 26]") != std::string::npos;
        });
        EXPECT_TRUE(r.killed) << "the signal came while the run went on\n" << r.out;
        EXPECT_EQ(r.exit_code, 1) << r.out;
        if (k.in_tool) {
            const int pid = std::atoi(hostfs::read(hold + ".held").c_str());
            ASSERT_GT(pid, 0);
            EXPECT_NE(::kill(pid, 0), 0) << "the tool ended with the installer";
        }
        EXPECT_EQ(snapshot::diff(before, snapshot::take(st.host_dir(), true, skip)), "");
        EXPECT_FALSE(st.exists("C:\\_UNDO_"));
        EXPECT_FALSE(st.exists("C:\\END.TAR"));
    }
    child->kill_signal = 9;
    std::filesystem::remove(hold + ".held");
}
