// The installer end to end as the operator sees it: the real program on a
// station, driven by key scripts, its screens read back from the screen dumps
// and its transcript.  The registry on a first installation and on later
// ones, the replace question in another language, and a box on the screen
// for every failure of a package.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_e2e_child.h"
#include "db/db_layer.h"
#include "support/tree_snapshot.h"

using namespace unpak_test;
using station::Row;

namespace {

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// DATAID is 10 characters wide, which is why ids pass through id10 before they are stored.
const std::vector<DB_Field> kCtlFields = {
    {"DATAID", 'C', 10, 0}, {"PATH", 'C', 80, 0}, {"DISP_ID", 'C', 48, 0}, {"DESCR", 'C', 32, 0}};
const std::vector<DB_Field> kDataSetFields = {{"DATAID", 'C', 10, 0}, {"NOTE", 'C', 20, 0}};

// Right-aligns an id in the 10 characters of DATAID: "4711" gets six spaces in front. The id must
// not be longer than 10, because the unsigned subtraction would wrap to a huge count.
std::string id10(const std::string& id) { return std::string(10 - id.size(), ' ') + id; }

// One dump of the dump file: its text rows (without the row numbers).
struct Dump {
    std::string title;
    std::vector<std::string> rows;
    // Searches each row by itself, so a text that runs over two rows is not found.
    bool shows(const std::string& what) const
    {
        for (const std::string& r : rows)
            if (has(r, what)) return true;
        return false;
    }
};

// Splits the dump file into lines. A line that begins with "=== " opens a new dump and is kept
// whole as its title; the numbered screen rows after it go to that dump. Anything before the first
// title is dropped.
std::vector<Dump> dumps(const std::string& file)
{
    std::vector<Dump> out;
    std::string text = hostfs::read(file);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline is still read; at then passes the end of the text and the
        // loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("=== ", 0) == 0) {
            out.push_back({line, {}});
        } else if (!out.empty() && line.size() > 4 && line[2] == ' ' && line[3] == '|' && out.back().rows.size() < 25) {
            // Two characters of row number, a space and a bar come before the text, so the text
            // starts at column 4. The size test keeps the indexing in bounds, and no dump takes
            // more than 25 rows.
            out.back().rows.push_back(line.substr(4));
        }
    }
    return out;
}

