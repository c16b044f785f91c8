// Faults during a package: damaged members over an existing table, a disk
// that fills while a file is decoded, and an installer killed at many moments
// of its run.  Each must leave every table readable and either as it was or
// as the update has it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

#include "dbf/ntx.h"
#include "platform/bytes.h"
#include "support/parallel.h"
#include "test_e2e_child.h"
#include "db/db_layer.h"

using namespace unpak_test;
using station::in_parallel;
using station::Row;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> keys(int count, const std::string& prefix)
{
    std::vector<std::string> k;
    for (int i = 0; i < count; ++i) k.push_back(prefix + std::to_string(i));
    return k;
}

uint32_t get32(const std::string& b, size_t at) { return machine::get32(b.data() + at); }
void put32(std::string& b, size_t at, uint32_t v) { machine::put32(b.data() + at, v); }

class Faults : public PackageStation {
protected:
    void SetUp() override
    {
        PackageStation::SetUp();
        st.table("C:\\VIDUZ\\P1", "FRM", formulas(50, "OLD"));
        old_bytes = read("C:\\VIDUZ\\P1\\FRM.DBF");
        new_table = table_bytes("FRM", formulas(1500, "NEW"));
        ASSERT_GT(new_table.size(), 2u * kUnpackOutput) << "the member spans several chunks";
    }
    void expect_old_table()
    {
        EXPECT_EQ(read("C:\\VIDUZ\\P1\\FRM.DBF"), old_bytes);
        EXPECT_EQ(st.column("C:\\VIDUZ\\P1", "FRM", "KEY1"), keys(50, "OLD"));
        EXPECT_EQ(st.listing("C:\\VIDUZ\\P1"), std::vector<std::string>{"FRM.DBF"}) << "no temporary file stays";
    }
    std::string old_bytes, new_table;
};

} // namespace

TEST_F(Faults, DamagedMemberLeavesTheExistingTable)
{
    const std::string good = package_bytes(new_table, 1, "<DATADIR>\\P1\\FRM.DBF");
    const uint32_t packed = get32(good, 15);
    const std::string trailer = good.substr(good.size() - (20 + std::string("<DATADIR>\\P1\\FRM.DBF").size()));
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    {
        std::string b = good;
        b[23] = char(b[23] ^ 0x01);
        cases.push_back({"wrong CRC-16 in the header", b});
    }
    {
        std::string b = good;
        for (size_t i = 29 + packed / 2; i < 29 + packed / 2 + 40; ++i) b[i] = char(b[i] ^ 0xA5);
        cases.push_back({"damaged compressed data", b});
    }
    cases.push_back({"package ends inside the member", good.substr(0, 29 + packed / 2) + trailer});
    {
        std::string b = good;
        put32(b, 25, get32(b, 25) - 100);
        cases.push_back({"header says fewer bytes than come out", b});
    }
    {
        std::string b = good;
        put32(b, 25, get32(b, 25) + 100);
        cases.push_back({"header says more bytes than come out", b});
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string path = put_raw("001.PAK", k.bytes);
        WindowLog log;
        EXPECT_EQ(apply(path), 0) << "a damaged package stops the update";
        EXPECT_EQ(log.boxes(), std::vector<int>{25});
        expect_old_table();
    }
    // The sound package still replaces the table.
    WindowLog log;
    EXPECT_EQ(apply(put_raw("001.PAK", good)), 1);
    EXPECT_EQ(read("C:\\VIDUZ\\P1\\FRM.DBF"), new_table);
}

namespace {
void fill_the_disk(const Shown& s)
{
    if (s.mode != 2 || s.number != 27) return;
    // Another writer takes all but a few bytes of the disk.
    uint32_t spare = free_space();
    int h = dos::open("C:\\FILLER.BIN", dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC);
    std::string chunk(4096, 'f');
    for (uint32_t left = spare - 100; left > 0;) {
        unsigned n = unsigned(std::min<uint32_t>(left, chunk.size()));
        if (dos::write(h, chunk.data(), n) != int(n)) break;
        left -= n;
    }
    dos::close(h);
}
} // namespace

