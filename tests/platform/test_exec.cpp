// Programs started through COMSPEC: DOS lookup, arguments as a vector, the
// inherited environment and current directory, and no host shell.  The
// child is this test program itself, started under a DOS name; when it
// finds PLAT_CHILD in its environment it plays the child and ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/changer.h"
#include "plat_fixture.h"

namespace {

using namespace plat;

// Starts this test program as a DOS program through dos::system and checks what the started copy
// was given. Exec::SetUp links the executable into C:\BIN as HELPER.EXE and puts PLAT_CHILD into
// the DOS environment. A copy that finds it runs the initializer of child_ran before main, appends
// one line to C:\CHILD.LOG and exits, so gtest does not start there. The parent gets the lines
// with log() and takes them apart with field(). The ProgramPath tests start no child; they check
// how a program's DOS path and the starting directory are found.
std::vector<std::string> own_arguments()
{
    std::vector<std::string> args;
    // An initializer that runs before main has no argv, so the arguments come from the kernel,
    // each ended by a zero byte.
    std::string all = hostfs::read("/proc/self/cmdline");
    size_t b = 0;
    while (b < all.size()) {
        size_t e = all.find('\0', b);
        if (e == std::string::npos) e = all.size();
        args.push_back(all.substr(b, e - b));
        // Steps over the zero byte. For "a", 0, "bc", 0 the starts are 0 and 2, then 5 ends the
        // loop, so the last zero adds no empty argument, while an empty one in the middle is kept.
        b = e + 1;
    }
    return args;
}

// The child: one line into C:\CHILD.LOG about what it was given, fields
// separated by tabs (the arguments cannot hold one).
[[maybe_unused]] const bool child_ran = [] {
    // In the parent the variable is absent, so the initializer ends here and the tests run as
    // usual.
    if (!std::getenv("PLAT_CHILD")) return false;
    std::vector<std::string> args = own_arguments();
    int code = 0;
    std::string line = "args=";
    for (size_t i = 1; i < args.size(); ++i) {
        line += (i > 1 ? "|" : "") + args[i];
        // Finding the prefix at position 0 means "starts with"; the 5 skips "exit=", so "exit=7"
        // gives 7.
        if (args[i].rfind("exit=", 0) == 0) code = std::atoi(args[i].c_str() + 5);
        if (args[i].rfind("insert=", 0) == 0) dos::changer::insert(std::atoi(args[i].c_str() + 7));
        // Ends by a signal before the log is opened, so a crashed child leaves no line.
        if (args[i] == "crash") std::abort();
    }
    std::string cwd;
    dos::get_cwd(0, cwd);
    // Drive 3 gives 'A' + 3 - 1 = 'C'. The directory comes without its leading backslash and is
    // empty at the root, which then reads "C:\".
    line += std::string("\tcwd=") + char('A' + dos::get_drive() - 1) + ":\\" + cwd;
    line += "\tself=" + dos::program_path(args.empty() ? "" : args[0].c_str(), "HELPER.EXE");
    const char* colour = dos::getenv("COLOUR");
    line += std::string("\tcolour=") + (colour ? colour : "(none)");
    const char* host_only = dos::getenv("HOSTONLY");
    line += std::string("\thostonly=") + (host_only ? host_only : "(none)");
    // Taken from the process environment itself, to show what the parent handed over. A variable
    // that is set but empty stays apart from "(none)".
    const char* config = std::getenv("DOS_CONFIG");
    line += std::string("\tconfig=") + (config ? config : "(none)");
    // Append mode keeps the lines of several children in order until the parent reads them.
    if (dos::Stream* f = dos::fopen("C:\\CHILD.LOG", "a")) {
        dos::fprintf(f, "%s\n", line.c_str());
        dos::fclose(f);
    }
    // Leaves without running main or any destructors. Buffers are not flushed either, so the log
    // has to be closed by now.
    std::_Exit(code);
}();

class Exec : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        // Resolved to the real file, since the links below have to point at the executable and not
        // at an entry under /proc.
        self = fs::canonical("/proc/self/exe");
        fs::create_directories(c / "BIN");
        fs::create_directories(c / "WORK");
        install(c / "BIN" / "HELPER.EXE");
        fs::create_directories(base / "bin");
        fs::create_symlink(self, base / "bin" / "kaltar1");
        ::setenv("PLAT_CHILD", "1", 1);
        // reset takes the host environment into the DOS one. PLAT_CHILD is present only around
        // this call, so programs started through DOS inherit it while the test program's own
        // environment is clear of it again.
        dos::reset();
        ::unsetenv("PLAT_CHILD");
        // Has to follow reset, which sets the drives up anew from the environment.
        dos::map_drive('C', c.string());
        dos::set_drive(3);
        dos::putenv("PATH=C:\\BIN");
    }
    void install(const fs::path& where)
    {
        std::error_code ec;
        // A hard link cannot cross file systems. The error code keeps the failure from throwing,
        // and the program is copied instead.
        fs::create_hard_link(self, where, ec);
        if (ec) fs::copy_file(self, where);
    }
    // Lines the children wrote, oldest first; the log is emptied.
    std::vector<std::string> log()
    {
        std::vector<std::string> lines;
        std::string all = hostfs::read(c / "CHILD.LOG");
        // Removed after reading, so the next call returns only the lines of children started
        // since.
        fs::remove(c / "CHILD.LOG");
        size_t b = 0;
        while (b < all.size()) {
            // The children write in text mode, so their lines end in CR LF and the next one begins
            // two bytes on.
            size_t e = all.find("\r\n", b);
            if (e == std::string::npos) e = all.size();
            lines.push_back(all.substr(b, e - b));
            b = e + 2;
        }
        return lines;
    }
    std::string field(const std::string& line, const std::string& name)
    {
        // Takes the first match, and args stands first in the line, so a test's arguments must not
        // hold another field's name followed by "=". The last field has no tab after it and runs
        // to the end.
        size_t b = line.find(name + "=");
        if (b == std::string::npos) return "<missing>";
        b += name.size() + 1;
        size_t e = line.find('\t', b);
        return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
    }
    fs::path self;
};

