#include "ulib/ul_wipe.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_path.h"
#include "ulib/ul_str.h"

namespace {

// Names of one listing, taken in full before anything is deleted, so that
// the deletions do not disturb the search.
std::vector<std::string> list(unsigned mask, bool want_dirs)
{
    std::vector<std::string> names;
    dos::FindData fd;
    for (int r = dos::findfirst("*.*", mask, fd); r == 0; r = dos::findnext(fd)) {
        bool is_dir = (fd.attrib & dos::A_SUBDIR) != 0;
        if (is_dir != want_dirs) continue;
        if (std::strcmp(fd.name, ".") == 0 || std::strcmp(fd.name, "..") == 0) continue;
        names.push_back(fd.name);
    }
    return names;
}

void delete_files(bool whole_diskette)
{
    unsigned mask = whole_diskette ? dos::A_HIDDEN | dos::A_SYSTEM : dos::A_NORMAL;
    for (const std::string& name : list(mask, false)) {
        if (dos::is_link(name.c_str()) != 1) dos::set_attr(name.c_str(), dos::A_NORMAL);
        if (dos::remove(name.c_str()) != 0) UT_MSG(0, "wipe_tree(): cannot delete %s", name.c_str());
    }
}

// A host directory link shows as a subdirectory, but what it leads to lies
// elsewhere and is no part of this tree: the link goes, as a file would, and
// is never gone into.
void walk(bool whole_diskette)
{
    for (const std::string& dir : list(dos::A_SUBDIR | (whole_diskette ? dos::A_HIDDEN | dos::A_SYSTEM : 0), true)) {
        if (dos::is_link(dir.c_str()) == 1) {
            if (dos::remove_link(dir.c_str()) != 0) UT_MSG(0, "wipe_tree(): cannot remove the link %s", dir.c_str());
            continue;
        }
        if (dos::chdir(dir.c_str()) != 0) continue;
        walk(whole_diskette);
        delete_files(whole_diskette);
        dos::chdir("..");
        if (dos::rmdir(dir.c_str()) != 0) UT_MSG(0, "wipe_tree(): cannot remove %s", dir.c_str());
    }
}

} // namespace

namespace {

int wipe(const char* path, bool all)
{
    if (!path) return -1;
    int start_drive = dos::get_drive();
    std::string start_dir;
    dos::get_cwd(start_drive, start_dir);

    while (*path && ul_iswhite(static_cast<unsigned char>(*path))) ++path;
    const char* rest = path;
    int drive = start_drive;
    if (path[0] && path[1] == ':') {
        drive = drive_number(path);
        if (drive == 0 || dos::set_drive(drive) != 0 || dos::get_drive() != drive) {
            dos::set_drive(start_drive);
            return -1;
        }
        rest = path + 2;
    }
    // The wiped drive's own current directory comes back too, unless it lay
    // inside the tree (then its root stays current).
    std::string drive_dir;
    dos::get_cwd(drive, drive_dir);
    auto come_back = [&] {
        auto full = [](int d, const std::string& dir) { return std::string(1, char('A' + d - 1)) + ":\\" + dir; };
        dos::chdir(full(drive, drive_dir).c_str());
        dos::set_drive(start_drive);
        dos::chdir(full(start_drive, start_dir).c_str());
    };
    if (*rest && dos::is_link(path) == 1) {
        // The tree named is somewhere else: only the link goes.
        int r = dos::remove_link(path) == 0 ? 0 : -1;
        come_back();
        return r;
    }
    if (*rest && dos::chdir(rest) != 0) {
        come_back();
        return -1;
    }
    std::string top;
    dos::get_cwd(drive, top);
    // A whole diskette goes, system and hidden files included; elsewhere
    // those are left (and keep their directory).
    bool whole_diskette = all || (drive == 1 && top.empty());
    walk(whole_diskette);
    delete_files(whole_diskette);
    dos::chdir("\\");
    if (!top.empty()) {
        std::string full = "\\" + top;
        if (dos::rmdir(full.c_str()) != 0) UT_MSG(0, "wipe_tree(): cannot remove %s", full.c_str());
    }
    come_back();
    return 0;
}

} // namespace

int wipe_tree(const char* path) { return wipe(path, false); }

int wipe_tree_all(const char* path) { return wipe(path, true); }