TEST_F(Faults, DiskThatFillsDuringThePackageLeavesTheOldFile)
{
    std::string path = put_package("001.PAK", new_table, 1, "<DATADIR>\\P1\\FRM.DBF");
    dos::map_drive('C', st.host_dir(), 64u << 20);
    ASSERT_GT(free_space(), new_table.size());
    WindowLog log;
    log.hook = fill_the_disk;
    EXPECT_EQ(apply(path), 0) << "a full disk stops the update";
    EXPECT_EQ(log.lines(27), std::vector<std::string>{" FRM.DBF"});
    EXPECT_EQ(log.boxes(), std::vector<int>{22});
    expect_old_table();
    EXPECT_TRUE(st.exists("C:\\FILLER.BIN"));
}

TEST_F(Faults, DecodingIntoAFullDiskSaysSo)
{
    const std::string good = package_bytes(new_table, 1, "<DATADIR>\\X.DBF");
    std::string path = put_raw("001.PAK", good);
    dos::map_drive('C', st.host_dir(), 64u << 20);
    const uint32_t spare = free_space();
    dos::map_drive('C', st.host_dir(), (64u << 20) - spare + 2 * kUnpackOutput);
    int in = dos::open(path.c_str(), dos::OPEN_RDONLY);
    int out = dos::open("C:\\OUT.BIN", dos::OPEN_RDWR | dos::OPEN_CREAT | dos::OPEN_TRUNC);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    dos::lseek(in, 29, 0);
    UnpackResult r;
    unpack_member(in, out, get32(good, 15), 10, &r);
    EXPECT_EQ(r.status, UNPACK_WRITE_FAILED);
    EXPECT_LT(r.written, new_table.size());
    EXPECT_EQ(long(r.written), dos::filelength(out)) << "the count says what the file holds";
    dos::close(in);
    dos::close(out);
}

TEST_F(Faults, LeftoversOfADeadRunAreTakenOver)
{
    // A run died in the middle of a swap: the old file is gone, the new one
    // waits, and a half-decoded file lies beside them.
    st.file("C:\\VIDUZ\\P1\\UKPAK$$$.NEW", new_table);
    st.file("C:\\VIDUZ\\P1\\UKPAK$$$.TMP", "half");
    st.remove("C:\\VIDUZ\\P1\\FRM.DBF");
    WindowLog log;
    EXPECT_EQ(apply(put_package("001.PAK", new_table, 0, "<DATADIR>\\P1\\FRM.DBF")), 1);
    EXPECT_EQ(read("C:\\VIDUZ\\P1\\FRM.DBF"), new_table);
    EXPECT_EQ(st.listing("C:\\VIDUZ\\P1"), std::vector<std::string>{"FRM.DBF"});

    // Targets that carry the work names themselves.
    for (const char* name : {"UKPAK$$$.TMP", "UKPAK$$$.NEW"}) {
        SCOPED_TRACE(name);
        st.file(std::string("C:\\VIDUZ\\") + name, "old");
        EXPECT_EQ(apply(put_package("001.PAK", "new", 1, std::string("<DATADIR>\\") + name)), 1);
        EXPECT_EQ(read(std::string("C:\\VIDUZ\\") + name), "new");
    }
    EXPECT_EQ(st.listing("C:\\VIDUZ"), (std::vector<std::string>{"P1\\", "UKPAK$$$.NEW", "UKPAK$$$.TMP"}));
    EXPECT_TRUE(log.boxes().empty());
}

// ------------------------------------------------------------------ killed runs

namespace {

struct Expected {
    const char* dir;
    const char* name;
    const char* field;
    std::vector<std::string> old_values; // empty: the table did not exist
    std::vector<std::string> new_values;
    std::string new_bytes = {};
};

class KilledRun : public PackageStation {
protected:
    std::vector<Expected> tables;
    std::string pristine;

