// A diskette tool double for the installer's tests.  It plays the tool's side
// of the contract with the installer: the end marker c:\end.tar and the work
// directory c:\_tempo_.  KALTAR1_STANDIN chooses how the run goes:
//   ok (default)  make the marker, fill the work directory, remove the marker
//   fail          make the marker, fill the work directory, leave the marker
//   crash         die at once, touching nothing
//   eject         make the marker, fill the work directory, take the diskette
//                 out of A: (its folder goes), leave the marker: an operator
//                 who pressed Esc at an empty drive
// The work directory gets one package, 001.PAK, that writes the text file
// STANDIN.TXT into the data root and keeps the root as it is (type 3);
// KALTAR1_STANDIN_PAKS=0 leaves it out.
// KALTAR1_STANDIN_CLRST=n adds n name substitution tables CLRSTi.DBF to the
// work directory (names only: their content is no table).
// Every run first appends one line to C:\STANDIN.LOG: its arguments, the DOS
// current directory, whether the marker existed at its start, and the VARIC
// and MDEBUG entries of its environment.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pak/pak_writer.h"
#include "platform/dos/dos.h"

namespace {

void write_file(const char* path, const char* text)
{
    if (dos::Stream* f = dos::fopen(path, "w")) {
        dos::fputs(text, f);
        dos::fclose(f);
    }
}

void record(int argc, char** argv)
{
    std::string line = "args=";
    for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " " : "") + argv[i];
    std::string cwd;
    int drive = dos::get_drive();
    dos::get_cwd(drive, cwd);
    line += std::string("|cwd=") + char('A' + drive - 1) + ":\\" + cwd;
    line += std::string("|marker=") + (dos::access("c:\\end.tar", 0) == 0 ? "yes" : "no");
    const char* varic = dos::getenv("VARIC");
    line += std::string("|varic=") + (varic ? varic : "(none)");
    const char* mdebug = dos::getenv("MDEBUG");
    line += std::string("|mdebug=") + (mdebug ? mdebug : "(none)");
    if (dos::Stream* f = dos::fopen("C:\\STANDIN.LOG", "a")) {
        dos::fprintf(f, "%s\n", line.c_str());
        dos::fclose(f);
    }
}

void fill_work_dir()
{
    dos::mkdir("c:\\_tempo_");
    dos::mkdir("c:\\_tempo_\\SUB");
    write_file("c:\\_tempo_\\README.TXT", "no package\n");
    write_file("c:\\_tempo_\\SUB\\NOTE.TXT", "below\n");
    write_file("c:\\_tempo_\\RO.DAT", "read-only\n");
    dos::set_attr("c:\\_tempo_\\RO.DAT", dos::A_RDONLY);
    const char* paks = dos::getenv("KALTAR1_STANDIN_PAKS");
    if (!paks || std::atoi(paks) != 0) {
        const std::string text = "laid in by the stand-in\r\n";
        pak_package_spec spec;
        spec.name = "STANDIN.TXT";
        spec.type = 3;
        spec.target = "<DATADIR>\\STANDIN.TXT";
        std::vector<uint8_t> bytes;
        std::string error;
        if (pak_build_package(reinterpret_cast<const uint8_t*>(text.data()), text.size(), spec, &bytes, &error) == 1)
            if (dos::Stream* f = dos::fopen("c:\\_tempo_\\001.pak", "wb")) {
                dos::fwrite(bytes.data(), 1, bytes.size(), f);
                dos::fclose(f);
            }
    }
    const char* clrst = dos::getenv("KALTAR1_STANDIN_CLRST");
    for (int i = 1, n = clrst ? std::atoi(clrst) : 0; i <= n; ++i) {
        std::string name = "c:\\_tempo_\\CLRST" + std::to_string(i) + ".DBF";
        write_file(name.c_str(), "");
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* how = dos::getenv("KALTAR1_STANDIN");
    std::string mode = how ? how : "ok";
    record(argc, argv);
    if (mode == "crash") std::abort();
    write_file("c:\\end.tar", "");
    fill_work_dir();
    if (mode == "fail") return 0;
    if (mode == "eject") {
        if (const char* a = std::getenv("DOS_DRIVE_A")) std::rename(a, (std::string(a) + ".out").c_str());
        return 0;
    }
    dos::remove("c:\\end.tar");
    return 1;
}
