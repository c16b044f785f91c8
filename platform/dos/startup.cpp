// The start shared by all programs; see startup.h.
#include "platform/dos/startup.h"

#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/settings.h"

#ifndef STATION_VERSION
// Handles what happens before a program's own work: answers the help and version options,
// registers the critical-abort exit, then loads the settings.
#define STATION_VERSION "0"
#endif

namespace dos {

const char* version() { return STATION_VERSION; }

// Returns -1 when the program should go on; any other result set here is meant as its exit code.
int start_program(int argc, char** argv, const ProgramInfo& info)
{
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        if (!std::strcmp(argv[i], "--help") || (info.dash_h && !std::strcmp(argv[i], "-h"))) {
            std::fputs(info.help, stdout);
            std::fflush(stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("%s (station update system) %s\n", info.name, version());
            std::fflush(stdout);
            return 0;
        }
    }
    set_critical_abort(info.abort_exit, info.name);
    // Comes after the options, so --help still answers when the settings file is refused.
    const std::string& refused = settings::load_once();
    if (!refused.empty()) {
        std::fprintf(stderr, "%s: settings refused, nothing done: %s\n", info.name, refused.c_str());
        return info.failure;
    }
    return -1;
}

} // namespace dos