    void SetUp() override
    {
        PackageStation::SetUp();
        st.products(
            {{{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "Enamel"}}, {{"ID", "2"}, {"PATH", "P2"}, {"DESCR", "Stain"}}});
        st.subprods("P1", {{{"ID", "11"}, {"PATH", "S1"}, {"DESCR", "Gloss"}}});
        st.subprods("P2", {});
        st.mkdir("C:\\VIDUZ\\P1\\S1");
        st.table("C:\\VIDUZ", "CNTS", {{{"ID", "1"}, {"DESCR", "Old white"}}});
        st.table("C:\\VIDUZ\\P1", "FRM", formulas(300, "A"));
        st.table("C:\\VIDUZ\\P2", "FRM", formulas(300, "B"));
        st.table("C:\\LOCAL", "TANKS", {{{"ID", "5"}, {"DESCR", "Tank five"}}});

        const std::string products = table_bytes("PRODUCTS", {{{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "Enamel"}},
                                                              {{"ID", "2"}, {"PATH", "P2"}, {"DESCR", "Stain"}}});
        const std::string cnts = table_bytes("CNTS", {{{"ID", "1"}, {"DESCR", "New white"}}});
        const std::string frm_c = table_bytes("FRM", formulas(4000, "C"));
        const std::string frm_d = table_bytes("FRM", formulas(4000, "D"));
        const std::string frm_e = table_bytes("FRM", formulas(3000, "E"));
        const std::string tanks = table_bytes("TANKS", {{{"ID", "6"}, {"DESCR", "Tank six"}}});
        put_package("001.PAK", products, 3, "<DATADIR>\\PRODUCTS.DBF");
        put_package("002.PAK", cnts, 1, "<DATADIR>\\CNTS.DBF");
        put_package("003.PAK", frm_c, 1, "<DATADIR>\\P1\\FRM.DBF");
        put_package("004.PAK", frm_d, 1, "<DATADIR>\\P2\\FRM.DBF");
        put_package("005.PAK", frm_e, 1, "<DATADIR>\\P1\\S1\\FRM.DBF");
        put_package("006.PAK", tanks, 1, "<LOCAL>\\TANKS.DBF");
        tables = {
            {"C:\\VIDUZ", "CNTS", "DESCR", {"Old white"}, {"New white"}, cnts},
            {"C:\\VIDUZ\\P1", "FRM", "KEY1", keys(300, "A"), keys(4000, "C"), frm_c},
            {"C:\\VIDUZ\\P2", "FRM", "KEY1", keys(300, "B"), keys(4000, "D"), frm_d},
            {"C:\\VIDUZ\\P1\\S1", "FRM", "KEY1", {}, keys(3000, "E"), frm_e},
            {"C:\\LOCAL", "TANKS", "DESCR", {"Tank five"}, {"Tank six"}, tanks},
            {"C:\\VIDUZ", "PRODUCTS", "PATH", {"P1", "P2"}, {"P1", "P2"}, products},
        };
        msg_release();
        child = std::make_unique<InstallerChild>(st.host_dir());
        pristine = st.host_dir() + ".pristine";
        fs::copy(st.host_dir(), pristine, fs::copy_options::recursive);
    }
    void TearDown() override
    {
        child.reset();
        std::error_code ec;
        fs::remove_all(pristine, ec);
        PackageStation::TearDown();
    }
    void restore()
    {
        for (const auto& e : fs::directory_iterator(st.host_dir())) fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(pristine))
            fs::copy(e.path(), st.host_dir() + "/" + e.path().filename().string(), fs::copy_options::recursive);
        st.restart();
    }
    // Every table opens and holds its old or its new records; a table that
    // existed never goes missing.  Returns how many hold the new ones.
    int check_tables(const std::string& when)
    {
        int fresh = 0;
        for (const Expected& e : tables) {
            SCOPED_TRACE(when + ": " + e.dir + "\\" + e.name);
            std::string dbf = std::string(e.dir) + "\\" + e.name + ".DBF";
            if (!st.exists(dbf)) {
                EXPECT_TRUE(e.old_values.empty()) << "a table went missing";
                continue;
            }
            std::vector<std::string> values = st.column(e.dir, e.name, e.field);
            bool is_old = !e.old_values.empty() && values == e.old_values;
            bool is_new = values == e.new_values;
            EXPECT_TRUE(is_old || is_new) << values.size() << " records, neither the old nor the new table";
            fresh += is_new && !is_old;
        }
        return fresh;
    }
    std::unique_ptr<InstallerChild> child;
};

} // namespace

