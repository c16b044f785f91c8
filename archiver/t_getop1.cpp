// The archiver's options: the table of short letters and long names, the
// traditional bundle form of the first argument, the date of option N and
// the option summary.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "archiver/t_buffer.h"
#include "archiver/t_getopt.h"
#include "platform/dos/dos.h"

namespace {

constexpr const char* SHORT_OPTIONS = "-01234567Ab:BcC:df:F:g:GhikK:lmMN:oOpPrRsStT:uvV:wWxX:zZ";
constexpr const char* VERSION_TEXT = "Kalderan Tar version 4.7 (for DOS)";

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

struct Reader {
    TarRun& r;
    int unknown = 0;
    bool help = false, version = false;

    void command(int cmd)
    {
        if (r.s.command != CMD_NONE)
            ++unknown;
        else
            r.s.command = cmd;
    }

    // Reads a list file (T, X): one entry per line, "-" standard input.
    bool read_lines(const std::string& file, std::vector<std::string>& out)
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
            if (e == std::string::npos) e = text.size();
            std::string line = text.substr(b, e - b);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) out.push_back(line);
            b = e + 1;
        }
        return true;
    }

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
                if (end == arg || *end || v < 0 || v > TAR_MAX_BLOCKING) v = 0;
                s.blocking = int(v);
                break;
            }
            case 'B': s.reblock = true; break;
            case 'C':
                s.names.push_back("-C");
                s.names.push_back(arg);
                break;
            case 'f':
                s.archive = arg;
                s.raw_drive = -1; // a file named after 0 or 1 is the archive
                break;
            case 'F':
                s.info_script = arg;
                s.multivol = true;
                break;
            case 'g': s.listed_file = arg; [[fallthrough]];
            case 'G':
                if (s.old_archive) ++unknown;
                s.incremental = true;
                break;
            case 'h': s.dereference = true; break;
            case 'i': s.ignore_zeros = true; break;
            case 'k': s.keep_old = true; break;
            case 'K':
                s.starting_file = arg;
                s.names.push_back(arg);
                break;
            case 'l': s.local_fs = true; break;
            case 'm': s.no_mtime = true; break;
            case 'M': s.multivol = true; break;
            case OPT_NEWER_MTIME: s.newer_mtime = true; [[fallthrough]];
            case 'N': {
                long long t = 0;
                if (!tar_get_date(arg, dos::unix_now(), t)) {
                    tar_msg("parse error");
                    ++unknown;
                } else {
                    s.newer_than = t;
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
            case OPT_VERBOSE_LONG: s.verbose = 1; break;
            case 'V': s.label = arg; break;
            case OPT_VERSION: version = true; break;
            case OPT_HELP: help = true; break;
            case 'w': s.confirm = true; break;
            case 'W': s.verify = true; break;
            case 'X': {
                s.exclude_file = arg;
                std::vector<std::string> lines;
                if (!read_lines(arg, lines)) tar_fatal(TAR_EXIT_NOFILE, "can't open %s", arg);
                for (std::string& l : lines) {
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
                s.raw_drive = c - '0';
                s.archive = std::string(1, char(c)) + ":";
                break;
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7': break;
            default: ++unknown; break;
        }
    }
};

bool takes_arg(char c)
{
    const char* p = c != ':' ? std::strchr(SHORT_OPTIONS + 1, c) : nullptr;
    return p && p[1] == ':';
}

} // namespace

void tar_read_options(int argc, char** argv)
{
    TarRun& r = *g_tar;
    TarSettings& s = r.s;
    s.blocking = TAR_DEFAULT_BLOCKING;
    const char* tape = dos::getenv("TAPE");
    s.archive = tape && *tape ? tape : "archive.tar";
    Reader rd{r};

    if (argc > 1 && argv[1][0] != '-' && argv[1][0] != '+') {
        // The traditional form: a bundle of letters, their arguments after it.
        int next = 2;
        for (const char* p = argv[1]; *p; ++p) {
            char c = *p;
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
                    continue;
                }
                arg = argv[next++];
            }
            rd.apply(c, arg);
        }
        for (int i = next; i < argc; ++i) s.names.push_back(argv[i]);
    } else {
        TarGetopt g;
        g.posix = dos::getenv("_POSIX_OPTION_ORDER") != nullptr;
        g.complain = [](const std::string& text) { tar_msg("%s", text.c_str()); };
        int c;
        while ((c = tar_getopt_long(g, argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr)) != -1) {
            if (c == 1)
                s.names.push_back(g.optarg);
            else if (c == '?')
                ++rd.unknown;
            else
                rd.apply(c, g.optarg);
        }
        for (int i = g.optind; i < argc; ++i) s.names.push_back(argv[i]);
    }
    if (rd.version) tar_msg("%s\n", VERSION_TEXT);
    if (rd.help) {
        tar_msg("This is Kalderan Tar, the tape archiving program.\n");
        tar_help(true);
        tar_fatal(TAR_EXIT_USAGE, "%s", "");
    }
    if (rd.unknown)
        tar_fatal(TAR_EXIT_USAGE, "Unknown option.  Use '%s +help' for a complete list of options.", r.program.c_str());
    s.record_size = size_t(s.blocking > 0 ? s.blocking : 0) * TAR_BLOCK;
}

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

