// The reading loop on arbitrary archives: list and extract on a scratch
// drive.  Nothing may crash, loop, or write outside the drive's target
// directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archiver/t_tar.h"
#include "platform/dos/dos.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

class QuietHost : public TarHost {
public:
    void message(int, const char*) override {}
    int volume_prompt(int, const char*) override { return 0; }
    void output(const char*) override {}
};

const fs::path& scratch()
{
    static const station::ScratchFolder folder("fuzz-tar-"); // gone with the process
    return folder.path();
}

int run(std::initializer_list<const char*> args)
{
    std::vector<std::string> v{"Tar"};
    for (const char* a : args) v.push_back(a);
    std::vector<char*> p;
    for (std::string& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    QuietHost host;
    return tar_main(int(v.size()), p.data(), host).exit_code;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const fs::path& base = scratch();
    fs::path c = base / "c";
    std::error_code ec;
    fs::remove_all(c, ec);
    fs::create_directories(c / "DST");
    {
        std::ofstream(c / "IN.TAR", std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
        std::ofstream(c / "KEEP.TXT") << "keep";
    }
    dos::map_drive('C', c.string());
    dos::set_drive(3);
    dos::chdir("C:\\DST");
    run({"tvRif", "C:\\IN.TAR"});
    run({"-x", "-b", "1", "-f", "C:\\IN.TAR"});
    run({"xMf", "C:\\IN.TAR"});
    // Extraction stays in C:\DST: the rest of the drive is as it was.
    for (const auto& e : fs::directory_iterator(c)) {
        std::string n = e.path().filename().string();
        if (n != "DST" && n != "IN.TAR" && n != "KEEP.TXT") std::abort();
    }
    std::ifstream keep(c / "KEEP.TXT");
    std::string k;
    keep >> k;
    if (k != "keep") std::abort();
    return 0;
}