// The installer stopped dead at counted points spread over its whole run
// (each change it makes to the disk is one): every table opens and holds its
// old or its new records each time, and some stops fall between the
// packages.  The same at every point while the big table P2\FRM.DBF is
// decoded beside the old one.
TEST_F(KilledRun, EveryTableIsOldOrNewWheneverTheInstallerDies)
{
    const std::string counts = st.host_dir() + ".counts";
    child->env["DOS_FAULT"] = "count:" + counts;
    ChildRun full = child->run();
    ASSERT_EQ(full.exit_code, 0) << full.out;
    ASSERT_EQ(check_tables("complete run"), 5) << full.out;
    const std::string text = hostfs::read(counts);
    fs::remove(counts);
    const size_t at = text.find("any ");
    ASSERT_NE(at, std::string::npos) << text;
    const int points = std::stoi(text.substr(at + 4));
    ASSERT_GT(points, 40) << text;

    // A stop at the given point; what it left of the big table's temporary
    // file, -1 when there is none.
    const std::string temp = st.host_dir() + "/VIDUZ/P2/UKPAK$$$.TMP";
    auto stop_at = [&](int n, int& fresh) {
        restore();
        const std::string fault = "kill:any:" + std::to_string(n);
        child->env["DOS_FAULT"] = fault;
        ChildRun r = child->run();
        EXPECT_EQ(r.exit_code, -109) << fault << " ends the run\n" << r.out;
        struct stat sb;
        const long left = ::stat(temp.c_str(), &sb) == 0 ? long(sb.st_size) : -1;
        fresh = check_tables("stopped at " + fault);
        return left;
    };

    // The crash sweeps stop at every point; a stride of them is enough here.
    const int stride = std::max(1, points / 40);
    int partial = 0, inside = 0;
    for (int n = 1; n < points; n += stride) {
        int fresh = 0;
        if (stop_at(n, fresh) > 0 && inside == 0) inside = n;
        partial += fresh > 0 && fresh < 5;
    }
    EXPECT_GT(partial, 0) << "some runs died between the packages";
    ASSERT_GT(inside, 0) << "no stop of the stride fell while P2\\FRM.DBF was decoded";

    // And at every point of that decoding, from the first that finds the
    // temporary file to the last.
    int fresh = 0, first = inside, last = inside;
    long most = 0;
    while (first > 1 && stop_at(first - 1, fresh) >= 0) --first;
    for (long left; last < points && (left = stop_at(last + 1, fresh)) >= 0; ++last) most = std::max(most, left);
    std::printf("[ counted ] %d points, P2\\FRM.DBF decoded at %d to %d\n", points, first, last);
    EXPECT_GT(last - first, 3) << "the big table is written in several pieces";
    EXPECT_GT(most, 150000) << "the stops fall up to its end";
}

// ------------------------------------------------------------ counted faults

