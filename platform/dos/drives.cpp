// Drives and directories: the current drive, per-drive current directories,
// making and removing directories, and free space, with a capacity for
// drives that stand for diskettes.
#include "platform/dos/state.h"
#include "platform/dos/image.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

namespace dos {
namespace detail {

namespace {

// Adds up the space below dir in whole clusters: one for each subdirectory plus what it holds, and
// clusters_of(size) for each regular file. The directory passed in costs nothing itself, and one
// that cannot be opened counts as 0.
uint64_t tree_bytes(const std::string& dir)
{
    uint64_t total = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == ".." || n == ".changer") continue;
        std::string p = dir + "/" + n;
        struct stat sb;
        // lstat does not follow links, so a link adds nothing to the total and the recursion can
        // neither leave the tree nor run in a circle.
        if (::lstat(p.c_str(), &sb) != 0) continue;
        if (S_ISDIR(sb.st_mode))
            total += CLUSTER + tree_bytes(p);
        else if (S_ISREG(sb.st_mode))
            total += clusters_of(uint64_t(sb.st_size)) * CLUSTER;
    }
    ::closedir(d);
    return total;
}

// Entries of a root directory as DOS sees them: names it cannot show take
// no slot on a diskette.
unsigned count_entries(const std::string& dir)
{
    unsigned n = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && !dos_name_of(name).empty()) ++n;
    }
    ::closedir(d);
    return n;
}

bool has_root_limit(int drive) { return (drive == 1 || drive == 2) && drive_capacity(drive) != 0; }

// Whether an open host directory is the drive's root as it is now.
bool is_root(int drive, int dir)
{
    // Compares device and inode rather than paths, since callers hold only an open descriptor.
    // When either lookup fails the answer is no, and the root limit is not applied.
    std::string root = drive_root(drive);
    struct stat a, b;
    if (root.empty() || ::fstat(dir, &a) != 0 || ::stat(root.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Gives the form in which current directories are stored: "VIDUZ" and "P1" become "VIDUZ\P1", and
// no parts at all, the root, become "".
std::string join(const std::vector<std::string>& parts)
{
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) s += (i ? "\\" : "") + parts[i];
    return s;
}

// Anything not listed becomes the caller's fallback, so each caller picks the error that suits its
// own operation.
int errno_error(int e, int fallback)
{
    switch (e) {
        case ENOENT: return E_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EEXIST:
        case ENOTEMPTY:
        case EISDIR: return E_ACCESS_DENIED;
        case ENOSPC: return E_DISK_FULL;
        case EROFS: return E_WRITE_PROTECT;
        case EMFILE:
        case ENFILE: return E_TOO_MANY_OPEN;
        default: return fallback;
    }
}

} // namespace

// 0 means no limit, and a drive number out of range gives the same answer.
uint64_t drive_capacity(int drive)
{
    if (drive < 1 || drive > 26) return 0;
    return st().drives[drive - 1].capacity;
}

// Walks the tree once and then answers from the cached figure, which used_changed and
// root_entry_changed keep current. used_known covers both the byte total and the root entry count,
// so the two must be filled together.
uint64_t drive_used(int drive)
{
    std::string root = drive_root(drive);
    if (root.empty() || drive < 1 || drive > 26) return 0;
    Drive& d = st().drives[drive - 1];
    // A different root means another host directory now stands for the drive, and the cached
    // figures belong to the old one.
    if (!d.used_known || d.used_root != root) {
        d.used = tree_bytes(root);
        d.root_entries = has_root_limit(drive) ? count_entries(root) : 0;
        d.used_root = root;
        d.used_known = true;
    }
    return d.used;
}

// Moves the cached total by the difference in whole clusters. With 10 clusters used, a file going
// from 3 clusters to 1 leaves 8; a change within the same cluster count leaves the total alone.
void used_changed(int drive, uint64_t old_size, uint64_t new_size)
{
    if (drive < 1 || drive > 26) return;
    Drive& d = st().drives[drive - 1];
    if (!d.used_known || d.used_root != drive_root(drive)) return; // counted afresh when asked
    uint64_t before = clusters_of(old_size) * CLUSTER, after = clusters_of(new_size) * CLUSTER;
    // The total is unsigned, so a shrink larger than what is recorded stops at 0 instead of
    // wrapping to a huge figure.
    d.used = after >= before ? d.used + (after - before) : (d.used > before - after ? d.used - (before - after) : 0);
}

void used_dir(int drive, bool made)
{
    if (made)
        used_changed(drive, 0, CLUSTER);
    else
        used_changed(drive, CLUSTER, 0);
}

// dir is the open directory that would receive the new entry; only the root of a limited drive can
// be full, subdirectories never are.
bool root_full(int drive, int dir)
{
    if (!has_root_limit(drive) || !is_root(drive, dir)) return false;
    drive_used(drive); // counts the entries when they are not known
    return st().drives[drive - 1].root_entries >= ROOT_ENTRIES;
}

void root_entry_changed(int drive, int dir, int delta)
{
    if (!has_root_limit(drive)) return;
    Drive& d = st().drives[drive - 1];
    if (!d.used_known || d.used_root != drive_root(drive)) return; // counted afresh when asked
    if (!is_root(drive, dir)) return;
    if (delta < 0)
        d.root_entries = d.root_entries >= unsigned(-delta) ? d.root_entries - unsigned(-delta) : 0;
    else
        d.root_entries += unsigned(delta);
}

// Drive 0 forgets all drives. Only the flag is cleared; the next drive_used walks the tree again.
void forget_used(int drive)
{
    for (int i = 0; i < 26; ++i)
        if (drive == 0 || drive == i + 1) st().drives[i].used_known = false;
}

// Reads errno, so call it straight after the failed host call, before anything else can overwrite
// it.
int host_error(int fallback) { return errno_error(errno, fallback); }

} // namespace detail

