// A package of any bytes put through the installer as it applies one: trailer
// and header reader, the target text turned into a directory and a name, the
// replacement rules and the decoding.  Nothing may crash, and nothing may be
// written outside the station's drive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "installer/uk_unpak.h"
#include "installer/uk_window.h"
#include "platform/dos/dos.h"
#include "ulib/ul_path.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

void quiet_print(const char*) {}
const WindowConsole kQuiet = {quiet_print};

int answer_abort(int, int, int, int ask, const char*) { return ask ? 1 : 0; }

struct Sandbox {
    fs::path base, c;
    Sandbox()
    {
        base = station::make_scratch_folder("fuzz-pak-");
        c = base / "c";
        fs::create_directories(c);
        dos::reset();
        dos::map_drive('C', c.string(), 8u << 20);
        set_data_dir("C:\\VIDUZ");
        set_local_dir("C:\\LOCAL\\");
        window_set_console(&kQuiet);
    }
    ~Sandbox()
    {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    void clean()
    {
        for (const auto& e : fs::directory_iterator(c)) fs::remove_all(e.path());
        // Emptied behind the machine's back: mapped anew, the drive counts
        // what it holds again instead of going on from the last run's count.
        dos::map_drive('C', c.string(), 8u << 20);
        dos::set_drive(3);
        dos::chdir("C:\\");
        dos::mkdir("C:\\VIDUZ");
        dos::mkdir("C:\\_TEMPO_");
        // An existing table, so that the replacement rules are taken too.
        int h = dos::open("C:\\VIDUZ\\FRM.DBF", dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC);
        dos::write(h, "old", 3);
        dos::close(h);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static Sandbox box;
    box.clean();
    int h = dos::open("C:\\_TEMPO_\\001.PAK", dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC);
    if (h < 0) std::abort();
    if (size && dos::write(h, data, unsigned(size)) != int(size)) std::abort();
    dos::close(h);

    const int type = first_package_type();
    if (type < -1 || type > 999) std::abort();
    dos::set_drive(3);
    const int go_on = apply_package(answer_abort, "C:\\_TEMPO_\\001.PAK");
    if (go_on != 0 && go_on != 1) std::abort();
    if (std::char_traits<char>::length(uk_pak.target_text) > PAK_TARGET_MAX) std::abort();

    // The drive's folder is the only thing in the sandbox's base.
    for (const auto& e : fs::directory_iterator(box.base))
        if (e.path() != box.c) std::abort();
    return 0;
}
