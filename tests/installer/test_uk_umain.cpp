// The installer's main sequence, run as the real program against a temporary
// station with the stand-in diskette tool.  The later steps are still
// stand-ins that only leave a line in the debug trace; the trace file shows
// the order in which the main sequence called them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "installer/uk_umain.h"
#include "platform/dos/dos.h"
#include "ulib/mdebug.h"
#include "ulib/ul_msg.h"

#include "support/child.h"
#include "support/harness.h"
#include "support/host_files.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

// A message file whose message n reads "Message n".
std::string messages(int count)
{
    std::string s;
    for (int i = 0; i < count; ++i) s += "Message " + std::to_string(i) + "\r\n";
    return s;
}

struct Outcome {
    int exit_code = -1;
    std::string out, err;
};

class InstallerRun : public station::Scratch {
protected:
    fs::path base, c, a, d;
    std::map<std::string, std::string> env;
    std::string input; // the keys typed during the run; none by default

    void SetUp() override
    {
        station::Scratch::SetUp();
        base = station::Scratch::base();
        c = folder('C');
        a = base / "a";
        d = base / "d";
        for (const fs::path& p : {a, d}) fs::create_directories(p);
        env = {{"DOS_DRIVE_C", c.string()},    {"DOS_DRIVE_A", a.string()},
               {"DOS_DRIVE_D", d.string()},    {"DOS_PROGRAM_DIR", station::built("tests/programs")},
               {"COMSPEC", "C:\\COMMAND.COM"}, {"VARIC", "DEBUG 1"},
               {"MSGFILE", "C:\\TRACE.TXT"},   {"MDEBUG", "1"}};
    }

    // A local update in C:\UPDATE: messages and data-set file beside the program.
    fs::path local_update(const std::string& dataid = "1234567890\r\nTest data set\r\n")
    {
        fs::path u = c / "UPDATE";
        hostfs::write(u / "MSGUNPAK.DAT", messages(60));
        hostfs::write(u / "DATAID.TXT", dataid);
        return u;
    }

    // An unattended run: standard input is /dev/null, no key ever comes.
    Outcome run(const fs::path& cwd, const std::vector<std::string>& args)
    {
        station::Child child;
        child.argv = {station::built("unkalder")};
        child.argv.insert(child.argv.end(), args.begin(), args.end());
        child.env = env;
        child.cwd = cwd;
        child.merge_err = false;
        child.has_input = true; // without input: no key ever comes
        child.input = input;
        const station::ChildResult r = station::run_child(child);
        Outcome o;
        if (r.started) o.exit_code = r.exit_code;
        o.out = r.out;
        o.err = r.err;
        return o;
    }

    std::string trace() { return hostfs::read(c / "TRACE.TXT"); }
    std::string tool_log() { return hostfs::read(c / "STANDIN.LOG"); }
    bool marker() { return fs::exists(c / "END.TAR"); }
    bool work_dir() { return fs::exists(c / "_TEMPO_"); }
};

// Each needle must follow the one before it in the trace.
::testing::AssertionResult in_order(const std::string& trace, const std::vector<std::string>& needles)
{
    size_t pos = 0;
    for (const std::string& n : needles) {
        size_t at = trace.find(n, pos);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << n << "\" missing after offset " << pos << " in:\n" << trace;
        pos = at + n.size();
    }
    return ::testing::AssertionSuccess();
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Runs of blanks as one: the transcript splits a row at runs of three.
std::string squeezed(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
    return out;
}

} // namespace

// The data-set file read in this process, on the harness's drive C:.
class DataSetFile : public station::Scratch {};

