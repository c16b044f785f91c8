// The archiver's options: the table of short letters and long names, the
// traditional bundle form of the first argument, the option summary and the
// list files of options T and X.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "archiver/t_buffer.h"
#include "archiver/t_getdat.h"
#include "archiver/t_getopt.h"
#include "platform/dos/dos.h"

namespace {

// Turns the command line into the settings in g_tar->s and prints the option summary.
// tar_read_options sets defaults, then walks either a traditional bundle or what tar_getopt_long
// returns; both paths pass known options to Reader::apply, which stores them, and put plain names
// into s.names in the order met. Errors are mostly counted and judged after the last argument,
// when the record size is also worked out. A new option needs its letter here, with a colon if it
// takes an argument, a LONG_OPTIONS row, a case in apply and a line in tar_help.
constexpr const char* SHORT_OPTIONS = "-01234567Ab:BcC:df:F:g:GhikK:lmMN:oOpPrRsStT:uvV:wWxX:zZ";
constexpr const char* VERSION_TEXT = "Kalderan Tar version 4.7 (for DOS)";

// Codes for long options that no short letter matches exactly. They start at 256, above the
// character codes, so that apply can switch on letters and these values together without a clash.
enum : int {
    OPT_DELETE = 256,
    OPT_NEWER_MTIME,
    OPT_PRESERVE,
    OPT_SAME_OWNER,
    OPT_VERSION,
    OPT_HELP,
    OPT_VERBOSE_LONG,
};

// "newer" and "info-script" take their argument and "get" and
// "concatenate" take none, as their short letters do.
const TarLongOpt LONG_OPTIONS[] = {
    {"catenate", TAR_NO_ARG, 'A'},
    {"concatenate", TAR_NO_ARG, 'A'},
    {"create", TAR_NO_ARG, 'c'},
    {"compare", TAR_NO_ARG, 'd'},
    {"diff", TAR_NO_ARG, 'd'},
    {"delete", TAR_NO_ARG, OPT_DELETE},
    {"append", TAR_NO_ARG, 'r'},
    {"list", TAR_NO_ARG, 't'},
    {"update", TAR_NO_ARG, 'u'},
    {"extract", TAR_NO_ARG, 'x'},
    {"get", TAR_NO_ARG, 'x'},
    {"block-size", TAR_REQ_ARG, 'b'},
    {"read-full-blocks", TAR_NO_ARG, 'B'},
    {"directory", TAR_REQ_ARG, 'C'},
    {"file", TAR_REQ_ARG, 'f'},
    {"info-script", TAR_REQ_ARG, 'F'},
    {"listed-imcremental", TAR_REQ_ARG, 'g'},
    {"incremental", TAR_NO_ARG, 'G'},
    {"dereference", TAR_NO_ARG, 'h'},
    {"ignore-zeros", TAR_NO_ARG, 'i'},
    {"keep-old-files", TAR_NO_ARG, 'k'},
    {"starting-file", TAR_REQ_ARG, 'K'},
    {"one-file-system", TAR_NO_ARG, 'l'},
    {"modification-time", TAR_NO_ARG, 'm'},
    {"multi-volume", TAR_NO_ARG, 'M'},
    {"after-date", TAR_REQ_ARG, 'N'},
    {"newer", TAR_REQ_ARG, 'N'},
    {"newer-mtime", TAR_REQ_ARG, OPT_NEWER_MTIME},
    {"old-archive", TAR_NO_ARG, 'o'},
    {"portability", TAR_NO_ARG, 'o'},
    {"to-stdout", TAR_NO_ARG, 'O'},
    {"same-permissions", TAR_NO_ARG, 'p'},
    {"preserve-permissions", TAR_NO_ARG, 'p'},
    {"absolute-paths", TAR_NO_ARG, 'P'},
    {"preserve", TAR_NO_ARG, OPT_PRESERVE},
    {"record-number", TAR_NO_ARG, 'R'},
    {"same-order", TAR_NO_ARG, 's'},
    {"preserve-order", TAR_NO_ARG, 's'},
    {"same-owner", TAR_NO_ARG, OPT_SAME_OWNER},
    {"sparse", TAR_NO_ARG, 'S'},
    {"files-from", TAR_REQ_ARG, 'T'},
    {"verbose", TAR_NO_ARG, OPT_VERBOSE_LONG},
    {"volume", TAR_REQ_ARG, 'V'},
    {"version", TAR_NO_ARG, OPT_VERSION},
    {"help", TAR_NO_ARG, OPT_HELP},
    {"interactive", TAR_NO_ARG, 'w'},
    {"verify", TAR_NO_ARG, 'W'},
    {"exclude", TAR_REQ_ARG, 'X'},
    {"compress", TAR_NO_ARG, 'z'},
    {"uncompress", TAR_NO_ARG, 'z'},
    {"compress-block", TAR_NO_ARG, 'z'},
    {nullptr, 0, 0},
};

// Carries the outcome of one reading of the command line. apply writes settings straight into the
// run, while the members here hold what has to wait until every argument has been seen.
struct Reader {
    TarRun& r;
    // Counts rejected options, a second command and bad dates alike. Counting instead of stopping
    // lets one run report several mistakes; any value above zero ends in the usage error of
    // tar_read_options.
    int unknown = 0;
    bool help = false, version = false;

