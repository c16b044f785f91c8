// The archiver's command line: the bundle of letters the diskette tool
// passes, the dash and plus forms, and the texts of the usage paths.
#include "tar_fixture.h"

#include "archiver/t_buffer.h"
#include "archiver/t_getdat.h"

namespace {

using namespace tartest;

// Checks how a command line becomes settings, messages and an exit code. Tests that care only
// about the settings go through parse, which fills a TarSettings, then compare its fields and the
// messages the fixture's host collected. Tests that need an option's effect call tar instead and
// look at the archive left on the fixture's drives. The host keeps messages from one call to the
// next, so a test clears it wherever a count or a position in the list matters. The date cases
// bypass both and give tar_get_date a fixed present moment.
class Options : public Drive {
protected:
    // Builds a writable argument vector the way main receives it: the program name first and a
    // null pointer last, with the count leaving the null out. The pointers lead into the strings
    // of v, so v must not change once p is filled. Several tests pass the same s again and expect
    // no names or verbosity left over from the call before.
    TarResult parse(std::vector<std::string> args, TarSettings& s)
    {
        std::vector<std::string> v{"Tar"};
        v.insert(v.end(), args.begin(), args.end());
        std::vector<char*> p;
        for (std::string& a : v) p.push_back(a.data());
        p.push_back(nullptr);
        return tar_options_only(int(v.size()), p.data(), host, s);
    }
};

TEST_F(Options, TheToolsBundlesGiveCommandVerboseMultiVolumeAndName)
{
    struct Case {
        const char* bundle;
        int command;
    } cases[] = {{"cvMf", CMD_CREATE}, {"dvMf", CMD_DIFF}, {"xvMf", CMD_EXTRACT}};
    for (const Case& k : cases) {
        TarSettings s;
        // In a bundle without a dash the f takes the next argument, here the archive name, so
        // nothing is left over for the list of names.
        TarResult r = parse({k.bundle, "a:\\varic.tar"}, s);
        EXPECT_EQ(r.exit_code, 0) << k.bundle << host.all();
        EXPECT_EQ(s.command, k.command) << k.bundle;
        EXPECT_EQ(s.verbose, 1);
        EXPECT_TRUE(s.multivol);
        EXPECT_EQ(s.archive, "a:\\varic.tar");
        EXPECT_TRUE(s.names.empty());
        // No blocking factor is given, so this is the default of 20 blocks: 20 * 512 = 10240.
        EXPECT_EQ(s.record_size, 10240u);
    }
}

// Each case must end with the same closing line and the usage code, whatever the first complaint
// was. Conflicting options are tried in both orders (G before o, o before G), so the check cannot
// depend on which letter is met first.
TEST_F(Options, UnknownAndIllUsedOptionsEndWithTheUsageCode)
{
    struct Case {
        std::vector<std::string> args;
        const char* first; // the complaint before the unknown-option text
    } cases[] = {
        {{"xvMf"}, "f argument missing"},
        {{"ctf", "x.tar"}, nullptr}, // two commands
        {{"cqf", "x.tar"}, "unknown option q"},
        {{"c:f", "x.tar"}, "unknown option :"},
        {{"-c", "-q"}, "Tar: unrecognized option `-q'\n"},
        {{"-c", "-\x01"}, "Tar: unrecognized option, character code 01\n"},
        {{"-cf"}, "Tar: option `-f' requires an argument\n"},
        {{"+create", "+frobnicate"}, "Tar: unrecognized option `+frobnicate'\n"},
        {{"+comp"}, "Tar: option `+comp' is ambiguous\n"},
        {{"+create", "+verbose=2"}, "Tar: option `+verbose' doesn't allow an argument\n"},
        {{"+create", "+file"}, "Tar: option `+file' requires an argument\n"},
        {{"-c", "+newer"}, "Tar: option `+newer' requires an argument\n"},
        {{"-c", "+info-script"}, "Tar: option `+info-script' requires an argument\n"},
        {{"-cGo"}, nullptr}, // incremental with the old format
        {{"-coG"}, nullptr},
        {{"-c", "-N", "the day after"}, "parse error"},
    };
    for (const Case& k : cases) {
        // Without this, front() would still be the first complaint of the previous case.
        host.clear();
        TarSettings s;
        TarResult r = parse(k.args, s);
        EXPECT_EQ(r.exit_code, TAR_EXIT_USAGE) << k.args[0] << host.all();
        // An ASSERT, since back() and front() below are undefined on an empty list.
        ASSERT_FALSE(host.messages.empty()) << k.args[0];
        EXPECT_EQ(host.messages.back().text, "Unknown option.  Use 'Tar +help' for a complete list of options.")
            << k.args[0];
        // A null first marks a case where only the closing line and the exit code are pinned.
        if (k.first) {
            EXPECT_EQ(host.messages.front().text, k.first) << k.args[0] << host.all();
        }
    }
}

TEST_F(Options, ArgumentsOfLongAndShortOptions)
{
    TarSettings s;
    // The factor counts blocks of 512 bytes, so 40 gives 20480. The -C and its directory stay
    // among the names in their place, so the order of a, the directory change and b is kept.
    ASSERT_EQ(parse({"-c", "-b", "40", "-f", "out.tar", "a", "-C", "sub", "b"}, s).exit_code, 0) << host.all();
    EXPECT_EQ(s.record_size, 20480u);
    EXPECT_EQ(s.archive, "out.tar");
    EXPECT_EQ(s.names, (std::vector<std::string>{"a", "-C", "sub", "b"}));

    // Abbreviations, "=" values, and the options the long table once had wrong.
    ASSERT_EQ(
        parse({"+cre", "+fil=x.tar", "+newer", "2026-01-02", "+info-script", "NEXT.BAT", "+get", "name"}, s).exit_code,
        TAR_EXIT_USAGE)
        << "create and get together are two commands";
    // The zone in the date text makes the expected seconds independent of the machine's own time
    // zone.
    ASSERT_EQ(parse({"+get", "name", "+newer=2026-01-02 12:00 UTC", "+info=NEXT.BAT"}, s).exit_code, 0) << host.all();
    EXPECT_EQ(s.command, CMD_EXTRACT);
    EXPECT_EQ(s.names, std::vector<std::string>{"name"}) << "+get takes no argument";
    EXPECT_TRUE(s.newer_set);
    EXPECT_EQ(s.newer_than, 1767355200);
    EXPECT_EQ(s.info_script, "NEXT.BAT");
    // No M is among the arguments: giving an info script turns multi-volume mode on by itself.
    EXPECT_TRUE(s.multivol);
    ASSERT_EQ(parse({"+concatenate", "one.tar"}, s).exit_code, 0);
    EXPECT_EQ(s.command, CMD_CAT);
    EXPECT_EQ(s.names, std::vector<std::string>{"one.tar"});

    // "--" ends the options; with _POSIX_OPTION_ORDER the first name does.
    ASSERT_EQ(parse({"-t", "--", "-v", "+x"}, s).exit_code, 0);
    EXPECT_EQ(s.names, (std::vector<std::string>{"-v", "+x"}));
    // Listing counts as one level of verbosity by itself. The -v after the dashes is a name here
    // and adds nothing; in the next call it is an option again and makes it two.
    EXPECT_EQ(s.verbose, 1);
    ASSERT_EQ(parse({"-t", "name", "-v"}, s).exit_code, 0);
    EXPECT_EQ(s.verbose, 2) << "names and options mix";
    ASSERT_EQ(dos::putenv("_POSIX_OPTION_ORDER=1"), 0);
    ASSERT_EQ(parse({"-t", "name", "-v"}, s).exit_code, 0);
    EXPECT_EQ(s.names, (std::vector<std::string>{"name", "-v"}));
    EXPECT_EQ(s.verbose, 1);
}

// The accepted factors end at 2048. The value 4294967297 is 2 to the 32nd plus 1, which would turn
// into the valid factor 1 if it were cut to 32 bits before the range check.
TEST_F(Options, BlockingFactorsOutsideTheirRangeAreRefusedBeforeAnySizeIsMade)
{
    for (const char* b : {"0", "-1", "-20", "2049", "99999999999", "4294967297", "x"}) {
        host.clear();
        file("C:\\IN.TXT", "x");
        TarResult r = tar({"-c", "-b", b, "-f", "C:\\B.TAR", "in.txt"});
        EXPECT_EQ(r.exit_code, TAR_EXIT_USAGE) << b;
        EXPECT_EQ(host.count("invalid value for blocksize"), 1) << b << host.all();
        // The refusal has to come before the archive is created, or a bad factor would leave an
        // empty file behind.
        EXPECT_FALSE(exists("C:\\B.TAR")) << b;
    }
    // The largest factor still works, and even a one-byte file fills a whole record of 2048 * 512
    // = 1048576 bytes.
    ASSERT_EQ(tar({"-c", "-b", "2048", "-f", "C:\\B.TAR", "in.txt"}).exit_code, 0) << host.all();
    EXPECT_EQ(read("C:\\B.TAR").size(), 2048u * 512u);
}

TEST_F(Options, ArchiveNameFromTapeElseTheDefault)
{
    TarSettings s;
    parse({"t"}, s);
    EXPECT_EQ(s.archive, "archive.tar");
    // The variable is looked up at each parse, so setting it between two calls is enough. An f on
    // the command line still wins over it.
    ASSERT_EQ(dos::putenv("TAPE=C:\\TAPE.TAR"), 0);
    parse({"t"}, s);
    EXPECT_EQ(s.archive, "C:\\TAPE.TAR");
    parse({"tf", "other.tar"}, s);
    EXPECT_EQ(s.archive, "other.tar");
}

TEST_F(Options, AFileNamedAfterARawDriveIsTheArchive)
{
    TarSettings s;
    parse({"c0vf", "five.txt"}, s);
    // A raw drive of -1 means none is chosen: the f that follows the 0 takes the choice back. With
    // the 0 after the f the drive stands, although f still consumes its argument.
    EXPECT_EQ(s.raw_drive, -1);
    EXPECT_EQ(s.archive, "five.txt");
    parse({"cf0", "five.txt"}, s);
    EXPECT_EQ(s.raw_drive, 0) << "the drive named last counts";
    // Run, the archive is made in the file.
    file("C:\\SRC\\A.TXT", "a");
    ASSERT_EQ(dos::chdir("C:\\SRC"), 0);
    TarResult r = tar({"c0f", "C:\\FIVE.TAR", "a.txt"});
    EXPECT_EQ(r.exit_code, 0) << host.all();
    EXPECT_TRUE(exists("C:\\FIVE.TAR"));
}

TEST_F(Options, VersionHelpAndTheMissingCommand)
{
    TarResult r = tar({"+version", "-t", "-f", "none.tar"});
    ASSERT_FALSE(host.messages.empty());
    // Only the first message is pinned, because the run goes on to the listing of an archive this
    // test never makes.
    EXPECT_EQ(host.messages.front().text, "Kalderan Tar version 4.7 (for DOS)\n");

    host.clear();
    r = tar({"+help"});
    EXPECT_EQ(r.exit_code, TAR_EXIT_USAGE);
    ASSERT_GE(host.messages.size(), 3u);
    EXPECT_EQ(host.messages[0].text, "This is Kalderan Tar, the tape archiving program.\n");
    EXPECT_EQ(host.messages[1].text, "\nKalderan Tar version 4.7 (for DOS)\n\n");
    EXPECT_EQ(host.messages[2].text, "choose one of the following:");
    // A search backwards from position 0 can match only at the start, so this checks that the
    // option list opens the output.
    EXPECT_EQ(host.out.rfind("  -A, +catenate           append tar files to an archive\n", 0), 0u) << host.out;
    EXPECT_NE(host.out.find("\nOther options:\n"), std::string::npos);
    EXPECT_NE(host.out.find("  -[01]                   specify disk drive for \"tape on a disk\"\n"
                            "                          (density selfdetected)\n"),
              std::string::npos);

    host.clear();
    r = tar({"-v", "name"});
    EXPECT_EQ(r.exit_code, TAR_EXIT_USAGE);
    ASSERT_EQ(host.messages.size(), 2u) << host.all();
    EXPECT_EQ(host.messages[0].text, "you must specify exactly one of the r, c, t, x, or d options\n");
    EXPECT_EQ(host.messages[1].text, "For more information, type ``Tar +help''.\n");

    host.clear();
    // The vector form carries the program name itself, so this run really has no argument.
    r = tar(std::vector<std::string>{"Tar"});
    EXPECT_NE(host.out.find("  -c, +create"), std::string::npos) << "no argument at all: the summary";
}

TEST_F(Options, NameAndExclusionFiles)
{
    file("C:\\NAMES.LST", "a.txt\r\nsub\r\n");
    TarSettings s;
    // The list has DOS line ends, and the carriage return must not become part of a name.
    ASSERT_EQ(parse({"-c", "-T", "C:\\NAMES.LST"}, s).exit_code, 0) << host.all();
    EXPECT_EQ(s.names, (std::vector<std::string>{"a.txt", "sub"}));
    host.clear();
    EXPECT_EQ(parse({"-c", "-T", "C:\\NAMES.LST", "more"}, s).exit_code, TAR_EXIT_USAGE);
    EXPECT_EQ(host.count("too many args with -T option"), 1);
    host.clear();
    EXPECT_EQ(parse({"-c", "-T", "C:\\NONE.LST"}, s).exit_code, TAR_EXIT_NOFILE);
    EXPECT_EQ(host.count("can't open file C:\\NONE.LST"), 1);
    host.clear();
    EXPECT_EQ(parse({"-c", "-X", "C:\\NONE.LST"}, s).exit_code, TAR_EXIT_NOFILE);
    EXPECT_EQ(host.count("can't open C:\\NONE.LST"), 1);

    // Patterns and plain texts: what is excluded is not stored.
    file("C:\\EXCL.LST", "*.bak\ntmp\n");
    file("C:\\SRC\\KEEP.TXT", "k");
    file("C:\\SRC\\OLD.BAK", "o");
    file("C:\\SRC\\TMPFILE.DAT", "t");
    ASSERT_EQ(dos::chdir("C:\\SRC"), 0);
    // No names are given, so the current directory is archived. The pattern drops old.bak, and the
    // plain text tmp drops tmpfile.dat because it occurs within the name. What remains is the
    // directory's own entry and keep.txt.
    ASSERT_EQ(tar({"-c", "-X", "C:\\EXCL.LST", "-f", "C:\\X.TAR"}).exit_code, 0) << host.all();
    auto seen = scan_volume(read("C:\\X.TAR"));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].name, "keep.txt");
}

