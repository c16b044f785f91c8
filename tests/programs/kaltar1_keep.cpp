// Diskette tool double for end-to-end runs of the installer: the update lies
// ready in c:\_tempo_ already, so the extraction has nothing to do but report
// its success the way the tool does, by removing the end marker.
// KALTAR1_KEEP_HOLD=/host/path holds the run there: the double writes its
// process number to /host/path.held and waits (at most a minute) until
// /host/path exists; with KALTAR1_KEEP_STUBBORN=1 it ignores the signals
// that would end it.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos/dos.h"

int main()
{
    if (const char* hold = std::getenv("KALTAR1_KEEP_HOLD")) {
        if (std::getenv("KALTAR1_KEEP_STUBBORN"))
            for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) std::signal(sig, SIG_IGN);
        const std::string held = std::string(hold) + ".held";
        const std::string writing = held + ".new";
        if (FILE* f = std::fopen(writing.c_str(), "w")) {
            std::fprintf(f, "%d\n", int(::getpid()));
            std::fclose(f);
            std::rename(writing.c_str(), held.c_str());
        }
        struct stat sb;
        for (int i = 0; i < 6000 && ::stat(hold, &sb) != 0; ++i) ::usleep(10000);
    }
    dos::remove("c:\\end.tar");
    return 1;
}
