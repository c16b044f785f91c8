// Entry of the archiver: one run from an argument vector, its messages and
// its fatal errors.
#include "archiver/t_tar.h"

#include <cstdio>
#include <cstring>

#include "archiver/t_buffer.h"
#include "platform/dos/dos.h"

// Runs the archiver once per call, keeping all state of the run in a TarRun on the caller's stack
// that g_tar points to. tar_main reads the options, loads and checks the names, then dispatches
// the command; tar_options_only stops after the checks. Messages are formatted here and go to the
// host, so the message functions need g_tar to be set. tar_fatal unwinds by exception to whichever
// entry function is active, which turns the code into the result and puts the previous g_tar back.
TarRun* g_tar = nullptr;

namespace {

// Carries a fatal error from where it happens back to tar_main; nothing
// outside this library ever sees it.
struct TarFatal {
    int code;
};

std::string format(const char* fmt, va_list ap)
{
    va_list copy;
    // Formatting uses up a va_list, so the first try works on a copy and ap remains good for the
    // second.
    va_copy(copy, ap);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return "";
    // Up to 511 characters fit the small buffer along with the terminator; longer text is
    // formatted again into a string of exact size.
    if (size_t(n) < sizeof small) return std::string(small, size_t(n));
    std::string big(size_t(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    big.resize(size_t(n));
    return big;
}

// Reads the names file of option T into the name list.
void names_from_file()
{
    TarRun& r = *g_tar;
    if (r.s.names_file.empty()) return;
    // Names come either from the arguments or from the file, not both.
    if (!r.s.names.empty()) tar_fatal(TAR_EXIT_USAGE, "too many args with -T option");
    if (!tar_read_list(r.s.names_file, r.s.names))
        tar_fatal(TAR_EXIT_NOFILE, "can't open file %s", r.s.names_file.c_str());
}

void check_names()
{
    TarRun& r = *g_tar;
    for (size_t i = 0; i < r.s.names.size(); ++i) {
        if (r.s.names[i] == "-C") {
            if (i + 1 >= r.s.names.size()) tar_fatal(TAR_EXIT_USAGE, "Missing filename after -C");
            ++i;
            continue;
        }
        // Names of exactly 100 characters pass; longer ones are reported and cut to 100, and the
        // run goes on.
        if (r.s.same_order && r.s.names[i].size() > 100) {
            tar_msg("Argument name '%s' too long.", r.s.names[i].c_str());
            r.s.names[i].resize(100);
        }
    }
}

void run(int argc, char** argv)
{
    TarRun& r = *g_tar;
    tar_read_options(argc, argv);
    // The order matters: the options name the file to load, and the checks must see the names
    // loaded from it.
    names_from_file();
    check_names();
    if (r.s.incremental)
        tar_fatal(TAR_EXIT_USAGE, "%s: incremental mode is not supported by this build", r.program.c_str());
    switch (r.s.command) {
        case CMD_NONE:
            if (argc <= 1) {
                tar_help(false);
            } else {
                tar_msg("you must specify exactly one of the r, c, t, x, or d options\n");
                tar_msg("For more information, type ``%s +help''.\n", r.program.c_str());
            }
            // The empty text suppresses a further message and leaves only the exit code. The throw
            // also keeps this case from running on into CMD_CREATE.
            tar_fatal(TAR_EXIT_USAGE, "%s", "");
        case CMD_CREATE: tar_create(); break;
        case CMD_DIFF:
            tar_diff_init();
            tar_diff_archive();
            break;
        case CMD_LIST: tar_list_archive(); break;
        case CMD_EXTRACT:
            tar_extract_init();
            tar_extract_archive();
            break;
        case CMD_APPEND:
        case CMD_UPDATE:
        case CMD_CAT: tar_update(); break;
        case CMD_DELETE: tar_delete(); break;
        default: break;
    }
}

} // namespace

void tar_vmsg(int kind, const char* fmt, va_list ap)
{
    TarRun& r = *g_tar;
    std::string text = format(fmt, ap);
    r.host->message(kind, text.c_str());
    // A kind set in msg_kind holds for one message only; the next falls back to TAR_MSG_OTHER.
    r.msg_kind = TAR_MSG_OTHER;
}

void tar_msg(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    tar_vmsg(g_tar->msg_kind, fmt, ap);
    va_end(ap);
}

void tar_msg_kind(int kind, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    tar_vmsg(kind, fmt, ap);
    va_end(ap);
}

void tar_fatal(int code, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = format(fmt, ap);
    va_end(ap);
    // Empty text ends the run silently, for callers that have already said what was wrong.
    if (!text.empty()) g_tar->host->message(TAR_MSG_OTHER, text.c_str());
    throw TarFatal{code};
}

void tar_count_error() { ++g_tar->errors; }

bool tar_ask(const char* action, const std::string& name)
{
    TarRun& r = *g_tar;
    // Without option w the answer is yes and the host is not asked. Otherwise only 1 means yes,
    // and a negative answer ends the run.
    if (!r.s.confirm) return true;
    std::string q = std::string(action) + " " + name + "?";
    int a = r.host->confirm(q.c_str());
    if (a < 0) tar_fatal(TAR_EXIT_CONFIRM, "Can't read confirmation from user");
    return a == 1;
}

const char* tar_reason() { return dos::error_text(dos::last_error()); }

TarResult tar_options_only(int argc, char** argv, TarHost& host, TarSettings& out)
{
    TarRun state;
    state.host = &host;
    if (argc > 0 && argv[0]) state.program = argv[0];
    // Keeping the previous pointer lets a call be made while another run is active.
    TarRun* outer = g_tar;
    g_tar = &state;
    TarResult result;
    try {
        tar_read_options(argc, argv);
        names_from_file();
        check_names();
    } catch (const TarFatal& f) {
        result.exit_code = f.code;
    }
    // Copied even after a fatal error, so out then holds whatever was read up to that point; check
    // exit_code first.
    out = state.s;
    g_tar = outer;
    return result;
}

TarResult tar_main(int argc, char** argv, TarHost& host)
{
    TarRun state;
    state.host = &host;
    if (argc > 0 && argv[0]) state.program = argv[0];
    TarRun* outer = g_tar;
    g_tar = &state;
    TarResult result;
    // The current directory is the caller's again afterwards, whatever -C did.
    int drive = dos::get_drive();
    std::string cwd;
    dos::get_cwd(drive, cwd);
    try {
        run(argc, argv);
    } catch (const TarFatal& f) {
        result.exit_code = f.code;
    }
    // Reached after success and after a fatal error alike, so an archive left open by the throw is
    // closed here. A standard stream stays open.
    if (state.archive >= 0 && !state.archive_is_std) dos::close(state.archive);
    if (!state.cut_file.empty()) {
        // A file whose data stopped short is worse than none.
        if (dos::remove(state.cut_file.c_str()) == 0)
            host.message(TAR_MSG_OTHER, (state.cut_file + ": cut short, removed").c_str());
        else
            host.message(TAR_MSG_OTHER, (state.cut_file + ": cut short, and could not be removed").c_str());
        // Counted before result.errors is filled in below, so the caller sees the lost file.
        ++state.errors;
    }
    if (state.dir_changed) {
        dos::set_drive(drive);
        // Drives count from 1 for A, so drive 3 with cwd "WORK" gives "C:\WORK".
        std::string back = std::string(1, char('A' + drive - 1)) + ":\\" + cwd;
        dos::chdir(back.c_str());
    }
    result.errors = state.errors;
    g_tar = outer;
    return result;
}
