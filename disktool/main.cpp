// kaltar1: the diskette tool as a program.  It runs inside the DOS machine
// (drives from DOS_DRIVE_*, the diskette changer on A:) and shows its screen
// on the terminal, or headless as a transcript, driven by a key script
// (DOS_KEYS) or standard input.  Exit code: 1 done, 0 failed or interrupted,
// 255 the usage box; an archiver that ended the run gives its own code.
#include <cstdio>
#include <string>
#include <vector>

#include "disktool/kaltar.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

int main(int argc, char** argv)
{
    if (!dos::drive_mapped(3)) {
        std::fprintf(stderr, "kaltar1: drive C: is not mapped; set DOS_DRIVE_C to the station's C: directory\n");
        return 0;
    }
    // DOS hands a program its own full path: extraction from a set
    // directory takes the set's tables from there.
    std::string self = dos::program_path(argc > 0 ? argv[0] : "", "KALTAR1.EXE");
    if (self.empty()) {
        std::fprintf(stderr, "kaltar1: the program lies on no mapped DOS drive (DOS_DRIVE_C, ...)\n");
        return 0;
    }
    std::vector<char*> args(argv, argv + argc);
    if (args.empty()) args.push_back(nullptr);
    args[0] = self.data();
    args.push_back(nullptr);

    // The usage box is plain console output: no screen for it.
    KtArgs parsed;
    std::string unknown;
    if (kt_parse_args(argc, args.data(), parsed, unknown) != KT_ARGS_OK) return kt_main(argc, args.data()) & 0xFF;

    // One program at a time on a station; started by the installer, this
    // one works under the installer's lock.
    std::string holder;
    if (dos::lock_station(holder) == 1) {
        std::fprintf(stderr, "kaltar1: the station is in use by %s; nothing done\n", holder.c_str());
        return 0;
    }
    std::string refused = machine::start_presenter();
    if (!refused.empty()) {
        std::fprintf(stderr, "kaltar1: %s\n", refused.c_str());
        return 0;
    }
    int code = kt_main(argc, args.data());
    machine::stop_presenter();
    return code & 0xFF;
}