// Fixture with one data root, C:\VIDUZ, whose tables hold "Old white" and OLD1, so that a test can
// tell by these values whether an update arrived. One child object serves all runs of a test, and
// its environment carries over from run to run.
class Screens : public PackageStation {
protected:
    void SetUp() override
    {
        PackageStation::SetUp();
        st.products({{{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "Enamel"}}});
        st.subprods("P1", {});
        st.table("C:\\VIDUZ", "CNTS", {{{"ID", "1"}, {"DESCR", "Old white"}}});
        st.table("C:\\VIDUZ\\P1", "FRM", {{{"ID", "1"}, {"KEY1", "OLD1"}}});
        child = std::make_unique<InstallerChild>(st.host_dir());
        // The child's message file has messages 0 to 44; the registry's and
        // the closing notice's come on top.
        std::string text;
        for (int i = 0; i < 56; ++i) text += "Message " + std::to_string(i) + "\r\n";
        // Replaces the message file that the InstallerChild constructor wrote, so it has to come
        // after the child is made. The highest number a test here looks for is 55.
        hostfs::write(st.host("C:\\UPDATE\\MSGUNPAK.DAT"), text);
        // The dump file lies beside the station's directory, not in it, so it shows up neither in
        // the snapshots nor in the count of used bytes.
        dump_file = st.host_dir() + ".screens";
        child->env["DOS_SCREEN_DUMP"] = dump_file;
        child->env["VARIC"] = "DEBUG 1";
        child->env["MSGFILE"] = "C:\\TRACE.TXT";
    }
    void TearDown() override
    {
        child.reset();
        std::error_code ec;
        std::filesystem::remove(dump_file, ec);
        PackageStation::TearDown();
    }
    // Runs the installer with the given key script; standard input stays empty. Only DOS_KEYS
    // changes here, so any other variable a test sets stays for its later runs.
    ChildRun run(const std::string& script)
    {
        std::error_code ec;
        // Without this, dumps of a former run could be taken for those of a run that wrote none.
        std::filesystem::remove(dump_file, ec);
        child->env["DOS_KEYS"] = script;
        return child->run();
    }
    // The dump taken at the last wait for a key.
    Dump last_wait()
    {
        // Stays empty when no such dump exists, and shows() then answers false for any text.
        Dump found;
        for (const Dump& d : dumps(dump_file))
            if (!has(d.title, ": end ===")) found = d;
        return found;
    }
    // Writes the registry table; each record needs three strings: id, path and description.
    // DISP_ID is not given.
    void ctl(const std::vector<std::vector<std::string>>& records)
    {
        std::vector<Row> rows;
        for (const auto& r : records) rows.push_back({{"DATAID", id10(r[0])}, {"PATH", r[1]}, {"DESCR", r[2]}});
        st.table("C:\\LOCAL", "DATACTL", kCtlFields, rows);
    }
    void data_set_table(const std::string& name, const std::vector<std::string>& ids)
    {
        std::vector<Row> rows;
        for (const std::string& id : ids) rows.push_back({{"DATAID", id10(id)}, {"NOTE", "n"}});
        st.table("C:\\LOCAL", name, kDataSetFields, rows);
    }

public:
    // Public, because the prepare functions of EveryPackageFailureIsShownInABox reach the station
    // and the child through a Screens reference.
    std::unique_ptr<InstallerChild> child;
    std::string dump_file;
    using PackageStation::package_bytes;
    using PackageStation::put_package;
    using PackageStation::put_raw;
    using PackageStation::st;
};

} // namespace

TEST_F(Screens, FirstInstallationRegistersTheStationAndTakesOverItsDataRoot)
{
    // A second database on C: is found too; C:\DORAVARI never counts.
    st.mkdir("C:\\OLDDATA");
    // The content is no table, yet the root is expected in the registry, with the text of
    // FVERS.DAT as its DESCR.
    st.file("C:\\OLDDATA\\PRODUCTS.DBF", "x");
    st.file("C:\\OLDDATA\\FVERS.DAT", "1.05\r\n");
    st.mkdir("C:\\DORAVARI");
    st.file("C:\\DORAVARI\\PRODUCTS.DBF", "x");
    data_set_table("ARCHIVE", {"2", "2", "1"}); // C:\VIDUZ will be provisional 2
    data_set_table("STORE", {"2"});
    data_set_table("HISTORY", {"1", "2"});
    put_package("001.PAK", table_bytes("CNTS", {{{"ID", "1"}, {"DESCR", "New white"}}}), 3, "<DATADIR>\\CNTS.DBF");
    // The word after dump ends up in the title of that dump, by which the test finds it again.
    ChildRun r = run("expect \"Message 34\"; dump listing; Enter");
    ASSERT_EQ(r.exit_code, 0) << r.out;

    // C:\OLDDATA keeps its provisional 1. C:\VIDUZ gets 4711 and "Spring colours", the two lines
    // of the DATAID.TXT that InstallerChild writes.
    EXPECT_EQ(st.column("C:\\LOCAL", "DATACTL", "DATAID"), (std::vector<std::string>{"1", "4711"}));
    EXPECT_EQ(st.column("C:\\LOCAL", "DATACTL", "PATH"), (std::vector<std::string>{"C:\\OLDDATA", "C:\\VIDUZ"}));
    EXPECT_EQ(st.column("C:\\LOCAL", "DATACTL", "DESCR"), (std::vector<std::string>{"1.05", "Spring colours"}));
    // Only records with the provisional 2 are renumbered: 2, 2, 1 becomes 4711, 4711, 1.
    EXPECT_EQ(st.column("C:\\LOCAL", "ARCHIVE", "DATAID"), (std::vector<std::string>{"4711", "4711", "1"}));
    EXPECT_EQ(st.column("C:\\LOCAL", "STORE", "DATAID"), (std::vector<std::string>{"4711"}));
    EXPECT_EQ(st.column("C:\\LOCAL", "HISTORY", "DATAID"), (std::vector<std::string>{"1", "4711"}));
    for (const char* ntx : {"C:\\LOCAL\\ARDATAID.NTX", "C:\\LOCAL\\STDATAID.NTX", "C:\\LOCAL\\HIDATAID.NTX"})
        EXPECT_TRUE(st.exists(ntx)) << ntx << ": the DATAID index is built anew";
    EXPECT_EQ(st.column("C:\\VIDUZ", "CNTS", "DESCR"), (std::vector<std::string>{"New white"}));

    const Dump d = last_wait();
    EXPECT_TRUE(has(d.title, "listing")) << d.title;
    EXPECT_TRUE(d.shows("Message 34"));
    // The id is right-aligned in 10 characters and the bracket opens 13 characters after the path
    // begins. The arrow in the next check marks the data set of the update.
    EXPECT_TRUE(d.shows("   ID :          1-C:\\OLDDATA   (1.05)"));
    EXPECT_TRUE(d.shows("-> ID :       4711-C:\\VIDUZ     (Spring colours)"));
    EXPECT_FALSE(d.shows("Message 36")) << "a provisional number is taken over without asking";

    // The transcript reports the header before the hint under it and the
    // lines it heads (the list, drawn last, comes last).
    const size_t header = r.out.find("Message 34"), hint = r.out.find("Message 35"),
                 line = r.out.find("-> ID :  4711-C:\\VIDUZ");
    // A missing hint or line would be npos, the largest value, and pass the comparisons below,
    // hence these two checks. A missing header needs none, since npos is less than nothing and
    // fails them.
    ASSERT_NE(hint, std::string::npos) << r.out;
    ASSERT_NE(line, std::string::npos) << r.out;
    EXPECT_LT(header, hint) << r.out;
    EXPECT_LT(header, line) << r.out;
}

