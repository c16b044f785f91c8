// The whole update or nothing: an installer that stops anywhere, fails, or
// finds no room leaves the station byte for byte as it was (files, names,
// directories, attributes, times), and the next run installs the update as a
// clean run would.  The journal itself is refused whole when it is damaged,
// of another kind, or names a place outside its directories.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/host_files.h"
#include "support/tree_snapshot.h"
#include "support/parallel.h"
#include "test_e2e_child.h"

using namespace unpak_test;
using station::in_parallel;
using station::Row;
namespace fs = std::filesystem;

namespace {

// A message file with the journal's messages too.
std::string messages()
{
    std::string text;
    for (int i = 0; i < 55; ++i) text += "Message " + std::to_string(i) + "\r\n";
    return text;
}

struct ToolRun {
    int exit_code = -1;
    std::string out;
};

// Runs kundo against the station at host dir c.
ToolRun kundo(const std::string& c, const std::string& verb, const std::string& keys = "",
              const std::map<std::string, std::string>& extra = {})
{
    station::Child child;
    child.argv = {station::built("tools/kundo"), verb};
    child.env = {{"DOS_DRIVE_C", c}};
    for (const auto& [k, v] : extra) child.env[k] = v;
    child.has_input = true;
    child.input = keys;
    const station::ChildResult run = station::run_child(child);
    ToolRun r;
    if (!run.started) {
        ADD_FAILURE() << "cannot start " << child.argv[0];
        return r;
    }
    r.exit_code = run.exit_code;
    r.out = run.out;
    return r;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The transcript of a run (what the text screen showed, and the keys read)
// holds a line that begins with start.
bool line_starts(const std::string& transcript, const std::string& start)
{
    return ("\n" + transcript).find("\n" + start) != std::string::npos;
}

// An error box of message n: its title (message 1), then its text.
bool error_box(const std::string& transcript, int n)
{
    return line_starts(transcript, "Message 1 Message " + std::to_string(n));
}

// Ended by the fault point's kill.
bool stopped(const ChildRun& r) { return r.killed || r.exit_code == -109; }

// The same entries without their file times.
snapshot::Tree strip_times(snapshot::Tree t)
{
    for (auto& [k, v] : t) {
        size_t at = v.find(" at ");
        if (at != std::string::npos) v.resize(at);
    }
    return t;
}

// A small station with something for every stage: a pruned branch (with a
// file too big to be copied into the journal's log), a stray file with
// attributes, a new branch, tables replaced and one rewritten in place by the
// substitution, a local table.
class Undo : public PackageStation {
protected:
    std::string pristine, clean;
    snapshot::Tree before, before_timed, installed;

    void SetUp() override
    {
        PackageStation::SetUp();
        st.products({{{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "Enamel"}},
                     {{"ID", "2"}, {"PATH", "P2"}, {"DESCR", "Stain"}},
                     {{"ID", "3"}, {"PATH", "P3"}, {"DESCR", "Metal"}}});
        st.subprods("P1", {{{"ID", "11"}, {"PATH", "S1"}, {"DESCR", "Gloss"}}});
        st.subprods("P2", {});
        st.subprods("P3", {});
        st.mkdir("C:\\VIDUZ\\P1\\S1");
        st.table("C:\\VIDUZ", "CNTS", {{{"ID", "1"}, {"DESCR", "Old white"}}});
        st.table("C:\\VIDUZ\\P1", "FRM", formulas(40, "A"));
        st.table("C:\\VIDUZ\\P2", "FRM", formulas(40, "B"));
        st.table("C:\\VIDUZ\\P3", "FRM", formulas(10, "M"));
        st.table("C:\\LOCAL", "TANKS", {{{"ID", "5"}, {"DESCR", "Tank five"}}});
        st.file("C:\\VIDUZ\\P1\\NOTES.TXT", "a stray file");
        st.file("C:\\VIDUZ\\P3\\SCAN.BIN", std::string(300 * 1024, 'S'));
        dos::set_attr("C:\\VIDUZ\\P1\\NOTES.TXT", dos::A_RDONLY | dos::A_HIDDEN);
        dos::set_attr("C:\\VIDUZ\\P2", dos::A_HIDDEN);

        const std::vector<Row> products = {{{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "Enamel"}},
                                           {{"ID", "2"}, {"PATH", "P2"}, {"DESCR", "Stain"}},
                                           {{"ID", "4"}, {"PATH", "P4"}, {"DESCR", "Floor"}}};
        put_package("001.PAK", table_bytes("PRODUCTS", products), 3, "<DATADIR>\\PRODUCTS.DBF");
        put_package("002.PAK", table_bytes("FRM", formulas(300, "C")), 1, "<DATADIR>\\P1\\FRM.DBF");
        put_package("003.PAK", table_bytes("FRM", formulas(200, "E")), 1, "<DATADIR>\\P1\\S1\\FRM.DBF");
        put_package("004.PAK", table_bytes("TANKS", {{{"ID", "6"}, {"DESCR", "Tank six"}}}), 1, "<LOCAL>\\TANKS.DBF");
        const std::vector<DB_Field> subst = {{"TYPE", 'C', 2, 0},    {"DESCR_ORG", 'C', 24, 0},
                                             {"N_LABEL", 'N', 2, 0}, {"DESCR_FIN", 'C', 24, 0},
                                             {"PROD_ID", 'N', 6, 0}, {"SUBP_ID", 'N', 6, 0}};
        st.table("C:\\_TEMPO_", "CLRSTITA", subst,
                 {{{"TYPE", "CO"},
                   {"DESCR_ORG", "Old white"},
                   {"N_LABEL", "0"},
                   {"DESCR_FIN", "Snow white"},
                   {"PROD_ID", "-1"},
                   {"SUBP_ID", "-1"}}});
        msg_release();
        InstallerChild make_update_dir(st.host_dir());
        hostfs::write(st.host_dir() + "/UPDATE/MSGUNPAK.DAT", messages());
        pristine = st.host_dir() + ".pristine";
        fs::remove_all(pristine);
        ASSERT_EQ(std::system(("cp -a '" + st.host_dir() + "' '" + pristine + "'").c_str()), 0);
        before = snapshot::take(pristine, false);
        before_timed = snapshot::take(pristine, true);
        // What a clean run makes of it.
        clean = st.host_dir() + ".clean";
        copy_pristine(clean);
        ChildRun r = InstallerChild(clean).run();
        ASSERT_EQ(r.exit_code, 0) << r.out;
        installed = snapshot::take(clean, false);
        ASSERT_NE(snapshot::diff(before, installed), "") << "the update changes the station";
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(pristine, ec);
        fs::remove_all(clean, ec);
        PackageStation::TearDown();
    }
    // A copy of the station before the update; host attributes kept.
    void copy_pristine(const std::string& dir)
    {
        fs::remove_all(dir);
        ASSERT_EQ(std::system(("cp -a '" + pristine + "' '" + dir + "'").c_str()), 0);
    }
    void expect_as_before(const std::string& dir, const std::string& when)
    {
        const std::string d = snapshot::diff(before_timed, snapshot::take(dir, true));
        EXPECT_TRUE(d.empty()) << when << ":\n" << d;
        EXPECT_FALSE(fs::exists(dir + "/_UNDO_")) << when;
    }
    void expect_installed(const std::string& dir, const std::string& when)
    {
        const std::string d = snapshot::diff(installed, snapshot::take(dir, false));
        EXPECT_TRUE(d.empty()) << when << ":\n" << d;
        EXPECT_FALSE(fs::exists(dir + "/_UNDO_")) << when;
    }
    // The work directory again, as the diskette tool lays it out.
    void new_work_dir(const std::string& dir)
    {
        fs::remove_all(dir + "/_TEMPO_");
        ASSERT_EQ(std::system(("cp -a '" + pristine + "/_TEMPO_' '" + dir + "/_TEMPO_'").c_str()), 0);
    }
    int fault_points(const std::string& dir)
    {
        const std::string counts = dir + ".counts";
        InstallerChild c(dir);
        c.env["DOS_FAULT"] = "count:" + counts;
        ChildRun r = c.run();
        EXPECT_EQ(r.exit_code, 0) << r.out;
        const std::string text = hostfs::read(counts);
        fs::remove(counts);
        const size_t at = text.find("any ");
        return at == std::string::npos ? 0 : std::stoi(text.substr(at + 4));
    }
};

} // namespace

TEST_F(Undo, InstalledRunLeavesNoJournalAndWhatARunWithoutOneLeaves)
{
    const std::string plain = st.host_dir() + ".plain";
    copy_pristine(plain);
    InstallerChild c(plain);
    c.env["DOS_UNDO"] = "0";
    ChildRun r = c.run();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    expect_installed(plain, "without the journal");
    fs::remove_all(plain);
    EXPECT_FALSE(fs::exists(clean + "/_UNDO_"));
    EXPECT_FALSE(fs::exists(clean + "/_TEMPO_"));
}

// Stopped dead at each counted change in turn, in the packages, the tree
// maintenance, the rebuild, the substitution and the journal's own writes:
// the journal puts the station back exactly (by the tool or by the next
// run), and the next run installs what a clean run installs.
TEST_F(Undo, StoppedAtEveryFaultPointTheStationComesBackWhole)
{
    const std::string probe = st.host_dir() + ".probe";
    copy_pristine(probe);
    const int points = fault_points(probe);
    fs::remove_all(probe);
    ASSERT_GT(points, 50);
    std::printf("[ counted ] %d fault points with the journal\n", points);

    const int batch = 12;
    for (int first = 1; first <= points; first += batch) {
        const int n = std::min(batch, points - first + 1);
        std::vector<std::string> dirs(static_cast<size_t>(n));
        std::vector<ChildRun> killed(static_cast<size_t>(n)), next(static_cast<size_t>(n));
        std::vector<ToolRun> tool(static_cast<size_t>(n));
        std::vector<snapshot::Tree> restored(static_cast<size_t>(n));
        std::vector<char> journal(static_cast<size_t>(n));
        in_parallel(n, [&](int i) {
            const int point = first + i;
            std::string& dir = dirs[size_t(i)];
            dir = st.host_dir() + ".p" + std::to_string(point);
            copy_pristine(dir);
            InstallerChild c(dir);
            hostfs::write(dir + "/UPDATE/MSGUNPAK.DAT", messages());
            c.env["DOS_FAULT"] = "kill:any:" + std::to_string(point);
            killed[size_t(i)] = c.run();
            journal[size_t(i)] = fs::exists(dir + "/_UNDO_/UNDO.LOG");
            // Every other one is put back by the technician's tool first.
            if (point % 2) {
                tool[size_t(i)] = kundo(dir, "rollback");
                restored[size_t(i)] = snapshot::take(dir, true);
            }
            new_work_dir(dir);
            InstallerChild again(dir);
            hostfs::write(dir + "/UPDATE/MSGUNPAK.DAT", messages());
            next[size_t(i)] = again.run();
        });
        for (int i = 0; i < n; ++i) {
            const int point = first + i;
            const std::string when = "stopped at point " + std::to_string(point);
            EXPECT_TRUE(stopped(killed[size_t(i)])) << when;
            if (point % 2) {
                // Stopped before the journal began or after it was
                // committed, there is nothing to undo; else the station is
                // as before, to the byte and the file time.
                const std::string as_before = snapshot::diff(before_timed, restored[size_t(i)]);
                if (journal[size_t(i)]) {
                    EXPECT_EQ(tool[size_t(i)].exit_code, 0) << when << "\n" << tool[size_t(i)].out;
                    EXPECT_TRUE(as_before.empty()) << when << ":\n" << as_before;
                } else {
                    EXPECT_EQ(tool[size_t(i)].exit_code, 1) << when << "\n" << tool[size_t(i)].out;
                    const bool committed = snapshot::diff(installed, strip_times(restored[size_t(i)])).empty();
                    EXPECT_TRUE(as_before.empty() || committed) << when << ":\n" << as_before;
                }
            } else if (journal[size_t(i)]) {
                EXPECT_TRUE(line_starts(next[size_t(i)].out, "Message 51")) << when << "\n" << next[size_t(i)].out;
            }
            EXPECT_EQ(next[size_t(i)].exit_code, 0) << when << "\n" << next[size_t(i)].out;
            expect_installed(dirs[size_t(i)], "the run after " + when);
            fs::remove_all(dirs[size_t(i)]);
        }
    }
}

// Rollback stopped at each of its own changes, then run again: it ends in
// the station as it was.
TEST_F(Undo, RollbackStoppedAnywhereCanBeRunAgain)
{
    const std::string dir = st.host_dir() + ".half";
    copy_pristine(dir);
    // Stopped late in the run (the substitution): entries of most kinds.
    const std::string probe = st.host_dir() + ".probe";
    copy_pristine(probe);
    const int points = fault_points(probe);
    fs::remove_all(probe);
    const int at = points * 9 / 10;
    const std::string half = dir + ".template";
    {
        InstallerChild c(dir);
        c.env["DOS_FAULT"] = "kill:any:" + std::to_string(at);
        ASSERT_TRUE(stopped(c.run()));
    }
    ASSERT_TRUE(fs::exists(dir + "/_UNDO_/UNDO.LOG"));
    fs::remove_all(half);
    ASSERT_EQ(std::system(("cp -a '" + dir + "' '" + half + "'").c_str()), 0);
    const std::string counts = dir + ".counts";
    ASSERT_EQ(kundo(dir, "rollback", "", {{"DOS_FAULT", "count:" + counts}}).exit_code, 0);
    const std::string text = hostfs::read(counts);
    fs::remove(counts);
    const int steps = std::stoi(text.substr(text.find("any ") + 4));
    ASSERT_GT(steps, 10) << text;
    expect_as_before(dir, "rollback not stopped");
    for (int k = 1; k <= steps; ++k) {
        const std::string when = "rollback stopped at " + std::to_string(k);
        fs::remove_all(dir);
        ASSERT_EQ(std::system(("cp -a '" + half + "' '" + dir + "'").c_str()), 0);
        ToolRun stopped = kundo(dir, "rollback", "", {{"DOS_FAULT", "kill:any:" + std::to_string(k)}});
        EXPECT_EQ(stopped.exit_code, -109) << when;
        ToolRun again = kundo(dir, "rollback");
        EXPECT_TRUE(again.exit_code == 0 || again.exit_code == 1) << when << "\n" << again.out;
        expect_as_before(dir, when);
    }
    // A disk that refuses a step halfway: the tool says the journal was
    // partly applied, never that nothing was.
    fs::remove_all(dir);
    ASSERT_EQ(std::system(("cp -a '" + half + "' '" + dir + "'").c_str()), 0);
    ToolRun refused = kundo(dir, "rollback", "", {{"DOS_FAULT", "fail:any:" + std::to_string(steps / 2)}});
    EXPECT_EQ(refused.exit_code, 2) << refused.out;
    EXPECT_FALSE(has(refused.out, "nothing applied")) << refused.out;
    EXPECT_TRUE(has(refused.out, "run kundo rollback again")) << refused.out;
    EXPECT_EQ(kundo(dir, "rollback").exit_code, 0);
    expect_as_before(dir, "a rollback the disk stopped, run again");
    fs::remove_all(dir);
    fs::remove_all(half);
}

namespace {
// A package that is a link leading out of the drive: it is listed, and it
// cannot be opened.
void put_link_out(const std::string& dir) { fs::create_symlink("/proc/self/status", dir + "/_TEMPO_/003.PAK"); }
} // namespace

// Runs that end not installed: each leaves the station as it found it.
TEST_F(Undo, FailedRunLeavesTheStationAsItWas)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& dir, InstallerChild& c)> arrange;
        int shown; // the error box
    };
    const std::vector<Case> cases = {
        {"the disk fills in the middle of the packages",
         [this](const std::string& dir, InstallerChild& c) {
             // Room for the journal and the small packages, not for the
             // third one.
             dos::map_drive('C', dir, 1u << 30);
             dos::DiskFree df{};
             ASSERT_EQ(dos::get_disk_free(3, df), 0);
             const uint64_t used = (uint64_t(1) << 30) - df.avail_bytes();
             c.env["DOS_DRIVE_C_SIZE"] = std::to_string(used + 40000);
             dos::map_drive('C', st.host_dir());
         },
         22},
        {"a damaged package that claims more than the disk holds",
         [](const std::string& dir, InstallerChild&) {
             std::string b = hostfs::read(dir + "/_TEMPO_/003.PAK");
             for (int i = 25; i < 29; ++i) b[size_t(i)] = char(0xFF); // size of the member
             hostfs::write(dir + "/_TEMPO_/003.PAK", b);
         },
         22},
        {"a package that cannot be opened",
         [](const std::string& dir, InstallerChild&) {
             fs::remove(dir + "/_TEMPO_/003.PAK");
             put_link_out(dir);
         },
         18},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string dir = st.host_dir() + ".failed";
        copy_pristine(dir);
        InstallerChild c(dir);
        hostfs::write(dir + "/UPDATE/MSGUNPAK.DAT", messages());
        k.arrange(dir, c);
        ChildRun r = c.run();
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_TRUE(error_box(r.out, k.shown)) << r.out;
        expect_as_before(dir, k.what);
        EXPECT_FALSE(fs::exists(dir + "/_TEMPO_")) << "the finish ran";
        fs::remove_all(dir);
    }
}