TEST_F(DataSetFile, FirstLineGivesTheDataid)
{
    struct Case {
        const char* line;
        int32_t dataid;
    };
    const Case cases[] = {
        {"42", 42},
        {"  123456789012", 1234567890}, // the first ten digits
        {"\t 77  \r\n", 77},
        {"12ab34", 12},
        {"A123", 0},
        {"", 0},
        {"   ", 0},
        {"-5", 0},
        {"2147483647", 2147483647},
        {"9999999999", 0}, // more than a DATAID holds
        {"0000000042", 42},
    };
    for (const Case& k : cases) EXPECT_EQ(parse_dataid(k.line), k.dataid) << '"' << k.line << '"';
    EXPECT_EQ(parse_dataid(nullptr), 0);
}

TEST_F(DataSetFile, LinesOfTheFile)
{
    const fs::path c = folder('C');
    struct Case {
        const char* what;
        std::string file;
        int32_t dataid;
        std::string description;
    };
    const Case cases[] = {
        {"both lines", "17\r\n  Paints of spring  \r\nignored\r\n", 17, "Paints of spring"},
        {"no second line", "17\r\n", 17, ""},
        {"empty file", "", 0, ""},
        {"a long description is cut", "5\n" + std::string(300, 'd') + "\n", 5, std::string(99, 'd')},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        hostfs::write(c / "DATAID.TXT", k.file);
        int32_t id = -1;
        char description[100] = "stale";
        ASSERT_EQ(read_dataset_file("C:\\DATAID.TXT", &id, description, sizeof description), 1);
        EXPECT_EQ(id, k.dataid);
        EXPECT_EQ(std::string(description), k.description);
    }
    int32_t id = -1;
    char description[10] = "stale";
    EXPECT_EQ(read_dataset_file("C:\\NONE.TXT", &id, description, sizeof description), 0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(std::string(description), "");
}

TEST_F(InstallerRun, LocalUpdateRunsEveryStepInOrder)
{
    fs::path u = local_update();
    env["DOS_SCREEN_DUMP"] = (base / "screens.txt").string();
    Outcome r = run(u, {});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(marker());
    EXPECT_FALSE(work_dir()) << "the work directory is wiped, read-only files and subdirectories included";
    EXPECT_TRUE(in_order(trace(), {
                                      "uk_umain: start C:\\UPDATE\\UNKALDER.EXE, 0 argument(s)",
                                      "draw_title_bar(Message 0)",
                                      "[title] C:\\VIDUZ",
                                      "registry_register(1234567890, C:\\VIDUZ, Test data set)",
                                      "uk_umain: kaltar1 /E max",
                                      "draw_title_bar(Message 0)",
                                      "first_package_type()",
                                      "apply_packages()",
                                      "progress_window(1, 28, 0, 0, )",
                                      "[info 28] Message 28",
                                      "progress_window(-1, 0, 0, 0, )",
                                      "registry_list(1234567890)",
                                      "[list] -> ID : 1234567890-C:\\VIDUZ     (Test data set)",
                                  }));
    // The registry listing is the last screen that waited for a key; at the
    // end the screen is clear, with the display's blinking and cursor back.
    const std::string screens = hostfs::read(base / "screens.txt");
    const size_t listing = screens.rfind("key wait ===");
    const size_t end = screens.rfind("end ===");
    ASSERT_NE(listing, std::string::npos) << screens;
    ASSERT_NE(end, std::string::npos) << screens;
    EXPECT_LT(listing, end);
    EXPECT_TRUE(has(screens.substr(listing, end - listing), "-> ID : 1234567890-C:\\VIDUZ     (Test data set)"));
    const std::string last = screens.substr(end);
    EXPECT_TRUE(has(last, "blink on")) << last;
    EXPECT_TRUE(has(last, "cursor 0,0 shown") || has(last, " shown ")) << last;
    EXPECT_FALSE(has(last.substr(0, last.find("attributes")), "Message")) << last;
    // The tool ran once, in the installer's directory, after the installer
    // had made the end marker, without MDEBUG in its environment.
    EXPECT_EQ(tool_log(), "args=/E max|cwd=C:\\UPDATE|marker=yes|varic=DEBUG 1|mdebug=(none)\r\n");
    EXPECT_FALSE(fs::exists(c / "MDEBUG")) << "no tracked-heap log in the installer";
}

TEST_F(InstallerRun, FailedExtractionAppliesNothing)
{
    struct Case {
        const char* what;
        const char* mode;
        bool tool_found;
    };
    const Case cases[] = {
        {"the tool fails and leaves its marker", "fail", true},
        {"the tool dies before it made its marker", "crash", true},
        {"the tool cannot be started", "ok", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(c);
        fs::create_directories(c);
        fs::path u = local_update();
        env["KALTAR1_STANDIN"] = k.mode;
        if (!k.tool_found) {
            fs::create_directories(base / "empty");
            env["DOS_PROGRAM_DIR"] = (base / "empty").string();
        }
        Outcome r = run(u, {});
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_FALSE(marker()) << "the installer consumes the marker";
        EXPECT_FALSE(work_dir());
        std::string t = trace();
        EXPECT_TRUE(in_order(t, {"uk_umain: kaltar1 /E max", "progress_window(1, 28, 0, 0, )",
                                 "[info 16] Message 16 / Message 50", "progress_window(-1, 0, 0, 0, )"}));
        EXPECT_FALSE(has(t, "first_package_type")) << t;
        EXPECT_FALSE(has(t, "apply_packages")) << t;
        EXPECT_FALSE(has(t, "registry_list")) << t;
        EXPECT_EQ(has(tool_log(), "args=/E max"), k.tool_found);
    }
}

TEST_F(InstallerRun, FailedSubstitutionIsShownAndTheUpdateIsNotInstalled)
{
    fs::path u = local_update();
    env["KALTAR1_STANDIN_CLRST"] = "2"; // two tables: none of them is applied
    Outcome r = run(u, {});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(in_order(trace(), {"apply_packages()", "progress_window(0, 31, 1, 0, )",
                                   "progress_window(1, 28, 0, 0, )", "[info 16] Message 16 / Message 50"}));
    EXPECT_FALSE(has(trace(), "registry_list")) << trace();
    EXPECT_FALSE(fs::exists(c / "VIDUZ" / "STANDIN.TXT")) << "the package before it is undone";
    EXPECT_FALSE(fs::exists(c / "LOCAL" / "DATACTL.DBF")) << "and so is the registry";
    EXPECT_FALSE(work_dir());
}

TEST_F(InstallerRun, DisketteUpdateReadsDriveA)
{
    // The program lies in a directory without dataid.txt: messages and the
    // data-set file come from the diskette, and the tool reads diskettes.
    fs::create_directories(c / "BIN");
    hostfs::write(a / "MSGUNPAK.DAT", messages(51));
    hostfs::write(a / "DATAID.TXT", "  555\r\nFrom the diskette\r\n");
    Outcome r = run(c / "BIN", {});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(in_order(trace(), {"draw_title_bar(Message 0)", "registry_register(555, C:\\VIDUZ, From the diskette)",
                                   "uk_umain: kaltar1 /E\r\n", "registry_list(555)"}))
        << trace();
    EXPECT_TRUE(has(tool_log(), "args=/E|cwd=C:\\BIN|")) << tool_log();
}

TEST_F(InstallerRun, StartedFromTheDisketteRoot)
{
    hostfs::write(a / "MSGUNPAK.DAT", messages(51));
    Outcome r = run(a, {});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string t = trace();
    EXPECT_TRUE(in_order(
        t, {"uk_umain: start A:\\UNKALDER.EXE", "uk_umain: kaltar1 /E\r\n", "[info 16] Message 16 / Message 49"}));
    EXPECT_FALSE(has(t, "registry_register")) << "no data-set file: no registry step";
    EXPECT_TRUE(has(tool_log(), "args=/E|cwd=A:\\|")) << tool_log();
}

// Started on an empty drive A: the DOS default handler ends the run before
// the installer's own is in place; it says what is wrong with the drive and
// ends with the installer's code for "not installed", never another.
TEST_F(InstallerRun, StartedOnAnEmptyDriveSaysSoAndIsNotInstalled)
{
    fs::create_directories(base / "changer" / "DISK01");
    env.erase("DOS_DRIVE_A");
    env["DOS_DRIVE_A_CHANGER"] = (base / "changer").string();
    env["DOS_DRIVE_A_DISK"] = "0";
    env["DOS_CWD"] = "A:\\";
    const std::set<std::string> skip = {"TRACE.TXT"};
    const snapshot::Tree before = snapshot::take(c.string(), true, skip);
    Outcome r = run(c, {});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "Not ready error reading drive A\nAbort\n")) << r.err;
    EXPECT_TRUE(has(r.err, "unkalder: drive A: not ready: no diskette")) << r.err;
    EXPECT_EQ(snapshot::diff(before, snapshot::take(c.string(), true, skip)), "");
}