namespace {

// The killed-run station with a name substitution table in the update too:
// the colorant's new name is renamed once more after the packages.
class CountedFaults : public KilledRun {
protected:
    void SetUp() override
    {
        KilledRun::SetUp();
        const std::vector<DB_Field> subst = {{"TYPE", 'C', 2, 0},    {"DESCR_ORG", 'C', 24, 0},
                                             {"N_LABEL", 'N', 2, 0}, {"DESCR_FIN", 'C', 24, 0},
                                             {"PROD_ID", 'N', 6, 0}, {"SUBP_ID", 'N', 6, 0}};
        std::vector<Row> rows = {{{"TYPE", "CO"},
                                  {"DESCR_ORG", "New white"},
                                  {"N_LABEL", "0"},
                                  {"DESCR_FIN", "Snow white"},
                                  {"PROD_ID", "-1"},
                                  {"SUBP_ID", "-1"}}};
        // Formula keys of five records of one table: a table renamed record
        // by record.
        renamed_frm = keys(4000, "C");
        for (int i = 10; i < 15; ++i) {
            rows.push_back({{"TYPE", "FR"},
                            {"DESCR_ORG", "C" + std::to_string(i)},
                            {"N_LABEL", "0"},
                            {"DESCR_FIN", "R" + std::to_string(i)},
                            {"PROD_ID", "-1"},
                            {"SUBP_ID", "-1"}});
            renamed_frm[size_t(i)] = "R" + std::to_string(i);
        }
        st.table("C:\\_TEMPO_", "CLRSTITA", subst, rows);
        fs::remove_all(pristine);
        fs::copy(st.host_dir(), pristine, fs::copy_options::recursive);
    }
    // What a run left in the station at host dir: every table readable and
    // old or new; a table the substitution renames is renamed record by
    // record, so each of its records is the new one or the renamed one.  With
    // complete, every table new and renamed and every index file sound.
    void check_station(const std::string& dir, const std::string& when, bool complete)
    {
        dos::map_drive('C', dir);
        for (const Expected& e : tables) {
            SCOPED_TRACE(when + ": " + e.dir + "\\" + e.name);
            std::string dbf = std::string(e.dir) + "\\" + e.name + ".DBF";
            if (!st.exists(dbf)) {
                EXPECT_TRUE(e.old_values.empty() && !complete) << "a table went missing";
                continue;
            }
            std::vector<std::string> values = st.column(e.dir, e.name, e.field);
            std::vector<std::string> renamed = e.new_values;
            if (std::string(e.name) == "CNTS") renamed = {"Snow white"};
            if (std::string(e.dir) == "C:\\VIDUZ\\P1" && std::string(e.name) == "FRM") renamed = renamed_frm;
            const bool is_old = !e.old_values.empty() && values == e.old_values;
            bool is_new = values.size() == e.new_values.size();
            for (size_t i = 0; is_new && i < values.size(); ++i)
                is_new = values[i] == e.new_values[i] || values[i] == renamed[i];
            if (complete)
                EXPECT_EQ(values, renamed);
            else
                EXPECT_TRUE(is_old || is_new) << values.size() << " records, neither the old nor the new table";
        }
        if (complete) {
            for (const auto& f : fs::recursive_directory_iterator(dir)) {
                if (f.path().extension() != ".NTX") continue;
                std::string rel = f.path().string().substr(dir.size());
                std::string dos_path = "C:" + rel;
                for (char& ch : dos_path)
                    if (ch == '/') ch = '\\';
                int err = 0;
                std::unique_ptr<dbf::Ntx> ntx = dbf::Ntx::open(dos_path, err, true);
                std::string why;
                EXPECT_TRUE(ntx && ntx->check(why) == 0) << when << ": " << dos_path << " " << err << " " << why;
            }
        }
        dos::map_drive('C', st.host_dir());
    }
    std::vector<std::string> renamed_frm;
};

} // namespace

