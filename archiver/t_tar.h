// The multi-volume archiver: tar-format archives of 512-byte blocks in
// records, spread over as many volumes (diskettes) as they need.
//
// It is entered like a program, with an argument vector ("Tar", "xvMf",
// "a:\varic.tar"), and returns to its caller.  Everything it has to say to
// the operator, and every volume it needs, goes through a TarHost that the
// caller provides: the diskette tool puts the messages into its dialogs and
// answers the volume prompt with its own diskette prompt; ktar uses the
// console.  A fatal error ends the run, not the process: tar_main returns its
// exit code, together with the number of files that could not be handled and
// of differences found, so that the caller can tell a complete run from one
// that left something behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archiver/t_header.h"

// ---------------------------------------------------------------- the host
// Kinds of message, as the diskette tool tells them apart.
enum : int {
    TAR_MSG_OTHER = -1, // warnings and errors
    TAR_MSG_NAME = 1,   // a name of the verbose listing
    TAR_MSG_PROMPT = 2, // the volume prompt (handed to volume_prompt)
};

// Exit codes of a run.
enum : int {
    TAR_EXIT_OK = 0,
    TAR_EXIT_USAGE = 1,   // usage and memory errors, +help
    TAR_EXIT_NOFILE = 2,  // a names or exclusion file that cannot be opened
    TAR_EXIT_ARCHIVE = 3, // cannot open, read or write the archive, wrong data, stopped at a prompt
    TAR_EXIT_CONFIRM = 4, // no console for the questions of option w
};

class TarHost {
public:
    virtual ~TarHost() = default;
    // One message, formatted, with its kind.  Texts keep the line ends the
    // archiver gives them.
    virtual void message(int kind, const char* text) = 0;
    // The archive needs volume `volume` ("Prepare volume #%d and hit
    // return: " is the text).  1 when the volume is ready, 0 to stop the run
    // (a fatal archive error).  Asked again, with the same number, when the
    // volume offered is refused.
    virtual int volume_prompt(int volume, const char* text) = 0;
    // Text for standard output: the option summary, "Reading %s" of volume
    // headers.
    virtual void output(const char* text) = 0;
    // A question of option w ("add file?"); 1 yes, 0 no, -1 when no answer
    // can be had (the run then ends with TAR_EXIT_CONFIRM).
    virtual int confirm(const char* question)
    {
        (void)question;
        return -1;
    }
    // An entry (its name as it would be stored) that the caller keeps out of
    // an archive being made, as if option X named it.
    virtual bool leave_out(const char* stored)
    {
        (void)stored;
        return false;
    }
};

// While TarHost::volume_prompt is answered: true when the volume asked for
// is written afresh (a new, blank diskette will do), false when what it
// holds is read or added to.
bool tar_volume_written();

struct TarResult {
    int exit_code = TAR_EXIT_OK;
    // Files not stored or not extracted, entries skipped, differences found.
    int errors = 0;
};

TarResult tar_main(int argc, char** argv, TarHost& host);
