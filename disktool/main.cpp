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
#include "platform/dos/startup.h"
#include "platform/machine/machine.h"

const char kHelp[] = "Usage: kaltar1 -C [SET] | -W -C | -V | -E [max]\n"
                     "Makes, verifies and extracts the diskette sets of an update (DOS switches:\n"
                     "/C and -C are the same, in upper or lower case).\n"
                     "\n"
                     "  -C             write the update in C:\\_TEMPO_ onto a set of diskettes in A:\n"
                     "  -C SET         write it into the set directory C:\\DISKINST\\SET instead\n"
                     "  -V             read a diskette set back against C:\\_TEMPO_\n"
                     "  -E             extract a diskette set into C:\\_TEMPO_ (as the installer does)\n"
                     "  -E max         extract the set directory the program lies in\n"
                     "  -W -C          the archive alone on the diskettes: no kit, no separate tables\n"
                     "  -H, -?         the DOS usage box (exit status 255)\n"
                     "  -h, --help     show this text and end\n"
                     "  --version      show the version and end\n"
                     "\n"
                     "Drives come from DOS_DRIVE_C=DIR (any letter) and DOS_DRIVE_A_CHANGER=DIR for\n"
                     "a diskette changer, or from a settings file (DOS_CONFIG=FILE).\n"
                     "\n"
                     "Exit status: 1 done; 0 failed or interrupted (C:\\END.TAR stays); 255 the\n"
                     "usage box; 3 a critical error answered with Esc or an unreadable archive.\n"
                     "See kaltar1(1).\n";

int main(int argc, char** argv)
{
    if (int end = dos::start_program(argc, argv, {"kaltar1", kHelp, 0}); end >= 0) return end;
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

    // The usage box goes to the screen on a terminal, as plain bytes
    // anywhere else (no transcript for it).
    KtArgs parsed;
    std::string unknown;
    if (kt_parse_args(argc, args.data(), parsed, unknown) != KT_ARGS_OK) {
        if (machine::start_presenter().empty() && machine::presenter() == machine::PresenterKind::headless)
            machine::stop_presenter(); // nothing shown yet: the bytes go out alone
        int code = kt_main(argc, args.data());
        machine::stop_presenter();
        return code & 0xFF;
    }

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
