// kpak: makes, lists, extracts and verifies packages for distributors.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pak/pak_writer.h"
#include "platform/dos/startup.h"

namespace {

// Returns 2, so a caller can end with return usage() and pass on the status that sets a bad
// command line apart from a failed file, which gives 1.
int usage()
{
    std::fprintf(stderr, "usage: kpak create FILE -o OUT.pak [--type N] [--target TEXT]\n"
                         "       kpak list PAK\n"
                         "       kpak extract PAK -o FILE\n"
                         "       kpak verify PAK\n"
                         "  --type N       package type 0..999 (default 1: replace an existing file)\n"
                         "  --target TEXT  where the installer puts the file (default <DATADIR>\\NAME)\n");
    return 2;
}

// The first argument need not be a path: run_create passes the rejected --type value here, so the
// message starts with what was wrong.
int error_exit(const std::string& path, const std::string& text)
{
    std::fprintf(stderr, "kpak: %s: %s\n", path.c_str(), text.c_str());
    return 1;
}

// Expects info from a successful pak_inspect_file. The header and trailer parts are printed
// independently, each only when the file has it.
void print_info(const std::string& path, const pak_package_info& info)
{
    const pak_member_header& h = info.header;
    std::printf("package  %s (%llu bytes)\n", path.c_str(), static_cast<unsigned long long>(info.file_size));
    // A file shorter than a header has no member fields to show, so only the package line is
    // printed for it.
    if (info.file_size >= PAK_HEADER_SIZE) {
        std::printf("member   %s\n", h.name);
        std::printf("method   %u\n", h.method);
        std::printf("size     %lu\n", static_cast<unsigned long>(h.size));
        std::printf("packed   %lu\n", static_cast<unsigned long>(h.compressed_size));
        // Date and time are packed DOS fields: years since 1980 above bit 8, month in bits 5 to 8,
        // day in the low five bits. Seconds are stored halved, hence the doubling: time 0x6C8F
        // gives 13, 36 and 15, printed as 13:36:30.
        std::printf("date     %04u-%02u-%02u %02u:%02u:%02u\n", 1980u + (h.date >> 9), (h.date >> 5) & 15u,
                    h.date & 31u, static_cast<unsigned>(h.time >> 11), (h.time >> 5) & 63u, (h.time & 31u) * 2);
        std::printf("crc16    %04X\n", h.crc);
    }
    if (info.has_trailer) {
        std::printf("type     %d\n", info.trailer.type);
        std::printf("target   %s\n", info.trailer.target);
    }
}

// The whole string must be a decimal number from 0 to 999. On failure *type keeps its old value.
bool parse_type(const char* s, int* type)
{
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    // The test of *s is needed because strtol turns an empty string into 0 with end on the
    // terminator, which would pass as type 0. "12x" fails on *end, and a number too large for long
    // is clamped by strtol and fails the upper limit.
    if (!*s || *end || v < 0 || v > 999) return false;
    *type = static_cast<int>(v);
    return true;
}

// Options and FILE may come in any order. A repeated option overrides the earlier one, but a
// second FILE is a usage error.
int run_create(const std::vector<std::string>& args)
{
    std::string input, output, target;
    bool have_target = false;
    int type = 1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Guards every ++i below. An option given last, without its value, matches no branch and
        // ends in usage().
        const bool has_value = i + 1 < args.size();
        if (a == "-o" && has_value) {
            output = args[++i];
        } else if (a == "--type" && has_value) {
            // The ++i in the condition is complete before args[i] is read, so the message names
            // the value: "--type 1000" reports 1000 and exits with 1, not 2.
            if (!parse_type(args[++i].c_str(), &type)) return error_exit(args[i], "package type must be 0 to 999");
        } else if (a == "--target" && has_value) {
            target = args[++i];
            // Keeps an empty --target text apart from a missing option: the first reaches
            // pak_create_file as an empty string, the second as a null pointer.
            have_target = true;
        } else if (!a.empty() && a[0] != '-' && input.empty()) {
            input = a;
        } else {
            return usage();
        }
    }
    if (input.empty() || output.empty()) return usage();
    std::string error;
    pak_encode_stats stats;
    if (!pak_create_file(input, output, type, have_target ? &target : nullptr, &error, &stats))
        return error_exit(input, error);
    std::printf("%s: %llu -> %llu bytes\n", output.c_str(), static_cast<unsigned long long>(stats.input_bytes),
                static_cast<unsigned long long>(stats.output_bytes));
    return 0;
}

// Takes its arguments by the same rules as run_create. The package info is filled for the call but
// not shown.
int run_extract(const std::vector<std::string>& args)
{
    std::string input, output;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size())
            output = args[++i];
        else if (!args[i].empty() && args[i][0] != '-' && input.empty())
            input = args[i];
        else
            return usage();
    }
    if (input.empty() || output.empty()) return usage();
    std::string error;
    pak_package_info info;
    if (!pak_extract_file(input, output, &info, &error)) return error_exit(input, error);
    return 0;
}

// Serves both list and verify: decode true decodes the package and prints one line, false only
// inspects it and prints its fields. Neither takes options, so a leading dash is a usage error.
int run_check(const std::vector<std::string>& args, bool decode)
{
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') return usage();
    const std::string& path = args[0];
    std::string error;
    pak_package_info info;
    const int ok = decode ? pak_check_file(path, &info, {}, &error) : pak_inspect_file(path, &info, &error);
    // A file that is no package shows only why: its fields would be noise.
    if (!ok) return error_exit(path, error);
    if (!decode) print_info(path, info);
    if (decode) std::printf("%s: ok\n", path.c_str());
    return 0;
}

} // namespace

const char kHelp[] = "Usage: kpak create FILE -o OUT.PAK [--type N] [--target TEXT]\n"
                     "       kpak list PAK | verify PAK | extract PAK -o FILE\n"
                     "Makes and checks the packages of an update.\n"
                     "\n"
                     "  create         pack FILE into the package OUT.PAK\n"
                     "  --type N       package type 0..999 (default 1: replace an existing file)\n"
                     "  --target TEXT  where the installer puts the file (default <DATADIR>\\NAME)\n"
                     "  list           show a package's header and trailer\n"
                     "  verify         decode a package whole and check it\n"
                     "  extract        unpack a package into FILE\n"
                     "  -h, --help     show this text and end\n"
                     "  --version      show the version and end\n"
                     "\n"
                     "Exit status: 0 done; 1 a file that cannot be read, written or decoded; 2 usage.\n"
                     "See kpak(1).\n";

int main(int argc, char** argv)
{
    // A result of 0 or more is the exit status of a run that ends here, as after --help; a
    // negative one lets the command go on.
    if (int end = dos::start_program(argc, argv, {"kpak", kHelp, 2, true, 1}); end >= 0) return end;
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    // The argc check above keeps argv + 2 within the array. With a command alone the list is
    // empty, and each run function answers that with usage().
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (cmd == "create") return run_create(args);
    if (cmd == "extract") return run_extract(args);
    if (cmd == "list") return run_check(args, false);
    if (cmd == "verify") return run_check(args, true);
    return usage();
}