    // Accepts one command per run. A second one is counted as an error even if it repeats the
    // first, so "cx" and "cc" both fail, and the first command stays in place.
    void command(int cmd)
    {
        if (r.s.command != CMD_NONE)
            ++unknown;
        else
            r.s.command = cmd;
    }

    // Stores one option, given as its letter or OPT_ code. The cases that take an argument use arg
    // without a null test, so a caller must supply it for each letter marked with a colon in
    // SHORT_OPTIONS.
    void apply(int c, const char* arg)
    {
        TarSettings& s = r.s;
        switch (c) {
            case 'A': command(CMD_CAT); break;
            case 'c': command(CMD_CREATE); break;
            case 'd': command(CMD_DIFF); break;
            case OPT_DELETE: command(CMD_DELETE); break;
            case 'r': command(CMD_APPEND); break;
            case 't':
                command(CMD_LIST);
                // Listing raises the verbosity by itself, so "tv" adds two levels where "xv" adds
                // one.
                ++s.verbose;
                break;
            case 'u': command(CMD_UPDATE); break;
            case 'x': command(CMD_EXTRACT); break;
            case 'b': {
                // Kept within 1..TAR_MAX_BLOCKING here already, so that no
                // record size is ever computed from a wild number; 0 and the
                // rest are refused when the archive is opened.
                char* end = nullptr;
                long v = std::strtol(arg, &end, 10);
                // Rejects empty text, trailing characters and values out of range by turning them
                // into 0: "40" gives 40, while "40k" and "4096" give 0. A number too big for long
                // is clamped by strtol and fails the upper limit too.
                if (end == arg || *end || v < 0 || v > TAR_MAX_BLOCKING) v = 0;
                s.blocking = int(v);
                break;
            }
            case 'B': s.reblock = true; break;
            case 'C':
                // The directory goes into the name list behind a "-C" marker, not into a setting
                // of its own, so its place among the names is kept: "a -C d b" gives a, -C, d, b.
                s.names.push_back("-C");
                s.names.push_back(arg);
                break;
            case 'f':
                s.archive = arg;
                // Undoes an earlier -0 or -1, so whichever of the file and drive options comes
                // last decides.
                s.raw_drive = -1; // a file named after 0 or 1 is the archive
                break;
            case 'F':
                s.info_script = arg;
                // A script for the end of a volume makes sense only with several volumes, so -M
                // need not be given as well.
                s.multivol = true;
                break;
            // Falls through because a listed file also means an incremental run; the check against
            // -o then covers both letters.
            case 'g': s.listed_file = arg; [[fallthrough]];
            case 'G':
                // Incremental and old-format archives exclude each other. The same test stands
                // under 'o', so the clash is caught in whichever order the two are given.
                if (s.old_archive) ++unknown;
                s.incremental = true;
                break;
            case 'h': s.dereference = true; break;
            case 'i': s.ignore_zeros = true; break;
            case 'k': s.keep_old = true; break;
            case 'K':
                s.starting_file = arg;
                // The starting file is also added to the names, in its place among the others.
                s.names.push_back(arg);
                break;
            case 'l': s.local_fs = true; break;
            case 'm': s.no_mtime = true; break;
            case 'M': s.multivol = true; break;
            // Sets the extra flag, then shares the date reading of 'N'. Both options fill the same
            // newer_than, so the last date given wins, but the flag stays set even if a plain -N
            // follows.
            case OPT_NEWER_MTIME: s.newer_mtime = true; [[fallthrough]];
            case 'N': {
                long long t = 0;
                // Relative dates are measured from the moment the option is read. A date that does
                // not parse leaves the earlier limit untouched and counts as an error, so the run
                // does not go on without the limit asked for.
                if (!tar_get_date(arg, dos::unix_now(), t)) {
                    tar_msg("parse error");
                    ++unknown;
                } else {
                    s.newer_than = t;
                    // Kept apart from the time itself, since 0 is a valid date and could not also
                    // mean that none was given.
                    s.newer_set = true;
                }
                break;
            }
            case 'o':
                if (s.incremental) ++unknown;
                s.old_archive = true;
                break;
            case 'O': s.to_stdout = true; break;
            case 'p': s.same_perms = true; break;
            case 'P': s.absolute = true; break;
            case OPT_PRESERVE:
                s.same_perms = true;
                s.same_order = true;
                break;
            case 'R': s.record_numbers = true; break;
            case 's': s.same_order = true; break;
            case OPT_SAME_OWNER: s.same_owner = true; break;
            case 'S': s.sparse = true; break;
            case 'T': s.names_file = arg; break;
            case 'v': ++s.verbose; break;
            // Sets the level instead of adding to it, so repeating the long form never goes beyond
            // 1, unlike -v.
            case OPT_VERBOSE_LONG: s.verbose = 1; break;
            case 'V': s.label = arg; break;
            case OPT_VERSION: version = true; break;
            case OPT_HELP: help = true; break;
            case 'w': s.confirm = true; break;
            case 'W': s.verify = true; break;
            case 'X': {
                s.exclude_file = arg;
                std::vector<std::string> lines;
                // The list is read at once, and a file that cannot be opened is fatal here instead
                // of being counted. Further -X options add to the two lists, while exclude_file
                // keeps just the last name.
                if (!tar_read_list(arg, lines)) tar_fatal(TAR_EXIT_NOFILE, "can't open %s", arg);
                for (std::string& l : lines) {
                    // Lines with a wildcard character are kept apart from plain text: "*.bak" goes
                    // to exclude_patterns, "core" to exclude_texts.
                    if (l.find_first_of("*?[") != std::string::npos)
                        s.exclude_patterns.push_back(l);
                    else
                        s.exclude_texts.push_back(l);
                }
                break;
            }
            case 'z':
            case 'Z': s.compress = true; break;
            case '0':
            case '1':
                // The digit gives both the drive number and a drive-like archive name: '1' sets
                // raw_drive to 1 and the archive to "1:". This replaces the name from an earlier
                // -f.
                s.raw_drive = c - '0';
                s.archive = std::string(1, char(c)) + ":";
                break;
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            // Accepted without effect, so these digits do not count as unknown options.
            case '7': break;
            default: ++unknown; break;
        }
    }
};

// Looks for a colon after the letter: 'f' is followed by one, 'z' is not. The search skips the
// leading '-', which is a mode mark for tar_getopt_long. c must not be NUL, as strchr would then
// find the end of the string and p[1] would lie beyond it.
bool takes_arg(char c)
{
    const char* p = c != ':' ? std::strchr(SHORT_OPTIONS + 1, c) : nullptr;
    return p && p[1] == ':';
}

} // namespace

