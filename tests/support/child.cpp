// Children start through posix_spawn; their standard streams are files of a
// folder of the run's own, read back once the child has ended.
#include "support/child.h"

#include "support/scratch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Starts a program, waits for it or kills it, and gathers its exit code, output and running time.
// run_child prepares a temporary folder, a cleaned environment and a list of stream redirections,
// passes them to the spawn call, then waits in one of three ways: until the child ends, until a
// deadline, or until a condition holds. The streams are read back after that wait and before the
// folder is deleted.
extern char** environ;

namespace station {

namespace {

// The caller's variables replace host variables of the same name: with TZ in vars, the host's TZ
// entry is dropped first, so the child does not get two. The name ends at the first '=', so a
// value may contain more of them.
std::vector<std::string> environment(const std::map<std::string, std::string>& vars)
{
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!programs_setting(name) && !vars.count(name)) entries.push_back(entry);
    }
    for (const auto& [k, v] : vars) entries.push_back(k + "=" + v);
    // No child reads a settings file of the machine that runs the tests.
    if (!vars.count("DOS_CONFIG")) entries.push_back("DOS_CONFIG=");
    return entries;
}

// The pointers lead into the strings of texts, so texts must outlive the result and stay unchanged
// while it is in use.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> p;
    for (std::string& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// A file that was never created reads as an empty string.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Files the child reads and writes, gone with the run.
struct RunFiles {
    std::string dir, in, out, err;
    RunFiles()
    {
        dir = make_scratch_folder("child-").string();
        in = dir + "/in", out = dir + "/out", err = dir + "/err";
    }
    ~RunFiles()
    {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

} // namespace

bool programs_setting(const std::string& name)
{
    // Finding the prefix at position 0 makes this a test of the beginning: DOS_DRIVE_A matches,
    // MY_DOS_X does not. The names compared with == must match in full.
    return name.rfind("DOS_", 0) == 0 || name.rfind("KALTAR1_STANDIN", 0) == 0 || name == "VARIC" || name == "MDEBUG" ||
           name == "MSGFILE" || name == "DBGRAF" || name == "DBDEBUG" || name == "COMSPEC" || name == "OPTION" ||
           name == "UIPATH" || name == "UTPATH";
}

ChildResult run_child(const Child& child)
{
    ChildResult r;
    if (child.argv.empty()) return r;
    RunFiles files;
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the child opens it.
    if (child.has_input) std::ofstream(files.in, std::ios::binary) << child.input;
    std::vector<std::string> words = child.argv;
    std::vector<char*> argv = pointers(words);
    std::vector<std::string> entries = environment(child.env);
    std::vector<char*> envp = pointers(entries);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, child.has_input ? files.in.c_str() : "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, child.keep_output ? files.out.c_str() : "/dev/null",
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order they were added. Stream 2 is duplicated after stream 1 is
    // redirected, so a merged error follows the output, to /dev/null as well.
    if (child.merge_err)
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    else
        posix_spawn_file_actions_addopen(&fa, 2, files.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string cwd = child.cwd.string();
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int rc = child.argv[0].find('/') == std::string::npos
                       ? posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data())
                       : posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // No child to wait for: the result keeps its defaults, started false and exit_code -1.
    if (rc != 0) return r;
    r.started = true;

    int status = 0;
    if (child.kill_when) {
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) != 0) break;
            if (child.kill_when()) {
                // Until it is reaped, the child keeps its process number, so the signal cannot hit
                // another process even if the child has just ended. A child that handles the
                // signal may still exit by itself, which gives killed true with an ordinary exit
                // code.
                kill(pid, child.kill_signal);
                r.killed = true;
                waitpid(pid, &status, 0);
                break;
            }
        }
    } else if (child.kill_after_us > 0) {
        // Ends as soon as the child does; kills it only once the time is up.
        const auto deadline = start + std::chrono::microseconds(child.kill_after_us);
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) != 0) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid, child.kill_signal);
                r.killed = true;
                waitpid(pid, &status, 0);
                break;
            }
            // 1000 * 1000 ns is 1 ms between polls, so an end or the deadline is noticed about
            // that much late.
            timespec ts{0, 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    } else {
        waitpid(pid, &status, 0);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child ended by signal 9 gives -100 - 9 = -109, which cannot be mistaken for an exit code
    // (0 to 255) or for the -1 of a failed start.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -100 - WTERMSIG(status);
    if (child.keep_output) r.out = slurp(files.out);
    if (!child.merge_err) r.err = slurp(files.err);
    return r;
}

ChildResult run_child(const std::vector<std::string>& argv)
{
    Child c;
    c.argv = argv;
    return run_child(c);
}

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
        const size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty PATH entries are skipped: "/usr/bin::/bin" tries two folders.
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

std::string built(const std::string& relative) { return std::string(STATION_BINARY_DIR) + "/" + relative; }

std::vector<std::string> child_environment(const std::map<std::string, std::string>& vars) { return environment(vars); }

std::vector<char*> exec_pointers(std::vector<std::string>& texts) { return pointers(texts); }

} // namespace station
