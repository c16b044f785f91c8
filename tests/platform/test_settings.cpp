// The settings file: what a line may hold, which file is read, and that the
// environment wins over it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/settings.h"
#include "support/harness.h"
#include "support/host_files.h"

namespace {

namespace fs = std::filesystem;
namespace settings = dos::settings;

struct ParseCase {
    const char* text;
    const char* error; // nullptr: parsed; else the start of the message
    std::vector<std::pair<std::string, std::string>> want;
};

TEST(Settings, ParsesNameValueLinesAndRefusesAnyOtherByItsNumber)
{
    const ParseCase cases[] = {
        {"", nullptr, {}},
        {"# station 4\n\nDOS_DRIVE_C=/srv/station\nDOS_CODEPAGE=850\n",
         nullptr,
         {{"DOS_DRIVE_C", "/srv/station"}, {"DOS_CODEPAGE", "850"}}},
        // Blanks around name and value and a DOS line end do not count; an
        // '=' in the value is part of it, an empty value is one.
        {"  DOS_DRIVE_D = /srv/my \"old\" station; 2 \r\nDOS_DRIVE_B=\n",
         nullptr,
         {{"DOS_DRIVE_D", "/srv/my \"old\" station; 2"}, {"DOS_DRIVE_B", ""}}},
        {"DOS_SCREEN_DUMP=/tmp/a=b", nullptr, {{"DOS_SCREEN_DUMP", "/tmp/a=b"}}},
        {"DOS_DRIVE_C=/srv\nDOS_CODEPAGE 850\n", "line 2: no '='", {}},
        {"\n\n=850", "line 3: no name", {}},
        {"dos_drive_c=/srv", "line 1: 'dos_drive_c' is not the name of a DOS_ variable", {}},
        {"HOME=/root", "line 1: 'HOME' is not the name", {}},
        {"DOS_=x", "line 1: 'DOS_' is not the name", {}},
        {"export DOS_DRIVE_C=/srv", "line 1: write NAME=value without 'export'", {}},
        {"DOS_DRIVE_C=\"/srv/station\"", "line 1: write the value of DOS_DRIVE_C without quotes", {}},
        {"DOS_DRIVE_C='/srv'", "line 1: write the value", {}},
        {"DOS_DRIVE_C=/a\n# again\nDOS_DRIVE_C=/b", "line 3: DOS_DRIVE_C is set again (first on line 1)", {}},
        {"DOS_CONFIG=/etc/other.conf", "line 1: DOS_CONFIG cannot be set here", {}},
        {"DOS_UNDO=0", "line 1: DOS_UNDO cannot be set here", {}},
        {"DOS_FAULT=kill:write:3", "line 1: DOS_FAULT cannot be set here", {}},
        {"DOS_KEYS=Enter", "line 1: DOS_KEYS cannot be set here", {}},
        {"DOS_CLOCK_SPEED=virtual", "line 1: DOS_CLOCK_SPEED cannot be set here", {}},
        {"DOS_CWD=C:\\VIDUZ", "line 1: DOS_CWD cannot be set here", {}},
        {"DOS_PROGRAM_PATH=C:\\X.EXE", "line 1: DOS_PROGRAM_PATH cannot be set here", {}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<settings::Setting> got = {{"STALE", "x", 9}};
        std::string error;
        const bool ok = settings::parse(c.text, got, error);
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_TRUE(ok) << error;
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const settings::Setting& s : got) pairs.emplace_back(s.name, s.value);
        EXPECT_EQ(pairs, c.want);
    }
}

// Host variables the settings file depends on that are not the programs'
// own (those the harness puts back itself).
class SettingsFile : public station::Scratch {
protected:
    void SetUp() override
    {
        station::Scratch::SetUp();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            if (const char* v = std::getenv(name)) saved_[name] = v;
        ::unsetenv("DOS_DRIVE_Q");
        ::unsetenv("DOS_CODEPAGE");
    }
    void TearDown() override
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            auto it = saved_.find(name);
            if (it == saved_.end())
                ::unsetenv(name);
            else
                ::setenv(name, it->second.c_str(), 1);
        }
        station::Scratch::TearDown();
    }
    static std::optional<std::string> var(const char* name)
    {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::string> saved_;
};