TEST_F(Undo, NoRoomForTheJournalAsksAndNobodyMeansNo)
{
    const std::string dir = st.host_dir() + ".tight";
    copy_pristine(dir);
    InstallerChild c(dir);
    hostfs::write(dir + "/UPDATE/MSGUNPAK.DAT", messages());
    dos::map_drive('C', dir, 1u << 30);
    dos::DiskFree df{};
    ASSERT_EQ(dos::get_disk_free(3, df), 0);
    const uint64_t used = (uint64_t(1) << 30) - df.avail_bytes();
    dos::map_drive('C', st.host_dir());
    // Room for the registry the run makes in the local directory (as a
    // clean run leaves it), and then less than every index of the station
    // and the tables the update brings.
    uint64_t registry = 0;
    for (const auto& e : fs::directory_iterator(clean + "/LOCAL"))
        if (e.is_regular_file() && e.path().filename().string().rfind("DATACTL", 0) == 0)
            registry += (e.file_size() + 511) / 512 * 512;
    ASSERT_GT(registry, 0u) << "a clean run makes the registry";
    const uint64_t tight = used + registry + 8192;
    c.env["DOS_DRIVE_C_SIZE"] = std::to_string(tight);
    ChildRun r = c.run();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(error_box(r.out, 52)) << r.out;
    EXPECT_TRUE(has(r.out, "Message 2\nMessage 4\n> (no key)")) << "asked, and no answer\n" << r.out;
    EXPECT_FALSE(line_starts(r.out, "Message 27 ")) << "no package was applied\n" << r.out;
    expect_as_before(dir, "no room, no answer");

    // The operator agrees: the update goes in without a journal.
    copy_pristine(dir);
    InstallerChild agreed(dir);
    hostfs::write(dir + "/UPDATE/MSGUNPAK.DAT", messages());
    agreed.env["DOS_DRIVE_C_SIZE"] = std::to_string(tight);
    r = agreed.run("Y");
    EXPECT_TRUE(error_box(r.out, 52)) << r.out;
    EXPECT_TRUE(has(r.out, "Message 2\nMessage 4\n> Y")) << r.out;
    EXPECT_TRUE(line_starts(r.out, "Message 27 ")) << r.out;
    EXPECT_FALSE(fs::exists(dir + "/_UNDO_"));
    fs::remove_all(dir);
}

