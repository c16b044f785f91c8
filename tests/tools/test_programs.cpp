// What every program of the build answers before it looks at a drive: its
// usage for --help and -h, its version for --version, wherever they stand
// among its arguments and with no DOS drive mapped at all; and that neither
// is ever taken as a name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

struct Program {
    const char* name;
    const char* path; // in the build tree
    int refused;      // the exit code for a settings file it does not take
};

const Program kPrograms[] = {
    {"unkalder", "unkalder", 1},       {"kaltar1", "kaltar1", 0},           {"ktar", "tools/ktar", 1},
    {"kpak", "tools/kpak", 2},         {"kdbf", "tools/kdbf", 2},           {"kundo", "tools/kundo", 2},
    {"kgallery", "tools/kgallery", 2}, {"mkstation", "tools/mkstation", 1}, {"kformat", "tools/kformat", 2},
};

station::ChildResult run(const std::vector<std::string>& argv, const fs::path& cwd)
{
    station::Child c;
    c.argv = argv;
    c.cwd = cwd;
    c.merge_err = false;
    return station::run_child(c);
}

TEST(Programs, AnswerHelpAndVersionWithoutAnyDrive)
{
    station::ScratchDir here("programs");
    // The word after a program's own arguments as well as alone: a DOS-style
    // argument before it changes nothing.
    const std::vector<std::vector<std::string>> asks = {
        {"--help"}, {"-h"}, {"--version"}, {"status", "--help"}, {"/C", "-h"}, {"update", "x", "--version"}};
    for (const Program& p : kPrograms)
        for (const std::vector<std::string>& ask : asks) {
            // The archiver's -h is its own key (h: store what links lead to).
            if (std::string(p.name) == "ktar" && ask.back() == "-h") continue;
            std::vector<std::string> argv = {station::built(p.path)};
            argv.insert(argv.end(), ask.begin(), ask.end());
            SCOPED_TRACE(::testing::PrintToString(argv));
            const station::ChildResult r = run(argv, here.path());
            ASSERT_TRUE(r.started);
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.err, "");
            if (ask.back() == "--version")
                EXPECT_EQ(r.out.rfind(std::string(p.name) + " (station update system) ", 0), 0u) << r.out;
            else
                EXPECT_EQ(r.out.rfind("Usage: " + std::string(p.name), 0), 0u) << r.out;
            // Nothing was made of any argument: no folder, no file.
            EXPECT_TRUE(here.names().empty()) << ::testing::PrintToString(here.names());
        }
}

// The programs' usage texts are read on an 80-column terminal: no line
// wraps there, and each names its manual page.
TEST(Programs, ToolsHelpFitsTheTerminalAndNamesItsPage)
{
    station::ScratchDir here("programs");
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        const station::ChildResult r = run({station::built(p.path), "--help"}, here.path());
        ASSERT_EQ(r.exit_code, 0);
        size_t b = 0;
        while (b < r.out.size()) {
            const size_t e = r.out.find('\n', b);
            const std::string line = r.out.substr(b, e - b);
            EXPECT_LE(line.size(), 80u) << line;
            b = e == std::string::npos ? r.out.size() : e + 1;
        }
        EXPECT_NE(r.out.find("See " + std::string(p.name) + "(1).\n"), std::string::npos) << r.out;
    }
}

TEST(Programs, HelpIsNoFolderNameOfTheSampleWriter)
{
    station::ScratchDir here("programs");
    for (const char* word : {"--help", "-h"}) {
        SCOPED_TRACE(word);
        const station::ChildResult r = run({station::built("tools/mkstation"), "update", word}, here.path());
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_FALSE(fs::exists(here.path() / word));
    }
    // The DOS switches of the diskette tool keep their meaning: its usage box.
    station::Child c;
    c.argv = {station::built("kaltar1"), "-H"};
    c.cwd = here.path() / "c";
    fs::create_directories(c.cwd);
    c.env = {{"DOS_DRIVE_C", (here.path() / "c").string()}, {"DOS_SCREEN", "headless"}};
    const station::ChildResult box = station::run_child(c);
    EXPECT_EQ(box.exit_code, 255);
    EXPECT_NE(box.out.find("Syntax"), std::string::npos) << box.out;
    // Nor does the archiver's key h ask for help: the archiver gets it.
    const station::ChildResult tar = run({station::built("tools/ktar"), "-c", "-h", "-f", "T.TAR"}, here.path());
    EXPECT_EQ(tar.exit_code, 1);
    EXPECT_EQ(tar.out.find("Usage:"), std::string::npos) << tar.out;
}

} // namespace

