// What every program of the build answers before it looks at a drive: its
// usage for --help and -h, its version for --version, wherever they stand
// among its arguments and with no DOS drive mapped at all; and that neither
// is ever taken as a name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

struct Program {
    const char* name;
    const char* path; // in the build tree
};

const Program kPrograms[] = {
    {"unkalder", "unkalder"},        {"kaltar1", "kaltar1"},       {"ktar", "tools/ktar"},
    {"kpak", "tools/kpak"},          {"kdbf", "tools/kdbf"},       {"kundo", "tools/kundo"},
    {"kgallery", "tools/kgallery"},  {"mkstation", "tools/mkstation"},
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
}

} // namespace