struct LoadCase {
    const char* what;
    const char* file;        // text of the file DOS_CONFIG names, nullptr: no such file
    const char* environment; // DOS_DRIVE_Q in the environment, nullptr: unset
    bool ok;
    const char* error; // for !ok: what the message holds
    std::optional<std::string> drive_q, codepage;
};

TEST_F(SettingsFile, TheEnvironmentWinsAndARefusedFileSetsNothing)
{
    const std::string file = base() / "dos.conf";
    const LoadCase cases[] = {
        {"file only", "DOS_DRIVE_Q=/from/file\nDOS_CODEPAGE=850\n", nullptr, true, "", "/from/file", "850"},
        {"variable only", "", "/from/env", true, "", "/from/env", std::nullopt},
        {"both", "DOS_DRIVE_Q=/from/file\nDOS_CODEPAGE=850\n", "/from/env", true, "", "/from/env", "850"},
        {"set empty in the environment", "DOS_DRIVE_Q=/from/file\n", "", true, "", "", std::nullopt},
        {"malformed line", "DOS_CODEPAGE=850\nDOS_DRIVE_Q /from/file\n", nullptr, false,
         ": line 2: no '=' (a setting is NAME=value)", std::nullopt, std::nullopt},
        {"missing file", nullptr, nullptr, false, ": no such file (named by DOS_CONFIG)", std::nullopt, std::nullopt},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        ::unsetenv("DOS_DRIVE_Q");
        ::unsetenv("DOS_CODEPAGE");
        fs::remove(file);
        if (c.file) hostfs::write(file, c.file);
        if (c.environment) ::setenv("DOS_DRIVE_Q", c.environment, 1);
        ::setenv("DOS_CONFIG", file.c_str(), 1);
        std::string error;
        EXPECT_EQ(settings::load(error), c.ok);
        if (c.ok)
            EXPECT_EQ(error, "");
        else
            EXPECT_EQ(error, file + c.error);
        EXPECT_EQ(var("DOS_DRIVE_Q"), c.drive_q);
        EXPECT_EQ(var("DOS_CODEPAGE"), c.codepage);
    }
}

