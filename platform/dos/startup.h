// What every program does first, before it looks at a drive: --help, -h and
// --version are answered on standard output, wherever they stand among the
// arguments, so that none of them is ever taken as a name or a DOS switch.
#pragma once

#include "platform/dos/dos.h"

namespace dos {

struct ProgramInfo {
    const char* name; // "unkalder"
    const char* help; // what --help prints: usage, options, exit codes
    int failure;      // the program's exit code for a start it refuses
    // false where -h is one of the program's own options (the archiver's
    // dereference): then only --help asks for the usage.
    bool dash_h = true;
    // The exit code when a critical error on a drive ends the program (the
    // DOS default handler, or a handler of the program answering Abort).
    int abort_exit = CRIT_ABORT_EXIT;
};

// Then the settings file is read (settings.h); one it refuses ends the
// program with info.failure before anything has run.
// -1: go on with the program; else the exit code to end it with at once
// (0 after --help or --version).
int start_program(int argc, char** argv, const ProgramInfo& info);

// "1.2.0": the version every program reports.
const char* version();

} // namespace dos