// Needs g_tar to be set. Defaults come first so that options can override them; the checks and the
// record size come last because they depend on the whole command line.
void tar_read_options(int argc, char** argv)
{
    TarRun& r = *g_tar;
    TarSettings& s = r.s;
    s.blocking = TAR_DEFAULT_BLOCKING;
    const char* tape = dos::getenv("TAPE");
    // An empty TAPE counts as unset.
    s.archive = tape && *tape ? tape : "archive.tar";
    Reader rd{r};

    if (argc > 1 && argv[1][0] != '-' && argv[1][0] != '+') {
        // The traditional form: a bundle of letters, their arguments after it.
        int next = 2;
        // Arguments are handed out in the order of the letters that want them: in "cbf 40 out.tar
        // dir", b takes "40", f takes "out.tar", and next ends at "dir", the first name.
        for (const char* p = argv[1]; *p; ++p) {
            char c = *p;
            // The colon is only a marker in SHORT_OPTIONS, so it is refused by hand before strchr
            // could find it.
            if (c == ':' || !std::strchr(SHORT_OPTIONS + 1, c)) {
                tar_msg("unknown option %c", c);
                ++rd.unknown;
                continue;
            }
            const char* arg = nullptr;
            if (takes_arg(c)) {
                if (next >= argc) {
                    tar_msg("%c argument missing", c);
                    ++rd.unknown;
                    // Skips apply, which would otherwise get a null argument; the remaining
                    // letters are still checked.
                    continue;
                }
                arg = argv[next++];
            }
            rd.apply(c, arg);
        }
        for (int i = next; i < argc; ++i) s.names.push_back(argv[i]);
    } else {
        TarGetopt g;
        // Only the presence of the variable matters, not its value.
        g.posix = dos::getenv("_POSIX_OPTION_ORDER") != nullptr;
        // The finished text goes through "%s" so that a percent sign typed in an option is not
        // taken as a format.
        g.complain = [](const std::string& text) { tar_msg("%s", text.c_str()); };
        int c;
        while ((c = tar_getopt_long(g, argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr)) != -1) {
            // The '-' at the head of SHORT_OPTIONS makes names come back in sequence as code 1,
            // which keeps them in order with the "-C" entries that apply adds.
            if (c == 1)
                s.names.push_back(g.optarg);
            else if (c == '?')
                ++rd.unknown;
            else
                rd.apply(c, g.optarg);
        }
        // Whatever is left once option reading has stopped, for instance after "--", is taken as
        // names.
        for (int i = g.optind; i < argc; ++i) s.names.push_back(argv[i]);
    }
    if (rd.version) tar_msg("%s\n", VERSION_TEXT);
    // Tested before the error count, so a request for help is answered even when other options
    // were wrong. The version line alone does not end the reading.
    if (rd.help) {
        tar_msg("This is Kalderan Tar, the tape archiving program.\n");
        tar_help(true);
        tar_fatal(TAR_EXIT_USAGE, "%s", "");
    }
    if (rd.unknown)
        tar_fatal(TAR_EXIT_USAGE, "Unknown option.  Use '%s +help' for a complete list of options.", r.program.c_str());
    // Computed once blocking is final: the default 20 gives 20 * 512 = 10240 bytes, and a refused
    // block size gives 0.
    s.record_size = size_t(s.blocking > 0 ? s.blocking : 0) * TAR_BLOCK;
}

