// kformat: a blank diskette image, for a set on images where mkfs.fat is
// not installed.  kformat FILE SIZE [LABEL]; SIZE in KB (160, 180, 320,
// 360, 720, 1200, 1440, 2880).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/startup.h"

namespace {

const char kHelp[] = "Usage: kformat FILE SIZE [LABEL]\n"
                     "Writes a blank FAT12 diskette image of SIZE KB: 160, 180, 320, 360, 720, 1200, 1440 or\n"
                     "2880, with the volume label LABEL (up to 11 characters) if given.\n"
                     "Exit status: 0 written, 1 the image could not be written, 2 usage.\n";

} // namespace

int main(int argc, char** argv)
{
    if (int end = dos::start_program(argc, argv, {"kformat", kHelp, 2}); end >= 0) return end;
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: kformat FILE SIZE [LABEL]\n");
        return 2;
    }
    char* end = nullptr;
    unsigned long kb = std::strtoul(argv[2], &end, 10);
    if (!end || *end || dos::format_image(argv[1], unsigned(kb), argc == 4 ? argv[3] : "") != 0) {
        std::fprintf(stderr, "kformat: %s: %s\n", argv[1],
                     dos::last_error() == dos::E_INVALID_DATA ? "no diskette format of that size (or label over 11)"
                                                              : dos::error_text(dos::last_error()));
        return 1;
    }
    return 0;
}