// Esc at the prompt for a diskette with the drive empty: the tool ends
// without success, and the diskette the installer was started from is gone
// by the end.  The run ends not installed, undone, without a critical error
// of its own.
TEST_F(InstallerRun, DisketteGoneByTheEndIsUndoneAndNotInstalled)
{
    hostfs::write(a / "MSGUNPAK.DAT", messages(60));
    hostfs::write(a / "DATAID.TXT", "77\r\nOn diskette 1\r\n");
    env["KALTAR1_STANDIN"] = "eject";
    const std::set<std::string> skip = {"_TEMPO_", "TRACE.TXT", "STANDIN.LOG"};
    const snapshot::Tree before = snapshot::take(c.string(), true, skip);
    Outcome r = run(a, {});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_FALSE(has(r.err, "Abort")) << r.err;
    EXPECT_TRUE(has(trace(), "[info 16] Message 16 / Message 50")) << trace();
    EXPECT_FALSE(marker());
    EXPECT_FALSE(work_dir());
    EXPECT_FALSE(fs::exists(c / "_UNDO_"));
    EXPECT_EQ(snapshot::diff(before, snapshot::take(c.string(), true, skip)), "") << "the registry too is as it was";
    fs::rename(base / "a.out", a);
}

TEST_F(InstallerRun, DisketteOneWithItsDataSetFileIsStillADisketteSet)
{
    hostfs::write(a / "MSGUNPAK.DAT", messages(51));
    hostfs::write(a / "DATAID.TXT", "77\r\nOn diskette 1\r\n");
    Outcome r = run(a, {});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(in_order(trace(), {"registry_register(77, C:\\VIDUZ, On diskette 1)", "uk_umain: kaltar1 /E\r\n"}))
        << trace();
    EXPECT_TRUE(has(tool_log(), "args=/E|cwd=A:\\|")) << tool_log();
}