// ------------------------------------------------------------ bad journals

namespace {

uint32_t crc32(const std::string& s)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

void put(std::string& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// One record of the log as the journal writes it.
std::string record(char type, uint32_t seq, const std::string& path, bool dir = false)
{
    std::string p;
    p += type;
    put(p, seq, 4);
    p += char(dir ? 1 : 0);
    p.append(8 + 4 + 4 + 8 + 4 + 4, char(0)); // size, mode, attribute, time, CRC of what is kept
    put(p, path.size(), 2);
    p += path;
    put(p, 0, 2);
    std::string r;
    put(r, p.size(), 4);
    put(r, crc32(p), 4);
    return r + p;
}

// Offset of the first file bytes that follow an entry in the log, 0 when
// there are none: the records are length, CRC and payload (type, number,
// flags with 4 for bytes that follow, size ...); the bytes come after.
size_t first_copy_in_log(const std::string& log)
{
    auto get = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t(uint8_t(log[at + size_t(i)])) << (8 * i);
        return v;
    };
    size_t at = 12;
    while (at + 8 <= log.size()) {
        const size_t len = size_t(get(at, 4)), p = at + 8;
        if (p + len > log.size()) break;
        at = p + len;
        if (uint8_t(log[p + 5]) & 4) {
            const uint64_t size = get(p + 6, 8);
            if (log[p] == 'S' && size > 0) return at;
            at += size_t(size) + 4;
        }
    }
    return 0;
}

} // namespace