TEST_F(Exec, RunsAProgramFromThePathWithItsArguments)
{
    EXPECT_EQ(dos::system("helper one two exit=7"), 7);
    auto lines = log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(field(lines[0], "args"), "one|two|exit=7");
    EXPECT_EQ(field(lines[0], "self"), "C:\\BIN\\HELPER.EXE");
    EXPECT_EQ(field(lines[0], "cwd"), "C:\\");
    // Blanks before the name and at the end are dropped, and a tab separates as a space does,
    // which leaves the single argument "x".
    EXPECT_EQ(dos::system("  HELPER.EXE\tx  "), 0);
    EXPECT_EQ(field(log().at(0), "args"), "x");
}

TEST_F(Exec, LooksInTheCurrentDirectoryFirstOrWhereThePathSays)
{
    install(c / "WORK" / "HELPER.COM");
    ASSERT_EQ(dos::chdir("C:\\WORK"), 0);
    // Both C:\WORK\HELPER.COM and C:\BIN\HELPER.EXE fit the bare name; the current directory wins
    // over PATH.
    EXPECT_EQ(dos::system("helper"), 0);
    EXPECT_EQ(dos::system("c:\\bin\\helper a"), 0);
    EXPECT_EQ(dos::system("..\\BIN\\HELPER.EXE b"), 0);
    auto lines = log();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(field(lines[0], "self"), "C:\\WORK\\HELPER.COM");
    EXPECT_EQ(field(lines[0], "cwd"), "C:\\WORK");
    EXPECT_EQ(field(lines[1], "self"), "C:\\BIN\\HELPER.EXE");
    EXPECT_EQ(field(lines[2], "self"), "C:\\BIN\\HELPER.EXE");
}

TEST_F(Exec, TheChildGetsTheDosEnvironmentAndDrives)
{
    fs::create_directories(base / "d" / "SUB");
    dos::map_drive('D', (base / "d").string());
    ASSERT_EQ(dos::chdir("D:\\SUB"), 0);
    ASSERT_EQ(dos::set_drive(4), 0);
    dos::putenv("COLOUR=blue");
    ::setenv("HOSTONLY", "1", 1); // after the DOS environment was taken
    EXPECT_EQ(dos::system("helper"), 0);
    // An empty value removes the variable, so the second child finds none at all.
    dos::putenv("COLOUR=");
    EXPECT_EQ(dos::system("helper"), 0);
    ::unsetenv("HOSTONLY");
    auto lines = log();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(field(lines[0], "colour"), "blue");
    EXPECT_EQ(field(lines[0], "hostonly"), "(none)");
    EXPECT_EQ(field(lines[0], "cwd"), "D:\\SUB");
    EXPECT_EQ(field(lines[1], "colour"), "(none)");
}

