// Reading a set back: comparing it with the work directory it was made from,
// and extracting it into the work directory (from diskettes, or from the
// set directory the tool was started from).
#include <cstring>
#include <string>

#include "disktool/kaltar.h"
#include "platform/dos/dos.h"
#include "ulib/ul_copy.h"
#include "ulib/ul_find.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_path.h"
#include "ulib/ul_wipe.h"

namespace {

struct DriveKeeper {
    int drive = dos::get_drive();
    ~DriveKeeper() { dos::set_drive(drive); }
};

} // namespace

int verify()
{
    // Verification always reads diskettes, in directory mode too.
    dos::set_critical_handler(hard_error_box);
    if (!volume_prompt(1, nullptr)) {
        disk_dialog(DLG_INFO, 18, KEY_WAIT);
        return 0;
    }
    DriveKeeper keep;
    if (dos::set_drive(3) != 0 || dos::chdir(kt.work_dir) != 0) {
        disk_dialog(DLG_ERROR, 19, KEY_WAIT, " %s NOT found !!", kt.work_dir);
        return 0;
    }
    int ok = kt_run_archiver("dvMf", "a:\\varic.tar");
    dos::set_drive(keep.drive);
    if (!ok) return 0;
    if (!kt.full_set) disk_dialog(DLG_INFO, 20, KEY_WAIT);
    return 1;
}

int extract(char** argv)
{
    // The tool's directory and drive: where its program file lies.
    std::string self = argv && argv[0] ? argv[0] : "";
    size_t cut = self.rfind('\\');
    std::string tool_dir = cut == std::string::npos ? std::string() : self.substr(0, cut);
    int tool_drive = dos::get_drive(); // a path without a drive: the current one
    if (int named = drive_number(self.c_str())) tool_drive = named;
    if (tool_dir.size() == 2 && tool_dir[1] == ':') tool_dir += "\\";

    if (!kt.dir_mode) dos::set_critical_handler(hard_error_box);
    int side = SIDE_NONE;
    if (!kt.dir_mode && !volume_prompt(0, &side)) {
        disk_dialog(DLG_INFO, 18, KEY_WAIT);
        return 0;
    }
    DriveKeeper keep;
    dos::set_drive(3);
    disk_dialog(DLG_INFO, 16, KEY_NONE);
    // Hidden and system files go too: one left behind would keep the work
    // directory from being made afresh, for this run and every later one.
    wipe_tree_all(kt.work_dir);
    disk_dialog(DLG_CLOSE, 0, 0);
    if (dos::mkdir(kt.work_dir) != 0) {
        disk_dialog(DLG_ERROR, 19, KEY_WAIT, " %s NOT create !!", kt.work_dir);
        return 0;
    }
    std::string work_archive = std::string(kt.work_dir) + "\\varic.tar";
    if (kt.dir_mode) {
        dos::set_drive(tool_drive);
        UT_MSG(0, "extract(): archive from the current directory of %c:, tables from %s", char('A' + tool_drive - 1),
               tool_dir.c_str());
        int copied = ul_copy("varic.tar", work_archive.c_str());
        int why = dos::last_error();
        dos::set_drive(3);
        if (copied != 0) {
            disk_dialog(DLG_ERROR, 3, KEY_WAIT, " copying file %s (%s)", "varic.tar", dos::error_text(why));
            return 0;
        }
    }
    if (dos::chdir(kt.work_dir) != 0) {
        disk_dialog(DLG_ERROR, 19, KEY_WAIT, " %s NOT found !!", kt.work_dir);
        return 0;
    }
    std::string pattern = kt.dir_mode ? tool_dir + "\\clrst*.DBF" : std::string("a:\\clrst*.DBF");
    if (kt.dir_mode && !tool_dir.empty() && tool_dir.back() == '\\') pattern = tool_dir + "clrst*.DBF";
    bool tables_ok = true;
    if (ul_find_first(pattern.c_str(), 0)) {
        while (const char* found = ul_find_next()) {
            std::string table = kt_table_name(found);
            std::string to = std::string(kt.work_dir) + "\\" + table;
            if (ul_copy(found, to.c_str()) != 0) {
                // A table missing from the work directory would go unnoticed
                // by the installer: the extraction has failed.
                disk_dialog(DLG_ERROR, 3, KEY_WAIT, " copying file %s (%s)", table.c_str(),
                            dos::error_text(dos::last_error()));
                tables_ok = false;
                continue;
            }
            disk_dialog(DLG_LOG, 2, KEY_NONE, " %s", table.c_str());
        }
    }
    ul_find_free();
    int ok = tables_ok ? 1 : 0;
    if (kt.dir_mode) {
        ok = kt_run_archiver("xvMf", "varic.tar") && ok;
    } else if (side == SIDE_NONE) {
        ok = kt_run_archiver("xvMf", "a:\\varic.tar") && ok;
    } else {
        const char* name = side == SIDE_ARCHIVE_DBF ? "archive.dbf" : "history.pak";
        std::string from = std::string("a:\\") + name;
        std::string to = std::string(kt.work_dir) + "\\" + name;
        if (ul_copy(from.c_str(), to.c_str()) == 0) {
            disk_dialog(DLG_LOG, 2, KEY_NONE, " %s", name);
        } else {
            disk_dialog(DLG_ERROR, 3, KEY_WAIT, " copying file %s (%s)", name, dos::error_text(dos::last_error()));
            ok = 0;
        }
    }
    if (!ok) return 0;
    if (!kt.full_set) disk_dialog(DLG_INFO, 21, KEY_WAIT);
    return 1;
}
