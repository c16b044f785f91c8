// Reading an argument vector of options: short options after "-" (several
// in one argument, an option's argument in the rest of the argument or in the
// next one), long options after "+" (any unique abbreviation, "=" or the
// next argument for the value), "--" ending the options.  Arguments that are
// no options come back in order, as names, when the short option string
// begins with "-"; with the environment variable _POSIX_OPTION_ORDER set,
// reading stops at the first of them instead.
#pragma once

#include <functional>
#include <string>

enum : int { TAR_NO_ARG = 0, TAR_REQ_ARG = 1, TAR_OPT_ARG = 2 };

struct TarLongOpt {
    const char* name;
    int has_arg;
    int val; // returned for the option
};

// State of one reading.
struct TarGetopt {
    int optind = 1;                 // next argument to look at
    const char* optarg = nullptr;   // argument of the option just returned
    int optopt = 0;                 // the option character that failed
    const char* nextchar = nullptr; // rest of a bundle of short options
    bool posix = false;             // stop at the first non-option
    bool only_names = false;        // after "--"
    // Where the parser's complaints go ("%s: option `%s' is ambiguous\n" and
    // the others), already formatted.
    std::function<void(const std::string&)> complain;
};

// The next option: its character or the val of its long option, 1 for a
// name (optarg holds it), '?' for an unknown or ill-used option, -1 at the end.
int tar_getopt_long(TarGetopt& g, int argc, char** argv, const char* shortopts, const TarLongOpt* longopts,
                    int* longind);