TEST_F(Screens, ARegisteredDataSetGoesToItsOwnDataRoot)
{
    // The update's id 4711 is registered for C:\VIDUZ002, so the package must land there although
    // C:\VIDUZ exists too.
    ctl({{"5000", "C:\\VIDUZ", "Last year"}, {"4711", "C:\\VIDUZ002", "Spring colours"}});
    st.table("C:\\VIDUZ002", "PRODUCTS", {{{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "Enamel"}}});
    st.table("C:\\VIDUZ002", "CNTS", {{{"ID", "1"}, {"DESCR", "Their white"}}});
    put_package("001.PAK", table_bytes("CNTS", {{{"ID", "1"}, {"DESCR", "New white"}}}), 3, "<DATADIR>\\CNTS.DBF");
    ChildRun r = run("expect \"Message 34\"; Enter");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(st.column("C:\\VIDUZ002", "CNTS", "DESCR"), (std::vector<std::string>{"New white"}));
    // The other data root must stay untouched.
    EXPECT_EQ(st.column("C:\\VIDUZ", "CNTS", "DESCR"), (std::vector<std::string>{"Old white"}));
    const Dump d = last_wait();
    EXPECT_TRUE(d.shows("C:\\VIDUZ002")) << "the title bar names the data root";
    EXPECT_TRUE(d.shows("   ID :       5000-C:\\VIDUZ     (Last year)"));
    EXPECT_TRUE(d.shows("-> ID :       4711-C:\\VIDUZ002  (Spring colours)"));
}

