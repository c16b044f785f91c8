// Starting programs through COMSPEC without a host shell, and the DOS path
// a program gets as argument 0.  A child is started directly with its
// arguments as a vector; what it needs of the machine (drive mapping, current
// drive and directories, its own DOS path, code page, clock speed) travels in
// host environment variables that its reset() reads:
//   DOS_DRIVE_<L>, DOS_DRIVE_<L>_SIZE, DOS_DRIVE_A_CHANGER   the drives
//   DOS_CWD=C:\DIR                                          current drive and its directory
//   DOS_CWD_<L>=\DIR                                        other drives' directories
//   DOS_PROGRAM_PATH=C:\DIR\KALTAR1.EXE                     argument 0 as DOS hands it over
#include "platform/dos/state.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/changer.h"
#include "platform/dos/image.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace dos {
namespace detail {

namespace {

// /a/b gives /a, /b gives / and a bare name gives a single dot.
std::string dirname_of(const std::string& p)
{
    size_t s = p.rfind('/');
    if (s == std::string::npos) return ".";
    return s == 0 ? "/" : p.substr(0, s);
}

std::string self_exe()
{
    std::string r = real("/proc/self/exe");
    return r;
}

std::string join_dos(const std::string& dir, const std::string& name)
{
    return dir + (dir.back() == '\\' ? "" : "\\") + name;
}

std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool executable_file(const std::string& host)
{
    struct stat sb;
    return ::stat(host.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::access(host.c_str(), X_OK) == 0;
}

// Splits the command line as the run-time library splits a command tail:
// blanks separate, double quotes group.  Nothing else is special.
std::vector<std::string> split_words(const std::string& tail)
{
    std::vector<std::string> words;
    std::string cur;
    bool in_word = false, quoted = false;
    for (char c : tail) {
        if (c == '"') {
            quoted = !quoted;
            // Setting in_word at a quote lets an empty pair of quotes count as an argument. The
            // line a "b c"d "" gives three words: a, b cd and an empty one. A quote left open runs
            // to the end of the line.
            in_word = true;
            continue;
        }
        if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word) words.push_back(cur);
            cur.clear();
            in_word = false;
            continue;
        }
        cur += c;
        in_word = true;
    }
    if (in_word) words.push_back(cur);
    return words;
}

// DOS lookup of a program name: the current directory, then PATH, each
// with .COM, .EXE and .BAT unless the name carries its extension.
bool find_program(const std::string& name, std::string& dos_found)
{
    std::string dir, file = name;
    // The separator stays with the directory part, so C:FOO splits into C: and FOO and still means
    // the current directory of drive C.
    size_t cut = name.find_last_of("\\:");
    if (cut != std::string::npos) {
        dir = name.substr(0, cut + 1);
        file = name.substr(cut + 1);
    }
    if (file.empty() || has_wild(file)) return false;
    std::vector<std::string> exts;
    size_t dot = file.find('.');
    // A name with a dot is tried only as typed; the extension check further down still demands
    // COM, EXE or BAT.
    if (dot != std::string::npos) {
        exts.push_back("");
    } else {
        exts = {".COM", ".EXE", ".BAT"};
    }
    std::vector<std::string> dirs;
    if (!dir.empty()) {
        dirs.push_back(dir);
    } else {
        // The empty prefix stands for the current directory and comes first, so a program there
        // wins over one in PATH.
        dirs.push_back("");
        if (const char* path = getenv("PATH")) {
            std::string p = path;
            size_t b = 0;
            while (b <= p.size()) {
                size_t e = p.find(';', b);
                if (e == std::string::npos) e = p.size();
                std::string d = p.substr(b, e - b);
                if (!d.empty() && d.find('/') == std::string::npos) dirs.push_back(d.back() == '\\' ? d : d + "\\");
                b = e + 1;
            }
        }
    }
    // All extensions are tried in one directory before the next, so an .EXE in an earlier
    // directory beats a .COM in a later one.
    for (const std::string& d : dirs)
        for (const std::string& x : exts) {
            std::string candidate = d + file + x;
            DosPath p;
            // Failed candidates are an ordinary part of the search, so the error code they leave
            // behind is put back.
            int saved = st().error;
            if (!parse_path(candidate.c_str(), false, p)) {
                st().error = saved;
                continue;
            }
            std::string up = p.parts.empty() ? "" : p.parts.back();
            size_t ud = up.find('.');
            std::string ext = ud == std::string::npos ? "" : up.substr(ud + 1);
            if (ext != "COM" && ext != "EXE" && ext != "BAT") continue;
            Resolved r;
            if (resolve(p, r) != 0 || !r.exists || r.is_dir || r.escapes) {
                st().error = saved;
                continue;
            }
            dos_found = p.text();
            return true;
        }
    return false;
}

// Looks for a host file with the lower-case base name and no extension, first in DOS_PROGRAM_DIR,
// then beside the running executable. An empty result means neither place has it.
std::string system_program_host(const std::string& base)
{
    std::string file = lower(base);
    // The unqualified getenv searches the DOS environment, which the program can change with
    // putenv; the host's own variable is consulted only when that gives nothing.
    const char* dir = getenv("DOS_PROGRAM_DIR");
    if (!dir || !*dir) dir = std::getenv("DOS_PROGRAM_DIR");
    if (dir && *dir && executable_file(std::string(dir) + "/" + file)) return std::string(dir) + "/" + file;
    std::string self = self_exe();
    if (!self.empty() && executable_file(dirname_of(self) + "/" + file)) return dirname_of(self) + "/" + file;
    return "";
}

// Replaces an existing entry, so a value copied from the parent does not shadow the new one.
// Including the equals sign in the comparison keeps DOS_CWD from matching DOS_CWD_A.
void set_var(std::vector<std::string>& env, const std::string& name, const std::string& value)
{
    for (auto it = env.begin(); it != env.end(); ++it)
        if (it->size() > name.size() && it->compare(0, name.size() + 1, name + "=") == 0) {
            env.erase(it);
            break;
        }
    env.push_back(name + "=" + value);
}

std::vector<std::string> child_environment(const std::string& program_dos)
{
    State& s = st();
    std::vector<std::string> env(s.env.begin(), s.env.end());
    for (int d = 1; d <= 26; ++d) {
        std::string l(1, char('A' + d - 1));
        if (d == 1 && changer::active()) {
            set_var(env, "DOS_DRIVE_A_CHANGER", s.changer_folder);
            set_var(env, "DOS_DRIVE_A_SIZE", std::to_string(s.changer_capacity));
            continue;
        }
        if (image::mapped(d)) set_var(env, "DOS_DRIVE_" + l + "_IMAGE", image::mapping(d));
        if (s.drives[d - 1].host.empty() && !image::mapped(d)) continue;
        if (!s.drives[d - 1].host.empty()) set_var(env, "DOS_DRIVE_" + l, s.drives[d - 1].host);
        if (s.drives[d - 1].capacity || d == 1)
            set_var(env, "DOS_DRIVE_" + l + "_SIZE", std::to_string(s.drives[d - 1].capacity));
        if (d != s.cur_drive && !s.drives[d - 1].cwd.empty()) set_var(env, "DOS_CWD_" + l, "\\" + s.drives[d - 1].cwd);
    }
    set_var(env, "DOS_CWD", std::string(1, char('A' + s.cur_drive - 1)) + ":\\" + s.drives[s.cur_drive - 1].cwd);
    set_var(env, "DOS_PROGRAM_PATH", program_dos);
    // The program started works under this one's station lock.
    if (station_lock_fd() >= 0) set_var(env, "DOS_STATION_LOCK", std::to_string(station_lock_fd()));
    set_var(env, "DOS_CODEPAGE", std::to_string(s.codepage));
    char speed[32];
    std::snprintf(speed, sizeof speed, "%g", machine::speed());
    set_var(env, "DOS_CLOCK_SPEED", speed);
    // The child takes the machine as handed over here, not the settings file
    // again (the diskette in A: may have changed since).
    set_var(env, "DOS_CONFIG", "");
    return env;
}

// Waits for the child.  A signal that ends this program is passed on to it,
// and the child is given a few seconds to end by it (then it is killed), so
// that no child outlives its parent on the terminal.
void wait_for_child(pid_t pid, int& status)
{
    // Five seconds of the machine's clock, at least 50 ms of the host's.
    const double speed = machine::speed() > 0 ? machine::speed() : 1.0;
    const int grace_ticks = std::max(5, int(500 / speed)); // of 10 ms
    int forwarded = 0, ticks = 0;
    for (;;) {
        const int sig = machine::end_pending();
        if (sig && !forwarded) {
            ::kill(pid, sig);
            forwarded = sig;
            ::alarm(0); // this process is not stuck: it waits for its child
        }
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) break;
        if (forwarded && ++ticks > grace_ticks) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            break;
        }
        ::usleep(10000);
    }
}