TEST_F(InstallerRun, CommandLineDataRoot)
{
    struct Case {
        std::vector<std::string> args;
        bool registry;
        const char* varic;
    };
    const Case cases[] = {
        {{"D:\\DATA", "X"}, false, "DATADIR D:\\DATA"}, // exactly two arguments skip the registry
        {{"D:\\DATA", "X", "Y"}, true, "DATADIR D:\\DATA"},
        {{"D:\\DATA"}, true, "DATADIR D:\\DATA"},
        {{"c:\\DoraVari"}, false, "DATADIR c:\\DoraVari"}, // the data root that keeps no registry
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args[0] + " with " + std::to_string(k.args.size()) + " argument(s)");
        fs::remove_all(c);
        fs::create_directories(c);
        fs::path u = local_update();
        Outcome r = run(u, k.args);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        std::string t = trace();
        EXPECT_EQ(has(t, "registry_register(1234567890, " + k.args[0] + ", Test data set)"), k.registry) << t;
        EXPECT_EQ(has(t, "registry_list(1234567890)"), k.registry) << t;
        EXPECT_EQ(has(t, "[info 16] Message 16 / Message 49"), !k.registry) << t;
        EXPECT_TRUE(has(tool_log(), std::string("|varic=") + k.varic + "|")) << tool_log();
    }
}

