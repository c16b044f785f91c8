// ktar: the station's archiver on the command line, for technicians and
// tests.  The arguments go to the archiver unchanged:
//
//   ktar cvf C:\OUT\T.TAR      store the current directory
//   ktar xvf C:\OUT\T.TAR      extract into it
//   ktar tvf C:\OUT\T.TAR      list
//   ktar cvMf A:\T.TAR         span diskettes; the prompt asks for each one
//
// It runs inside the DOS machine: drives from DOS_DRIVE_*, the current DOS
// directory from the host's working directory.  Listings go to standard
// output, warnings and prompts to standard error, answers come from standard
// input (a line each, so a file of answers drives a whole run).  At the
// volume prompt an empty line goes on (with a diskette changer on A: it puts
// in the diskette of the number asked for), a number puts in that diskette
// (a new, blank one only when the volume is to be written), "q" or the end of
// input stops the run.
//
// Exit status: the archiver's (0 done, 1 usage, 2 a missing names or
// exclusion file, 3 an archive error, 4 no answer for option w), and 5 when
// the run went through but files could not be handled or differences were
// found.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archiver/t_tar.h"
#include "platform/dos/changer.h"
#include "platform/dos/dos.h"
#include "platform/dos/startup.h"

namespace {

constexpr int EXIT_WITH_ERRORS = 5;

bool read_answer(std::string& line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c != '\r') line += char(c);
    }
    return any;
}

class ConsoleHost : public TarHost {
public:
    void message(int kind, const char* text) override
    {
        std::FILE* to = kind == TAR_MSG_NAME ? stdout : stderr;
        if (to == stderr) std::fflush(stdout);
        std::fputs(text, to);
        size_t n = std::strlen(text);
        if (n == 0 || text[n - 1] != '\n') std::fputc('\n', to);
        std::fflush(to);
    }
    int volume_prompt(int volume, const char* text) override
    {
        std::fflush(stdout);
        std::fputs(text, stderr);
        std::fflush(stderr);
        std::string line;
        if (!read_answer(line)) {
            std::fputs("\n", stderr);
            return 0;
        }
        if (line == "q" || line == "Q") return 0;
        if (dos::changer::active()) {
            int n = line.empty() ? volume : std::atoi(line.c_str());
            // Only a volume being written may go onto a new diskette: a
            // wrong answer while reading must not leave a blank one behind.
            bool blank_will_do = tar_volume_written();
            if (n < 1 || (!blank_will_do && !dos::changer::present(n)) || dos::changer::insert(n) != 0) {
                std::fprintf(stderr, "ktar: no diskette %s\n", line.empty() ? std::to_string(n).c_str() : line.c_str());
                return volume_prompt(volume, text);
            }
        }
        return 1;
    }
    void output(const char* text) override
    {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
    int confirm(const char* question) override
    {
        std::fflush(stdout);
        std::fprintf(stderr, "%s ", question);
        std::fflush(stderr);
        std::string line;
        if (!read_answer(line)) return -1;
        return !line.empty() && (line[0] == 'y' || line[0] == 'Y') ? 1 : 0;
    }
};

// A failing drive asks the console, as DOS does; without an answer the call fails.
int console_critical(int code, int drive, unsigned)
{
    const char* what = code == 0 ? "Write protect error" : code == 2 ? "Not ready error" : "Critical error";
    std::fprintf(stderr, "%s on drive %c\nAbort, Retry, Fail? ", what, char('A' + drive));
    std::fflush(stderr);
    std::string line;
    if (!read_answer(line)) return dos::CRIT_FAIL;
    if (!line.empty() && (line[0] == 'a' || line[0] == 'A')) return dos::CRIT_ABORT;
    if (!line.empty() && (line[0] == 'r' || line[0] == 'R')) return dos::CRIT_RETRY;
    return dos::CRIT_FAIL;
}

} // namespace

const char kHelp[] = "Usage: ktar KEYS [FILE] [NAMES...]      (e.g. ktar cvf C:\\OUT\\T.TAR)\n"
                     "The station's multi-volume archiver on the command line.  KEYS are tar\n"
                     "letters without a dash: c create, x extract, t list, d compare, v verbose,\n"
                     "f FILE the archive, M span diskettes; \"ktar +help\" lists every key.\n"
                     "\n"
                     "  --help         show this text and end (-h is the archiver's key h)\n"
                     "  --version      show the version and end\n"
                     "\n"
                     "It runs inside the DOS machine: drives from DOS_DRIVE_C=DIR (any letter),\n"
                     "the current DOS directory from the working directory.  At \"Prepare volume\n"
                     "#N\" an empty line goes on, a number puts in that diskette, q stops.\n"
                     "\n"
                     "Exit status: 0 done; 1 usage; 2 a missing names or exclusion file; 3 an\n"
                     "archive error; 4 no answer for key w; 5 files not handled or differing.\n"
                     "See ktar(1).\n";

int main(int argc, char** argv)
{
    if (int end = dos::start_program(argc, argv, {"ktar", kHelp, TAR_EXIT_USAGE, false}); end >= 0) return end;
    if (!dos::drive_mapped(3)) {
        std::fprintf(stderr, "ktar: drive C: is not mapped; set DOS_DRIVE_C to the station's C: directory\n");
        return TAR_EXIT_USAGE;
    }
    if (dos::program_path(argc > 0 ? argv[0] : "", "KTAR.EXE").empty()) {
        std::fprintf(stderr,
                     "ktar: the working directory lies on no mapped DOS drive (DOS_DRIVE_A, DOS_DRIVE_C, ...)\n");
        return TAR_EXIT_USAGE;
    }
    dos::set_critical_handler(console_critical);
    std::vector<char*> args;
    static char name[] = "ktar";
    args.push_back(name);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ConsoleHost host;
    TarResult r = tar_main(int(args.size()) - 1, args.data(), host);
    if (r.exit_code) return r.exit_code;
    if (r.errors) {
        std::fprintf(stderr, "ktar: %d file(s) not handled or differing\n", r.errors);
        return EXIT_WITH_ERRORS;
    }
    return 0;
}
