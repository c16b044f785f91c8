#include "installer/uk_undo.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "installer/uk_stages.h"
#include "platform/ascii.h"
#include "platform/dos/dos.h"
#include "platform/dos/journal.h"
#include "ulib/option.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_path.h"

namespace {

constexpr const char* kRegistryDir = "C:\\LOCAL";
// Where the clearing of the data root leaves its option.
constexpr const char* kOptionDir = "C:\\USER";

// The directories an update may change: the data root, the local directory
// (read from the option, since asking for it makes it) and the registry's.
std::vector<std::string> roots()
{
    std::vector<std::string> r{data_dir(), kRegistryDir, kOptionDir};
    const char* local = OptionLocalDir();
    if (local && *local) r.push_back(local);
    return r;
}

// An information box for three seconds or until a key, as at the end.
void show_a_while(WindowCallback window, int number, const char* text)
{
    if (show_message(window, WIN_INFO, number, 0, 0, "%s", text) < 0) return;
    tui_wait_ms(3000);
    if (window) window(WIN_CLOSE, 0, 0, 0, nullptr);
}

// 1 when the operator wants the update installed without a journal.
int ask_without_journal(WindowCallback window, const std::string& why)
{
    UT_MSG(0, "uk_undo: no undo journal: %s", why.c_str());
    int answer = show_message(window, WIN_ERROR, MSG_UNDO_NO_ROOM, 0, 1, " %s", why.c_str());
    // No text to ask with, or no one to answer: nothing is installed.
    return answer == 0 ? 1 : 0;
}

bool has_extension(const std::string& name, const char* ext)
{
    size_t dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot + 1, std::string::npos, ext) == 0;
}

// The file names the packages of the work directory write.
std::set<std::string> package_targets()
{
    std::set<std::string> names;
    dos::FindData fd;
    for (int rc = dos::findfirst("c:\\_tempo_\\*.pak", 0, fd); rc == 0; rc = dos::findnext(fd)) {
        std::string path = std::string("c:\\_tempo_\\") + fd.name;
        int h = dos::open(path.c_str(), dos::OPEN_RDONLY | dos::OPEN_BINARY);
        if (h < 0) continue;
        if (read_package_trailer(h)) {
            std::string t = uk_pak.target_text;
            size_t cut = t.find_last_of("\\:>");
            std::string name = cut == std::string::npos ? t : t.substr(cut + 1);
            names.insert(ascii::upper(name));
        }
        dos::close(h);
    }
    return names;
}

bool work_dir_holds_tables()
{
    dos::FindData fd;
    return dos::findfirst("c:\\_tempo_\\*.dbf", 0, fd) == 0;
}

// What the journal may come to hold, roughly: the old files the update
// replaces (every index is built anew, the packages' targets, all of the data
// root when it is cleared) and the tables the substitution rewrites.
uint64_t journal_estimate(bool clearing)
{
    const std::vector<std::string> r = roots();
    const std::set<std::string> targets = package_targets();
    const bool substitution = work_dir_holds_tables();
    uint64_t need = 8 * 512; // the log
    for (size_t i = 0; i < r.size(); ++i) {
        bool inner = false;
        for (size_t k = 0; k < r.size(); ++k) {
            std::string outer = r[k];
            if (!outer.empty() && outer.back() == '\\') outer.pop_back();
            std::string mine = r[i];
            if (!mine.empty() && mine.back() == '\\') mine.pop_back();
            if (k != i && mine.size() > outer.size() && mine.compare(0, outer.size(), outer) == 0 &&
                mine[outer.size()] == '\\')
                inner = true;
            if (k < i && mine == outer) inner = true;
        }
        if (inner) continue;
        const bool data_root = i == 0;
        need += dos::undo::tree_bytes(r[i], [&](const std::string& name) {
            if (data_root && clearing) return true;
            if (has_extension(name, "NTX") || targets.count(name)) return true;
            return data_root && substitution && (has_extension(name, "DBF") || has_extension(name, "DBT"));
        });
    }
    return need;
}

} // namespace

int undo_start(WindowCallback window)
{
    if (dos::undo::present()) {
        std::string why;
        dos::undo::Status s = dos::undo::rollback(why);
        if (s != dos::undo::OK) {
            UT_MSG(0, "uk_undo: the journal of a stopped run cannot be applied: %s", why.c_str());
            show_message(window, WIN_ERROR, MSG_UNDO_UNUSABLE, 1, 0, " %s", why.c_str());
            return 0;
        }
        UT_MSG(0, "uk_undo: the changes of a stopped run were undone");
        show_a_while(window, MSG_UNDONE, "");
    }
    if (dos::undo::switched_off()) return 1;
    std::vector<std::string> r = roots();
    std::string why;
    if (dos::undo::begin(r, why) != 0) return ask_without_journal(window, why);
    UT_MSG(0, "uk_undo: journal started");
    return 1;
}

