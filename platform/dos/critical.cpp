// The critical-error hook.  A failing drive calls the installed handler,
// which may not call DOS; its answer retries the call, fails it with the
// matching DOS error, or ends the program.
#include "platform/dos/state.h"
#include "platform/dos/changer.h"
#include "platform/machine/machine.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace dos {
namespace detail {

namespace {

constexpr unsigned DEV_WRITE = 0x01;
constexpr unsigned DEV_DATA_AREA = 0x06;
constexpr unsigned DEV_FAIL_OK = 0x08;
constexpr unsigned DEV_RETRY_OK = 0x10;

const char* crit_text(int code)
{
    switch (code) {
        case 0: return "Write protect error";
        case 2: return "Not ready error";
        case 12: return "General failure error";
        default: return "Critical error";
    }
}

// What the operator can do about it, for the line after the DOS text.
const char* crit_cause(int code)
{
    switch (code) {
        case 0: return "write-protected diskette";
        case 2: return "not ready: no diskette";
        case 12: return "the diskette is not formatted";
        case 15: return "the diskette was changed while a file on it was open";
        default: return "the drive failed";
    }
}

// The program's own, set at its start; tests and programs that never set
// them keep the DOS values.
int g_abort_exit = CRIT_ABORT_EXIT;
const char* g_program = nullptr;

} // namespace

bool critical(int code, int drive, bool writing)
{
    State& s = st();
    unsigned device = DEV_DATA_AREA | DEV_FAIL_OK | DEV_RETRY_OK | (writing ? DEV_WRITE : 0);
    int answer = s.crit ? s.crit(code, drive - 1, device) : CRIT_ABORT;
    if (answer == CRIT_RETRY) return true;
    if (answer == CRIT_ABORT) {
        if (!s.crit) {
            // On a terminal the text would go onto the program's screen and
            // be wiped with it at the exit: give the terminal back first.
            machine::stop_presenter();
            char letter = char('A' + drive - 1);
            std::fprintf(stderr, "%s %s drive %c\nAbort\n", crit_text(code), writing ? "writing" : "reading", letter);
            std::fprintf(stderr, "%s%sdrive %c: %s\n", g_program ? g_program : "", g_program ? ": " : "", letter,
                         crit_cause(code));
        }
        std::fflush(nullptr);
        std::exit(g_abort_exit);
    }
    // Ignore is not offered: the call could only pretend to have worked.
    s.error = E_WRITE_PROTECT + code;
    return false;
}

int check_drive(int drive, bool writing)
{
    State& s = st();
    if (drive < 1 || drive > 2) return 0;
    while (true) {
        int code = -1;
        if (drive == 1 && !s.changer_folder.empty()) {
            if (changer_current() == 0)
                code = 2;
            else if (changer::unformatted())
                code = 12;
            else if (writing && changer_protected())
                code = 0;
        } else {
            // A diskette drive whose folder is gone has no diskette in it.
            struct stat sb;
            const std::string& host = s.drives[drive - 1].host;
            if (!host.empty() && (::stat(host.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode))) code = 2;
        }
        if (code < 0) return 0;
        if (!critical(code, drive, writing)) return -1;
    }
}

bool drive_ready(int drive)
{
    State& s = st();
    if (drive == 1 && !s.changer_folder.empty()) return changer_current() != 0;
    struct stat sb;
    return drive_mapped(drive) && ::stat(drive_root(drive).c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

} // namespace detail

void set_critical_abort(int exit_code, const char* program)
{
    detail::g_abort_exit = exit_code;
    detail::g_program = program;
}

CritHandler set_critical_handler(CritHandler h)
{
    detail::State& s = detail::st();
    CritHandler old = s.crit;
    s.crit = h;
    return old;
}

} // namespace dos
