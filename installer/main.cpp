// unkalder: the update installer, started from diskette 1 or from the folder
// that holds an update.
#include <cstdio>
#include <string>
#include <vector>

#include "installer/uk_umain.h"
#include "platform/dos/dos.h"
#include "platform/machine/machine.h"

int main(int argc, char** argv)
{
    if (!dos::drive_mapped(3)) {
        std::fprintf(stderr, "unkalder: drive C: is not mapped; set DOS_DRIVE_C to the station's C: directory\n");
        return 1;
    }
    std::string self = dos::program_path(argc > 0 ? argv[0] : "", "UNKALDER.EXE");
    if (self.empty()) {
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
