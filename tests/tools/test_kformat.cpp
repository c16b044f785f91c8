// kformat as a technician runs it: what it writes is a diskette every check
// takes, and what it refuses (a size no diskette has, a label no check
// takes, an image that is there already) leaves no file made or changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/fat_tools.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

station::ChildResult kformat(const std::vector<std::string>& args)
{
    station::Child c;
    c.argv = {station::built("tools/kformat")};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.merge_err = false;
    c.env = {{"DOS_CONFIG", ""}};
    return station::run_child(c);
}

std::string contents(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Kformat, WritesOnlyWhatEveryCheckTakes)
{
    station::ScratchDir here("kformat");
    struct Case {
        const char* size;
        const char* label; // nullptr: none given
        int exit_code;
        const char* error; // a piece of what standard error says; "" when written
    };
    const Case cases[] = {
        {"1440", nullptr, 0, ""},
        {"180", "set 2027", 0, ""},
        {"360", "A-B_C(1)~{}", 0, ""},
        {"1441", nullptr, 1, "no diskette format of that size"},
        {"abc", nullptr, 1, "no diskette format of that size"},
        {"", nullptr, 1, "no diskette format of that size"},
        {"-1440", nullptr, 1, "no diskette format of that size"},
        // What the unsigned conversion would wrap round to 1440.
        {"4294968736", nullptr, 1, "no diskette format of that size"},
        {"1440", "TWELVE CHARS", 1, "at most 11 characters"},
        {"1440", "A*B?C", 1, "holds letters, digits"},
        {"1440", "V1.2", 1, "holds letters, digits"},
        {"1440", "\xC3\xA9T\xC3\xA9", 1, "holds letters, digits"},
        {"1440", " LEADING", 1, "does not begin with a blank"},
    };
    int n = 0;
    for (const Case& k : cases) {
        const fs::path img = here / ("D" + std::to_string(++n) + ".IMG");
        std::vector<std::string> args = {img.string(), k.size};
        if (k.label) args.push_back(k.label);
        SCOPED_TRACE(::testing::PrintToString(args));
        const station::ChildResult r = kformat(args);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exit_code, k.exit_code) << r.err;
        EXPECT_NE(r.err.find(k.error), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(img), k.exit_code == 0);
        if (k.exit_code != 0) continue;
        EXPECT_EQ(fs::file_size(img), std::stoul(k.size) * 1024);
        if (fattools::find("fsck.fat").empty()) continue;
        std::string report;
        EXPECT_EQ(fattools::fsck(img, &report), 0) << report;
        EXPECT_EQ(report.find("not valid"), std::string::npos) << report;
    }
    if (fattools::find("fsck.fat").empty()) std::printf("fsck.fat not installed: the images were not checked\n");
}

TEST(Kformat, LeavesAnImageThatIsThereAsItIs)
{
    station::ScratchDir here("kformat");
    const fs::path img = here / "DISK01.IMG";
    ASSERT_EQ(kformat({img.string(), "720"}).exit_code, 0);
    // The diskette now holds part of a set.
    {
        std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40 * 512);
        f << "part of a set";
    }
    const std::string before = contents(img);
    const station::ChildResult again = kformat({img.string(), "1440"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
    EXPECT_EQ(contents(img), before);
    // Nor through a link to it.
    const fs::path link = here / "LINK.IMG";
    fs::create_symlink(img, link);
    EXPECT_EQ(kformat({link.string(), "720"}).exit_code, 1);
    EXPECT_EQ(contents(img), before);
    // A folder is named as one.
    fs::create_directory(here / "DISK02.IMG");
    const station::ChildResult folder = kformat({here / "DISK02.IMG", "720"});
    EXPECT_EQ(folder.exit_code, 1);
    EXPECT_NE(folder.err.find("is a folder"), std::string::npos) << folder.err;
    fs::remove(img);
    EXPECT_EQ(kformat({img.string(), "720"}).exit_code, 0);
}

} // namespace