using namespace detail;

int get_drive() { return st().cur_drive; }

int set_drive(int drive)
{
    if (!drive_mapped(drive)) return fail(E_INVALID_DRIVE);
    st().cur_drive = drive;
    return 0;
}

int get_cwd(int drive, std::string& out)
{
    State& s = st();
    if (drive == 0) drive = s.cur_drive;
    if (!drive_mapped(drive)) return fail(E_INVALID_DRIVE);
    out = s.drives[drive - 1].cwd;
    return 0;
}

int chdir(const char* path)
{
    if (image::path_on(path)) return image::chdir(path);
    DosPath p;
    if (!parse_path(path, false, p)) return -1;
    Resolved r;
    if (resolve(p, r) != 0) return -1;
    if (!r.exists || !r.is_dir) return fail(E_PATH_NOT_FOUND);
    // Only that drive's directory changes; the current drive stays as it is, even when the path
    // names another one.
    st().drives[p.drive - 1].cwd = join(p.parts);
    return 0;
}

int mkdir(const char* path)
{
    if (image::path_on(path)) return image::mkdir(path);
    DosPath p;
    if (!parse_path(path, false, p)) return -1;
    Resolved r;
    if (resolve(p, r) != 0) return -1;
    if (r.exists) return fail(E_ACCESS_DENIED);
    if (check_drive(p.drive, true) != 0) return -1;
    uint64_t cap = drive_capacity(p.drive);
    // A new directory takes one cluster. With room for 10, it still fits when 9 are used and is
    // refused when 10 are.
    if (cap && drive_used(p.drive) + CLUSTER > cap) return fail(E_ACCESS_DENIED);
    if (root_full(p.drive, r.dir.get())) return fail(E_ACCESS_DENIED);
    // Comes before the host call, so a failure here leaves nothing created.
    if (undo_made(p, true) != 0) return -1;
    if (::mkdirat(r.dir.get(), r.name.c_str(), 0777) != 0) return fail(host_error(E_ACCESS_DENIED));
    // The bookkeeping follows only after the host has made the directory; earlier, a failed
    // mkdirat would leave the counts wrong.
    used_dir(p.drive, true);
    root_entry_changed(p.drive, r.dir.get(), +1);
    index_entry_changed(r.dir.get(), r.name, true);
    return 0;
}

