// Making a set: diskette 1 with its label, the fixed installation files and
// the name substitution tables beside the archive, then the archive of the
// work directory over as many diskettes as it needs; or the same files in a
// set directory below C:\DISKINST.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "disktool/kaltar.h"
#include "platform/dos/dos.h"
#include "platform/dos/hidden.h"
#include "ulib/ul_copy.h"
#include "ulib/ul_find.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_wipe.h"

namespace {

const char* const kFixedFiles[] = {"INSTALL.BAT", "UNKALDER.EXE", "MSGUNPAK.DAT", "KALTAR1.EXE",
                                   "DATAID.TXT",  "RESTORE.BAT",  "BE.EXE"};

// Where the files beside the archive go: the root of A: or the set directory.
std::string set_place(const char* name)
{
    if (kt.dir_mode) return std::string(KT_SET_ROOT) + "\\" + kt.set_name + "\\" + name;
    return std::string("a:\\") + name;
}

// A path as the tool's own texts name it to the operator: "C:\_TEMPO_".
std::string upcased(const char* path)
{
    std::string s = path;
    for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

} // namespace

std::string kt_table_name(const char* path)
{
    const char* last = std::strrchr(path, '\\');
    std::string base = last ? last + 1 : path;
    base = base.substr(0, base.find('.'));
    if (base.size() > 8) base.resize(8);
    return base + ".DBF";
}

int kt_tables_kept(const char* dir, const char* where)
{
    std::string d = dir;
    if (!d.empty() && d.back() != '\\') d += '\\';
    std::string pattern = d + "CLRST*.DBF";
    dos::FindData fd;
    for (int r = dos::findfirst(pattern.c_str(), dos::A_HIDDEN | dos::A_SYSTEM | dos::A_RDONLY, fd); r == 0;
         r = dos::findnext(fd)) {
        std::string in_work = std::string(kt.work_dir) + "\\" + fd.name;
        if (dos::access(in_work.c_str(), 0) == 0) continue;
        // Whether that table belongs to the update now in the work
        // directory only the operator knows: nothing is taken back or
        // destroyed on a guess.
        disk_dialog(DLG_ERROR, 13, KEY_WAIT, "Table %s is only %s: copy it back to %s, or delete it there", fd.name,
                    where, upcased(kt.work_dir).c_str());
        return 0;
    }
    return 1;
}

namespace {

// The first host entry of the tree that DOS cannot show (and so could not
// go into the archive), as "DIR\host name"; "" when every entry shows.
std::string hidden_entry(const std::string& dir)
{
    std::vector<std::string> hidden;
    if (dos::hidden_host_names(dir.c_str(), hidden) == 0 && !hidden.empty()) return dir + "\\" + hidden.front();
    std::vector<std::string> subdirs;
    dos::FindData fd;
    std::string pattern = dir + "\\*.*";
    for (int r = dos::findfirst(pattern.c_str(), dos::A_SUBDIR | dos::A_HIDDEN | dos::A_SYSTEM, fd); r == 0;
         r = dos::findnext(fd))
        if ((fd.attrib & dos::A_SUBDIR) && std::strcmp(fd.name, ".") != 0 && std::strcmp(fd.name, "..") != 0)
            subdirs.push_back(dir + "\\" + fd.name);
    for (const std::string& sub : subdirs) {
        std::string found = hidden_entry(sub);
        if (!found.empty()) return found;
    }
    return "";
}

struct DriveKeeper {
    int drive = dos::get_drive();
    ~DriveKeeper() { dos::set_drive(drive); }
};

} // namespace

int create()
{
    if (!kt.dir_mode) dos::set_critical_handler(hard_error_box);
    if (!kt.dir_mode && !volume_prompt(1, nullptr)) {
        disk_dialog(DLG_INFO, 18, KEY_WAIT);
        return 0;
    }
    if (kt.full_set) {
        for (const char* name : kFixedFiles) {
            if (dos::access(name, 0) != 0) {
                disk_dialog(DLG_ERROR, 13, KEY_WAIT, "File \"%s\" not Found !!!", name);
                return 0;
            }
            if (ul_copy(name, set_place(name).c_str()) != 0) {
                disk_dialog(DLG_ERROR, 13, KEY_WAIT, "Error copying file \"%s\"", name);
                kt.abort_flag = 1;
                return 0;
            }
            disk_dialog(DLG_LOG, 2, KEY_NONE, " %s", name);
        }
    }
    DriveKeeper keep;
    if (dos::set_drive(3) != 0 || dos::chdir(kt.work_dir) != 0) {
        disk_dialog(DLG_ERROR, 19, KEY_WAIT, " %s NOT found !!", kt.work_dir);
        return 0;
    }
    // A file the archive cannot see would be missing from the set without a
    // word: the set is not made until it has a DOS name.
    std::string hidden = hidden_entry(kt.work_dir);
    if (!hidden.empty()) {
        disk_dialog(DLG_ERROR, 13, KEY_WAIT, "File \"%s\" has no DOS name !!!", hidden.c_str());
        return 0;
    }
    if (kt.full_set) {
        std::string pattern = std::string(kt.work_dir) + "\\CLRST*.DBF";
        if (ul_find_first(pattern.c_str(), 0)) {
            while (const char* found = ul_find_next()) {
                std::string table = kt_table_name(found);
                if (ul_copy(found, set_place(table.c_str()).c_str()) != 0) {
                    // A table that stays behind travels inside the archive.
                    UT_MSG(0, "create(): %s not copied, it goes into the archive", found);
                    continue;
                }
                disk_dialog(DLG_LOG, 2, KEY_NONE, " %s", table.c_str());
                const char* base = std::strrchr(found, '\\');
                kt.tables.push_back(base ? base + 1 : found);
            }
        }
        ul_find_free();
    }
    const char* archive = kt.dir_mode ? "c:\\diskinst\\varic.tar" : "a:\\varic.tar";
    kt.archive_begun = 1;
    if (!kt_run_archiver("cvMf", archive)) return 0;
    if (kt.dir_mode) {
        // Moved within C:, not copied: a copy needs the archive's room once
        // more, and the original is only let go once the set holds it.
        std::string to = set_place("varic.tar");
        if (dos::rename(archive, to.c_str()) != 0) {
            if (ul_copy(archive, to.c_str()) != 0) {
                disk_dialog(DLG_ERROR, 3, KEY_WAIT, " copying file %s (%s)", archive,
                            dos::error_text(dos::last_error()));
                return 0;
            }
            dos::remove(archive);
        }
    }
    return 1;
}

void kt_create_done()
{
    for (const std::string& t : kt.tables) {
        std::string path = std::string(kt.work_dir) + "\\" + t;
        if (dos::remove(path.c_str()) != 0) UT_MSG(0, "create(): %s not removed", path.c_str());
    }
}

void kt_create_failed()
{
    if (!kt.dir_mode) return;
    if (kt.archive_begun) dos::remove("c:\\diskinst\\varic.tar");
    std::string set_dir = std::string(KT_SET_ROOT) + "\\" + kt.set_name;
    if (kt.made_set_dir && dos::access(set_dir.c_str(), 0) == 0) {
        wipe_tree_all(set_dir.c_str());
        if (dos::access(set_dir.c_str(), 0) == 0 && dos::rmdir(set_dir.c_str()) != 0)
            UT_MSG(0, "create(): %s not removed", set_dir.c_str());
    }
    // Only when empty: whatever else lies there is not this run's.
    if (kt.made_set_root && dos::rmdir(KT_SET_ROOT) != 0) UT_MSG(0, "create(): %s kept", KT_SET_ROOT);
}