// ---------------------------------------------------------------- dates
// A small reader for the dates people type: "2026-12-19", "12/19/2026",
// "19 Dec 2026 14:30", "yesterday", "2 days ago", "fortnight", "last friday",
// "third day", times with am/pm and a zone ("UTC", "CET", "+0100").
namespace {

struct Word {
    const char* text;
    int kind; // 1 month, 2 weekday, 3 unit (seconds), 4 ordinal, 5 zone (minutes east), 6 day word
    long long value;
};

const Word WORDS[] = {
    {"january", 1, 1},
    {"february", 1, 2},
    {"march", 1, 3},
    {"april", 1, 4},
    {"may", 1, 5},
    {"june", 1, 6},
    {"july", 1, 7},
    {"august", 1, 8},
    {"september", 1, 9},
    {"sept", 1, 9},
    {"october", 1, 10},
    {"november", 1, 11},
    {"december", 1, 12},
    {"sunday", 2, 0},
    {"monday", 2, 1},
    {"tuesday", 2, 2},
    {"tues", 2, 2},
    {"wednesday", 2, 3},
    {"wednes", 2, 3},
    {"thursday", 2, 4},
    {"thur", 2, 4},
    {"thurs", 2, 4},
    {"friday", 2, 5},
    {"saturday", 2, 6},
    {"year", 3, 365 * 86400LL},
    {"month", 3, 30 * 86400LL},
    {"fortnight", 3, 14 * 86400LL},
    {"week", 3, 7 * 86400LL},
    {"day", 3, 86400},
    {"hour", 3, 3600},
    {"minute", 3, 60},
    {"min", 3, 60},
    {"second", 3, 1},
    {"sec", 3, 1},
    {"last", 4, -1},
    {"this", 4, 0},
    {"next", 4, 1},
    {"first", 4, 1},
    {"third", 4, 3},
    {"fourth", 4, 4},
    {"fifth", 4, 5},
    {"sixth", 4, 6},
    {"seventh", 4, 7},
    {"eighth", 4, 8},
    {"ninth", 4, 9},
    {"tenth", 4, 10},
    {"eleventh", 4, 11},
    {"twelfth", 4, 12},
    {"gmt", 5, 0},
    {"ut", 5, 0},
    {"utc", 5, 0},
    {"z", 5, 0},
    {"wet", 5, 0},
    {"bst", 5, 60},
    {"cet", 5, 60},
    {"met", 5, 60},
    {"mewt", 5, 60},
    {"cest", 5, 120},
    {"mest", 5, 120},
    {"eet", 5, 120},
    {"est", 5, -300},
    {"edt", 5, -240},
    {"cst", 5, -360},
    {"cdt", 5, -300},
    {"mst", 5, -420},
    {"mdt", 5, -360},
    {"pst", 5, -480},
    {"pdt", 5, -420},
    {"today", 6, 0},
    {"now", 6, 0},
    {"tomorrow", 6, 86400},
    {"yesterday", 6, -86400},
};

const Word* find_word(const std::string& w)
{
    std::string t = w;
    if (t.size() > 1 && t.back() == 's' && t != "this" && t != "cst" && t != "est" && t != "mst" && t != "pst" &&
        t != "cest" && t != "mest" && t != "bst")
        t.pop_back(); // plurals: "days", "minutes"
    for (const Word& wd : WORDS) {
        if (t == wd.text) return &wd;
        // three-letter forms of months and weekdays
        if ((wd.kind == 1 || wd.kind == 2) && t.size() == 3 && std::strncmp(wd.text, t.c_str(), 3) == 0) return &wd;
    }
    if (w == "this" || w == "cst") return nullptr;
    return nullptr;
}

} // namespace