int rmdir(const char* path)
{
    if (image::path_on(path)) return image::rmdir(path);
    DosPath p;
    if (!parse_path(path, false, p)) return -1;
    Resolved r;
    if (resolve(p, r) != 0) return -1;
    if (!r.exists || !r.is_dir) return fail(E_PATH_NOT_FOUND);
    if (p.parts.empty()) return fail(E_ACCESS_DENIED);
    State& s = st();
    std::string dir = join(p.parts);
    const std::string& cwd = s.drives[p.drive - 1].cwd;
    // Refuses the current directory and any parent of it. The backslash test keeps whole names
    // apart: removing "VIDUZ" is refused while in "VIDUZ\P1", but not while in "VIDUZ2".
    if (cwd == dir || (cwd.size() > dir.size() && cwd.compare(0, dir.size(), dir) == 0 && cwd[dir.size()] == '\\'))
        return fail(E_CURRENT_DIRECTORY);
    if (check_drive(p.drive, true) != 0) return -1;
    if (undo_gone(p, r) != 0) return -1;
    if (r.is_link) {
        // Removing a link to a directory removes the link, never what it leads to.
        bool empty = true;
        // fdopendir takes over the descriptor, so closedir closes it; the explicit close is only
        // for when fdopendir fails.
        int fd = open_dir_at(r.at_dir(), r.at_name());
        if (DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") empty = false;
            ::closedir(d);
        } else if (fd >= 0) {
            ::close(fd);
        }
        // Unlinking a link succeeds whatever its target holds, so the DOS rule against removing a
        // non-empty directory has to be enforced by hand here.
        if (!empty) return fail(E_ACCESS_DENIED);
        if (fault_point(FAULT_REMOVE)) return -1;
        if (::unlinkat(r.dir.get(), r.name.c_str(), 0) != 0) return fail(host_error(E_ACCESS_DENIED));
        // The link's name took a root slot, which is now free, but used_dir is not called because
        // tree_bytes never counted a cluster for it.
        root_entry_changed(p.drive, r.dir.get(), -1);
        index_entry_changed(r.dir.get(), r.name, false);
        return 0;
    }
    if (fault_point(FAULT_REMOVE)) return -1;
    // The host itself refuses a non-empty directory, and ENOTEMPTY turns into E_ACCESS_DENIED.
    if (::unlinkat(r.dir.get(), r.name.c_str(), AT_REMOVEDIR) != 0) return fail(host_error(E_ACCESS_DENIED));
    used_dir(p.drive, false);
    root_entry_changed(p.drive, r.dir.get(), -1);
    index_entry_changed(r.dir.get(), r.name, false);
    return 0;
}

int get_disk_free(int drive, DiskFree& out)
{
    State& s = st();
    if (drive == 0) drive = s.cur_drive;
    if (!drive_mapped(drive)) return fail(E_INVALID_DRIVE);
    if (image::on(drive)) return image::get_disk_free(drive, out);
    if (check_drive(drive, false) != 0) return -1;
    std::string root = drive_root(drive);
    uint64_t cap = drive_capacity(drive);
    if (cap) {
        uint64_t used = drive_used(drive);
        out.bytes_per_sector = CLUSTER;
        out.sectors_per_cluster = 1;
        out.total_clusters = uint32_t(cap / CLUSTER);
        // The host directory may hold more than the capacity, and the unsigned subtraction would
        // then wrap, so the answer is 0.
        out.avail_clusters = used >= cap ? 0 : uint32_t((cap - used) / CLUSTER);
        return 0;
    }
    struct statvfs vf;
    if (::statvfs(root.c_str(), &vf) != 0) return fail(E_NOT_READY);
    // Host space is reported in clusters of 32 KB, 64 sectors of 512 bytes: 1 GB available gives
    // 32768 clusters. Counts beyond 32 bits are held at the maximum rather than cut off.
    constexpr uint64_t unit = 32768;
    auto clamp = [](uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v); };
    out.bytes_per_sector = 512;
    out.sectors_per_cluster = unit / 512;
    out.total_clusters = clamp(uint64_t(vf.f_blocks) * vf.f_frsize / unit);
    out.avail_clusters = clamp(uint64_t(vf.f_bavail) * vf.f_frsize / unit);
    return 0;
}

} // namespace dos
