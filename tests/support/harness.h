// What every test program stands on: a scratch folder of its own for each
// test, with DOS drives mapped into it; one call that puts back all the
// process-wide state of the layers the program links; and the shared interop
// fixtures, or one clear line that says how to get them.
//
// A failed test's folder stays on disk for a look (its path is printed); a
// passed test's folder goes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child.h"

namespace station {

// Puts back every piece of process-wide state of the layers this program
// links, topmost layer first: the installer's console and registry, the text
// UI's settings and windows, the catalog's open tables, the message table,
// trace, paths, options, national case tables and the tracked heap's run, the
// engine's open tables, and the DOS machine (read afresh from a host
// environment without the programs' settings) with its screen at power-up,
// its clock real (not virtual) at real time and its speaker's record empty.
void reset_process_state();

// A temporary host folder named after the running test, in the host's
// temporary folder or under the one given.  It is removed when the owner
// goes, unless the test has failed by then.
class ScratchDir {
public:
    explicit ScratchDir(const char* tag = "test", const std::filesystem::path& under = {});
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // Names of the entries in the folder, sorted.
    std::vector<std::string> names() const;

private:
    std::filesystem::path path_;
};

// The fixture of a test that works on the DOS machine: process state reset
// before and after, a scratch folder, drive C: mapped to its subfolder c and
// current at its root.
class Scratch : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& base() const { return scratch_->path(); }
    // Host folder of a drive mapped by drive() (C: from the start).
    std::filesystem::path folder(char letter) const;
    // Maps the drive to the subfolder of its letter (made when missing) and
    // returns that folder.  Capacity 0 is the drive's default.
    std::filesystem::path drive(char letter, uint64_t capacity = 0);
    // Host path of a DOS path, as the machine resolves it.
    std::string host(const std::string& dos_path) const;

private:
    std::unique_ptr<ScratchDir> scratch_;
};

// Folder of the shared interop fixtures (tables, indexes and listings written
// by another engine): STATION_FIXTURES_DIR of the environment, else the one
// the build found.  "" when neither holds them.
const std::string& fixtures_dir();
// The line a test that needs the fixtures skips with when there are none.
const char* fixtures_missing();

// Host path of one fixture file of the dbf-ntx set.
std::string fixture(const std::string& name);

} // namespace station

// Skips the running test when this checkout has no interop fixtures.
#define STATION_NEEDS_FIXTURES()                                                                                       \
    do {                                                                                                               \
        if (::station::fixtures_dir().empty()) GTEST_SKIP() << ::station::fixtures_missing();                          \
    } while (0)
