// Find first / find next.  The directory is read once per search, sorted (a
// stable "directory order"), and handed out one entry at a time; only names
// DOS can show take part.  Subdirectories show "." and ".." first, as DOS
// gives them.
#include "platform/dos/state.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace dos {

namespace {

using namespace detail;

// Fills fd from the host entry; false when it vanished or does not pass the mask.
bool fill(FindData& fd, const std::string& dos_name, const std::string& host_name)
{
    std::string host = fd.dir_ + "/" + host_name;
    struct stat sb;
    unsigned attr = 0;
    if (::lstat(host.c_str(), &sb) != 0) return false;
    bool escapes = false;
    if (S_ISLNK(sb.st_mode)) {
        std::string t = real(host);
        const std::string& root = fd.root_;
        if (!inside(t, root) || ::stat(t.c_str(), &sb) != 0)
            escapes = true;
        else
            host = t;
    }
    if (escapes) {
        // A link that leads out of the drive is a plain, empty entry.
        sb.st_size = 0;
        sb.st_mode = S_IFREG | 0600;
    } else {
        bool present = false;
        unsigned kept = read_xattr(host, present);
        attr = present ? kept : (S_ISDIR(sb.st_mode) ? 0u : unsigned(A_ARCH));
    }
    if (S_ISDIR(sb.st_mode))
        attr |= A_SUBDIR;
    else if (!S_ISREG(sb.st_mode))
        return false; // devices and pipes are no DOS files
    if (!(sb.st_mode & S_IWUSR)) attr |= A_RDONLY;
    if (attr & (A_HIDDEN | A_SYSTEM | A_SUBDIR) & ~fd.mask_) return false;
    std::memset(fd.name, 0, sizeof fd.name);
    std::memcpy(fd.name, dos_name.data(), std::min(dos_name.size(), sizeof fd.name - 1));
    fd.attrib = attr;
    fd.size = S_ISDIR(sb.st_mode) ? 0 : uint32_t(std::min<uint64_t>(uint64_t(sb.st_size), 0xFFFFFFFFu));
    struct tm tmv;
    time_t t = sb.st_mtime;
    ::localtime_r(&t, &tmv);
    if (tmv.tm_year < 80) {
        fd.wr_date = pack_date(1980, 1, 1);
        fd.wr_time = 0;
    } else {
        fd.wr_date = pack_date(tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
        fd.wr_time = pack_time(tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    }
    return true;
}

} // namespace

int findfirst(const char* pattern, unsigned attrib, FindData& fd)
{
    fd.pending_.clear();
    fd.dir_.clear();
    fd.mask_ = attrib;
    DosPath p;
    if (!parse_path(pattern, true, p)) return -1;
    if (p.parts.empty()) return fail(E_NO_MORE_FILES);
    std::string pat = p.parts.back();
    p.parts.pop_back();
    Resolved r;
    if (resolve(p, r) != 0) return -1;
    if (!r.exists || !r.is_dir) return fail(E_PATH_NOT_FOUND);
    if (attrib == A_VOLID) return fail(E_NO_MORE_FILES); // no drive here carries a label
    fd.dir_ = r.target;
    fd.root_ = real(drive_root(p.drive));

    DIR* d = ::opendir(r.target.c_str());
    if (!d) return fail(E_PATH_NOT_FOUND);
    std::vector<std::pair<std::string, std::string>> entries; // DOS name, host name
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string dn = dos_name_of(n);
        if (dn.empty() || !wild_match(pat.c_str(), dn.c_str())) continue;
        entries.emplace_back(dn, n);
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end());
    // Two host names that differ only in case: DOS sees the first one.
    entries.erase(
        std::unique(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        entries.end());
    if (!p.parts.empty()) {
        std::vector<std::pair<std::string, std::string>> dots;
        for (const char* dot : {".", ".."})
            if (wild_match(pat.c_str(), dot)) dots.emplace_back(dot, dot);
        entries.insert(entries.begin(), dots.begin(), dots.end());
    }
    // Kept in reverse so that each findnext takes the last one.
    fd.pending_.clear();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) fd.pending_.push_back(it->first + '\0' + it->second);
    return findnext(fd);
}

int findnext(FindData& fd)
{
    while (!fd.pending_.empty()) {
        std::string e = std::move(fd.pending_.back());
        fd.pending_.pop_back();
        size_t z = e.find('\0');
        std::string dn = e.substr(0, z), hn = e.substr(z + 1);
        if (fill(fd, dn, hn)) return 0;
    }
    return fail(E_NO_MORE_FILES);
}

} // namespace dos