// A date without a time means midnight, as do today and a weekday name, while yesterday, tomorrow
// and the "ago" forms keep the present time of day. A zone is taken off: 12:00 at +0100 is 11:00
// UTC, 1767312000 + 39600 = 1767351600. The present moment falls on a Saturday, so monday is
// midnight two days on.
TEST_F(Options, DatesOfOptionN)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const long long now = 1797667090; // Sat Dec 19 07:18:10 2026 UTC
    struct Case {
        const char* text;
        long long want; // -1: refused
    } cases[] = {
        {"2026-01-02", 1767312000},
        {"2026-01-02 12:00", 1767355200},
        {"01/02/2026", 1767312000},
        {"2 Jan 2026", 1767312000},
        {"January 2, 2026 1:30 pm", 1767360600},
        {"2026-01-02 12:00 CET", 1767351600},
        {"2026-01-02 12:00 +0100", 1767351600},
        {"today", 1797638400},
        {"yesterday", now - 86400},
        {"tomorrow", now + 86400},
        {"2 days ago", now - 2 * 86400},
        {"fortnight ago", now - 14 * 86400},
        {"3 minutes ago", now - 180},
        {"third day ago", now - 3 * 86400},
        {"monday", 1797638400 + 2 * 86400},
        {"2026-13-01", -1},
        {"soon", -1},
        {"12:75", -1},
    };
    // The loop uses EXPECT and not ASSERT, so a failing case still reaches the lines that remove
    // TZ, which holds for the whole process.
    for (const Case& k : cases) {
        long long got = 0;
        bool ok = tar_get_date(k.text, now, got);
        if (k.want < 0) {
            EXPECT_FALSE(ok) << k.text;
        } else {
            EXPECT_TRUE(ok) << k.text;
            EXPECT_EQ(got, k.want) << k.text;
        }
    }
    ::unsetenv("TZ");
    ::tzset();
}

} // namespace