// C:\VIDUZ is registered as 5000 while the update brings 4711, so the installer has to ask. By the
// table below, o puts the update into C:\VIDUZ001 and leaves the records at 5000, r updates
// C:\VIDUZ and renumbers them to 4711, and c ends with exit code 1 and changes neither.
TEST_F(Screens, ConflictAnsweredByKeyScript)
{
    struct Case {
        const char* key;
        int exit_code;
        const char* root; // where the update went; null: nowhere
        const char* archive;
    };
    const Case cases[] = {
        {"o", 0, "C:\\VIDUZ001", "5000"},
        {"r", 0, "C:\\VIDUZ", "4711"},
        {"c", 1, nullptr, "5000"},
        // The installer ignores Ctrl-C: it is a key like any other here.
        {"Ctrl-C r", 0, "C:\\VIDUZ", "4711"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        // The tables are written anew for each case, so index files left by the case before would
        // not belong to them.
        for (const char* ntx : {"DATACTL.NTX", "CTLID.NTX", "CTLPATH.NTX", "ARDATAID.NTX"})
            if (st.exists(std::string("C:\\LOCAL\\") + ntx)) st.remove(std::string("C:\\LOCAL\\") + ntx);
        ctl({{"5000", "C:\\VIDUZ", "Last year"}});
        data_set_table("ARCHIVE", {"5000"});
        st.mkdir("C:\\_TEMPO_");
        put_package("001.PAK", table_bytes("CNTS", {{{"ID", "1"}, {"DESCR", "New white"}}}), 3, "<DATADIR>\\CNTS.DBF");
        ChildRun r = run(std::string("expect \"Message 36\"; dump conflict; ") + k.key);
        EXPECT_EQ(r.exit_code, k.exit_code) << r.out;
        // Shows that the checks inside the loop ran at all; without a matching dump they would be
        // skipped silently.
        bool dialog = false;
        for (const Dump& d : dumps(dump_file))
            if (has(d.title, "conflict")) {
                dialog = true;
                // Message 38 is followed directly by the registered id 5000, then a space and
                // message 39.
                EXPECT_TRUE(d.shows("Message 385000 Message 39")) << d.title;
                EXPECT_TRUE(d.shows("Message 41 <<C:\\VIDUZ001>>"));
                EXPECT_TRUE(d.shows("Ok")) << "the buttons";
            }
        EXPECT_TRUE(dialog);
        EXPECT_EQ(st.column("C:\\LOCAL", "ARCHIVE", "DATAID"), std::vector<std::string>{k.archive});
        if (k.root) {
            EXPECT_EQ(st.column(k.root, "CNTS", "DESCR"), (std::vector<std::string>{"New white"}));
        } else {
            EXPECT_FALSE(st.exists("C:\\VIDUZ001"));
            EXPECT_EQ(st.column("C:\\VIDUZ", "CNTS", "DESCR"), (std::vector<std::string>{"Old white"}));
            EXPECT_TRUE(st.exists("C:\\_TEMPO_\\001.PAK")) << "the tool never ran, nothing was applied";
            st.remove("C:\\_TEMPO_\\001.PAK");
        }
        // The dialog is expected to offer C:\VIDUZ001 in each case, and the c case expects it not
        // to exist, so what the o case made has to go.
        if (st.is_dir("C:\\VIDUZ001")) {
            // Names that end in a backslash are subdirectories; they are left to remove_all.
            for (const std::string& f : st.listing("C:\\VIDUZ001"))
                if (f.back() != '\\') st.remove("C:\\VIDUZ001\\" + f);
            std::filesystem::remove_all(st.host("C:\\VIDUZ001"));
        }
        st.table("C:\\VIDUZ", "CNTS", {{{"ID", "1"}, {"DESCR", "Old white"}}});
    }
}

// With LANGUAGE ITALIAN, s replaces the table. In "y n" and "Del n" the first key must not count
// as a yes: the question waits on, and n keeps OLD1. A capital N works as well.
TEST_F(Screens, ItalianAnswersTheReplaceQuestion)
{
    struct Case {
        const char* keys;
        const char* key1;
    };
    for (const Case& k : {Case{"s", "NEW1"}, Case{"y n", "OLD1"}, Case{"Del n", "OLD1"}, Case{"N", "OLD1"}}) {
        SCOPED_TRACE(k.keys);
        // The s case leaves NEW1 behind, so each case starts from OLD1 again.
        st.table("C:\\VIDUZ\\P1", "FRM", {{{"ID", "1"}, {"KEY1", "OLD1"}}});
        st.mkdir("C:\\_TEMPO_");
        put_package("001.PAK", table_bytes("CNTS", {{{"ID", "1"}, {"DESCR", "New white"}}}), 3, "<DATADIR>\\CNTS.DBF");
        put_package("002.PAK", table_bytes("FRM", {{{"ID", "1"}, {"KEY1", "NEW1"}}}), 2, "<DATADIR>\\P1\\FRM.DBF");
        // The assignment replaces the whole value, so DEBUG 1 from SetUp has to be repeated.
        child->env["VARIC"] = "DEBUG 1;LANGUAGE ITALIAN";
        ChildRun r = run(std::string("expect \"Message 26 FRM.DBF. Message 17\"; dump question; ") + k.keys);
        // Keeping the old table is a valid answer, not a failure, so the exit code is 0 for each
        // case.
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(st.column("C:\\VIDUZ\\P1", "FRM", "KEY1"), std::vector<std::string>{k.key1});
        bool asked = false;
        for (const Dump& d : dumps(dump_file)) asked = asked || has(d.title, "question");
        EXPECT_TRUE(asked);
    }
}

// Every failure of a package is shown in a box that waits for the operator
// (or asks), and the run ends not installed, the station as it was to the
// byte, unless the operator explicitly goes on where the box offers it:
// then the update is installed without that package, and the closing notice
// names it.  No key, or a key script that ends, takes the safe answer.
TEST_F(Screens, EveryPackageFailureIsShownInABox)
{
    struct Case {
        const char* what;
        int message;
        // A plain function pointer: the lambdas cannot capture and get the fixture as their
        // argument.
        void (*prepare)(Screens&); // lays out the work directory
        const char* keys;          // the answer
        bool installed;
    };
    // Overwrites byte 1 of an otherwise regular package with 8. The answer is message 23, in a box
    // where y goes on without the package.
    auto method_8 = [](Screens& s) {
        std::string b = s.package_bytes("payload", 1, "<DATADIR>\\M.DBF");
        b[1] = 8;
        s.put_raw("002.PAK", b);
    };
    // BLOCK is a file, so the path BLOCK\X.DBF cannot be entered as a directory.
    auto blocked = [](Screens& s) {
        s.st.file("C:\\VIDUZ\\BLOCK", "a file where the directory should be");
        s.put_package("002.PAK", "payload", 1, "<DATADIR>\\BLOCK\\X.DBF");
    };
    // Each prepare function either writes 002.PAK or removes the work directory, so no case meets
    // the 002.PAK of the one before.
    const Case cases[] = {
        {"no trailer", 20, [](Screens& s) { s.put_raw("002.PAK", "not a package at all"); }, "Enter", false},
        {"damaged data", 25,
         [](Screens& s) {
             std::string b = s.package_bytes(std::string(3000, 'd'), 1, "<DATADIR>\\D.DBF");
             // The exclusive or changes the byte whatever it was. Byte 23 belongs to the CRC-16 in
             // the header, so the checksum no longer agrees with the data.
             b[23] = char(b[23] ^ 0x5A);
             s.put_raw("002.PAK", b);
         },
         "Enter", false},
        {"a table that does not open", 25,
         [](Screens& s) { s.put_package("002.PAK", "no table", 1, "<DATADIR>\\P1\\FRM.DBF"); }, "Enter", false},
        {"method not handled, continue", 23, method_8, "y", true},
        {"method not handled, abort", 23, method_8, "Esc", false},
        {"method not handled, no key", 23, method_8, "", false},
        {"target cannot be made", 24,
         [](Screens& s) { s.put_package("002.PAK", "payload", 1, "<DATADIR>\\ABCDEFGHIJ.DBF"); }, "Enter", false},
        {"a directory where the table goes", 24,
         [](Screens& s) {
             s.st.mkdir("C:\\VIDUZ\\P1\\BASES.DBF");
             // With a file inside, clearing the directory away to make room for the table would
             // show in the snapshot comparison.
             s.st.file("C:\\VIDUZ\\P1\\BASES.DBF\\KEEP.TXT", "kept");
             s.put_package("002.PAK", "payload", 1, "<DATADIR>\\P1\\BASES.DBF");
         },
         "Enter", false},
        {"target directory cannot be entered, continue", 21, blocked, "y", true},
        {"target directory cannot be entered, no key", 21, blocked, "", false},
        {"not enough room on the data drive", 22,
         [](Screens& s) {
             s.put_package("002.PAK", std::string(400000, 'r'), 1, "<DATADIR>\\R.DBF");
             // Counted after the package is written, so its own size is included. The drive then
             // has 150000 bytes left over the files' sizes, too few for the 400000 bytes that come
             // out.
             uint64_t used = 0;
             for (const auto& e : std::filesystem::recursive_directory_iterator(s.st.host_dir()))
                 if (e.is_regular_file()) used += e.file_size();
             s.child->env["DOS_DRIVE_C_SIZE"] = std::to_string(used + 150000);
         },
         "Enter", false},
        {"no work directory", 15, [](Screens& s) { std::filesystem::remove_all(s.st.host("C:\\_TEMPO_")); }, "Enter",
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(st.host("C:\\VIDUZ"));
        st.products({{{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "Enamel"}}});
        st.subprods("P1", {});
        st.table("C:\\VIDUZ", "CNTS", {{{"ID", "1"}, {"DESCR", "Old white"}}});
        st.table("C:\\VIDUZ\\P1", "FRM", {{{"ID", "1"}, {"KEY1", "OLD1"}}});
        // Every case starts without a registry, as on a first installation.
        std::filesystem::remove_all(st.host("C:\\LOCAL"));
        st.mkdir("C:\\_TEMPO_");
        put_package("001.PAK", table_bytes("CNTS", {{{"ID", "1"}, {"DESCR", "New white"}}}), 3, "<DATADIR>\\CNTS.DBF");
        // The limit set by the case about room would otherwise hold for the case after it.
        child->env.erase("DOS_DRIVE_C_SIZE");
        k.prepare(*this);
        // Taken after prepare, so what prepare laid out counts as the original state. LOCAL is not
        // among the names left out, so a failed run must also take back any registry it made.
        const snapshot::Tree before = snapshot::take(st.host_dir(), true, {"_TEMPO_", "UPDATE", "TRACE.TXT"});
        const std::string box = "Message 1 Message " + std::to_string(k.message);
        // With empty keys the script ends after the dump, and the run is expected to end as if the
        // operator had declined.
        ChildRun r = run("expect \"" + box + "\"; dump failure; " + k.keys);
        EXPECT_EQ(r.exit_code, k.installed ? 0 : 1) << r.out;
        bool shown = false;
        for (const Dump& d : dumps(dump_file))
            if (has(d.title, "failure")) shown = d.shows(box);
        EXPECT_TRUE(shown) << "the box of message " << k.message;
        EXPECT_TRUE(has(r.out, box)) << "and the transcript shows it:\n" << r.out;
        EXPECT_FALSE(st.exists("C:\\_UNDO_")) << "no journal stays";
        if (k.installed) {
            // 001.PAK is applied even though 002.PAK was left out.
            EXPECT_EQ(st.column("C:\\VIDUZ", "CNTS", "DESCR"), std::vector<std::string>{"New white"});
            EXPECT_TRUE(has(r.out, "Message 16\nMessage 49\nMessage 55 002.PAK")) << r.out;
        } else {
            // 001.PAK is sound in each case that still has a work directory, so an empty
            // difference also means that nothing of it stays behind.
            EXPECT_EQ(snapshot::diff(before, snapshot::take(st.host_dir(), true, {"_TEMPO_", "UPDATE", "TRACE.TXT"})),
                      "");
            // The closing notice has message 50 after message 16 when nothing was installed, and
            // message 49 when the update was.
            EXPECT_TRUE(has(r.out, "Message 16\nMessage 50")) << r.out;
            EXPECT_FALSE(has(r.out, "Message 49")) << r.out;
        }
        if (st.exists("C:\\VIDUZ\\BLOCK")) st.remove("C:\\VIDUZ\\BLOCK");
    }
}
