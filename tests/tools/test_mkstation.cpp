// The sample station and update: the station is a tree the catalog can walk,
// the update is made of sound packages, and installing it changes what the
// demonstration promises.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "installer/uk_subst.h"
#include "installer/uk_unpak.h"
#include "platform/bytes.h"
#include "platform/dos/dos.h"
#include "support/child.h"
#include "support/host_files.h"
#include "support/station_fixture.h"
#include "pak/pak_writer.h"
#include "tools/lib/station_gen.h"
#include "ulib/ul_msg.h"
#include "db/db_layer.h"
#include "ydb/ycatalog.h"
#include "ydb/yclose.h"
#include "ydb/ydoct.h"
#include "ydb/yopen.h"

using station::Station;

namespace {

// R is the station root that the tests generate and then inspect, and W is where update_generate
// puts the packages and the CLRSTITA table. apply_packages is passed no directory, so W cannot be
// renamed here alone.
const std::string R = "C:\\VIDUZ";
const std::string W = "C:\\_TEMPO_";

station_spec small()
{
    // The four counts are what the tests below expect literally: 120 formulas in the root, 60 in
    // each product, 40 in each sub-product and 30 customer formulas. A change here has to be
    // carried into those numbers.
    station_spec s;
    s.formulas_root = 120;
    s.formulas_product = 60;
    s.formulas_sub = 40;
    s.customer_formulas = 30;
    return s;
}

// Gives the number of records of a table, or -1 when it does not open, so a missing table cannot
// be mistaken for an empty one.
long records(const std::string& dir, const std::string& name)
{
    std::string d = dir;
    DB_Table t{};
    // The path field takes a writable char pointer, hence the local copy. Both pointers refer to
    // strings that outlive the DB_Close below.
    t.path = d.data();
    t.name = name.c_str();
    if (DB_Open(&t, 0) != 0) return -1;
    // The field runs one ahead of the number of records: a table of 120 formulas opens with 121.
    long n = t.reccount_at_open - 1;
    DB_Close(&t);
    return n;
}

// The outcome of the read is not passed on, so a caller has to notice a failure from the bytes, as
// the size comparison in the package loop does.
std::vector<uint8_t> host_bytes(const Station& st, const std::string& dos_path)
{
    std::vector<uint8_t> b;
    std::string err;
    pak_read_file(st.host(dos_path), &b, &err);
    return b;
}

// Counts the visited tables by level and catalog index.
std::map<int, std::set<int>> g_visited;
int count_visit(DB_Table*, int level, int index, long, long)
{
    // A set keeps one entry however often a table recurs. FRM of three products counts once at
    // product level, so the test sees which kinds of table the walk reaches, not how many.
    g_visited[level].insert(index);
    return 1;
}

TEST(SampleStation, TreeThatTheCatalogWalks)
{
    Station st;
    std::string error;
    ASSERT_EQ(station_generate(small(), R.c_str(), "C:\\LOCAL\\", &error), 1) << error;

    // Every product and sub-product has its directory and its formulas, with
    // index files ready (opening without rebuild succeeds).
    const std::vector<std::string> paths = st.column(R, "PRODUCTS", "PATH");
    // Without a minimum, an empty PRODUCTS table would skip the loop below and its checks would
    // pass unrun. The minimum for subs after the loop does the same for SUBPRODS.
    ASSERT_GE(paths.size(), 3u);
    EXPECT_EQ(records(R, "FRM"), 120);
    int subs = 0;
    for (const std::string& p : paths) {
        ASSERT_TRUE(st.is_dir(R + "\\" + p)) << p;
        EXPECT_EQ(records(R + "\\" + p, "FRM"), 60) << p;
        for (const std::string& s : st.column(R + "\\" + p, "SUBPRODS", "PATH")) {
            EXPECT_EQ(records(R + "\\" + p + "\\" + s, "FRM"), 40) << p << "\\" << s;
            ++subs;
        }
    }
    EXPECT_GE(subs, 6);
    // Station::LOCAL has to name the same directory as the literal given to station_generate
    // above.
    EXPECT_EQ(records(Station::LOCAL, "CUS"), 30);
    for (const char* local : {"ARCHIVE", "HISTORY", "STORE", "DATACTL"})
        EXPECT_GT(records(Station::LOCAL, local), 0) << local;

    // The map is global and would otherwise keep what an earlier run in the same process left.
    g_visited.clear();
    ydoct_visit(count_visit, 0);
    // The sets are compared whole, so an extra table fails as well as a missing one. A level never
    // visited yields an empty set, which fails too.
    EXPECT_EQ(g_visited[YDOCT_ROOT],
              (std::set<int>{Y_PRODUCTS, Y_CNTS, Y_BASES, Y_CNT_BLND, Y_CNT_KS, Y_BAS_BLND, Y_BAS_KS, Y_CANS, Y_CNT_HUE,
                             Y_BAS_HUE, Y_FRM, Y_FRM_REFL, Y_UCOAT, Y_SPECPROC, Y_LABEL, Y_PARAM}));
    EXPECT_EQ(g_visited[YDOCT_PRODUCT], (std::set<int>{Y_SUBPRODS, Y_FRM, Y_FRM_REFL, Y_MASK}));
    EXPECT_EQ(g_visited[YDOCT_SUBPRODUCT], (std::set<int>{Y_FRM, Y_FRM_REFL, Y_CYLINDER, Y_APPROACH, Y_RULER}));
    // HISTORY, STORE and DATACTL hold records, as checked above, yet the walk is expected to pass
    // them by.
    EXPECT_EQ(g_visited[YDOCT_LOCAL], (std::set<int>{Y_CUS, Y_ARCHIVE}));
}

TEST(SampleUpdate, SoundPackagesScaledAndTargeted)
{
    for (double scale : {1.0, 3.0}) {
        SCOPED_TRACE(scale);
        // A new station for each scale keeps the packages of the first round out of the second.
        Station st;
        update_spec spec;
        spec.base = small();
        spec.formula_scale = scale;
        std::vector<update_package> list;
        std::string error;
        ASSERT_EQ(update_generate(spec, W.c_str(), "C:\\STAGE", &list, &error), 1) << error;
        // The staging directory is only for the time of generation and has to be gone afterwards.
        EXPECT_FALSE(st.exists("C:\\STAGE"));
        ASSERT_GE(list.size(), 10u);
        EXPECT_EQ(list[0].file, "001.PAK");
        EXPECT_EQ(list[0].type, 3);
        std::set<int> types;
        for (const update_package& p : list) {
            SCOPED_TRACE(p.file);
            std::vector<uint8_t> bytes = host_bytes(st, W + "\\" + p.file);
            EXPECT_EQ(bytes.size(), p.size);
            pak_package_info info;
            // Collects the unpacked content: the callback appends each piece in the order it
            // arrives, and its true result lets the unpacking go on.
            std::vector<uint8_t> plain;
            ASSERT_EQ(pak_check_package(
                          bytes.data(), bytes.size(), &info,
                          [&plain](const uint8_t* d, size_t n) {
                              plain.insert(plain.end(), d, d + n);
                              return true;
                          },
                          &error),
                      1)
                << error;
            EXPECT_EQ(info.trailer.type, p.type);
            // rfind from position 0 is a test for a prefix: the target starts with a placeholder,
            // not with a fixed directory.
            EXPECT_EQ(p.target.rfind("<DATADIR>\\", 0), 0u) << p.target;
            types.insert(p.type);
            // The root formulas are scaled: records follow from the size of
            // the dBASE file (header + 32 per field + records).
            if (p.target == "<DATADIR>\\FRM.DBF") {
                ASSERT_GE(plain.size(), 12u);
                // A dBASE header holds its record count as 32 bits at offset 4, so the length is
                // checked before it is read.
                uint32_t n = machine::get32(plain.data() + 4);
                // Adding 0.5 before the cast rounds to the nearest whole: 120 * 3.0 + 0.5 is
                // 360.5, which becomes 360.
                EXPECT_EQ(n, static_cast<uint32_t>(120 * scale + 0.5));
            }
        }
        // Each of the four types has to occur in at least one package, and no other type may.
        EXPECT_EQ(types, (std::set<int>{0, 1, 2, 3}));
        EXPECT_TRUE(st.exists(W + "\\CLRSTITA.DBF"));
        EXPECT_EQ(st.column(W, "CLRSTITA", "TYPE").size(), 10u);
        const std::vector<std::string> kinds = st.column(W, "CLRSTITA", "TYPE");
        // The ten rows fall into six kinds, so some kinds repeat; the set drops the repeats.
        EXPECT_EQ(std::set<std::string>(kinds.begin(), kinds.end()),
                  (std::set<std::string>{"PS", "CO", "BA", "CA", "LB", "FR"}));
    }
}

// Takes the place of the progress window for both install steps, draws nothing and returns 0.
int quiet_window(int, int, int, int, const char*) { return 0; }

TEST(SampleUpdate, InstallsIntoTheSampleStation)
{
    Station st;
    std::string error;
    update_spec spec;
    spec.base = small();
    ASSERT_EQ(station_generate(spec.base, R.c_str(), "C:\\LOCAL\\", &error), 1) << error;
    // The update is built from the same base as the station. The package list is not needed here,
    // so nullptr is passed for it.
    ASSERT_EQ(update_generate(spec, W.c_str(), "C:\\STAGE", nullptr, &error), 1) << error;
    // The bundled message file: its message 33 is the marker of the rows
    // that blank a formula key.
    st.file("C:\\MSGUNPAK.DAT", hostfs::read(STATION_SOURCE_DIR "/samples/msgunpak.dat"));
    ASSERT_EQ(msg_load("C:\\MSGUNPAK.DAT"), 1);

    // The packages go in first, so that the substitution works on the tables as the install leaves
    // them. The messages stay loaded until both steps are done.
    ASSERT_EQ(apply_packages(quiet_window), 1);
    EXPECT_EQ(substitute_names(W.c_str(), quiet_window), 1);
    msg_release();

    // Pruned, created and kept branches; the extra file gone.
    EXPECT_FALSE(st.exists(R + "\\METAL"));
    EXPECT_TRUE(st.is_dir(R + "\\FLOOR\\EPOXY"));
    EXPECT_TRUE(st.is_dir(R + "\\INTERIOR\\GLAZE"));
    EXPECT_FALSE(st.exists(R + "\\INTERIOR\\NOTES.TXT"));
    EXPECT_TRUE(st.exists(R + "\\FVERS.DAT"));
    // Type 0 kept the station's parameters; the substitution renamed.
    EXPECT_EQ(st.column(R, "PARAM", "VALUE")[0], "EUR");
    EXPECT_EQ(st.column(R, "PRODUCTS", "DESCR"),
              (std::vector<std::string>{"INTERIOR WALL PAINT", "MASONRY PAINT", "WOOD STAIN", "FLOOR COATING"}));
    EXPECT_EQ(st.column(R, "CNTS", "DESCR")[1], "IRON OXIDE RED");
    EXPECT_EQ(st.column(R + "\\INTERIOR", "SUBPRODS", "DESCR")[0], "FLAT MATT");
    // The formula rows: one limited to the interior product, one blanking a
    // collection everywhere.
    auto count = [&st](const std::string& dir, const char* field, const std::string& text) {
        // Only a field equal to the whole text counts. An empty text therefore counts the rows
        // whose key is blank.
        long n = 0;
        for (const std::string& v : st.column(dir, "FRM", field)) n += v == text;
        return n;
    };
    // Inside the interior product TRAFFIC RED has become SIGNAL RED. The second check is needed
    // because lost rows would also bring the old name to 0.
    for (const std::string& dir : {R + "\\INTERIOR", R + "\\INTERIOR\\MATT"}) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(count(dir, "KEY2", "TRAFFIC RED"), 0);
        EXPECT_GT(count(dir, "KEY2", "SIGNAL RED"), 0);
    }
    // The reverse outside that product: the root, another product and another product's
    // sub-product keep the old name, which shows that the limit holds.
    for (const std::string& dir : {R, R + "\\EXTERIOR", R + "\\WOOD\\GLOSS"}) {
        SCOPED_TRACE(dir);
        EXPECT_GT(count(dir, "KEY2", "TRAFFIC RED"), 0);
        EXPECT_EQ(count(dir, "KEY2", "SIGNAL RED"), 0);
    }
    // The unlimited row reaches root, product and sub-product alike; blank keys must be present,
    // so the rows were emptied, not removed.
    for (const std::string& dir : {R, R + "\\INTERIOR\\MATT", R + "\\FLOOR"}) {
        EXPECT_EQ(count(dir, "KEY3", "OBSOLETE"), 0) << dir;
        EXPECT_GT(count(dir, "KEY3", ""), 0) << dir;
    }
}

