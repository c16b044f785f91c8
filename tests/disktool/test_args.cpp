// The tool's command line: which mode and flags an argument list gives, the
// set names it takes, the usage box byte for byte, and what the program does
// with a command line it does not accept.
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

#include "kt_fixture.h"

using namespace kttest;

namespace {

// Runs kt_parse_args on an argument vector laid out as main would get it. The words come in by
// value because argv holds writable pointers into their buffers, which must live until the call
// returns.
int parse(std::vector<std::string> words, KtArgs& out, std::string& unknown)
{
    // The program name takes argv[0], so the caller's first word becomes argv[1]. This has to
    // happen before any pointer is taken, since inserting moves the strings.
    words.insert(words.begin(), "C:\\DIST\\KALTAR1.EXE");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    // The closing null is not counted in argc: /E max gives argc 3 and four entries in argv.
    argv.push_back(nullptr);
    return kt_parse_args(int(words.size()), argv.data(), out, unknown);
}

// The usage box is written here in UTF-8 but compared in the code page of the DOS screen. A box
// character shrinks from three bytes to one, so a buffer of twice the input has ample room.
std::string cp437(const std::string& utf8)
{
    iconv_t cd = iconv_open("CP437", "UTF-8");
    std::string in = utf8, out(utf8.size() * 2, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // iconv lowers ol by each byte it writes, so what is left is the unused tail. "└ Help" is 8
    // bytes in, the buffer 16; 6 are written, ol ends at 10 and the result is cut to 6.
    out.resize(out.size() - ol);
    return out;
}

} // namespace

TEST(ToolArguments, ModesFlagsAndSetNames)
{
    // full_set is 1 unless /W is given. A word after the mode sets dir_mode even when it is itself
    // a switch, as in /C /V, but with /W in front dir_mode stays 0.
    struct Case {
        std::vector<std::string> args;
        int result, mode, full_set, dir_mode;
        const char* set_name;
        const char* unknown;
    } cases[] = {
        {{"/E"}, KT_ARGS_OK, KT_EXTRACT, 1, 0, "", ""},
        {{"/E", "max"}, KT_ARGS_OK, KT_EXTRACT, 1, 1, "", ""},
        {{"/W", "/E"}, KT_ARGS_OK, KT_EXTRACT, 0, 0, "", ""},
        {{"/W", "/E", "max"}, KT_ARGS_OK, KT_EXTRACT, 0, 0, "", ""},
        {{"-v"}, KT_ARGS_OK, KT_VERIFY, 1, 0, "", ""},
        {{"/c", "set1"}, KT_ARGS_OK, KT_CREATE, 1, 1, "SET1", ""},
        {{"/C", "upd.v2"}, KT_ARGS_OK, KT_CREATE, 1, 1, "UPD.V2", ""},
        {{"/C"}, KT_ARGS_OK, KT_CREATE, 1, 0, "", ""},
        {{"/C", "/V"}, KT_ARGS_OK, KT_VERIFY, 1, 1, "", ""}, // the last mode wins
        {{"/E", "max", "/X"}, KT_ARGS_OK, KT_EXTRACT, 1, 1, "", ""},
        {{"/E", "max", "/C"}, KT_ARGS_OK, KT_EXTRACT, 1, 1, "", ""}, // a third argument counts for nothing
        {{"max", "/X"}, KT_ARGS_USAGE, KT_NONE, 1, 0, "", ""},       // /X after a word: ignored; no mode
        {{"/X"}, KT_ARGS_UNKNOWN, KT_NONE, 1, 0, "", "/X"},
        {{"/C", "/X"}, KT_ARGS_UNKNOWN, KT_CREATE, 1, 0, "", "/X"},
        {{"-"}, KT_ARGS_UNKNOWN, KT_NONE, 1, 0, "", "-"},
        {{"/H"}, KT_ARGS_USAGE, KT_NONE, 1, 0, "", ""},
        {{"-?"}, KT_ARGS_USAGE, KT_NONE, 1, 0, "", ""},
        {{"/E", "/h"}, KT_ARGS_USAGE, KT_EXTRACT, 1, 0, "", ""},
        {{}, KT_ARGS_USAGE, KT_NONE, 1, 0, "", ""},
        {{"hello"}, KT_ARGS_USAGE, KT_NONE, 1, 0, "", ""},
    };
    for (const Case& k : cases) {
        std::string joined;
        for (auto& a : k.args) joined += a + " ";
        SCOPED_TRACE(joined);
        KtArgs out;
        // Fresh for each row, so an option reported by one row cannot show up in the next.
        std::string unknown;
        EXPECT_EQ(parse(k.args, out, unknown), k.result);
        EXPECT_EQ(unknown, k.unknown);
        // A refused line is judged by its result and the unknown option alone; the remaining
        // columns of such rows are not compared.
        if (k.result != KT_ARGS_OK) continue;
        EXPECT_EQ(out.mode, k.mode);
        EXPECT_EQ(out.full_set, k.full_set);
        EXPECT_EQ(out.dir_mode, k.dir_mode);
        EXPECT_EQ(out.set_name, k.set_name);
    }
}

TEST(ToolArguments, OnlyAPlainNameBecomesASetDirectory)
{
    // The set directory is wiped before it is made: a name that leads
    // anywhere but one level below the set root must never get that far.
    for (const char* bad : {"..", ".", "..\\VIDUZ", "\\", "C:", "c:\\x", "A/B", "*.*", "SET?", "TOOLONGNAME",
                            "NAME.LONG", "A.B.C", "a b", "CON", "nul", "LPT1", "AUX.TXT", "com9.x", "Prn"}) {
        SCOPED_TRACE(bad);
        KtArgs out;
        std::string unknown;
        // Both the whole command line and the name check behind it must refuse the name. Device
        // names count in either case and with an extension too.
        EXPECT_EQ(parse({"/C", bad}, out, unknown), KT_ARGS_USAGE);
        EXPECT_FALSE(kt_valid_set_name(bad));
    }
    // Near misses of the reserved names: CONSOLE only begins like CON, COM10 and LPT0 lie outside
    // the numbers 1 to 9, and NULL has one letter more than NUL.
    for (const char* good : {"SET1", "set_2", "UPD.V2", "A", "CONSOLE", "COM10", "LPT0", "NULL"})
        EXPECT_TRUE(kt_valid_set_name(good)) << good;
    // Outside create the second argument is a switch only, whatever it says.
    KtArgs out;
    std::string unknown;
    EXPECT_EQ(parse({"/E", ".."}, out, unknown), KT_ARGS_OK);
    EXPECT_EQ(out.dir_mode, 1);
}

TEST(ToolArguments, UsageBoxIsTheTenLinesInCodePage437)
{
    const char* lines[] = {
        "┌──────────────────────────────────────────────────────┐",
        "│ Syntax:                                              │",
        "│                                                      │",
        "│ KALTAR  -C  |   -V      |   -E   [ -H -? ]           │",
        "│          │       │           │       │               │",
        "│          │       │           │       └ Help          │",
        "│          │       │           └ Estrazione dischetti  │",
        "│          │       └ Verifica dischetti                │",
        "│          └ Creazione dischetti                       │",
        "└──────────────────────────────────────────────────────┘",
    };
    std::string want;
    // A newline goes before each line and one more after the last, so ten lines carry eleven
    // newlines.
    for (const char* l : lines) want += "\n" + cp437(l);
    want += "\n";
    EXPECT_EQ(kt_usage_text(), want);
}

// These tests start the real program in a child process, so they see its exit code, its output and
// what it does to the drive.
class ToolCommandLine : public Station {};

TEST_F(ToolCommandLine, RefusedCommandLinesShowTheUsageBoxAndTouchNothing)
{
    prepare_update();
    fs::create_directories(c / "DISKINST" / "OLD");
    // An earlier set gives a wrongly accepted name something to damage.
    hostfs::write(c / "DISKINST" / "OLD" / "VARIC.TAR", "an earlier set");
    // Taken once all files are in place. The snapshot lists directories as well as file bytes, so
    // even a new empty directory would show.
    auto before = tree_of(c);
    const std::string box = kt_usage_text();
    struct Case {
        std::vector<std::string> args;
        std::string first; // what comes before the box
    } cases[] = {
        {{"/X"}, "\nKALTAR: Unknown option \"/X\"\n"},
        {{"/C", "/X"}, "\nKALTAR: Unknown option \"/X\"\n"},
        {{"/H"}, ""},
        {{"-?"}, ""},
        {{}, ""},
        {{"max", "/X"}, ""},
        {{"/C", ".."}, ""},
        {{"/C", "..\\VIDUZ"}, ""},
        {{"/C", "CON"}, ""},
        {{"/C", "aux.txt"}, ""},
    };
    for (const Case& k : cases) {
        std::string joined;
        for (auto& a : k.args) joined += a + " ";
        SCOPED_TRACE(joined);
        ToolRun r = run(k.args);
        // This is the tool's own status: the fixture gives 127 for a program that did not start
        // and 128 plus the signal number for one that was killed.
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(r.out, k.first + box);
        EXPECT_FALSE(marker()) << "no marker for a run that never started";
        EXPECT_EQ(tree_of(c), before);
    }
}

TEST_F(ToolCommandLine, WithoutDriveCTheToolSaysWhichVariableIsMissing)
{
    env.erase("DOS_DRIVE_C");
    // The parser accepts /E, so the message cannot come from a refused argument. The run starts in
    // the base directory instead of the default C:\DIST.
    ToolRun r = run({"/E"}, "", base);
    // The status is 0 here, unlike the 255 of a refused command line, so only the output tells
    // that something is missing.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("DOS_DRIVE_C"), std::string::npos) << r.out;
}