namespace {

// The settings file as the programs take it: the archiver stores a folder of
// a drive C: that only the file maps, the environment's C: when both map one,
// and nothing at all when the file is refused.
TEST(Programs, TakeTheirDrivesFromTheSettingsFile)
{
    station::ScratchDir here("programs");
    const fs::path by_file = here.path() / "file", by_env = here.path() / "env";
    for (const fs::path& c : {by_file, by_env}) {
        fs::create_directories(c / "SRC");
        std::ofstream(c / "SRC" / "A.TXT") << "a";
    }
    const std::string conf = here / "dos.conf";
    struct Case {
        const char* what;
        const char* text; // nullptr: the file DOS_CONFIG names is missing
        bool env_c;
        int exit_code;
        const char* error;      // on standard error
        const fs::path* stored; // where T.TAR lands
    };
    const std::string good = "# the distributor's PC\nDOS_DRIVE_C=" + by_file.string() + "\n";
    const std::string bad = "DOS_DRIVE_C=" + by_file.string() + "\nDOS_CODEPAGE\n";
    const Case cases[] = {
        {"file only", good.c_str(), false, 0, "", &by_file},
        {"variable only", "", true, 0, "", &by_env},
        {"both", good.c_str(), true, 0, "", &by_env},
        {"malformed line", bad.c_str(), true, 1, "ktar: settings refused, nothing done: ", nullptr},
        {"missing file", nullptr, true, 1, "ktar: settings refused, nothing done: ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(conf);
        for (const fs::path& d : {by_file, by_env}) fs::remove(d / "T.TAR");
        if (c.text) std::ofstream(conf) << c.text;
        station::Child child;
        child.argv = {station::built("tools/ktar"), "cf", "C:\\T.TAR"};
        child.env = {{"DOS_CONFIG", conf}};
        if (c.env_c) child.env["DOS_DRIVE_C"] = by_env.string();
        child.cwd = (c.env_c ? by_env : by_file) / "SRC";
        child.merge_err = false;
        const station::ChildResult r = station::run_child(child);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
        for (const fs::path& d : {by_file, by_env}) EXPECT_EQ(fs::exists(d / "T.TAR"), c.stored && *c.stored == d) << d;
        if (std::string(c.what) == "malformed line") {
            EXPECT_NE(r.err.find(conf + ": line 2: "), std::string::npos);
        }
    }
}

// A settings file with a line no program can take stops each of them with
// its own failure code before it does anything, whatever it was asked.
TEST(Programs, RefuseAMalformedSettingsFileBeforeAnythingRuns)
{
    station::ScratchDir here("programs");
    const std::string conf = here / "dos.conf";
    std::ofstream(conf) << "DOS_CODEPAGE=850\n\nDOS_DRIVE_C /srv/station\n";
    const fs::path c = here.path() / "c";
    fs::create_directories(c);
    const std::vector<std::vector<std::string>> asks = {{"status"}, {"update", "OUT"}, {"-C"}, {}};
    for (const Program& p : kPrograms)
        for (const std::vector<std::string>& ask : asks) {
            station::Child child;
            child.argv = {station::built(p.path)};
            child.argv.insert(child.argv.end(), ask.begin(), ask.end());
            SCOPED_TRACE(::testing::PrintToString(child.argv));
            child.env = {{"DOS_CONFIG", conf}, {"DOS_DRIVE_C", c.string()}, {"DOS_SCREEN", "headless"}};
            child.cwd = c;
            child.merge_err = false;
            const station::ChildResult r = station::run_child(child);
            EXPECT_EQ(r.exit_code, p.refused);
            EXPECT_EQ(r.err, std::string(p.name) + ": settings refused, nothing done: " + conf +
                                 ": line 3: no '=' (a setting is NAME=value)\n");
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(fs::is_empty(c));
        }
}

} // namespace

// A station whose drive C: is mapped to a folder that is not there is not a
// station without a journal: kundo says it cannot reach it.
TEST(Programs, UndoToolTellsAStationItCannotReach)
{
    station::ScratchDir here("programs");
    station::Child c;
    c.argv = {station::built("tools/kundo"), "status"};
    c.cwd = here.path();
    c.merge_err = false;
    c.env = {{"DOS_DRIVE_C", (here.path() / "gone").string()}};
    const station::ChildResult r = station::run_child(c);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("drive C: cannot be reached"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no undo journal"), std::string::npos) << r.err;
}