TEST(MkstationTool, RefusesBadCommandLines)
{
    // In order: no arguments, no folder, an unknown command, a scale of zero, a scale that is no
    // number, two formula counts where three are due, and a negative count.
    const std::vector<std::vector<std::string>> lines = {{},
                                                         {"station"},
                                                         {"other", "/tmp/x"},
                                                         {"update", "/tmp/x", "--scale", "0"},
                                                         {"update", "/tmp/x", "--scale", "abc"},
                                                         {"station", "/tmp/x", "--formulas", "1,2"},
                                                         {"station", "/tmp/x", "--formulas", "-1,2,3"}};
    for (const std::vector<std::string>& args : lines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        std::vector<std::string> argv = {station::built("tools/mkstation")};
        argv.insert(argv.end(), args.begin(), args.end());
        const station::ChildResult r = station::run_child(argv);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, 1);
    }
}

// The sample is never written over what a technician or a distributor has:
// a folder that holds a station or an update is refused with nothing in it
// changed, while other files beside do not count.
TEST(MkstationTool, WritesNothingOverAStationOrAnUpdate)
{
    struct Case {
        const char* what;
        const char* there; // the file or folder DIR holds already
        int exit_code;
    };
    // Exit code 2 means a refused folder, apart from the 1 for a bad command line. The lower-case
    // names show that case does not matter, and CLRSTDEU.DBF that a table other than the sample's
    // own CLRSTITA also marks an update.
    const Case cases[] = {
        {"station", "VIDUZ/PRODUCTS.DBF", 2},
        {"station", "LOCAL/DATACTL.DBF", 2},
        {"station", "viduz/FRM.DBF", 2},
        {"station", "NOTES.TXT", 0},
        {"update", "001.PAK", 2},
        {"update", "clrstita.dbf", 2},
        {"update", "CLRSTDEU.DBF", 2},
        {"update", "README.TXT", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.what) + " over " + k.there);
        station::ScratchDir dir("mkstation");
        const std::filesystem::path mine = dir.path() / k.there;
        std::filesystem::create_directories(mine.parent_path());
        hostfs::write(mine, "the technician's own");
        const station::ChildResult r =
            station::run_child({station::built("tools/mkstation"), k.what, dir.path().string()});
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, k.exit_code) << r.out;
        // Checked for the accepted cases too: a file that does not block the sample must still
        // come through unchanged.
        EXPECT_EQ(hostfs::read(mine), "the technician's own");
        // An accepted run fills the folder, so the checks below, for the message and for a single
        // entry, fit only a refusal.
        if (k.exit_code == 0) continue;
        EXPECT_NE(r.out.find("nothing written"), std::string::npos) << r.out;
        // Nothing of the sample beside it either.
        EXPECT_EQ(dir.names().size(), 1u) << ::testing::PrintToString(dir.names());
    }
}

} // namespace