TEST_F(InstallerRun, DataRootNamingAFileLosesThatFile)
{
    fs::path u = local_update();
    hostfs::write(c / "ROOTFILE", "in the way");
    fs::create_directories(c / "ROOTDIR");
    hostfs::write(c / "ROOTDIR" / "KEEP.DBF", "kept");
    EXPECT_EQ(run(u, {"C:\\ROOTFILE", "X"}).exit_code, 0);
    EXPECT_TRUE(fs::is_directory(c / "ROOTFILE")) << "the file went; the update made the data root";
    EXPECT_EQ(run(u, {"C:\\ROOTDIR", "X"}).exit_code, 0);
    EXPECT_TRUE(fs::exists(c / "ROOTDIR" / "KEEP.DBF"));
}

// A data root that cannot be used stops the run before anything changes:
// one too long for its buffers (cut, it would be another directory), and a
// link that leads out of the drive (it would be deleted and made anew).
TEST_F(InstallerRun, UnusableDataRootIsRefusedAtTheStart)
{
    fs::path u = local_update();
    fs::create_directories(base / "outside");
    hostfs::write(base / "outside" / "KEEP.DBF", "kept");
    fs::create_symlink(base / "outside", c / "LINKED");
    hostfs::write(c / "RRRRRRRR", "a file the cut name would delete");
    const std::string long_root = "C:\\" + std::string(8, 'R') + "\\" + std::string(200, 'S');
    for (const std::string& root : {long_root, std::string("C:\\LINKED")}) {
        SCOPED_TRACE(root);
        Outcome r = run(u, {root, "X"});
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "Message 1 Message 58")) << r.out;
        EXPECT_TRUE(has(r.out, root.substr(0, 40))) << r.out;
        EXPECT_FALSE(fs::exists(c / "STANDIN.LOG")) << "no tool ran";
        EXPECT_FALSE(fs::exists(c / "_UNDO_"));
        EXPECT_FALSE(fs::exists(c / "LOCAL"));
    }
    EXPECT_TRUE(fs::is_symlink(c / "LINKED"));
    EXPECT_EQ(hostfs::read(base / "outside" / "KEEP.DBF"), "kept");
    EXPECT_EQ(hostfs::read(c / "RRRRRRRR"), "a file the cut name would delete");
}

