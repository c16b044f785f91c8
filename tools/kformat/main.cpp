// kformat: a blank diskette image, for a set on images where mkfs.fat is
// not installed.  kformat FILE SIZE [LABEL]; SIZE in KB (160, 180, 320,
// 360, 720, 1200, 1440, 2880).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: kformat FILE SIZE [LABEL]\n"
                    "Writes a blank FAT12 diskette image of SIZE KB: 160, 180, 320, 360, 720, 1200, 1440 or 2880.\n");
        return 0;
    }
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
