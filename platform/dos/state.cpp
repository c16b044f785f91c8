// The process-wide DOS machine: drive mapping from the host environment and
// the reset that tests and program start go through.
#include "platform/dos/state.h"
#include "platform/dos/image.h"

#include "platform/dos/settings.h"
#include "platform/ascii.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace dos {
namespace detail {

namespace {

State& raw()
{
    static State s;
    return s;
}

uint64_t parse_size(const char* text)
{
    if (!text || !*text) return 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    return (end && *end == '\0') ? uint64_t(v) : 0;
}

std::string host_cwd()
{
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Current directory of a drive from a DOS path handed over by the parent
// process; ignored unless it names an existing directory.
bool take_cwd(const char* text, bool make_current)
{
    DosPath p;
    if (!text || !*text || !parse_path(text, false, p)) return false;
    // A diskette drive is not looked at: an empty drive must not stop the
    // program before it has started.
    Resolved r;
    if (p.drive > 2 && !image::mapped(p.drive) && (resolve(p, r) != 0 || !r.exists || !r.is_dir)) return false;
    std::string cwd;
    for (size_t i = 0; i < p.parts.size(); ++i) cwd += (i ? "\\" : "") + p.parts[i];
    raw().drives[p.drive - 1].cwd = cwd;
    if (make_current) raw().cur_drive = p.drive;
    return true;
}

} // namespace

State& st()
{
    State& s = raw();
    if (!s.ready) reset();
    return s;
}

namespace {
unsigned long g_refusals = 0;
int g_last_refusal = 0;
} // namespace

void count_refusal(int code)
{
    ++g_refusals;
    g_last_refusal = code;
}

int fail(int code)
{
    // A disk that takes no more, or fails a write, is counted: a program may
    // not pass over what it could not write.
    if (code == E_DISK_FULL || code == E_WRITE_FAULT) count_refusal(code);
    st().error = code;
    return -1;
}

} // namespace detail

using namespace detail;

unsigned long disk_refusals(int* last_error)
{
    if (last_error) *last_error = g_last_refusal;
    return g_refusals;
}

void reset()
{
    // The settings file fills in the variables the environment leaves out,
    // once, before the first of them is read.
    settings::load_once();
    State& s = raw();
    if (s.ready) close_all_handles();
    s.handles.clear();
    s.ready = true; // the steps below already use the machine
    s.error = 0;
    s.crit = nullptr;
    s.cur_drive = 3;
    s.changer_folder.clear();
    s.real_roots.clear();
    forget_name_indexes();
    s.changer_capacity = 0;
    for (int i = 0; i < 26; ++i) {
        std::string var = std::string("DOS_DRIVE_") + char('A' + i);
        const char* dir = std::getenv(var.c_str());
        const char* size_text = std::getenv((var + "_SIZE").c_str());
        uint64_t size = parse_size(size_text);
        if (i == 0 && !size_text) size = 1457664; // A: is a diskette unless told otherwise
        s.drives[i] = Drive{};
        if (dir && *dir) {
            s.drives[i].host = dir;
            s.drives[i].capacity = size;
        } else if (i == 0) {
            s.drives[0].capacity = size; // for a changer on A:, which takes the size per diskette
        }
    }
    image::from_env();
    changer_from_env();
    faults_from_env();

    s.codepage = 437;
    if (const char* cp = std::getenv("DOS_CODEPAGE")) {
        int n = std::atoi(cp);
        unsigned char t[128];
        if (n == 932 || n == 936 || upcase_table(n, t)) s.codepage = n;
    }
    env_from_host();

    // Where the program starts: what a parent handed over, else the host
    // working directory when it lies on a drive.
    for (int i = 0; i < 26; ++i) {
        std::string var = std::string("DOS_CWD_") + char('A' + i);
        if (const char* v = std::getenv(var.c_str()))
            take_cwd((std::string(1, char('A' + i)) + ":" + v).c_str(), false);
    }
    if (!take_cwd(std::getenv("DOS_CWD"), true)) {
        std::string here = dos_dir_of_host(host_cwd());
        if (!here.empty()) take_cwd(here.c_str(), true);
    }
}

void map_drive(char letter, const std::string& host_dir, uint64_t capacity)
{
    State& s = st();
    letter = char(ascii::upper(static_cast<unsigned char>(letter)));
    if (letter < 'A' || letter > 'Z') return;
    Drive& d = s.drives[letter - 'A'];
    d = Drive{}; // and its count of used bytes with it
    s.real_roots.clear();
    if (letter == 'A') s.changer_folder.clear();
    image::unmap(letter - 'A' + 1);
    if (host_dir.empty()) return;
    d.host = host_dir;
    d.capacity = capacity;
}

bool drive_mapped(int drive)
{
    if (drive < 1 || drive > 26) return false;
    State& s = st();
    if (drive == 1 && !s.changer_folder.empty()) return true;
    return !s.drives[drive - 1].host.empty() || image::mapped(drive);
}

std::string drive_host_dir(int drive)
{
    if (!drive_mapped(drive) || image::on(drive)) return "";
    return drive_root(drive);
}

int last_error() { return st().error; }
void set_last_error(int code) { st().error = code; }

const char* error_text(int code)
{
    switch (code) {
        case E_OK: return "No error";
        case E_INVALID_FUNCTION: return "Invalid function";
        case E_FILE_NOT_FOUND: return "File not found";
        case E_PATH_NOT_FOUND: return "Path not found";
        case E_TOO_MANY_OPEN: return "Too many open files";
        case E_ACCESS_DENIED: return "Access denied";
        case E_INVALID_HANDLE: return "Invalid handle";
        case E_NO_MEMORY: return "Insufficient memory";
        case E_INVALID_ACCESS: return "Invalid access code";
        case E_INVALID_DATA: return "Invalid data";
        case E_INVALID_DRIVE: return "Invalid drive";
        case E_CURRENT_DIRECTORY: return "Attempt to remove current directory";
        case E_NOT_SAME_DEVICE: return "Not same device";
        case E_NO_MORE_FILES: return "No more files";
        case E_WRITE_PROTECT: return "Write protect error";
        case E_NOT_READY: return "Drive not ready";
        case E_SEEK: return "Seek error";
        case E_WRITE_FAULT: return "Write fault";
        case E_READ_FAULT: return "Read fault";
        case E_GENERAL_FAILURE: return "General failure";
        case E_SHARING: return "Sharing violation";
        case E_DISK_FULL: return "Disk full";
        case E_FILE_EXISTS: return "File exists";
        case E_LINK_REFUSED: return "A link stands on the way";
        case E_BAD_COMMAND: return "Bad command or file name";
        default: return "Unknown error";
    }
}

} // namespace dos