// The parent read its settings file; the child takes the machine as the
// parent hands it over (the diskette in A: may have changed since), never
// the file again.
TEST_F(Exec, TheChildReadsNoSettingsFile)
{
    hostfs::write(base / "dos.conf", "DOS_DRIVE_A_DISK=1\n");
    // As the machine takes it from the host at its start.
    dos::putenv(("DOS_CONFIG=" + (base / "dos.conf").string()).c_str());
    EXPECT_EQ(dos::system("helper"), 0);
    auto lines = log();
    ASSERT_EQ(lines.size(), 1u);
    // Empty and not "(none)": the child receives the variable with its value blanked.
    EXPECT_EQ(field(lines[0], "config"), "");
}

TEST_F(Exec, NoShellEverReadsTheCommandLine)
{
    EXPECT_EQ(dos::system("helper a;touch X && b $(touch Y) `touch Z` | > OUT \"q r\""), 0);
    auto lines = log();
    ASSERT_EQ(lines.size(), 1u);
    // Only the double quotes have a meaning, joining "q r" into one argument. The rest arrives as
    // written, and since the child joins its arguments with "|", the lone "|" shows up as "|||".
    EXPECT_EQ(field(lines[0], "args"), "a;touch|X|&&|b|$(touch|Y)|`touch|Z`|||>|OUT|q r");
    // Also looks for the names as a literal split would give them, "Y)" and "Z`", both on C: and
    // in the host's working directory.
    for (const char* n : {"X", "Y", "Z", "OUT", "Y)", "Z`"}) {
        EXPECT_FALSE(fs::exists(c / n)) << n;
        EXPECT_FALSE(fs::exists(fs::current_path() / n)) << n;
    }
    // The host has a touch command, but a name is looked up only the DOS way, so it is unknown
    // here.
    EXPECT_EQ(dos::system("touch X"), -1);
    EXPECT_EQ(dos::last_error(), dos::E_BAD_COMMAND);
    EXPECT_FALSE(fs::exists(fs::current_path() / "X"));
}

TEST_F(Exec, UnknownProgramsAreABadCommand)
{
    hostfs::write(c / "BIN" / "RUN.BAT", "helper\r\n");
    hostfs::write(c / "BIN" / "TEXT.EXE", "not a program");
    // Covers names that do not exist, an interpreter command, a batch file, an .EXE with no
    // program in it, a folder and a drive that are missing, a wildcard and host paths.
    const char* lines[] = {
        "nosuch",         "dir",   "run",       "RUN.BAT",   "text", "helper.txt", "C:\\NODIR\\HELPER.EXE",
        "Q:\\HELPER.EXE", "*.exe", "/bin/true", "sh -c true"};
    for (const char* l : lines) {
        // Cleared so that the error left by the previous line cannot pass for this one's.
        dos::set_last_error(0);
        EXPECT_EQ(dos::system(l), -1) << l;
        EXPECT_EQ(dos::last_error(), dos::E_BAD_COMMAND) << l;
    }
    EXPECT_TRUE(log().empty());
}

TEST_F(Exec, ProgramsOfThisSystemRunFromTheProgramFolder)
{
    ASSERT_EQ(dos::chdir("C:\\WORK"), 0);
    EXPECT_EQ(dos::system("unkalder"), -1); // nothing of that name beside this program
    EXPECT_EQ(dos::last_error(), dos::E_BAD_COMMAND);
    dos::putenv(("DOS_PROGRAM_DIR=" + (base / "bin").string()).c_str());
    EXPECT_EQ(dos::system("kaltar1 /E max"), 0);
    // A slash ends the program name even without a blank, so "/E" becomes the first argument.
    EXPECT_EQ(dos::system("kaltar1/E"), 0);
    hostfs::write(c / "WORK" / "KALTAR1.EXE", "a DOS program on the update diskette");
    // The file in the current directory is only text and could not run. The recorded "/V" shows
    // that the program in the DOS_PROGRAM_DIR folder is taken before it.
    EXPECT_EQ(dos::system("KALTAR1 /V"), 0);
    auto lines = log();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(field(lines[0], "args"), "/E|max");
    // The child sees itself in the current DOS directory, although its executable lies in a host
    // folder outside the drives.
    EXPECT_EQ(field(lines[0], "self"), "C:\\WORK\\KALTAR1.EXE");
    EXPECT_EQ(field(lines[1], "args"), "/E");
    EXPECT_EQ(field(lines[2], "args"), "/V");
}

TEST_F(Exec, ExitCodesAndDeathsComeBack)
{
    EXPECT_EQ(dos::system("helper exit=1"), 1);
    EXPECT_EQ(dos::system("helper exit=255"), 255);
    EXPECT_EQ(dos::system("helper crash"), -1);
    // The -1 alone could also mean that nothing was started; the error code tells a child that
    // died from an unknown command.
    EXPECT_EQ(dos::last_error(), dos::E_GENERAL_FAILURE);
    EXPECT_NE(dos::system(nullptr), 0); // a command interpreter is there
}