// Runs the host program and waits; -1 when it could not be started.
int run_child(const std::string& host, const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& host_cwd)
{
    std::vector<char*> argv, envp;
    std::vector<std::string> a = args;
    a.insert(a.begin(), host);
    for (std::string& x : a) argv.push_back(x.data());
    argv.push_back(nullptr);
    std::vector<std::string> e = env;
    for (std::string& x : e) envp.push_back(x.data());
    envp.push_back(nullptr);

    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return -1;
    }
    if (pid == 0) {
        ::close(pipefd[0]);
        if (!host_cwd.empty() && ::chdir(host_cwd.c_str()) != 0) {
            // stays in the parent's host directory; the DOS directory travels in DOS_CWD
        }
        ::execve(host.c_str(), argv.data(), envp.data());
        int err = errno;
        ssize_t ignored = ::write(pipefd[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::close(pipefd[1]);
    int err = 0;
    ssize_t n;
    do n = ::read(pipefd[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    ::close(pipefd[0]);
    int status = 0;
    wait_for_child(pid, status);
    // The child may have changed any drive.
    forget_used(0);
    if (n == ssize_t(sizeof err)) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -2;
}

} // namespace
} // namespace detail

using namespace detail;

std::string program_path(const char* host_argv0, const char* dos_name)
{
    std::string name = upcase_ascii(dos_name ? dos_name : "");
    if (const char* handed = std::getenv("DOS_PROGRAM_PATH")) {
        std::string full;
        if (*handed && full_path(handed, full)) return full;
    }
    std::string self = self_exe();
    if (self.empty() && host_argv0 && std::strchr(host_argv0, '/')) self = real(host_argv0);
    if (!self.empty()) {
        std::string dir = dos_dir_of_host(dirname_of(self));
        if (!dir.empty()) return join_dos(dir, name);
    }
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) {
        std::string dir = dos_dir_of_host(buf);
        if (!dir.empty()) return join_dos(dir, name);
    }
    // Started from a diskette image (DOS_CWD=A:\): the program lies where
    // DOS stands, there being no host directory for it.
    if (const char* cwd = std::getenv("DOS_CWD"); cwd && *cwd) {
        State& s = st();
        std::string here = std::string(1, char('A' + s.cur_drive - 1)) + ":\\" + s.drives[s.cur_drive - 1].cwd;
        std::string full;
        if (full_path(cwd, full) && full_path(here.c_str(), full)) return join_dos(full, name);
    }
    fail(E_PATH_NOT_FOUND);
    return "";
}

int system(const char* command_line)
{
    State& s = st();
    if (!command_line) return 1; // a command interpreter is always there
    std::string line = command_line;
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos) return 0;
    size_t e = line.find_first_of(" \t/", b);
    if (e == std::string::npos) e = line.size();
    std::string name = line.substr(b, e - b);
    std::vector<std::string> args = split_words(line.substr(e));

    std::string found;
    bool located = find_program(name, found);
    std::string file =
        upcase_ascii(name.substr(name.find_last_of("\\:") == std::string::npos ? 0 : name.find_last_of("\\:") + 1));
    std::string base = file.substr(0, file.find('.'));
    std::string host, program_dos;
    if (base == "KALTAR1" || base == "UNKALDER") {
        host = system_program_host(base);
        if (located) {
            program_dos = found;
        } else {
            std::string cwd = s.drives[s.cur_drive - 1].cwd;
            program_dos = join_dos(std::string(1, char('A' + s.cur_drive - 1)) + ":\\" + cwd, base + ".EXE");
        }
    } else if (located && found.size() > 4 && found.compare(found.size() - 4, 4, ".BAT") != 0) {
        Resolved r;
        if (resolve(found.c_str(), r) == 0 && executable_file(r.target)) host = r.target;
        program_dos = found;
    }
    if (host.empty()) return fail(E_BAD_COMMAND);

    std::string host_cwd;
    Resolved here;
    std::string cur = std::string(1, char('A' + s.cur_drive - 1)) + ":\\" + s.drives[s.cur_drive - 1].cwd;
    int saved = s.error;
    if (drive_ready(s.cur_drive) && resolve(cur.c_str(), here) == 0 && here.exists && here.is_dir)
        host_cwd = here.target;
    s.error = saved;

    // The child shares the screen and keyboard: the machine hands them over
    // for as long as it runs.
    std::vector<std::string> env = child_environment(program_dos);
    for (const auto& [var, value] : machine::child_begin()) set_var(env, var, value);
    int code = run_child(host, args, env, host_cwd);
    image::forget(); // the child may have written the images
    machine::child_end();
    if (code == -1) return fail(E_BAD_COMMAND);
    if (code == -2) return fail(E_GENERAL_FAILURE); // the child died of a signal
    return code;
}

} // namespace dos