// The installer stopped dead at each of its counted writes, renames, flushes
// and removals in turn, through the packages, the tree maintenance, the index
// rebuild and the substitution: every table is readable and old or new each
// time, and the next run, given the update again, installs it whole (tried
// after every fourth point).
TEST_F(CountedFaults, EveryTableIsOldOrNewAtEveryFaultPoint)
{
    const std::string counts = st.host_dir() + ".counts";
    child->env["DOS_FAULT"] = "count:" + counts;
    ChildRun full = child->run();
    ASSERT_EQ(full.exit_code, 0) << full.out;
    check_station(st.host_dir(), "complete run", true);
    const std::string text = hostfs::read(counts);
    fs::remove(counts);
    const size_t at = text.find("any ");
    ASSERT_NE(at, std::string::npos) << text;
    const int points = std::stoi(text.substr(at + 4));
    ASSERT_GT(points, 50) << text;
    std::printf("[ counted ] %d fault points: %s", points, std::regex_replace(text, std::regex("\n"), " ").c_str());
    std::printf("\n");

    const int batch = 12;
    for (int first = 1; first <= points; first += batch) {
        const int n = std::min(batch, points - first + 1);
        std::vector<std::string> dirs(static_cast<size_t>(n));
        std::vector<ChildRun> killed(static_cast<size_t>(n)), next(static_cast<size_t>(n));
        in_parallel(n, [&](int i) {
            dirs[size_t(i)] = st.host_dir() + ".p" + std::to_string(first + i);
            fs::remove_all(dirs[size_t(i)]);
            fs::copy(pristine, dirs[size_t(i)], fs::copy_options::recursive);
            InstallerChild c(dirs[size_t(i)]);
            c.env["DOS_FAULT"] = "kill:any:" + std::to_string(first + i);
            killed[size_t(i)] = c.run();
        });
        for (int i = 0; i < n; ++i) {
            const std::string when = "stopped at point " + std::to_string(first + i);
            EXPECT_TRUE(killed[size_t(i)].killed || killed[size_t(i)].exit_code == -109) << when;
            check_station(dirs[size_t(i)], when, false);
        }
        // The next run gets the whole update again, as the diskette tool
        // would lay it out, over what the stopped run left: after every
        // fourth point, which keeps the test quick and still meets every
        // phase of the run.
        in_parallel(n, [&](int i) {
            if ((first + i) % 4 != 0) return;
            const std::string work = dirs[size_t(i)] + "/_TEMPO_";
            fs::remove_all(work);
            fs::copy(pristine + "/_TEMPO_", work, fs::copy_options::recursive);
            InstallerChild c(dirs[size_t(i)]);
            next[size_t(i)] = c.run();
        });
        for (int i = 0; i < n; ++i) {
            if ((first + i) % 4 != 0) {
                fs::remove_all(dirs[size_t(i)]);
                continue;
            }
            const std::string when = "the run after point " + std::to_string(first + i);
            EXPECT_EQ(next[size_t(i)].exit_code, 0) << when << "\n" << next[size_t(i)].out;
            check_station(dirs[size_t(i)], when, true);
            fs::remove_all(dirs[size_t(i)]);
        }
    }
}

// ------------------------------------------------------- the registry stopped

namespace {

using Registration = std::tuple<std::string, std::string, std::string>; // DATAID, PATH, DESCR

const std::vector<DB_Field> kCtlFields = {
    {"DATAID", 'C', 10, 0}, {"PATH", 'C', 80, 0}, {"DISP_ID", 'C', 48, 0}, {"DESCR", 'C', 32, 0}};
const std::vector<DB_Field> kDataSetFields = {{"DATAID", 'C', 10, 0}, {"NOTE", 'C', 20, 0}};

std::string id10(const std::string& id) { return std::string(id.size() < 10 ? 10 - id.size() : 0, ' ') + id; }

// A station with two data roots and a one-package update for C:\VIDUZ, its
// registry as each case has it.
class StoppedRegistry : public PackageStation {
protected:
    std::string pristine;