TEST_F(Exec, ParentAndChildShareTheDisketteDrive)
{
    dos::changer::attach((base / "disks").string());
    EXPECT_EQ(dos::changer::current(), 1);
    EXPECT_EQ(dos::system("helper insert=4"), 0);
    // The child changed the diskette in its own process, so the parent must not rely on a number
    // remembered from before the call.
    EXPECT_EQ(dos::changer::current(), 4);
}

TEST_F(Exec, AnEmptyDisketteDriveDoesNotStopAChildFromStarting)
{
    dos::changer::attach((base / "disks").string());
    ASSERT_EQ(dos::set_drive(1), 0);
    dos::changer::eject(); // without a handler a critical error would end this test program
    // The full path lets the program be found on C: although the current drive is the empty A:.
    // The child starts there as well and reports its root.
    EXPECT_EQ(dos::system("C:\\BIN\\HELPER exit=5"), 5);
    auto lines = log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(field(lines[0], "cwd"), "A:\\");
}

class ProgramPath : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        here = fs::current_path();
    }
    void TearDown() override
    {
        // The host working directory belongs to the whole process, so it is put back before the
        // scratch folders are torn down and other tests run.
        fs::current_path(here);
        Machine::TearDown();
    }
    fs::path here;
};

TEST_F(ProgramPath, FromTheHostWorkingDirectoryOrTheExecutable)
{
    fs::create_directories(c / "Update");
    fs::create_directories(c / "Long Folder Name");
    fs::current_path(c / "Update");
    EXPECT_EQ(dos::program_path("unkalder", "UNKALDER.EXE"), "C:\\UPDATE\\UNKALDER.EXE");
    fs::current_path(c);
    EXPECT_EQ(dos::program_path("unkalder", "unkalder.exe"), "C:\\UNKALDER.EXE");
    // This folder name does not fit the 8.3 form, so the place has no DOS path and the result is
    // empty.
    fs::current_path(c / "Long Folder Name");
    EXPECT_EQ(dos::program_path("unkalder", "UNKALDER.EXE"), "");
    fs::current_path(outside);
    EXPECT_EQ(dos::program_path("unkalder", "UNKALDER.EXE"), "");
    EXPECT_NE(dos::last_error(), 0);
    fs::path exe = fs::canonical("/proc/self/exe");
    dos::map_drive('D', exe.parent_path().string());
    // The working directory is still outside the drives, so the answer comes from the executable's
    // own folder, now D:. The file name is the second argument, not the real name of the test
    // program.
    EXPECT_EQ(dos::program_path(exe.c_str(), "KALTAR1.EXE"), "D:\\KALTAR1.EXE");
    ::setenv("DOS_PROGRAM_PATH", "c:\\bin\\kaltar1.exe", 1);
    // DOS_PROGRAM_PATH goes before both other sources and is returned in upper case.
    EXPECT_EQ(dos::program_path(exe.c_str(), "KALTAR1.EXE"), "C:\\BIN\\KALTAR1.EXE");
    ::unsetenv("DOS_PROGRAM_PATH");
}

TEST_F(ProgramPath, ResetStartsWhereTheParentOrTheHostDirectorySays)
{
    fs::create_directories(c / "WORK");
    fs::create_directories(c / "UPDATE");
    ::setenv("DOS_DRIVE_C", c.c_str(), 1);
    ::setenv("DOS_CWD", "C:\\WORK", 1);
    dos::reset();
    std::string cwd;
    EXPECT_EQ(dos::get_drive(), 3);
    EXPECT_EQ(dos::get_cwd(3, cwd), 0);
    EXPECT_EQ(cwd, "WORK");
    EXPECT_EQ(dos::getenv("DOS_CWD"), nullptr); // wiring, not part of the DOS environment
    EXPECT_EQ(dos::getenv("DOS_DRIVE_C"), nullptr);
    ::setenv("DOS_CWD", "C:\\GONE", 1);
    fs::current_path(c / "UPDATE");
    // C:\GONE does not exist, so reset falls back to the host working directory, which lies on C:
    // and gives UPDATE.
    dos::reset();
    EXPECT_EQ(dos::get_cwd(3, cwd), 0);
    EXPECT_EQ(cwd, "UPDATE");
    ::unsetenv("DOS_CWD");
    ::unsetenv("DOS_DRIVE_C");
}

} // namespace
