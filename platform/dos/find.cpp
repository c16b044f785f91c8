// Find first / find next.  The directory is read once per search, sorted (a
// stable "directory order"), and handed out one entry at a time; only names
// DOS can show take part.  Subdirectories show "." and ".." first, as DOS
// gives them.
#include "platform/dos/state.h"
#include "platform/dos/image.h"
#include "platform/ascii.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace dos {

namespace {

using namespace detail;

// The order of two host names' DOS names (their upper case), byte by byte.
int compare_dos(const std::string& a, const std::string& b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int x = ascii::upper(static_cast<unsigned char>(a[i])), y = ascii::upper(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// One entry as findnext hands it out, kept in a search's pending list.
struct Entry {
    char name[13];
    unsigned attrib;
    uint16_t wr_time, wr_date;
    uint32_t size;
};

// Looks at one host entry of the open directory; false when it vanished or
// does not pass the mask.  A link inside the drive shows what it leads to,
// reached from the drive's root without following any further link.
bool fill(int dir, int root, const std::string& real_root, const std::string& dir_host, const std::string& dos_name,
          const std::string& host_name, unsigned mask, Entry& out)
{
    struct stat sb;
    unsigned attr = 0;
    if (::fstatat(dir, host_name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) return false;
    bool escapes = false;
    HostFd tdir;
    std::string tname;
    if (S_ISLNK(sb.st_mode)) {
        std::string t = real(dir_host + "/" + host_name);
        escapes = !inside(t, real_root);
        if (!escapes) {
            // The canonical path, walked one real directory at a time.
            std::string rest = t == real_root ? "" : t.substr(real_root == "/" ? 1 : real_root.size() + 1);
            HostFd cur(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            tname = '.';
            size_t b = 0;
            while (cur.ok() && !rest.empty()) {
                size_t e = rest.find('/', b);
                std::string part = rest.substr(b, e == std::string::npos ? std::string::npos : e - b);
                if (e == std::string::npos) {
                    tname = part;
                    break;
                }
                cur = HostFd(open_dir_at(cur.get(), part.c_str()));
                b = e + 1;
            }
            escapes =
                !cur.ok() || ::fstatat(cur.get(), tname.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(sb.st_mode);
            tdir = std::move(cur);
        }
    }
    if (escapes) {
        // A link that leads out of the drive is a plain, empty entry.
        sb.st_size = 0;
        sb.st_mode = S_IFREG | 0600;
    } else {
        bool present = false;
        unsigned kept = tdir.ok() ? read_xattr_at(tdir.get(), tname.c_str(), present)
                                  : read_xattr_at(dir, host_name.c_str(), present);
        attr = present ? kept : (S_ISDIR(sb.st_mode) ? 0u : unsigned(A_ARCH));
    }
    if (S_ISDIR(sb.st_mode))
        attr |= A_SUBDIR;
    else if (!S_ISREG(sb.st_mode))
        return false; // devices and pipes are no DOS files
    if (!(sb.st_mode & S_IWUSR)) attr |= A_RDONLY;
    if (attr & (A_HIDDEN | A_SYSTEM | A_SUBDIR) & ~mask) return false;
    std::memset(out.name, 0, sizeof out.name);
    std::memcpy(out.name, dos_name.data(), std::min(dos_name.size(), sizeof out.name - 1));
    out.attrib = attr;
    out.size = S_ISDIR(sb.st_mode) ? 0 : uint32_t(std::min<uint64_t>(uint64_t(sb.st_size), 0xFFFFFFFFu));
    unix_to_dos((long long)sb.st_mtime, out.wr_date, out.wr_time);
    return true;
}

// The directory searched and the drive's root, open for as long as a copy of
// the search lives.
struct SearchHandles {
    HostFd dir, root;
};

} // namespace

// The directory is read when the search starts; each entry is looked at as
// findnext hands it out (one that vanished meanwhile is passed over), through
// the directory that was resolved, held open.
int findfirst(const char* pattern, unsigned attrib, FindData& fd)
{
    if (image::path_on(pattern)) return image::findfirst(pattern, attrib, fd);
    fd.pending_.clear();
    fd.dir_.clear();
    fd.handles_.reset();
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
    fd.root_ = real_root_of(drive_root(p.drive));

    auto handles = std::make_shared<SearchHandles>();
    handles->dir = HostFd(open_dir_at(r.at_dir(), r.at_name()));
    handles->root = HostFd(::open(fd.root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handles->dir.ok() || !handles->root.ok()) return fail(E_PATH_NOT_FOUND);
    // Host names only: each one's DOS name is its upper case, so a search of
    // a directory of many files holds one short string a file.
    std::vector<std::string> names;
    {
        int listing = ::openat(handles->dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!d) {
            if (listing >= 0) ::close(listing);
            return fail(E_PATH_NOT_FOUND);
        }
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            std::string dn = dos_name_of(n);
            if (dn.empty() || !wild_match(pat.c_str(), dn.c_str())) continue;
            names.push_back(std::move(n));
        }
        ::closedir(d);
    }
    // By DOS name, then by host name: of two host names that differ only in
    // case DOS sees the first one.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        int c = compare_dos(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    names.erase(std::unique(names.begin(), names.end(),
                            [](const std::string& a, const std::string& b) { return compare_dos(a, b) == 0; }),
                names.end());
    // Kept in reverse so that each findnext takes the last one.
    std::reverse(names.begin(), names.end());
    if (!p.parts.empty())
        for (const char* dot : {"..", "."})
            if (wild_match(pat.c_str(), dot)) names.push_back(dot);
    fd.pending_ = std::move(names);
    fd.handles_ = handles;
    return findnext(fd);
}

int findnext(FindData& fd)
{
    if (image::search_of_image(fd)) return image::findnext(fd);
    auto* handles = static_cast<SearchHandles*>(fd.handles_.get());
    while (handles && !fd.pending_.empty()) {
        std::string hn = std::move(fd.pending_.back());
        fd.pending_.pop_back();
        std::string dn = hn == "." || hn == ".." ? hn : dos_name_of(hn);
        Entry got;
        if (!fill(handles->dir.get(), handles->root.get(), fd.root_, fd.dir_, dn, hn, fd.mask_, got)) continue;
        std::memcpy(fd.name, got.name, sizeof fd.name);
        fd.attrib = got.attrib;
        fd.wr_time = got.wr_time;
        fd.wr_date = got.wr_date;
        fd.size = got.size;
        if (fd.pending_.empty()) fd.handles_.reset();
        return 0;
    }
    fd.pending_.clear();
    fd.handles_.reset();
    return fail(E_NO_MORE_FILES);
}

} // namespace dos
