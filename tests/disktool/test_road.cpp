// The whole road of an update: made into a diskette set at the distributor's
// by kaltar1, installed on a station by the real installer, which has the
// real kaltar1 bring it back from the diskettes.  The station's tables and
// indexes must come out exactly as an install straight from the work
// directory gives them; and a set that cannot be read to its end must leave
// the station's data as it was, with the reason on the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "kt_fixture.h"

using namespace kttest;

namespace {

const std::string kBuild = STATION_BINARY_DIR;
const std::string kSamples = std::string(STATION_SOURCE_DIR) + "/samples";

std::string swaps(int from, int to)
{
    std::string s;
    for (int n = from; n <= to; ++n)
        s += "expect \"diskette number " + std::to_string(n) + "\"; insert " + std::to_string(n) + "; Enter; ";
    return s;
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Bytes the files below a host directory take on a drive of 512-byte clusters.
uint64_t cluster_bytes(const fs::path& dir)
{
    uint64_t total = 0;
    for (auto& e : fs::recursive_directory_iterator(dir))
        total += e.is_directory() ? 512 : (e.file_size() + 511) / 512 * 512;
    return total;
}

// What every test starts from is made once: the set on diskettes, a fresh
// station, and the tables of that station installed from the work directory.
struct Made {
    std::unique_ptr<station::ScratchDir> scratch; // goes with the suite
    fs::path dir, set, station;
    std::map<std::string, std::string> reference;
    int used = 0;
    std::string failure;
};
Made* made = nullptr;

class Road : public Station {
protected:
    fs::path station;
    std::map<std::string, std::string> before;
    int used = 0;

    static void SetUpTestSuite()
    {
        made = new Made;
        if (!make_once(*made) && made->failure.empty()) made->failure = "set-up failed";
    }
    static void TearDownTestSuite()
    {
        delete made;
        made = nullptr;
    }

    static bool make_once(Made& m)
    {
        const std::string mk = kBuild + "/tools/mkstation";
        if (!fs::exists(mk) || !fs::exists(kBuild + "/unkalder") || !fs::exists(kSamples + "/dataid.txt")) {
            m.failure = "skip";
            return false;
        }
        m.scratch = std::make_unique<station::ScratchDir>("road");
        m.dir = m.scratch->path();
        fs::path dist = m.dir / "dist";
        m.set = m.dir / "set";
        m.station = m.dir / "station";
        // The distributor: the kit in C:\DIST, the update in C:\_TEMPO_.
        if (!sh(mk + " update '" + (dist / "_TEMPO_").string() + "' >/dev/null")) return false;
        fs::copy(dist / "_TEMPO_", m.dir / "work.saved", fs::copy_options::recursive);
        for (const char* f : {"INSTALL.BAT", "RESTORE.BAT", "UNKALDER.EXE", "KALTAR1.EXE", "BE.EXE"})
            hostfs::write(dist / "DIST" / f, std::string("stands for ") + f + "\r\n");
        fs::copy_file(kSamples + "/msgunpak.dat", dist / "DIST" / "MSGUNPAK.DAT");
        fs::copy_file(kSamples + "/dataid.txt", dist / "DIST" / "DATAID.TXT");
        ToolRun r = run_program(kBuild + "/kaltar1", {"-C"}, dist / "DIST",
                                {{"DOS_DRIVE_C", dist.string()},
                                 {"DOS_DRIVE_A_CHANGER", m.set.string()},
                                 {"DOS_DRIVE_A_SIZE", "204800"},
                                 {"DOS_SCREEN", "headless"},
                                 {"DOS_CLOCK_SPEED", "virtual"},
                                 {"DOS_KEYS", "Enter; " + swaps(2, 9)}});
        if (r.exit_code != 1) {
            m.failure = "kaltar1 -C: " + r.out;
            return false;
        }
        for (int n = 1; n <= 9; ++n)
            if (fs::exists(m.set / ("DISK0" + std::to_string(n)) / "VARIC.TAR")) m.used = n;

        // The station, and the same station installed from the work directory.
        if (!sh(mk + " station '" + m.station.string() + "' >/dev/null")) return false;
        fs::path reference = m.dir / "reference";
        fs::copy(m.station, reference, fs::copy_options::recursive);
        fs::copy(m.dir / "work.saved", reference / "_TEMPO_", fs::copy_options::recursive);
        fs::create_directories(reference / "UPDATE");
        fs::copy_file(kSamples + "/msgunpak.dat", reference / "UPDATE" / "MSGUNPAK.DAT");
        fs::copy_file(kSamples + "/dataid.txt", reference / "UPDATE" / "DATAID.TXT");
        fs::create_directories(m.dir / "progs");
        fs::create_symlink(kBuild + "/tests/programs/kaltar1_keep", m.dir / "progs" / "kaltar1");
        ToolRun ref = run_program(kBuild + "/unkalder", {}, reference / "UPDATE",
                                  {{"DOS_DRIVE_C", reference.string()},
                                   {"DOS_DRIVE_A", (m.dir / "nofloppy").string()},
                                   {"DOS_PROGRAM_DIR", (m.dir / "progs").string()},
                                   {"DOS_SCREEN", "headless"},
                                   {"DOS_CLOCK_SPEED", "virtual"},
                                   {"COMSPEC", "C:\\COMMAND.COM"}});
        if (ref.exit_code != 0) {
            m.failure = "reference install: " + ref.out;
            return false;
        }
        m.reference = tree_of(reference / "VIDUZ");
        for (auto& [k, v] : tree_of(reference / "LOCAL")) m.reference["LOCAL/" + k] = v;
        return true;
    }

    void SetUp() override
    {
        Station::SetUp();
        if (made->failure == "skip") GTEST_SKIP() << "mkstation, unkalder or the samples are not there";
        ASSERT_TRUE(made->failure.empty()) << made->failure;
        used = made->used;
        ASSERT_GE(used, 3);
        station = base / "station";
        fs::copy(made->station, station, fs::copy_options::recursive);
        fs::remove_all(chg);
        fs::copy(made->set, chg, fs::copy_options::recursive);
        before = tree_of(station / "VIDUZ");
    }

    // The operator starts the installer from diskette 1.
    ToolRun install(const std::string& keys, std::map<std::string, std::string> extra = {})
    {
        std::map<std::string, std::string> vars = {
            {"DOS_DRIVE_C", station.string()}, {"DOS_DRIVE_A_CHANGER", chg.string()}, {"DOS_DRIVE_A_SIZE", "204800"},
            {"DOS_DRIVE_A_DISK", "1"},         {"DOS_PROGRAM_DIR", kBuild},           {"DOS_SCREEN", "headless"},
            {"DOS_CLOCK_SPEED", "virtual"},    {"COMSPEC", "C:\\COMMAND.COM"}};
        if (!keys.empty()) vars["DOS_KEYS"] = keys;
        for (auto& [k, v] : extra) vars[k] = v;
        return run_program(kBuild + "/unkalder", {}, disk(1), vars);
    }
    std::map<std::string, std::string> installed() const
    {
        auto t = tree_of(station / "VIDUZ");
        for (auto& [k, v] : tree_of(station / "LOCAL")) t["LOCAL/" + k] = v;
        return t;
    }
};

} // namespace

TEST_F(Road, AnUpdateOverSeveralDiskettesInstallsAsFromTheWorkDirectory)
{
    ToolRun r = install(swaps(2, used));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(fs::exists(station / "END.TAR"));
    EXPECT_FALSE(fs::exists(station / "_TEMPO_"));
    auto got = installed();
    ASSERT_EQ(got.size(), made->reference.size());
    for (auto& [name, bytes] : made->reference) EXPECT_TRUE(got[name] == bytes) << name << " differs";
    // Back from the tool, the installer's window is its own again: nothing of
    // the tool's log shows through once the packages are written.
    const size_t writing = r.out.find("Writing ");
    ASSERT_NE(writing, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Extract : ", writing), std::string::npos) << r.out;
}

TEST_F(Road, ASetThatCannotBeReadToItsEndLeavesTheStationAsItWas)
{
    // Each script ends where the run should stop: from there on every
    // question takes its safe answer.
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string keys;
        const char* says;
        std::map<std::string, std::string> extra;
    } cases[] = {
        {"ESC at diskette 2", {}, "expect \"number 2\"; Esc", "PROCEDURE INTERRUPTED BY THE USER", {}},
        {"diskette 2 missing",
         [&] { fs::remove_all(disk(2)); },
         "expect \"number 2\"; insert 2; Enter",
         "Invalid Diskette !!!",
         {}},
        {"a diskette of another set",
         [&] { hostfs::write(disk(2) / "DISK.DAT", "KALDERAN  ver. 4.7 - VARIC s.r.l.\r\n7"); },
         swaps(2, 2),
         "Invalid Diskette !!!",
         {}},
        {"a damaged volume",
         [&] {
             std::string v = hostfs::read(disk(2) / "VARIC.TAR");
             for (size_t i = 0; i < v.size(); i += 5) v[i] = char(v[i] ^ 0x33);
             hostfs::write(disk(2) / "VARIC.TAR", v);
         },
         swaps(2, 2),
         "is not continued on this volume",
         {}},
        // Room for less than the first diskette's share: nobody is asked for more.
        {"a full station disk", {}, "", "couldn't write to file", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(chg);
        fs::copy(made->set, chg, fs::copy_options::recursive);
        if (k.spoil) k.spoil();
        auto extra = k.extra;
        if (std::string(k.name) == "a full station disk")
            extra["DOS_DRIVE_C_SIZE"] = std::to_string(cluster_bytes(station) + 100 * 1024);
        ToolRun r = install(k.keys, extra);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_TRUE(r.out.find(k.says) != std::string::npos) << r.out;
        EXPECT_EQ(tree_of(station / "VIDUZ"), before);
        std::error_code ec;
        fs::remove(station / "END.TAR", ec);
    }
}