    void SetUp() override
    {
        PackageStation::SetUp();
        st.products({{{"ID", "1"}, {"PATH", "P1"}, {"DESCR", "Enamel"}}});
        st.mkdir("C:\\VIDUZ\\P1");
        st.mkdir("C:\\SHOP");
        st.file("C:\\SHOP\\PRODUCTS.DBF");
        st.file("C:\\SHOP\\FVERS.DAT", "1.05\r\n");
        put_package("001.PAK", table_bytes("CNTS", {{{"ID", "1"}, {"DESCR", "New white"}}}), 1, "<DATADIR>\\CNTS.DBF");
        msg_release();
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(pristine, ec);
        PackageStation::TearDown();
    }
    void keep_as_pristine()
    {
        pristine = st.host_dir() + ".pristine";
        fs::remove_all(pristine);
        fs::copy(st.host_dir(), pristine, fs::copy_options::recursive);
    }
    std::vector<Registration> registrations()
    {
        std::vector<Registration> out;
        if (!st.exists("C:\\LOCAL\\DATACTL.DBF")) return out;
        std::vector<std::string> ids = st.column("C:\\LOCAL", "DATACTL", "DATAID");
        std::vector<std::string> paths = st.column("C:\\LOCAL", "DATACTL", "PATH");
        std::vector<std::string> descrs = st.column("C:\\LOCAL", "DATACTL", "DESCR");
        for (size_t i = 0; i < ids.size(); ++i) out.emplace_back(ids[i], paths[i], descrs[i]);
        std::sort(out.begin(), out.end());
        return out;
    }
    // Each of DATACTL's three indexes finds every record by that record's
    // own key, and holds no key besides.
    void expect_indexes_follow_the_table(const std::string& when)
    {
        static const char* const names[] = {"DATACTL", "CTLID", "CTLPATH"};
        static const char* const exprs[] = {"DATAID+PATH", "DATAID", "PATH"};
        std::string dir = "C:\\LOCAL";
        DB_Table t;
        t.path = dir.data();
        t.name = "DATACTL";
        t.n_index = 3;
        for (int i = 0; i < 3; ++i) {
            t.index_name[i] = names[i];
            t.index_key[i] = exprs[i];
        }
        ASSERT_EQ(DB_Open(&t, 0), 0) << when;
        std::vector<std::pair<int32_t, std::string>> records;
        for (int r = DB_Go(&t, DB_FIRST); r == 0 && DB_Eof(&t) == 0; r = DB_Go(&t, DB_NEXT)) {
            char id[16], path[96];
            DB_FldGet(&t, "DATAID", id, "%s");
            DB_FldGet(&t, "PATH", path, "%s");
            records.emplace_back(DB_RecNo(&t), std::string(id) + path);
        }
        for (int i = 0; i < 3; ++i) {
            int keys = 0;
            for (int r = DB_GoIndex(&t, i, DB_FIRST); r == 0 && DB_Eof(&t) == 0; r = DB_GoIndex(&t, i, DB_NEXT)) ++keys;
            EXPECT_EQ(keys, int(records.size())) << when << ": " << names[i];
            for (const auto& [recno, both] : records) {
                const std::string key = i == 0 ? both : i == 1 ? both.substr(0, 10) : both.substr(10);
                EXPECT_EQ(DB_GoIndex(&t, i, DB_GOTO, key.c_str()), 0) << when << ": " << names[i] << " [" << key << "]";
                EXPECT_EQ(DB_RecNo(&t), recno) << when << ": " << names[i] << " [" << key << "]";
            }
        }
        DB_Close(&t);
    }
};

} // namespace

