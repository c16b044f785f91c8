// mkstation: writes the sample station or the sample update into a host
// directory.
//
//   mkstation station DIR [--formulas ROOT,PRODUCT,SUB]
//       DIR becomes drive C: of a station: C:\VIDUZ (the tinting database)
//       and C:\LOCAL (local tables and the data-set registry).
//   mkstation update DIR [--formulas ROOT,PRODUCT,SUB] [--scale X]
//       DIR receives the update's packages 001.PAK ... and its name
//       substitution table CLRSTITA.DBF, as the diskette tool would leave
//       them in the work directory.  --scale multiplies the formula tables.
//
// Exit code 0 on success, 1 on a usage error, 2 when writing failed or DIR
// already holds a station or an update.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/startup.h"
#include "tools/lib/station_gen.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: mkstation station DIR [--formulas ROOT,PRODUCT,SUB]\n"
                         "       mkstation update DIR [--formulas ROOT,PRODUCT,SUB] [--scale X]\n");
    return 1;
}

bool parse_counts(const char* text, station_spec& spec)
{
    int r = 0, p = 0, s = 0;
    char end = 0;
    if (std::sscanf(text, "%d,%d,%d%c", &r, &p, &s, &end) != 3 || r < 0 || p < 0 || s < 0) return false;
    spec.formulas_root = r;
    spec.formulas_product = p;
    spec.formulas_sub = s;
    return true;
}

// A sample written over a station's own tables or a distributor's own
// packages would put them out of reach for good: the sample goes only where
// there is none of them.  The name of what is there, "" when nothing.
std::string what_is_there(const std::string& dir, bool station)
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
        const size_t dot = name.rfind('.');
        const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
        if (station ? name == "VIDUZ" || name == "LOCAL"
                    : ext == ".PAK" || (name.rfind("CLRST", 0) == 0 && ext == ".DBF"))
            return e.path().filename().string();
    }
    return "";
}

} // namespace

const char kHelp[] = "Usage: mkstation station DIR [--formulas ROOT,PRODUCT,SUB]\n"
                     "       mkstation update DIR [--formulas ROOT,PRODUCT,SUB] [--scale X]\n"
                     "Writes the sample station (DIR becomes its drive C: with C:\\VIDUZ and\n"
                     "C:\\LOCAL) or the sample update (packages 001.PAK ... and CLRSTITA.DBF).\n"
                     "\n"
                     "  --formulas R,P,S  formula records at the root, per product, per sub-product\n"
                     "  --scale X         multiply the update's formula tables by X\n"
                     "  -h, --help        show this text and end\n"
                     "  --version         show the version and end\n"
                     "\n"
                     "DIR may not hold a station (VIDUZ, LOCAL) or an update (*.PAK, CLRST*.DBF).\n"
                     "\n"
                     "Exit status: 0 written; 1 usage; 2 writing failed, or DIR holds one already.\n"
                     "See mkstation(1).\n";

int main(int argc, char** argv)
{
    if (int end = dos::start_program(argc, argv, {"mkstation", kHelp, 1, true, 2}); end >= 0) return end;
    if (argc < 3) return usage();
    const std::string what = argv[1];
    if (what != "station" && what != "update") return usage();
    update_spec spec;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--formulas") && i + 1 < argc) {
            if (!parse_counts(argv[++i], spec.base)) return usage();
        } else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc) {
            char* end = nullptr;
            spec.formula_scale = std::strtod(argv[++i], &end);
            if (!end || *end || !(spec.formula_scale > 0) || spec.formula_scale > 10000) return usage();
        } else {
            return usage();
        }
    }

    std::error_code ec;
    std::filesystem::create_directories(argv[2], ec);
    std::string dir = std::filesystem::absolute(argv[2], ec).string();
    if (ec || !std::filesystem::is_directory(dir)) {
        std::fprintf(stderr, "mkstation: cannot use directory %s\n", argv[2]);
        return 2;
    }
    if (const std::string there = what_is_there(dir, what == "station"); !there.empty()) {
        std::fprintf(stderr,
                     "mkstation: %s already holds %s: nothing written (the sample goes into a folder without %s)\n",
                     argv[2], there.c_str(), what == "station" ? "a station" : "an update");
        return 2;
    }
    dos::reset();
    dos::map_drive('C', dir);
    std::string error;
    if (what == "station") {
        if (!station_generate(spec.base, "C:\\VIDUZ", "C:\\LOCAL", &error)) {
            std::fprintf(stderr, "mkstation: %s\n", error.c_str());
            return 2;
        }
        std::printf("station written to %s (C:\\VIDUZ, C:\\LOCAL)\n", dir.c_str());
        return 0;
    }
    std::vector<update_package> packages;
    if (!update_generate(spec, "C:\\", "C:\\_STAGE_", &packages, &error)) {
        std::fprintf(stderr, "mkstation: %s\n", error.c_str());
        return 2;
    }
    for (const update_package& p : packages)
        std::printf("%s  type %d  %9lu bytes  %s\n", p.file.c_str(), p.type, p.size, p.target.c_str());
    std::printf("CLRSTITA.DBF  name substitution table\n");
    return 0;
}
