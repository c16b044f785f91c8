// kformat: a blank diskette image, for a set on images where mkfs.fat is
// not installed.  kformat FILE SIZE [LABEL]; SIZE in KB (160, 180, 320,
// 360, 720, 1200, 1440, 2880).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "platform/dos/dos.h"
#include "platform/dos/startup.h"

namespace {

const char kHelp[] = "Usage: kformat FILE SIZE [LABEL]\n"
                     "Writes FILE as a blank FAT12 diskette image of SIZE KB: 160, 180, 320, 360,\n"
                     "720, 1200, 1440 or 2880, with the volume label LABEL (up to 11 characters:\n"
                     "letters, digits, blanks and ! # $ % & ' ( ) - @ ^ _ ` { } ~) if given.  A\n"
                     "FILE that exists already is left as it is.\n"
                     "\n"
                     "  -h, --help     show this text and end\n"
                     "  --version      show the version and end\n"
                     "\n"
                     "Exit status: 0 written; 1 the image could not be written; 2 usage.\n"
                     "See kformat(1).\n";

const char kNoFormat[] = "no diskette format of that size (160, 180, 320, 360, 720, 1200, 1440, 2880 KB)";

// What a directory listing and every check of the disk take as a volume
// label: the characters of a DOS name less the dot, no blank in front.
const char* label_fault(const std::string& label)
{
    if (label.size() > 11) return "a label has at most 11 characters";
    if (!label.empty() && label[0] == ' ') return "a label does not begin with a blank";
    for (unsigned char c : label)
        if (c < 0x20 || c >= 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", c))
            return "a label holds letters, digits, blanks and ! # $ % & ' ( ) - @ ^ _ ` { } ~ only";
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (int end = dos::start_program(argc, argv, {"kformat", kHelp, 2, true, 1}); end >= 0) return end;
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: kformat FILE SIZE [LABEL]\n");
        return 2;
    }
    const std::string label = argc == 4 ? argv[3] : "";
    char* end = nullptr;
    const unsigned long kb = std::strtoul(argv[2], &end, 10);
    const bool number = argv[2][0] >= '0' && argv[2][0] <= '9' && end && !*end && kb <= 2880;
    const char* fault = number ? label_fault(label) : kNoFormat;
    struct stat st;
    // Like mkfs.fat -C: a diskette of a set is never blanked by a slip.
    if (!fault && ::lstat(argv[1], &st) == 0)
        fault = S_ISDIR(st.st_mode) ? "is a folder, not an image file" : "exists already (remove it first to blank it)";
    if (fault) {
        std::fprintf(stderr, "kformat: %s: %s\n", argv[1], fault);
        return 1;
    }
    if (dos::format_image(argv[1], unsigned(kb), label) != 0) {
        std::fprintf(stderr, "kformat: %s: %s\n", argv[1],
                     dos::last_error() == dos::E_INVALID_DATA ? kNoFormat : dos::error_text(dos::last_error()));
        return 1;
    }
    return 0;
}
