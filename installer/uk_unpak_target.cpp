// Where a package's file goes: the target text of its trailer, with the
// placeholders of the data root and the local directory, turned into a
// directory made and entered on the data root's drive and an 8.3 file name.
#include <cctype>
#include <cstdio>
#include <string>

#include "installer/uk_unpak.h"
#include "platform/ascii.h"
#include "platform/dos/dos.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_path.h"
#include "ulib/ul_str.h"

namespace {

constexpr size_t kDirMax = 80;

// The directory a placeholder stands for, with the drive that a text in
// front of it names ("D:" or "D:\").
std::string placed(const std::string& upper, const std::string& root)
{
    std::string prefix = upper.substr(0, upper.find('<'));
    if (prefix.empty()) return root;
    size_t skip = prefix.back() == '\\' ? 3 : 2;
    return prefix + (root.size() > skip ? root.substr(skip) : std::string());
}

} // namespace

int target_location(const char* text_in, std::string* dir_out, std::string* name_out)
{
    const std::string text = ul_trimmed(text_in ? text_in : "");
    const std::string upper = ascii::upper(text);
    const size_t close = text.find('>');
    const std::string rest = close == std::string::npos ? std::string() : text.substr(close + 1);

    std::string path;
    if (upper.find("<DATADIR>") != std::string::npos) {
        path = placed(upper, data_dir());
        if (rest.empty() || rest[0] != '\\') path += '\\';
        path += rest;
    } else if (upper.find("<LOCAL>") != std::string::npos) {
        path = placed(upper, local_dir());
        path += !rest.empty() && rest[0] == '\\' ? rest.substr(1) : rest;
    } else {
        path = upper;
    }

    const size_t slash = path.rfind('\\');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = file.find('.');
    std::string base = file.substr(0, dot);
    if (base.size() > 8 || file.size() > 12) base.clear();
    std::string name = ascii::upper(base + (dot == std::string::npos ? std::string() : file.substr(dot)));
    if (name.size() > 12) name.resize(12); // no valid name is longer; a cut one stays invalid
    if (name_out) *name_out = name;
    if (dir_out) *dir_out = ul_trimmed(dir);

    // A part of nothing but dots climbs out of where the text points: the
    // file would land beside the data root, outside what is undone.
    std::string whole = ul_trimmed(dir) + file;
    size_t start = whole.find(':') == 1 ? 2 : 0;
    while (start <= whole.size()) {
        size_t end = whole.find('\\', start);
        if (end == std::string::npos) end = whole.size();
        const std::string part = ul_trimmed(whole.substr(start, end - start));
        if (!part.empty() && part.find_first_not_of('.') == std::string::npos) return TARGET_REFUSED;
        start = end + 1;
    }
    if (dir.size() > kDirMax) return TARGET_TOO_LONG;
    return TARGET_OK;
}

std::string target_directory(const char* text)
{
    std::string dir;
    if (target_location(text, &dir, nullptr) != TARGET_OK) return "";
    int drive = drive_number(data_dir());
    if (!drive) drive = 3;
    if (dir.size() >= 2 && dir[1] == ':') {
        drive = std::toupper(static_cast<unsigned char>(dir[0])) - 'A' + 1;
        dir = dir.substr(2);
    }
    while (dir.size() > 1 && dir.back() == '\\') dir.pop_back();
    if (dir == "\\") dir.clear();
    // Packages are applied from the root of their drive: a relative
    // directory lies below it.
    if (!dir.empty() && dir[0] != '\\') dir = "\\" + dir;
    return std::string(1, char('A' + drive - 1)) + ":" + (dir.empty() ? "\\" : dir);
}

const char* package_target()
{
    uk_pak.target_name[0] = '\0';
    std::string dir, name;
    const int where = target_location(uk_pak.target_text, &dir, &name);
    name.copy(uk_pak.target_name, sizeof uk_pak.target_name - 1);
    uk_pak.target_name[name.size()] = '\0';

    if (where == TARGET_TOO_LONG) {
        // A cut directory would be some other directory.
        UT_MSG(0, "package_target() : directory of %s longer than %zu characters", uk_pak.target_text, kDirMax);
        return nullptr;
    }
    if (where == TARGET_REFUSED) {
        UT_MSG(0, "package_target() : %s leads out of its directory", uk_pak.target_text);
        return nullptr;
    }
    if (!enter_target_dir(dir.c_str())) {
        UT_MSG(0, "package_target() : cannot enter %s", dir.c_str());
        return nullptr;
    }
    return uk_pak.target_name;
}

int enter_target_dir(const char* dir)
{
    std::string d = ul_trimmed(dir ? dir : "");
    if (d.size() >= 2 && d[1] == ':') {
        // The drive a text names is the drive the file goes to.
        const int drive = std::toupper(static_cast<unsigned char>(d[0])) - 'A' + 1;
        if (drive < 1 || drive > 26 || !dos::drive_mapped(drive) || dos::set_drive(drive) != 0) return 0;
        d = d.substr(2);
    }
    const bool root = d == "\\";
    if (!d.empty() && d.back() == '\\') d.pop_back();
    if (root) {
        d = "\\";
    } else if (d.empty() || d[0] != '\\') {
        std::string cwd;
        dos::get_cwd(dos::get_drive(), cwd);
        d = "\\" + cwd + (cwd.empty() || d.empty() ? "" : "\\") + d;
    }
    if (dos::chdir("\\") != 0) return 0;
    size_t start = 0;
    while (start <= d.size()) {
        size_t end = d.find('\\', start);
        if (end == std::string::npos) end = d.size();
        std::string part = d.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        dos::mkdir(part.c_str());
        if (dos::chdir(part.c_str()) != 0) return 0;
    }
    return 1;
}
