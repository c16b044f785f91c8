// Where a package's file goes: the target text of its trailer, with the
// placeholders of the data root and the local directory, turned into a
// directory made and entered on the data root's drive and an 8.3 file name.
#include <cctype>
#include <cstdio>
#include <string>

#include "installer/uk_unpak.h"
#include "platform/dos/dos.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_path.h"
#include "ulib/ul_str.h"

namespace {

constexpr size_t kDirMax = 80;

std::string ascii_upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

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

const char* package_target()
{
    uk_pak.target_name[0] = '\0';
    const std::string text = ul_trimmed(uk_pak.target_text);
    const std::string upper = ascii_upper(text);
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
    std::string name = ascii_upper(base + (dot == std::string::npos ? std::string() : file.substr(dot)));
    if (name.size() > 12) name.resize(12); // no valid name is longer; a cut one stays invalid
    name.copy(uk_pak.target_name, sizeof uk_pak.target_name - 1);
    uk_pak.target_name[name.size()] = '\0';

    if (dir.size() > kDirMax) {
        // A cut directory would be some other directory.
        UT_MSG(0, "package_target() : directory of %s longer than %zu characters", text.c_str(), kDirMax);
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
    if (d.find(':') != std::string::npos) d = d.size() > 2 ? d.substr(2) : std::string();
    if (!d.empty() && d.back() == '\\') d.pop_back();
    if (d.empty() || d[0] != '\\') {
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