bool tar_get_date(const char* text, long long now, long long& out)
{
    if (!text) return false;
    time_t tn = time_t(now);
    struct tm base;
    ::localtime_r(&tn, &base);
    int year = base.tm_year + 1900, month = base.tm_mon + 1, day = base.tm_mday;
    int hour = 0, minute = 0, second = 0;
    bool have_date = false, have_time = false, have_zone = false;
    int zone_min = 0;
    long long relative = 0;
    int weekday = -1, weekday_ord = 0;
    long long pending_number = 0;
    bool have_number = false;
    int sign = 1;

    std::string s(text);
    size_t i = 0;
    auto flush_number_as_year_or_day = [&]() {
        if (!have_number) return true;
        have_number = false;
        if (pending_number >= 1000) {
            year = int(pending_number);
            have_date = true;
        } else if (pending_number >= 1 && pending_number <= 31) {
            day = int(pending_number);
            have_date = true;
        } else {
            return false;
        }
        return true;
    };
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c) || c == ',') {
            ++i;
            continue;
        }
        if (std::isdigit(c) || ((c == '+' || c == '-') && i + 1 < s.size() && std::isdigit((unsigned char)s[i + 1]))) {
            int sg = 1;
            if (c == '+' || c == '-') {
                sg = c == '-' ? -1 : 1;
                ++i;
            }
            size_t b = i;
            while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
            std::string num = s.substr(b, i - b);
            if (num.size() > 9) return false;
            long long v = std::atoll(num.c_str());
            if (i < s.size() && (s[i] == '-' || s[i] == '/') && sg == 1) {
                // a date: y-m-d, y/m/d or m/d/y
                char sep = s[i++];
                size_t b2 = i;
                while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
                if (i == b2) return false;
                long long v2 = std::atoll(s.substr(b2, i - b2).c_str());
                long long v3 = -1;
                if (i < s.size() && s[i] == sep) {
                    size_t b3 = ++i;
                    while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
                    if (i == b3) return false;
                    v3 = std::atoll(s.substr(b3, i - b3).c_str());
                }
                if (num.size() == 4) {
                    year = int(v);
                    month = int(v2);
                    day = int(v3 < 0 ? 1 : v3);
                } else {
                    month = int(v);
                    day = int(v2);
                    if (v3 >= 0) year = int(v3 < 70 ? v3 + 2000 : v3 < 100 ? v3 + 1900 : v3);
                }
                if (month < 1 || month > 12 || day < 1 || day > 31) return false;
                have_date = true;
                continue;
            }
            if (i < s.size() && s[i] == ':' && sg == 1) {
                ++i;
                size_t b2 = i;
                while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
                if (i == b2) return false;
                hour = int(v);
                minute = std::atoi(s.substr(b2, i - b2).c_str());
                second = 0;
                if (i < s.size() && s[i] == ':') {
                    size_t b3 = ++i;
                    while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
                    if (i == b3) return false;
                    second = std::atoi(s.substr(b3, i - b3).c_str());
                }
                if (hour > 23 || minute > 59 || second > 59) return false;
                have_time = true;
                continue;
            }
            if (sg != 1 || c == '+') {
                if (num.size() == 4 && !have_number) {
                    // a numeric zone: +0100
                    zone_min = sg * int(v / 100 * 60 + v % 100);
                    have_zone = true;
                    continue;
                }
            }
            if (!flush_number_as_year_or_day()) return false;
            pending_number = v * sg;
            have_number = true;
            sign = sg;
            continue;
        }
        if (std::isalpha(c)) {
            size_t b = i;
            while (i < s.size() && (std::isalpha((unsigned char)s[i]) || s[i] == '.')) ++i;
            std::string w;
            for (size_t k = b; k < i; ++k)
                if (s[k] != '.') w += char(std::tolower((unsigned char)s[k]));
            if (w == "am" || w == "pm") {
                if (have_number && !have_time) {
                    hour = int(pending_number);
                    minute = second = 0;
                    have_number = false;
                    have_time = true;
                }
                if (!have_time || hour < 1 || hour > 12) return false;
                if (hour == 12) hour = 0;
                if (w == "pm") hour += 12;
                continue;
            }
            if (w == "ago") {
                relative = -relative;
                continue;
            }
            const Word* wd = find_word(w);
            if (!wd) return false;
            switch (wd->kind) {
                case 1:
                    month = int(wd->value);
                    if (have_number) {
                        day = int(pending_number);
                        have_number = false;
                    }
                    have_date = true;
                    break;
                case 2:
                    weekday = int(wd->value);
                    if (have_number) {
                        weekday_ord = int(pending_number);
                        have_number = false;
                    } else if (!weekday_ord) {
                        weekday_ord = 1;
                    }
                    break;
                case 3: {
                    long long n = have_number ? pending_number : 1;
                    have_number = false;
                    relative += n * wd->value;
                    break;
                }
                case 4:
                    pending_number = wd->value;
                    have_number = true;
                    break;
                case 5:
                    zone_min = int(wd->value);
                    have_zone = true;
                    break;
                case 6: relative += wd->value; break;
            }
            continue;
        }
        return false;
    }
    (void)sign;
    if (!flush_number_as_year_or_day()) return false;
    if (year < 1970 || year > 2099) return false;
    struct tm tmv {};
    tmv.tm_year = year - 1900;
    tmv.tm_mon = month - 1;
    tmv.tm_mday = day;
    tmv.tm_hour = have_time ? hour : 0;
    tmv.tm_min = have_time ? minute : 0;
    tmv.tm_sec = have_time ? second : 0;
    tmv.tm_isdst = -1;
    long long t;
    if (have_zone) {
        t = (long long)::timegm(&tmv) - zone_min * 60LL;
    } else {
        t = (long long)::mktime(&tmv);
    }
    if (!have_date && !have_time && weekday < 0 && relative != 0) {
        t = now; // "2 days ago" counts from now
    } else if (!have_date && !have_time && weekday < 0) {
        // "today", "tomorrow": from the start of the day
    }
    if (weekday >= 0) {
        time_t tt = time_t(t);
        struct tm w;
        ::localtime_r(&tt, &w);
        int ahead = (weekday - w.tm_wday + 7) % 7;
        if (weekday_ord > 0)
            ahead += 7 * (weekday_ord - 1);
        else if (weekday_ord < 0)
            ahead -= 7;
        t += ahead * 86400LL;
    }
    out = t + relative;
    return true;
}
