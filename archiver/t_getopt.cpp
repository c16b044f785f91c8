// The option reader of the archiver.
#include "archiver/t_getopt.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Reads a command line one option per call, with short letters after '-' and long names after '+'.
// tar_getopt_long keeps its place in TarGetopt, so the same object must be passed until it returns
// -1; it walks through clusters of letters itself and hands '+' arguments to long_option. Errors
// go through say to the caller's complain function and come back as '?', after which reading can
// go on.
void say(TarGetopt& g, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void say(TarGetopt& g, const char* fmt, ...)
{
    if (!g.complain) return;
    // Longer messages are cut to 511 characters, as vsnprintf respects the size.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g.complain(buf);
}

// Matches a long name or a prefix of it. An exact name wins at once; a prefix that fits several
// entries is fine while they share code and argument rule, as "+compr" does, but "+ex" fits
// "extract" and "exclude" and is refused.
int long_option(TarGetopt& g, int argc, char** argv, const TarLongOpt* longopts, int* longind, char prefix,
                const char* text)
{
    const char* eq = std::strchr(text, '=');
    size_t len = eq ? size_t(eq - text) : std::strlen(text);
    const TarLongOpt* found = nullptr;
    int index = -1;
    bool exact = false, ambiguous = false;
    for (int i = 0; longopts && longopts[i].name; ++i) {
        if (std::strncmp(longopts[i].name, text, len) != 0) continue;
        if (std::strlen(longopts[i].name) == len) {
            found = &longopts[i];
            index = i;
            exact = true;
            break;
        }
        if (!found) {
            found = &longopts[i];
            index = i;
        } else if (found->val != longopts[i].val || found->has_arg != longopts[i].has_arg) {
            ambiguous = true;
        }
    }
    const char* whole = argv[g.optind];
    // Moves on before any error return, so a bad option isn't read again by the next call.
    ++g.optind;
    if (ambiguous && !exact) {
        say(g, "%s: option `%s' is ambiguous\n", argv[0], whole);
        return '?';
    }
    if (!found) {
        say(g, "%s: unrecognized option `%c%s'\n", argv[0], prefix, text);
        return '?';
    }
    if (longind) *longind = index;
    g.optarg = nullptr;
    if (eq) {
        if (found->has_arg == TAR_NO_ARG) {
            say(g, "%s: option `%c%s' doesn't allow an argument\n", argv[0], prefix, found->name);
            return '?';
        }
        // "+file=a.tar" yields "a.tar".
        g.optarg = eq + 1;
    } else if (found->has_arg == TAR_REQ_ARG) {
        if (g.optind >= argc) {
            say(g, "%s: option `%s' requires an argument\n", argv[0], whole);
            return '?';
        }
        g.optarg = argv[g.optind++];
    }
    return found->val;
}

} // namespace

int tar_getopt_long(TarGetopt& g, int argc, char** argv, const char* shortopts, const TarLongOpt* longopts,
                    int* longind)
{
    g.optarg = nullptr;
    bool names_in_order = shortopts && shortopts[0] == '-';
    const char* opts = names_in_order ? shortopts + 1 : shortopts;
    // The current cluster is used up, so the next argument is looked at.
    if (!g.nextchar || !*g.nextchar) {
        g.nextchar = nullptr;
        if (g.optind >= argc) return -1;
        const char* a = argv[g.optind];
        // Set by an earlier "--": the rest are names even if they start with '-'.
        if (g.only_names) {
            if (!names_in_order) return -1;
            g.optarg = argv[g.optind++];
            return 1;
        }
        if (std::strcmp(a, "--") == 0) {
            // Whatever follows is names.
            ++g.optind;
            if (g.posix || !names_in_order) return -1;
            g.only_names = true;
            return tar_getopt_long(g, argc, argv, shortopts, longopts, longind);
        }
        if (g.posix && !(a[0] == '-' || a[0] == '+')) {
            return -1;
        }
        // A lone "-" or "+" counts as a name.
        if ((a[0] != '-' && a[0] != '+') || a[1] == '\0') {
            // A name.
            if (!names_in_order) return -1;
            g.optarg = a;
            ++g.optind;
            return 1;
        }
        if (a[0] == '+') return long_option(g, argc, argv, longopts, longind, '+', a + 1);
        g.nextchar = a + 1;
        ++g.optind;
    }
    // Unsigned, so a byte above 127 can't be taken for the end mark -1.
    unsigned char c = static_cast<unsigned char>(*g.nextchar++);
    const char* known = c != ':' ? std::strchr(opts, c) : nullptr;
    if (!known || c == 0) {
        g.optopt = c;
        if (c < 040 || c >= 0177)
            say(g, "%s: unrecognized option, character code 0%o\n", argv[0], unsigned(c));
        else
            say(g, "%s: unrecognized option `-%c'\n", argv[0], c);
        return '?';
    }
    if (known[1] == ':') {
        // The value may be attached, as in "-b20", or be the next argument, which is taken even if
        // it starts with '-'.
        if (*g.nextchar) {
            g.optarg = g.nextchar;
            g.nextchar = nullptr;
        } else if (g.optind < argc) {
            g.optarg = argv[g.optind++];
        } else {
            g.optopt = c;
            say(g, "%s: option `-%c' requires an argument\n", argv[0], c);
            return '?';
        }
    }
    return c;
}