TEST_F(Undo, JournalThatCannotBeTrustedIsRefusedWhole)
{
    // A journal of a run stopped late, with entries of every kind.
    const std::string probe = st.host_dir() + ".probe";
    copy_pristine(probe);
    const int points = fault_points(probe);
    fs::remove_all(probe);
    const std::string dir = st.host_dir() + ".bad", tmpl = dir + ".template";
    // The latest point with a journal whose log holds a copy of a file
    // (the substitution rewrites the colorants in place).
    for (int at = points;; --at) {
        ASSERT_GT(at, 0) << "no run left a copy in its log";
        copy_pristine(dir);
        InstallerChild c(dir);
        c.env["DOS_FAULT"] = "kill:any:" + std::to_string(at);
        ASSERT_TRUE(stopped(c.run()));
        if (fs::exists(dir + "/_UNDO_/UNDO.LOG") && first_copy_in_log(hostfs::read(dir + "/_UNDO_/UNDO.LOG"))) break;
    }
    fs::remove_all(tmpl);
    ASSERT_EQ(std::system(("cp -a '" + dir + "' '" + tmpl + "'").c_str()), 0);
    const std::string log = hostfs::read(dir + "/_UNDO_/UNDO.LOG");
    ASSERT_GT(log.size(), 400u);
    std::string first_save;
    for (const auto& e : fs::directory_iterator(dir + "/_UNDO_"))
        if (e.path().extension() == ".SAV" && first_save.empty()) first_save = e.path().filename().string();
    ASSERT_FALSE(first_save.empty());

    struct Case {
        const char* what;
        std::function<void(const std::string& undo)> spoil;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a byte changed inside a record",
         [&](const std::string& u) {
             std::string b = log;
             b[b.size() / 2] = char(b[b.size() / 2] ^ 0x40);
             hostfs::write(u + "/UNDO.LOG", b);
         },
         "damaged"},
        {"a byte changed in the copy of a file kept in the log",
         [&](const std::string& u) {
             std::string b = log;
             const size_t at = first_copy_in_log(b);
             ASSERT_NE(at, 0u) << "the journal holds a copy in its log";
             b[at] = char(b[at] ^ 0x01);
             hostfs::write(u + "/UNDO.LOG", b);
         },
         "damaged"},
        {"not a journal", [&](const std::string& u) { hostfs::write(u + "/UNDO.LOG", "PK" + log.substr(2)); },
         "not an undo journal"},
        {"a later version",
         [&](const std::string& u) {
             std::string b = log;
             b[8] = 3;
             hostfs::write(u + "/UNDO.LOG", b);
         },
         "version 3"},
        {"a save file missing", [&](const std::string& u) { fs::remove(u + "/" + first_save); }, "lacks"},
        {"a save file cut short", [&](const std::string& u) { fs::resize_file(u + "/" + first_save, 3); },
         "bytes instead"},
        {"an entry outside its directories",
         [&](const std::string& u) {
             hostfs::write(u + "/UNDO.LOG", log + record('N', 100000, "C:\\UPDATE\\MSGUNPAK.DAT"));
         },
         "outside"},
        {"an entry that climbs out by its name",
         [&](const std::string& u) {
             hostfs::write(u + "/UNDO.LOG", log + record('N', 100000, "C:\\VIDUZ\\..\\UPDATE"));
         },
         "outside"},
        {"a root at the top of the drive",
         [&](const std::string& u) {
             hostfs::write(u + "/UNDO.LOG", log + record('R', 0, "C:\\") + record('N', 100000, "C:\\UPDATE\\X"));
         },
         "root"},
        {"a made directory at the top that is the journal's",
         [&](const std::string& u) { hostfs::write(u + "/UNDO.LOG", log + record('N', 100000, "C:\\_UNDO_", true)); },
         "outside"},
    };
    const snapshot::Tree stopped = snapshot::take(dir, true, {});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(dir);
        ASSERT_EQ(std::system(("cp -a '" + tmpl + "' '" + dir + "'").c_str()), 0);
        k.spoil(dir + "/_UNDO_");
        const snapshot::Tree spoilt = snapshot::take(dir, true, {});
        ToolRun status = kundo(dir, "status");
        EXPECT_EQ(status.exit_code, 2) << status.out;
        EXPECT_TRUE(has(status.out, k.says)) << status.out;
        ToolRun tool = kundo(dir, "rollback");
        EXPECT_EQ(tool.exit_code, 2) << tool.out;
        EXPECT_TRUE(has(tool.out, "refused, nothing applied")) << tool.out;
        EXPECT_EQ(snapshot::diff(spoilt, snapshot::take(dir, true, {})), "") << "nothing was applied";
        // The installer will not go on over it either.
        new_work_dir(dir);
        InstallerChild c(dir);
        hostfs::write(dir + "/UPDATE/MSGUNPAK.DAT", messages());
        ChildRun r = c.run();
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_TRUE(error_box(r.out, 53)) << r.out;
        EXPECT_TRUE(fs::exists(dir + "/_UNDO_/UNDO.LOG"));
    }
    (void)stopped;

    // A record cut short at the end was never followed by its change.
    fs::remove_all(dir);
    ASSERT_EQ(std::system(("cp -a '" + tmpl + "' '" + dir + "'").c_str()), 0);
    const std::string torn = record('N', 100000, "C:\\VIDUZ\\NEVER.DBF");
    hostfs::write(dir + "/_UNDO_/UNDO.LOG", log + torn.substr(0, torn.size() - 5));
    EXPECT_EQ(kundo(dir, "rollback").exit_code, 0);
    expect_as_before(dir, "a torn last record");
    fs::remove_all(dir);
    fs::remove_all(tmpl);
}

