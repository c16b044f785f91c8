// The undo journal's log as a crash, a failing disk or a hand may leave it:
// any bytes read as C:\_UNDO_\UNDO.LOG beside a save file and a kept link.
// Nothing may crash; a journal that reads whole names only places below its
// roots, and applying it acts inside the drive only, makes no symbolic link
// and sets no set-id bit or write access for all.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/journal.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
namespace undo = dos::undo;

namespace {

void write_file(const fs::path& p, const void* data, std::size_t n)
{
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) std::abort();
    if (n && std::fwrite(data, 1, n, f) != n) std::abort();
    std::fclose(f);
}

bool below(const std::string& path, const std::string& root)
{
    return path == root ||
           (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '\\');
}

struct Sandbox {
    fs::path base, c;
    Sandbox()
    {
        // In memory where the host has it: every run flushes the disk.
        base = station::make_scratch_folder("fuzz-undo-", station::memory_temp_folder());
        c = base / "c";
        ::umask(022); // what the station's programs make is not writable for all
        dos::reset();
    }
    ~Sandbox()
    {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    // A station with a root and a journal directory holding a save file
    // (entry 1) and a kept link (entry 2).
    void clean(const uint8_t* log, std::size_t n)
    {
        std::error_code ec;
        fs::remove_all(c, ec);
        fs::create_directories(c / "R" / "SUB");
        fs::create_directories(c / "_UNDO_");
        write_file(c / "R" / "A.DBF", "alpha", 5);
        write_file(c / "_UNDO_" / "00000001.SAV", "saved", 5);
        fs::create_symlink("SUB", c / "_UNDO_" / "00000002.SAV");
        write_file(c / "_UNDO_" / "UNDO.LOG", log, n);
        dos::map_drive('C', c.string(), 8u << 20);
    }
};

void check_tree(const fs::path& dir)
{
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat sb;
        if (::lstat(e.path().c_str(), &sb) != 0) std::abort();
        if (S_ISLNK(sb.st_mode)) {
            // Only the kept link may be a link, where it was or put back.
            if (fs::read_symlink(e.path()) != "SUB") std::abort();
            continue;
        }
        if (sb.st_mode & (S_ISUID | S_ISGID | S_IWOTH)) std::abort();
        if (S_ISDIR(sb.st_mode)) check_tree(e.path());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static Sandbox box;
    box.clean(data, size);
    undo::Journal j;
    std::string why;
    const undo::Status s = undo::read(j, why);
    if (s < undo::OK || s > undo::FAILED) std::abort();
    if (s != undo::OK) {
        if (why.empty()) std::abort();
        return 0;
    }
    if (j.roots.empty()) std::abort();
    for (const undo::Entry& e : j.entries) {
        bool inside = false;
        for (const std::string& r : j.roots) inside = inside || below(e.path, r);
        if (!inside) std::abort();
    }
    size_t undone = 0;
    const undo::Status applied = undo::rollback(why, &undone);
    if (applied == undo::OK && fs::exists(box.c / "_UNDO_" / "UNDO.LOG")) std::abort();
    // The drive's folder is the only thing in the sandbox's base.
    for (const auto& e : fs::directory_iterator(box.base))
        if (e.path() != box.c) std::abort();
    check_tree(box.c);
    return 0;
}
