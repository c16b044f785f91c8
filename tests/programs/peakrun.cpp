// peakrun OUT PROGRAM [ARG...]: runs PROGRAM and writes its peak resident
// memory in KiB to OUT; exits with PROGRAM's exit code.
//
// A program started straight from a large process inherits that process's
// memory high-water mark across fork and exec, so the figure would say more
// about the starter than about the program.  Started from this small process
// instead, the figure is the program's own (or this launcher's, whichever is
// larger: a megabyte or two).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: peakrun OUT PROGRAM [ARG...]\n");
        return 2;
    }
    pid_t pid = ::fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        ::execv(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    struct rusage use {};
    if (::wait4(pid, &status, 0, &use) != pid) return 127;
    if (FILE* out = std::fopen(argv[1], "w")) {
        std::fprintf(out, "%ld\n", static_cast<long>(use.ru_maxrss));
        std::fclose(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
