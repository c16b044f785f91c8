// The harness is compiled into each test program with the layers that
// program links (STATION_TEST_HAS_<LAYER>), so that the reset touches only
// state the program has and links nothing above the layer under test.
#include "support/harness.h"
#include "support/scratch.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "platform/machine/speaker.h"
#if STATION_TEST_HAS_DBF
#include "dbf/table.h"
#endif
#if STATION_TEST_HAS_ULIB
#include "ulib/ul_state.h"
#endif
#if STATION_TEST_HAS_YDB
#include "ydb/yclose.h"
#endif
#if STATION_TEST_HAS_TUI
#include "tui/tui.h"
#endif
#if STATION_TEST_HAS_INSTALLER
#include "installer/uk_regist.h"
#include "installer/uk_window.h"
#endif

// Gives each test a clean process and drives of its own. Scratch::SetUp resets the state of the
// linked layers, creates a temporary folder and maps drive C: into it; TearDown resets again and
// then deletes the folder, unless the test failed. Death test children leave folders behind, which
// the parent finds by a mark in their names. The fixture functions at the end locate the shared
// interop data.
extern char** environ;

namespace station {

namespace fs = std::filesystem;

namespace {

void clear_programs_environment()
{
    // The names are collected first because unsetenv changes the array that environ walks;
    // removing entries inside the loop could skip some.
    std::vector<std::string> names;
    for (char** e = environ; *e; ++e) {
        std::string name(*e, std::strcspn(*e, "="));
        if (programs_setting(name)) names.push_back(name);
    }
    for (const std::string& n : names) ::unsetenv(n.c_str());
}

std::string running_test_name()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside-a-test";
    // Parameterised tests have slashes in their names, which would act as path separators:
    // "All/Table.Opens/3" becomes "All_Table.Opens_3".
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
    return name.substr(0, 120);
}

// A death test's child that runs the test afresh leaves by _exit, never
// tearing the test down; its folders carry the parent's process number so
// that the parent clears them with its own.
bool in_death_test_child() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

// The dashes on both sides keep process numbers apart: the mark of 234, "-234-child-", does not
// occur in "-1234-child-".
std::string children_mark(pid_t parent) { return "-" + std::to_string(parent) + "-child-"; }

bool running_test_failed()
{
    // Outside a running test there is no test info, and the answer is false.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info && info->result() && info->result()->Failed();
}

} // namespace

// The layers are reset from the top down, installer first and machine last, so an upper layer
// still has the lower ones in place while it closes its tables and windows.
void reset_process_state()
{
#if STATION_TEST_HAS_INSTALLER
    window_set_console(nullptr);
    registry_reset(RegistryReset::all);
#endif
#if STATION_TEST_HAS_TUI
    tui_reset();
#endif
#if STATION_TEST_HAS_YDB
    yclose_all();
#endif
#if STATION_TEST_HAS_ULIB
    ulib_reset();
#endif
#if STATION_TEST_HAS_DBF
    dbf::engine_shutdown();
#endif
    // Must come before DOS_CONFIG is set below: that name starts with DOS_ and would be removed
    // with the others.
    clear_programs_environment();
    // Nor does the DOS machine of the test program itself.
    ::setenv("DOS_CONFIG", "", 1);
    dos::reset();
    machine::reset();
    machine::set_virtual(false);
    machine::set_speed(1);
    machine::clear_tones();
}

ScratchDir::ScratchDir(const char* tag, const fs::path& under)
{
    // Process 4321 running Suite.Case with tag "drives" asks for "drives-Suite.Case-4321-"; its
    // death test child asks for "drives-Suite.Case-4321-child-", with the parent's number.
    const std::string owner =
        in_death_test_child() ? children_mark(::getppid()) : "-" + std::to_string(::getpid()) + "-";
    path_ = make_scratch_folder(std::string(tag) + "-" + running_test_name() + owner, under);
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    if (running_test_failed()) {
        std::cerr << "[ kept     ] " << path_.string() << " (the test failed)\n";
        return;
    }
    // A test may have taken permissions away to provoke errors.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The walk above visits only what lies below path_, so the folder itself gets its permissions
    // here.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
    if (in_death_test_child()) return;
    // Children built their mark from getppid, so this process's own number finds their folders.
    const std::string mark = children_mark(::getpid());
    for (auto it = fs::directory_iterator(fs::temp_directory_path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("station-", 0) == 0 && name.find(mark) != std::string::npos) fs::remove_all(it->path(), ec);
    }
}

std::vector<std::string> ScratchDir::names() const
{
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(path_)) v.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare the list directly.
    std::sort(v.begin(), v.end());
    return v;
}

void Scratch::SetUp()
{
    reset_process_state();
    scratch_ = std::make_unique<ScratchDir>("drives");
    drive('C');
    // Drives count from 1 for A, so 3 is C. The drive must be mapped before it is selected, and a
    // failed assertion here keeps the test body from running.
    ASSERT_EQ(dos::set_drive(3), 0);
    ASSERT_EQ(dos::chdir("C:\\"), 0);
}

void Scratch::TearDown()
{
    // The reset comes first, so that the layers let go of their files before the folder is
    // deleted. Deleting it here, while the test is still current, lets ~ScratchDir see whether it
    // failed.
    reset_process_state();
    scratch_.reset();
}

fs::path Scratch::folder(char letter) const { return base() / std::string(1, char(std::tolower(letter))); }

fs::path Scratch::drive(char letter, uint64_t capacity)
{
    // Either case of the letter works: 'a' and 'A' both give the host folder "a" and map drive A.
    // A folder that exists already is kept with its files.
    const fs::path dir = folder(letter);
    fs::create_directories(dir);
    dos::map_drive(char(std::toupper(letter)), dir.string(), capacity);
    return dir;
}

std::string Scratch::host(const std::string& dos_path) const { return dos::host_path(dos_path.c_str()); }

const std::string& fixtures_dir()
{
    // Worked out once, so later changes of the variable have no effect. A non-empty variable wins
    // over the built-in path, and without dbf-ntx/README.md under the chosen folder the result is
    // empty, with no second try at the other.
    static const std::string dir = [] {
        const char* env = std::getenv("STATION_FIXTURES_DIR");
        std::string d = env && *env ? env : STATION_FIXTURES_DIR;
        std::error_code ec;
        return !d.empty() && fs::exists(fs::path(d) / "dbf-ntx" / "README.md", ec) ? d : std::string();
    }();
    return dir;
}

const char* fixtures_missing()
{
    return "interop fixtures not found: put the shared folder beside the checkout or set STATION_FIXTURES_DIR to "
           "its fixtures folder (environment or cmake -D), then run the tests again";
}

// Check that fixtures_dir() is not empty first; otherwise the path starts at "/dbf-ntx/".
std::string fixture(const std::string& name) { return fixtures_dir() + "/dbf-ntx/" + name; }

} // namespace station