TEST_F(Undo, ToolShowsAndDiscardsOnlyWhenTold)
{
    const std::string dir = st.host_dir() + ".tool";
    copy_pristine(dir);
    EXPECT_EQ(kundo(dir, "status").exit_code, 1) << "no journal";
    EXPECT_EQ(kundo(dir, "rollback").exit_code, 1) << "no journal";
    // Stopped in the packages, past the registry's changes: the journal
    // holds entries of the local directory and copies of the data root.
    const std::string probe = st.host_dir() + ".probe";
    copy_pristine(probe);
    const int points = fault_points(probe);
    fs::remove_all(probe);
    {
        InstallerChild c(dir);
        c.env["DOS_FAULT"] = "kill:any:" + std::to_string(points / 2);
        ASSERT_TRUE(stopped(c.run()));
    }
    ToolRun status = kundo(dir, "status");
    EXPECT_EQ(status.exit_code, 0) << status.out;
    EXPECT_TRUE(has(status.out, "root      C:\\VIDUZ")) << status.out;
    EXPECT_TRUE(has(status.out, "root      C:\\LOCAL")) << status.out;
    EXPECT_TRUE(has(status.out, "saved     C:\\VIDUZ\\")) << status.out;
    EXPECT_TRUE(has(status.out, " to undo")) << status.out;

    const snapshot::Tree stopped = snapshot::take(dir, true, {});
    for (const char* answer : {"", "n", "x"}) {
        ToolRun r = kundo(dir, "discard", answer);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_TRUE(has(r.out, "(y/N)")) << r.out;
        EXPECT_EQ(snapshot::diff(stopped, snapshot::take(dir, true, {})), "") << "answer '" << answer << "'";
    }
    ToolRun r = kundo(dir, "discard", "y");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(fs::exists(dir + "/_UNDO_"));
    snapshot::Tree left = stopped;
    for (auto it = left.begin(); it != left.end();) it = it->first.rfind("/_UNDO_", 0) == 0 ? left.erase(it) : ++it;
    EXPECT_EQ(snapshot::diff(left, snapshot::take(dir, true, {})), "") << "the station stays as the run left it";
    EXPECT_EQ(kundo(dir, "bogus").exit_code, 2);
    fs::remove_all(dir);
}