TEST_F(InstallerRun, MessageFileProblems)
{
    fs::path u = local_update();
    fs::remove(u / "MSGUNPAK.DAT");
    hostfs::write(c / "END.TAR", ""); // left from an earlier run: not touched
    Outcome r = run(u, {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "\n ERROR .\\msgunpak.dat not FOUND !!!\n");
    EXPECT_FALSE(fs::exists(c / "STANDIN.LOG")) << "no tool without messages";
    EXPECT_TRUE(marker());
    fs::remove(c / "END.TAR");

    // An empty message file loads; every message is then shown as nothing,
    // and the run goes on.
    hostfs::write(u / "MSGUNPAK.DAT", "");
    r = run(u, {});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string t = trace();
    EXPECT_TRUE(in_order(t, {"draw_title_bar()", "apply_packages()", "registry_list(1234567890)"}));
    EXPECT_FALSE(has(t, "progress_window(1, 28")) << t;
    EXPECT_FALSE(work_dir());
}

TEST_F(InstallerRun, StationNotSetUp)
{
    fs::path u = local_update();
    env.erase("DOS_DRIVE_C");
    Outcome r = run(u, {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "DOS_DRIVE_C")) << r.err;

    env["DOS_DRIVE_C"] = c.string();
    fs::create_directories(base / "elsewhere");
    r = run(base / "elsewhere", {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has(r.err, "mapped DOS drive")) << r.err;
    EXPECT_FALSE(fs::exists(c / "STANDIN.LOG"));

    // Started inside the folder of diskette 1 of a changer while the drive
    // holds another diskette or none: that is what the message says.
    env.erase("DOS_DRIVE_A");
    env["DOS_DRIVE_A_CHANGER"] = (base / "chg").string();
    fs::create_directories(base / "chg");
    fs::copy(u, base / "chg" / "DISK01", fs::copy_options::recursive);
    struct Case {
        const char* disk;
        const char* says;
    } cases[] = {{"2", "drive A: holds diskette 2, not diskette 1"},
                 {"0", "drive A: holds no diskette, not diskette 1"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.disk);
        env["DOS_DRIVE_A_DISK"] = k.disk;
        r = run(base / "chg" / "DISK01", {});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(has(r.err, k.says)) << r.err;
        EXPECT_TRUE(has(r.err, "put it in (DOS_DRIVE_A_DISK=1)")) << r.err;
        EXPECT_FALSE(has(r.err, "mapped DOS drive")) << r.err;
        EXPECT_FALSE(fs::exists(c / "STANDIN.LOG"));
    }
}

// A data root that holds another distributed data set: the operator's answer
// decides, and Cancel (also what an unattended run answers) leaves the
// station as it was, without starting the diskette tool.
TEST_F(InstallerRun, RegistryConflictIsAnsweredBeforeTheToolRuns)
{
    struct Case {
        const char* keys;
        int exit_code;
        bool tool_ran;
        const char* listed;
    };
    const Case cases[] = {
        {"", 1, false, nullptr},
        {"xc", 1, false, nullptr}, // other keys are ignored; C is Cancel's hot key
        {"\x1b"
         "c",
         1, false, nullptr}, // Esc does not leave the dialog
        {"o", 0, true, "-> ID : 4711-C:\\VIDUZ001 (Spring)"},
        {"R", 0, true, "-> ID : 4711-C:\\VIDUZ (Spring)"},
        {"\n", 0, true, "-> ID : 4711-C:\\VIDUZ001 (Spring)"}, // Enter presses the first button, Ok
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("keys \"") + k.keys + "\"");
        fs::remove_all(c);
        fs::create_directories(c);
        fs::path u = local_update("5000\r\nLast year\r\n");
        input = "";
        ASSERT_EQ(run(u, {}).exit_code, 0);
        fs::remove(c / "STANDIN.LOG");
        fs::remove(c / "TRACE.TXT");
        hostfs::write(u / "DATAID.TXT", "4711\r\nSpring\r\n");
        const std::string registry = hostfs::read(c / "LOCAL" / "DATACTL.DBF");
        ASSERT_FALSE(registry.empty());

        input = k.keys;
        Outcome r = run(u, {});
        EXPECT_EQ(r.exit_code, k.exit_code) << r.out;
        // The transcript on standard output shows the dialog.
        EXPECT_TRUE(has(r.out, "Message 36\nMessage 37 <<C:\\VIDUZ>>\nMessage 385000 Message 39\n")) << r.out;
        EXPECT_TRUE(has(r.out, "Ok  Replace  Cancel")) << r.out;
        EXPECT_EQ(fs::exists(c / "STANDIN.LOG"), k.tool_ran);
        EXPECT_FALSE(marker());
        if (k.listed) {
            EXPECT_TRUE(has(squeezed(r.out), k.listed)) << r.out;
        } else {
            EXPECT_EQ(hostfs::read(c / "LOCAL" / "DATACTL.DBF"), registry) << "the registry is left as it was";
            EXPECT_FALSE(fs::exists(c / "VIDUZ001")) << "the offered directory is removed again";
            EXPECT_FALSE(has(trace(), "uk_umain: kaltar1")) << trace();
        }
    }
}
