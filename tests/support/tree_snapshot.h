// What a host tree holds, entry by entry, to compare two stations byte for
// byte: every directory, file and link with its mode and DOS attribute, a
// file's bytes, and (when asked) its time.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/host_files.h"

namespace snapshot {

using Tree = std::map<std::string, std::string>;

inline std::string dos_attr(const std::string& path)
{
    char buf[64];
    ssize_t n = ::lgetxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : "-";
}

// skip_top: names at the top of the tree that are left out (the work
// directory, the installer's own directory).
inline Tree take(const std::string& root, bool times, const std::set<std::string>& skip_top = {"_TEMPO_", "UPDATE"})
{
    namespace fs = std::filesystem;
    Tree t;
    std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& dir, const std::string& rel) {
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string name = e.path().filename().string();
            if (rel.empty() && skip_top.count(name)) continue;
            std::string key = rel + "/" + name;
            struct stat sb;
            if (::lstat(e.path().c_str(), &sb) != 0) continue;
            std::ostringstream v;
            v << std::oct << (sb.st_mode & 07777) << std::dec << " attr " << dos_attr(e.path().string());
            if (S_ISLNK(sb.st_mode)) {
                v << " link " << fs::read_symlink(e.path()).string();
            } else if (S_ISDIR(sb.st_mode)) {
                v << " dir";
                t[key] = v.str();
                walk(e.path(), key);
                continue;
            } else {
                std::string bytes = hostfs::read(e.path());
                v << " file " << bytes.size() << " bytes #" << std::hash<std::string>{}(bytes);
                if (times) v << " at " << sb.st_mtim.tv_sec << "." << sb.st_mtim.tv_nsec;
            }
            t[key] = v.str();
        }
    };
    walk(root, "");
    return t;
}

// The entries that differ, one line each; "" when the trees are the same.
inline std::string diff(const Tree& want, const Tree& got)
{
    std::ostringstream out;
    for (const auto& [k, v] : want) {
        auto it = got.find(k);
        if (it == got.end())
            out << "  missing " << k << " (" << v << ")\n";
        else if (it->second != v)
            out << "  changed " << k << ": " << v << " -> " << it->second << "\n";
    }
    for (const auto& [k, v] : got)
        if (!want.count(k)) out << "  extra   " << k << " (" << v << ")\n";
    return out.str();
}

} // namespace snapshot