// The installer stopped at each counted point of its run while the registry
// is made and scanned, or while a provisional number is taken over with its
// records: what is left is the registry as it was or as the update has it
// (or none yet), and the next run registers the update for C:\VIDUZ and
// installs it, with every data root of C: registered once and indexes that
// find every record.
TEST_F(StoppedRegistry, EveryPointLeavesARegistryTheNextRunCompletes)
{
    struct Case {
        const char* what;
        std::vector<Registration> before, after;
        std::vector<std::string> archive_before, archive_after;
    };
    const std::vector<Case> cases = {
        {"first installation: the registry made, both data roots scanned",
         {},
         {{"4711", "C:\\VIDUZ", "Spring colours"}, {"", "C:\\SHOP", "1.05"}},
         {},
         {}},
        {"a provisional number taken over, the data set's records renumbered",
         {{"1", "C:\\VIDUZ", "scanned"}, {"2", "C:\\SHOP", "1.05"}},
         {{"4711", "C:\\VIDUZ", "Spring colours"}, {"2", "C:\\SHOP", "1.05"}},
         {"1", "2", "1", "1"},
         {"4711", "2", "4711", "4711"}},
        {"a new data set appended to the registry",
         {{"2", "C:\\SHOP", "1.05"}},
         {{"4711", "C:\\VIDUZ", "Spring colours"}, {"2", "C:\\SHOP", "1.05"}},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(st.host_dir() + "/LOCAL")) fs::remove_all(e.path());
        if (!c.before.empty()) {
            std::vector<Row> rows;
            for (const auto& [id, path, descr] : c.before)
                rows.push_back({{"DATAID", id10(id)}, {"PATH", path}, {"DESCR", descr}});
            st.table("C:\\LOCAL", "DATACTL", kCtlFields, rows);
            for (const char* t : {"ARCHIVE", "STORE", "HISTORY"}) {
                std::vector<Row> recs;
                for (const std::string& id : c.archive_before) recs.push_back({{"DATAID", id10(id)}, {"NOTE", t}});
                st.table("C:\\LOCAL", t, kDataSetFields, recs);
            }
        }
        keep_as_pristine();

        // The points of a whole run, counted once.
        const std::string counts = st.host_dir() + ".counts";
        int points = 0;
        {
            const std::string dir = st.host_dir() + ".whole";
            fs::remove_all(dir);
            fs::copy(pristine, dir, fs::copy_options::recursive);
            InstallerChild child(dir);
            child.env["DOS_FAULT"] = "count:" + counts;
            ChildRun full = child.run();
            fs::remove_all(dir);
            ASSERT_EQ(full.exit_code, 0) << full.out;
            const std::string text = hostfs::read(counts);
            fs::remove(counts);
            points = std::stoi(text.substr(text.find("any ") + 4));
        }
        ASSERT_GT(points, 20);

        std::vector<std::string> dirs(static_cast<size_t>(points));
        std::vector<ChildRun> next(static_cast<size_t>(points));
        in_parallel(points, [&](int i) {
            const std::string dir = st.host_dir() + ".r" + std::to_string(i + 1);
            dirs[size_t(i)] = dir;
            fs::remove_all(dir);
            fs::copy(pristine, dir, fs::copy_options::recursive);
            {
                InstallerChild stopped(dir);
                stopped.env["DOS_FAULT"] = "kill:any:" + std::to_string(i + 1);
                stopped.run();
            }
            fs::remove_all(dir + "/_TEMPO_");
            fs::copy(pristine + "/_TEMPO_", dir + "/_TEMPO_", fs::copy_options::recursive);
            InstallerChild again(dir);
            next[size_t(i)] = again.run();
        });
        for (int i = 0; i < points; ++i) {
            const std::string when = "the run after point " + std::to_string(i + 1);
            dos::map_drive('C', dirs[size_t(i)]);
            EXPECT_EQ(next[size_t(i)].exit_code, 0) << when << "\n" << next[size_t(i)].out;
            std::vector<Registration> now = registrations();
            // A first scan numbers the data roots in directory order.
            for (auto& r : now)
                if (std::get<1>(r) == "C:\\SHOP" && c.before.empty()) std::get<0>(r) = "";
            std::sort(now.begin(), now.end());
            std::vector<Registration> want = c.after;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(now, want) << when;
            if (st.exists("C:\\LOCAL\\DATACTL.DBF")) expect_indexes_follow_the_table(when);
            for (const char* t : {"ARCHIVE", "STORE", "HISTORY"}) {
                if (!c.archive_after.empty()) {
                    EXPECT_EQ(st.column("C:\\LOCAL", t, "DATAID"), c.archive_after) << when << " " << t;
                }
            }
            EXPECT_EQ(st.column("C:\\VIDUZ", "CNTS", "DESCR"), std::vector<std::string>{"New white"}) << when;
            dos::map_drive('C', st.host_dir());
            fs::remove_all(dirs[size_t(i)]);
        }
    }
}