// What a drive is (a folder, an image, the changer of A:) comes whole from
// one side: a drive the environment maps for one run takes none of the
// file's other kinds for it, while the file still fills in the rest.
TEST_F(SettingsFile, ADriveTheEnvironmentMapsTakesNoOtherKindFromTheFile)
{
    const std::string file = base() / "dos.conf";
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> environment;
        std::vector<std::pair<const char*, std::optional<std::string>>> want;
    };
    const char* text = "DOS_DRIVE_A_CHANGER=/file/changer\nDOS_DRIVE_A_DISK=1\nDOS_DRIVE_Q_IMAGE=/file/q.img\n"
                       "DOS_DRIVE_R=/file/r\n";
    const Case cases[] = {
        {"the file alone",
         {},
         {{"DOS_DRIVE_A", std::nullopt},
          {"DOS_DRIVE_A_CHANGER", "/file/changer"},
          {"DOS_DRIVE_Q_IMAGE", "/file/q.img"},
          {"DOS_DRIVE_R", "/file/r"}}},
        {"a folder for A: in the environment",
         {{"DOS_DRIVE_A", "/env/floppy"}},
         {{"DOS_DRIVE_A", "/env/floppy"},
          {"DOS_DRIVE_A_CHANGER", std::nullopt},
          {"DOS_DRIVE_A_DISK", "1"},
          {"DOS_DRIVE_R", "/file/r"}}},
        {"a folder for Q: where the file has an image",
         {{"DOS_DRIVE_Q", "/env/q"}},
         {{"DOS_DRIVE_Q", "/env/q"}, {"DOS_DRIVE_Q_IMAGE", std::nullopt}, {"DOS_DRIVE_A_CHANGER", "/file/changer"}}},
        {"an image for R: where the file has a folder",
         {{"DOS_DRIVE_R_IMAGE", "/env/r.img"}},
         {{"DOS_DRIVE_R", std::nullopt}, {"DOS_DRIVE_R_IMAGE", "/env/r.img"}}},
        {"A: set empty: no drive, and no changer from the file",
         {{"DOS_DRIVE_A", ""}},
         {{"DOS_DRIVE_A", ""}, {"DOS_DRIVE_A_CHANGER", std::nullopt}}},
    };
    const char* names[] = {"DOS_DRIVE_A",       "DOS_DRIVE_A_CHANGER", "DOS_DRIVE_A_DISK", "DOS_DRIVE_Q",
                           "DOS_DRIVE_Q_IMAGE", "DOS_DRIVE_R",         "DOS_DRIVE_R_IMAGE"};
    hostfs::write(file, text);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* n : names) ::unsetenv(n);
        for (const auto& [n, v] : c.environment) ::setenv(n, v, 1);
        ::setenv("DOS_CONFIG", file.c_str(), 1);
        std::string error;
        ASSERT_TRUE(settings::load(error)) << error;
        for (const auto& [n, v] : c.want) EXPECT_EQ(var(n), v) << n;
    }
    for (const char* n : names) ::unsetenv(n);
}

TEST_F(SettingsFile, WithoutDosConfigTheUsersFileComesFirst)
{
    const fs::path home = base() / "home", xdg = base() / "xdg";
    ::unsetenv("DOS_CONFIG");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    const bool system_file = fs::exists("/etc/station/dos.conf");
    // Neither file: the system-wide one, when this machine has one.
    EXPECT_EQ(settings::file_to_read(), system_file ? "/etc/station/dos.conf" : "");

    hostfs::write(home / ".config/station/dos.conf", "DOS_DRIVE_Q=/home\n");
    EXPECT_EQ(settings::file_to_read(), (home / ".config/station/dos.conf").string());
    ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    // A configuration folder of its own: ~/.config is no longer looked at.
    EXPECT_EQ(settings::file_to_read(), system_file ? "/etc/station/dos.conf" : "");
    hostfs::write(xdg / "station/dos.conf", "DOS_DRIVE_Q=/xdg\n");
    EXPECT_EQ(settings::file_to_read(), (xdg / "station/dos.conf").string());
    // A relative configuration folder is none: the file under HOME counts.
    ::setenv("XDG_CONFIG_HOME", fs::relative(xdg).c_str(), 1);
    EXPECT_EQ(settings::file_to_read(), (home / ".config/station/dos.conf").string());
    ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    std::string error;
    ASSERT_TRUE(settings::load(error)) << error;
    EXPECT_EQ(var("DOS_DRIVE_Q"), "/xdg");

    // DOS_CONFIG names the one file; set empty, none at all.
    ::setenv("DOS_CONFIG", "", 1);
    EXPECT_EQ(settings::file_to_read(), "");
    // A folder or a device is no settings file.
    ::setenv("DOS_CONFIG", base().c_str(), 1);
    EXPECT_FALSE(settings::load(error));
    EXPECT_EQ(error, base().string() + ": not a plain file");
}

} // namespace

namespace {

TEST(Settings, TheSampleFileIsTaken)
{
    const std::string text = hostfs::read(std::string(STATION_SOURCE_DIR) + "/samples/dos.conf");
    std::vector<settings::Setting> got;
    std::string error;
    ASSERT_TRUE(settings::parse(text, got, error)) << error;
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].name, "DOS_DRIVE_C");
}

} // namespace