int undo_room(WindowCallback window, bool clearing)
{
    if (!dos::undo::active()) return 1;
    uint64_t need = journal_estimate(clearing);
    dos::DiskFree df{};
    if (dos::get_disk_free(3, df) != 0 || df.avail_bytes() >= need) return 1;
    char why[160];
    std::snprintf(why, sizeof why, "C: has %llu KB free, the undo journal may need %llu KB",
                  static_cast<unsigned long long>(df.avail_bytes() / 1024),
                  static_cast<unsigned long long>((need + 1023) / 1024));
    if (!ask_without_journal(window, why)) return 0;
    // What was recorded so far (the registry) is kept as done.
    if (dos::undo::commit() != 0) UT_MSG(0, "uk_undo: the journal cannot be deleted");
    return 1;
}

int undo_cover_targets(WindowCallback window)
{
    if (!dos::undo::active()) return 1;
    dos::FindData fd;
    for (int rc = dos::findfirst("c:\\_tempo_\\*.pak", 0, fd); rc == 0; rc = dos::findnext(fd)) {
        const std::string path = std::string("c:\\_tempo_\\") + fd.name;
        int h = dos::open(path.c_str(), dos::OPEN_RDONLY | dos::OPEN_BINARY);
        if (h < 0) continue;
        const bool found = read_package_trailer(h) != 0;
        dos::close(h);
        if (!found) continue; // the package stops the update when its turn comes
        const std::string dir = target_directory(uk_pak.target_text);
        if (dir.empty()) continue; // refused when its turn comes
        std::string name;
        target_location(uk_pak.target_text, nullptr, &name);
        // What the package makes or replaces: the first directory on the way
        // that is still to be made, else the directory itself; in the root
        // of a drive, which is no root of a journal, the file and the work
        // names beside it.
        std::vector<std::string> cover;
        if (dir.size() == 3) {
            for (const char* n : {name.c_str(), "UKPAK$$$.TMP", "UKPAK$$$.NEW", "UKPAK$$2.TMP", "UKPAK$$2.NEW"})
                if (*n) cover.push_back(dir + n);
        } else {
            std::string prefix = dir.substr(0, 2);
            size_t at = 2;
            for (;;) {
                size_t next = dir.find('\\', at + 1);
                prefix = dir.substr(0, next);
                unsigned attr = 0;
                if (dos::get_attr(prefix.c_str(), attr) != 0 || next == std::string::npos) break;
                at = next;
            }
            cover.push_back(prefix);
        }
        for (const std::string& root : cover) {
            if (dos::undo::add_root(root.c_str()) == 0) continue;
            UT_MSG(0, "uk_undo: %s of %s cannot be covered by the journal", root.c_str(), fd.name);
            show_message(window, WIN_ERROR, MSG_TARGET_FILE, 1, 0, " %s !!!\n", uk_pak.target_text);
            return 0;
        }
    }
    return 1;
}

void undo_add_root(const char* root)
{
    if (dos::undo::active() && root && dos::undo::add_root(root) != 0)
        UT_MSG(0, "uk_undo: %s cannot be added to the journal", root);
}

bool undo_finish(bool installed, WindowCallback window)
{
    if (!dos::undo::active()) return true;
    if (installed) {
        if (dos::undo::commit() == 0) return true;
        UT_MSG(0, "uk_undo: the journal cannot be deleted");
        // Its saves alone are only space; a log that stays would undo the
        // installed update at the next start.  The run is undone now instead.
        if (!dos::undo::present()) return true;
        std::string why;
        if (dos::undo::rollback(why) == dos::undo::OK) {
            UT_MSG(0, "uk_undo: the run was undone");
            show_message(window, WIN_ERROR, MSG_NOT_INSTALLED, window ? 1 : 0, 0, nullptr);
        } else {
            UT_MSG(0, "uk_undo: the run could not be undone: %s", why.c_str());
            show_message(window, WIN_ERROR, MSG_UNDO_FAILED, 1, 0, " %s", why.c_str());
        }
        return false;
    }
    // Recording ends before anything is put back.
    std::string why;
    dos::undo::stop();
    dos::undo::Status s = dos::undo::rollback(why);
    if (s == dos::undo::OK) {
        UT_MSG(0, "uk_undo: the run was undone");
        return true;
    }
    UT_MSG(0, "uk_undo: the run could not be undone: %s", why.c_str());
    show_message(window, WIN_ERROR, MSG_UNDO_FAILED, window ? 1 : 0, 0, " %s", why.c_str());
    return false;
}
