// Spawning the installer child; apart from the header so that the host's open
// flags do not meet the DOS ones of the tests.
#include "test_e2e_child.h"

#include "support/child_env.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>

#include <fcntl.h>

namespace unpak_test {

ChildRun InstallerChild::run(const std::string& keys, long kill_after_us, const std::function<bool()>& kill_when)
{
    const std::vector<std::string> args;
    const std::string in = progs_ + "/stdin.txt", out = progs_ + "/stdout.txt";
    spill(in, keys);
    std::string program = std::string(STATION_BINARY_DIR) + "/unkalder";
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = childenv::pointers(words);

    std::map<std::string, std::string> vars = {{"DOS_DRIVE_C", c_host_},
                                               {"DOS_PROGRAM_DIR", progs_},
                                               {"COMSPEC", "C:\\COMMAND.COM"},
                                               {"DOS_CLOCK_SPEED", "1000"}};
    for (auto& [k, v] : env) vars[k] = v;
    std::vector<std::string> entries = childenv::environment(vars);
    std::vector<char*> envp = childenv::pointers(entries);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, out.c_str(), O_WRONLY | O_APPEND, 0644);
    const std::string cwd = c_host_ + "/UPDATE";
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    ChildRun r;
    pid_t pid = 0;
    auto start = std::chrono::steady_clock::now();
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return r;
    }
    int status = 0;
    if (kill_when) {
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) != 0) break;
            if (kill_when()) {
                kill(pid, SIGKILL);
                r.killed = true;
                waitpid(pid, &status, 0);
                break;
            }
        }
    } else if (kill_after_us > 0) {
        timespec ts{kill_after_us / 1000000, (kill_after_us % 1000000) * 1000};
        nanosleep(&ts, nullptr);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            r.killed = true;
            waitpid(pid, &status, 0);
        }
    } else {
        waitpid(pid, &status, 0);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -100 - WTERMSIG(status);
    r.out = slurp(out);
    return r;
}

} // namespace unpak_test
