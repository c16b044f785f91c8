// A station and a diskette drive for the diskette tool: drive C: with a
// distributor's directory C:\DIST holding the seven installation files, an
// update in the work directory C:\_TEMPO_, and drive A: as a changer of small
// diskettes, so that a set spans several of them.  The tool runs either in
// this process (its parts) or as the real program in a child process, headless,
// answered by a key script.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "disktool/kaltar.h"
#include "platform/dos/changer.h"
#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/keyscript.h"
#include "platform/machine/machine.h"
#include "support/child.h"
#include "support/harness.h"
#include "support/host_files.h"
#include "tui/tui.h"
#include "ulib/mdebug.h"
#include "ulib/ul_msg.h"

namespace kttest {

namespace fs = std::filesystem;

inline const char* const kFixed[] = {"INSTALL.BAT", "UNKALDER.EXE", "MSGUNPAK.DAT", "KALTAR1.EXE",
                                     "DATAID.TXT",  "RESTORE.BAT",  "BE.EXE"};

// Small diskettes: 60 clusters of 512 bytes.
constexpr unsigned long kDiskette = 30720;

struct ToolRun {
    int exit_code = -1; // 128 + signal when it died of one
    std::string out;
};

inline std::string bytes_of(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(gen());
    return s;
}

// Every file below a host directory, by relative path, with its bytes.
inline std::map<std::string, std::string> tree_of(const fs::path& dir)
{
    std::map<std::string, std::string> t;
    if (!fs::exists(dir)) return t;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        std::string rel = fs::relative(e.path(), dir).string();
        t[rel] = e.is_directory() ? std::string("<dir>") : hostfs::read(e.path());
    }
    return t;
}

// The rows of the last screen in a screen dump file (DOS_SCREEN_DUMP).
inline std::vector<std::string> last_screen(const fs::path& dump)
{
    std::string all = hostfs::read(dump);
    size_t at = all.rfind("=== ");
    std::vector<std::string> rows;
    if (at == std::string::npos) return rows;
    std::string rest = all.substr(at);
    for (size_t p = 0; rows.size() < 25 && (p = rest.find(" |", p)) != std::string::npos;) {
        size_t e = rest.find("|\n", p + 2);
        if (e == std::string::npos) break;
        rows.push_back(rest.substr(p + 2, e - p - 2));
        p = e;
    }
    return rows;
}

class Station : public station::Scratch {
protected:
    fs::path base, c, chg;
    std::map<std::string, std::string> env;

    void SetUp() override
    {
        station::Scratch::SetUp();
        base = station::Scratch::base();
        c = folder('C');
        chg = base / "chg";
        fs::create_directories(c / "DIST");
        fs::create_directories(chg);
        env = {{"DOS_DRIVE_C", c.string()},
               {"DOS_DRIVE_A_CHANGER", chg.string()},
               {"DOS_DRIVE_A_SIZE", std::to_string(kDiskette)},
               {"DOS_SCREEN", "headless"},
               {"DOS_CLOCK_SPEED", "virtual"}};
    }

    // The distributor's kit and an update: two packages that need three
    // diskettes between them, a file below a directory, two substitution
    // tables.
    void prepare_update()
    {
        for (const char* f : kFixed) hostfs::write(c / "DIST" / f, std::string(f) + " of the kit\r\n");
        hostfs::write(c / "_TEMPO_" / "001.PAK", bytes_of(26000, 1));
        hostfs::write(c / "_TEMPO_" / "002.PAK", bytes_of(9000, 2));
        hostfs::write(c / "_TEMPO_" / "PROD1" / "FRM.DBF", bytes_of(3000, 3));
        hostfs::write(c / "_TEMPO_" / "CLRSTA.DBF", "table A");
        hostfs::write(c / "_TEMPO_" / "CLRSTB.DBF", "table B");
    }
    fs::path disk(int n) const
    {
        char name[16];
        std::snprintf(name, sizeof name, "DISK%02d", n);
        return chg / name;
    }
    bool marker() const { return fs::exists(c / "END.TAR"); }

    // The real program in a child process, started in a host directory
    // (its DOS current directory), answered by a key script.
    ToolRun run(const std::vector<std::string>& args, const std::string& keys = "", const fs::path& where = {},
                std::map<std::string, std::string> extra = {})
    {
        std::map<std::string, std::string> vars = env;
        if (!keys.empty()) vars["DOS_KEYS"] = keys;
        for (auto& [k, v] : extra) vars[k] = v;
        return run_program(std::string(STATION_BINARY_DIR) + "/kaltar1", args, where.empty() ? c / "DIST" : where,
                           vars);
    }

    // Any host program with exactly these variables of the DOS machine;
    // standard input is empty, standard output and error are returned.
    static ToolRun run_program(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
                               const std::map<std::string, std::string>& vars)
    {
        station::Child child;
        child.argv = {program};
        child.argv.insert(child.argv.end(), args.begin(), args.end());
        child.env = vars;
        child.cwd = dir;
        child.kill_after_us = 120L * 1000 * 1000;
        const station::ChildResult run = station::run_child(child);
        ToolRun r;
        r.out = run.out;
        r.exit_code = !run.started ? 127 : run.exit_code >= 0 ? run.exit_code : 128 + (-100 - run.exit_code);
        return r;
    }

    // The DOS machine, the text machine and the tool's state in this process,
    // on the same drives, with the tool in the given mode.
    void in_process(int mode)
    {
        for (const char* v : {"DOS_DRIVE_A", "DOS_DRIVE_A_CHANGER", "DOS_DRIVE_A_SIZE", "DOS_DRIVE_A_DISK"})
            ::unsetenv(v);
        for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        dos::reset();
        machine::reset();
        machine::set_virtual(true);
        tui_reset();
        mdebug_restart();
        trace_reset();
        kt_reset();
        kt.mode = mode;
        dos::set_drive(3);
        dos::chdir("C:\\DIST");
    }
};

} // namespace kttest
