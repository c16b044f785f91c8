// The tool's command line and its usage box.
#include <cctype>
#include <cstring>

#include "archiver/t_dosnam.h"
#include "disktool/kaltar.h"
#include "platform/dos/dos.h"

namespace {

bool is_option(const char* a) { return a && (a[0] == '/' || a[0] == '-'); }

} // namespace

const char* kt_usage_text()
{
    // Code page 437 box characters: the box is printed on the plain console.
    return "\n\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
           "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
           "\xC4\xC4\xC4\xC4\xBF"
           "\n\xB3 Syntax:                                              \xB3"
           "\n\xB3                                                      \xB3"
           "\n\xB3 KALTAR  -C  |   -V      |   -E   [ -H -? ]           \xB3"
           "\n\xB3          \xB3       \xB3           \xB3       \xB3               \xB3"
           "\n\xB3          \xB3       \xB3           \xB3       \xC0 Help          \xB3"
           "\n\xB3          \xB3       \xB3           \xC0 Estrazione dischetti  \xB3"
           "\n\xB3          \xB3       \xC0 Verifica dischetti                \xB3"
           "\n\xB3          \xC0 Creazione dischetti                       \xB3"
           "\n\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
           "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
           "\xC4\xC4\xC4\xC4\xD9\n";
}

bool kt_valid_set_name(const char* name)
{
    if (!name || !*name || std::strlen(name) > 12) return false;
    // valid_83_name takes one component; anything that could reach another
    // directory (separators, a drive, "." or "..") or match several is out.
    if (std::strpbrk(name, "\\/:*?")) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    // A device would take the set's files instead of a directory.
    if (tar_dos_device_name(name)) return false;
    return dos::valid_83_name(name);
}

int kt_parse_args(int argc, char** argv, KtArgs& out, std::string& unknown)
{
    out = KtArgs{};
    unknown.clear();
    if (argc < 2) return KT_ARGS_USAGE;
    // Only the first two arguments count.  A handled option leaves its
    // place and the argument behind it moves up into that place.
    std::vector<const char*> places;
    for (int i = 1; i < argc && i <= 2; ++i) places.push_back(argv[i]);
    size_t at = 0;
    while (at < places.size()) {
        const char* a = places[at];
        if (!is_option(a)) {
            ++at;
            continue;
        }
        switch (std::toupper(static_cast<unsigned char>(a[1]))) {
            case 'C': out.mode = KT_CREATE; break;
            case 'V': out.mode = KT_VERIFY; break;
            case 'E': out.mode = KT_EXTRACT; break;
            case 'W': out.full_set = 0; break;
            case 'H':
            case '?': return KT_ARGS_USAGE;
            default:
                if (at == 0) {
                    unknown = a;
                    return KT_ARGS_UNKNOWN;
                }
                break;
        }
        places.erase(places.begin() + long(at));
    }
    // Arguments without any mode: nothing to do but show how to call.
    if (out.mode == KT_NONE) return KT_ARGS_USAGE;
    if (argc >= 3 && out.full_set) {
        out.dir_mode = 1;
        if (out.mode == KT_CREATE) {
            // The set directory is wiped before it is made: only a plain
            // name right below the set root may be taken.
            if (!kt_valid_set_name(argv[2])) return KT_ARGS_USAGE;
            out.set_name = argv[2];
            for (char& c : out.set_name) c = char(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return KT_ARGS_OK;
}