// Prints the heading through tar_msg and the table through the host's output. The text is not
// derived from LONG_OPTIONS or TAR_DEFAULT_BLOCKING, so a change to either must be repeated here
// by hand.
void tar_help(bool full)
{
    TarRun& r = *g_tar;
    (void)full;
    tar_msg("\n%s\n\n", VERSION_TEXT);
    tar_msg("choose one of the following:");
    static const char* const lines[] = {
        "  -A, +catenate           append tar files to an archive\n",
        "  -c, +create             create a new archive\n",
        "  -d, +diff, +compare     find differences between archive and file system\n",
        "  +delete                 delete from the archive\n",
        "  -r, +append             append files to the end of an archive\n",
        "  -t, +list               list the contents of an archive\n",
        "  -u, +update             only append files that are newer than the archive's copy\n",
        "  -x, +extract, +get      extract files from an archive\n",
        "\nOther options:\n",
        "  -b, +block-size N       block size of Nx512 bytes (default N=20)\n",
        "  -B, +read-full-blocks   reblock as we read\n",
        "  -C, +directory DIR      change to directory DIR\n",
        "  -f, +file F             use archive file F (default $TAPE, else archive.tar)\n",
        "  -F, +info-script F      run script F at the end of each volume (implies -M)\n",
        "  -g, +listed-imcremental F  create/list/extract new incremental backup\n",
        "  -G, +incremental        create/list/extract old incremental backup\n",
        "  -h, +dereference        don't dump symlinks; dump the files they point to\n",
        "  -i, +ignore-zeros       ignore blocks of zeros in archive (normally mean EOF)\n",
        "  -k, +keep-old-files     keep existing files; don't overwrite them from archive\n",
        "  -K, +starting-file F    begin at file F in the archive\n",
        "  -l, +one-file-system    stay in local file system when creating an archive\n",
        "  -m, +modification-time  don't extract file modified time\n",
        "  -M, +multi-volume       create/list/extract multi-volume archive\n",
        "  -N, +after-date DATE, +newer DATE\n",
        "                          only store files newer than DATE\n",
        "  +newer-mtime DATE       as -N, judged by the modification time only\n",
        "  -o, +old-archive, +portability\n",
        "                          write a V7 format archive, rather than ANSI format\n",
        "  -O, +to-stdout          extract files to standard output\n",
        "  -p, +same-permissions, +preserve-permissions\n",
        "                          extract all protection information\n",
        "  -P, +absolute-paths     don't strip leading `/'s from file names\n",
        "  +preserve               like -p -s\n",
        "  -R, +record-number      show record number within archive with each message\n",
        "  -s, +same-order, +preserve-order\n",
        "                          list of names to extract is sorted to match archive\n",
        "  +same-owner             create extracted files with the same ownership\n",
        "  -S, +sparse             handle sparse files efficiently\n",
        "  -T, +files-from F       get names to extract or create from file F\n",
        "  -v, +verbose            verbosely list files processed\n",
        "  -V, +volume NAME        create archive with volume name NAME\n",
        "  +version                print tar program version number\n",
        "  -w, +interactive        ask for confirmation for every action\n",
        "  -W, +verify             attempt to verify the archive after writing it\n",
        "  -X, +exclude FILE       exclude files listed in FILE\n",
        "  -z, -Z, +compress, +uncompress, +compress-block\n",
        "                          filter the archive through compress\n",
        "  -[01]                   specify disk drive for \"tape on a disk\"\n",
        "                          (density selfdetected)\n",
    };
    for (const char* l : lines) r.host->output(l);
}

// Reads a whole list, from standard input when the name is "-", and appends its lines to out
// without clearing it. False means only that the file could not be opened; an empty list is a
// success.
bool tar_read_list(const std::string& file, std::vector<std::string>& out)
{
    std::string text;
    if (file == "-") {
        char buf[4096];
        int n;
        while ((n = dos::read(0, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    } else {
        int h = dos::open(file.c_str(), dos::OPEN_RDONLY | dos::OPEN_TEXT);
        if (h < 0) return false;
        char buf[4096];
        int n;
        while ((n = dos::read(h, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
        dos::close(h);
    }
    size_t b = 0;
    while (b < text.size()) {
        size_t e = text.find('\n', b);
        // A last line without a newline still counts. In "a\r\n\nb" the line ends are found at 2,
        // 3 and 5, giving "a", an empty line that is dropped, and "b".
        if (e == std::string::npos) e = text.size();
        std::string line = text.substr(b, e - b);
        // Standard input is not opened in text mode here, so a carriage return may still stand
        // before the newline and would become part of the name.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(line);
        b = e + 1;
    }
    return true;
}
