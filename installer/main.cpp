// unkalder: the update installer, started from diskette 1 or from the folder
// that holds an update.
#include <cstdio>
#include <string>
#include <vector>

#include "installer/uk_umain.h"
#include "platform/dos/changer.h"
#include "platform/dos/dos.h"
#include "platform/dos/startup.h"
#include "platform/machine/machine.h"

const char kHelp[] = "Usage: unkalder [DATAROOT]\n"
                     "Installs the update of a diskette set or a set directory into the station's\n"
                     "tinting database, whole or not at all.  Start it from diskette 1 in drive A:\n"
                     "or from the set directory (the folder that holds msgunpak.dat and\n"
                     "dataid.txt); it hands the extraction to kaltar1, which lies beside it.\n"
                     "\n"
                     "  DATAROOT       the data root (default: option DATADIR, else C:\\VIDUZ)\n"
                     "  -h, --help     show this text and end\n"
                     "  --version      show the version and end\n"
                     "\n"
                     "Drives are host directories: DOS_DRIVE_C=/srv/station (any letter),\n"
                     "DOS_DRIVE_A_CHANGER=DIR with DOS_DRIVE_A_DISK=1 for a set of diskettes;\n"
                     "these and the other DOS_* settings may stand in a settings file\n"
                     "(DOS_CONFIG=FILE, ~/.config/station/dos.conf, /etc/station/dos.conf).\n"
                     "\n"
                     "Exit status: 0 the update is installed; 1 it is not installed (the station is\n"
                     "as it was before the run).\n"
                     "See unkalder(1).\n";

int main(int argc, char** argv)
{
    if (int end = dos::start_program(argc, argv, {"unkalder", kHelp, 1, true, 1}); end >= 0) return end;
    if (!dos::drive_mapped(3)) {
        std::fprintf(stderr, "unkalder: drive C: is not mapped; set DOS_DRIVE_C to the station's C: directory\n");
        return 1;
    }
    std::string self = dos::program_path(argc > 0 ? argv[0] : "", "UNKALDER.EXE");
    if (self.empty()) {
        // Started inside a diskette of the changer that is not in the drive:
        // the folder is there, but drive A: shows another diskette or none.
        if (int here = dos::changer::holding_working_directory()) {
            const int in = dos::changer::current();
            std::string holds = in ? "diskette " + std::to_string(in) : std::string("no diskette");
            std::fprintf(stderr,
                         "unkalder: drive A: holds %s, not diskette %d whose folder this is; an update starts"
                         " from diskette 1: put it in (DOS_DRIVE_A_DISK=1) and start unkalder there\n",
                         holds.c_str(), here);
            return 1;
        }
        std::fprintf(stderr, "unkalder: neither the program nor the working directory lies on a mapped DOS drive;"
                             " run it from the update's folder inside a drive (DOS_DRIVE_A, DOS_DRIVE_C, ...)\n");
        return 1;
    }
    // The screen: the terminal when there is one, else a plain transcript on
    // standard output with the keys from the key script and standard input.
    std::string refused = machine::start_presenter();
    if (!refused.empty()) {
        std::fprintf(stderr, "unkalder: %s\n", refused.c_str());
        return 1;
    }
    std::vector<char*> args;
    args.push_back(self.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    int code = uk_main(int(args.size()) - 1, args.data());
    machine::stop_presenter();
    return code;
}
