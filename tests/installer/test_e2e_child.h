// Runs the real installer as a child process against a station: the update
// prepared in C:\_TEMPO_, the installer started from C:\UPDATE (a local
// update) with a diskette tool double that leaves the work directory as it
// is.  The child may be killed after a given time, to see what a crash at
// that moment leaves behind.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"
#include "test_unpak_fixture.h"

namespace unpak_test {

struct ChildRun {
    int exit_code = -1; // -100 - signal when killed
    bool killed = false;
    std::string out;
    double seconds = 0;
};

class InstallerChild {
public:
    explicit InstallerChild(const std::string& c_host)
        : c_host_(c_host), scratch_(std::make_unique<station::ScratchDir>("programs")),
          progs_(scratch_->path().string())
    {
        namespace fs = std::filesystem;
        fs::create_symlink(std::string(STATION_BINARY_DIR) + "/tests/programs/kaltar1_keep", progs_ + "/kaltar1");
        std::string text;
        for (int i = 0; i < 60; ++i) text += "Message " + std::to_string(i) + "\r\n";
        fs::create_directories(c_host_ + "/UPDATE");
        hostfs::write(c_host_ + "/UPDATE/MSGUNPAK.DAT", text);
        hostfs::write(c_host_ + "/UPDATE/DATAID.TXT", "4711\r\nSpring colours\r\n");
    }
    InstallerChild(const InstallerChild&) = delete;
    InstallerChild& operator=(const InstallerChild&) = delete;

    std::map<std::string, std::string> env;
    int kill_signal = 9; // what a kill of run() sends

    // keys: standard input of the child.  kill_after_us > 0 kills the child
    // with SIGKILL after that many microseconds, unless it ended before;
    // kill_when, when given, is polled instead and kills the child once it
    // answers true.
    ChildRun run(const std::string& keys = "", long kill_after_us = 0, const std::function<bool()>& kill_when = {});

private:
    std::string c_host_;
    std::unique_ptr<station::ScratchDir> scratch_;
    std::string progs_;
};

// Formula records ID 1.., KEY1 prefix0.., each with a description.
inline std::vector<station::Row> formulas(int count, const std::string& prefix)
{
    std::vector<station::Row> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({{"ID", std::to_string(i + 1)},
                        {"KEY1", prefix + std::to_string(i)},
                        {"DESCR", "Formula " + std::to_string(i)}});
    return rows;
}

} // namespace unpak_test
