// File attributes, delete, rename and the access test.  Read-only is the
// host write permission; hidden, system and archive live in the extended
// attribute user.DOSATTRIB as the text "0x<hex>" that Samba also reads.
// Where the host file system keeps no extended attributes they are lost
// silently, as on a network drive that does not store them.
#include "platform/dos/state.h"
#include "platform/dos/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace dos {
namespace detail {

namespace {

constexpr const char* XATTR = "user.DOSATTRIB";
constexpr unsigned KEPT = A_HIDDEN | A_SYSTEM | A_ARCH;

unsigned parse_xattr(const char* buf, ssize_t n, bool& present)
{
    present = false;
    if (n < 3) return 0;
    std::string text(buf, size_t(n));
    if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str() + 2, &end, 16);
    if (end == text.c_str() + 2) return 0;
    present = true;
    return unsigned(v) & KEPT;
}

// The entry's content opened for its attributes, never through a link at
// that name: a plain read-only descriptor where the file can be read (a pipe
// does not block: O_NONBLOCK), else a path descriptor.
HostFd open_entry(int dir, const char* name, bool& path_only)
{
    path_only = false;
    HostFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.ok() || errno != EACCES) return fd;
    path_only = true;
    return HostFd(::openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

// A path descriptor reaches its file through /proc for the calls that take
// no descriptor of that kind.
std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool read_only_at(int dir, const char* name)
{
    struct stat sb;
    return ::fstatat(dir, name, &sb, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(sb.st_mode) && !(sb.st_mode & S_IWUSR);
}

} // namespace

unsigned read_xattr(int fd, bool& present)
{
    char buf[64];
    ssize_t n = ::fgetxattr(fd, XATTR, buf, sizeof buf - 1);
    return parse_xattr(buf, n, present);
}

unsigned read_xattr_at(int dir, const char* name, bool& present)
{
    present = false;
    bool path_only = false;
    HostFd fd = open_entry(dir, name, path_only);
    if (!fd.ok()) return 0;
    if (!path_only) return read_xattr(fd.get(), present);
    char buf[64];
    ssize_t n = ::getxattr(proc_path(fd.get()).c_str(), XATTR, buf, sizeof buf - 1);
    return parse_xattr(buf, n, present);
}

void write_xattr(int fd, unsigned attr)
{
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "0x%x", attr & KEPT);
    ::fsetxattr(fd, XATTR, buf, size_t(n), 0); // failure: the file system keeps none
}

void mark_archive(int fd)
{
    bool present = false;
    unsigned a = read_xattr(fd, present);
    if (present && !(a & A_ARCH)) write_xattr(fd, a | A_ARCH);
}

} // namespace detail

using namespace detail;

int get_attr(const char* path, unsigned& attr)
{
    if (image::path_on(path)) return image::get_attr(path, attr);
    Resolved r;
    if (resolve(path, r) != 0) return -1;
    if (!r.exists) return fail(E_FILE_NOT_FOUND);
    if (r.escapes) {
        attr = A_NORMAL;
        return 0;
    }
    struct stat sb;
    if (::fstatat(r.at_dir(), r.at_name(), &sb, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(sb.st_mode))
        return fail(E_FILE_NOT_FOUND);
    bool present = false;
    unsigned kept = read_xattr_at(r.at_dir(), r.at_name(), present);
    attr = present ? kept : (S_ISDIR(sb.st_mode) ? 0u : unsigned(A_ARCH));
    if (S_ISDIR(sb.st_mode)) attr |= A_SUBDIR;
    if (!(sb.st_mode & S_IWUSR)) attr |= A_RDONLY;
    return 0;
}

int set_attr(const char* path, unsigned attr)
{
    if (image::path_on(path)) return image::set_attr(path, attr);
    DosPath p;
    if (!parse_path(path, false, p)) return -1;
    Resolved r;
    if (resolve(p, r) != 0) return -1;
    if (!r.exists) return fail(E_FILE_NOT_FOUND);
    if (p.parts.empty() || r.escapes || (attr & ~(KEPT | A_RDONLY))) return fail(E_ACCESS_DENIED);
    if (check_drive(p.drive, true) != 0) return -1;
    if (own_file(p, r, false) != 0 || undo_attr(p, r) != 0) return -1;
    // Mode and attribute go to the file that was opened, so a name swapped
    // for a link meanwhile changes nothing elsewhere.
    bool path_only = false;
    HostFd fd = open_entry(r.at_dir(), r.at_name(), path_only);
    if (!fd.ok()) return fail(errno == ELOOP ? E_ACCESS_DENIED : E_FILE_NOT_FOUND);
    struct stat sb;
    if (::fstat(fd.get(), &sb) != 0) return fail(E_FILE_NOT_FOUND);
    if (!S_ISREG(sb.st_mode) && !S_ISDIR(sb.st_mode)) return fail(E_ACCESS_DENIED);
    mode_t mode = sb.st_mode & 07777;
    mode = (attr & A_RDONLY) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    if (mode != (sb.st_mode & 07777)) {
        int rc = path_only ? ::chmod(proc_path(fd.get()).c_str(), mode) : ::fchmod(fd.get(), mode);
        if (rc != 0) return fail(E_ACCESS_DENIED);
    }
    if (!path_only) {
        write_xattr(fd.get(), attr);
    } else {
        char buf[16];
        int n = std::snprintf(buf, sizeof buf, "0x%x", attr & KEPT);
        ::setxattr(proc_path(fd.get()).c_str(), XATTR, buf, size_t(n), 0);
    }
    return 0;
}

int remove(const char* path)
{
    if (image::path_on(path)) return image::remove(path);
    DosPath p;
    if (!parse_path(path, false, p)) return -1;
    Resolved r;
    if (resolve(p, r) != 0) return -1;
    if (!r.exists) return fail(E_FILE_NOT_FOUND);
    if (r.is_dir) return fail(E_ACCESS_DENIED);
    if (check_drive(p.drive, true) != 0) return -1;
    if (!r.is_link && read_only_at(r.dir.get(), r.name.c_str())) return fail(E_ACCESS_DENIED);
    struct stat sb;
    bool counted = ::fstatat(r.dir.get(), r.name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(sb.st_mode);
    if (undo_gone(p, r) != 0) return -1;
    if (fault_point(FAULT_REMOVE)) return -1;
    // The entry itself: a link goes, what it leads to stays.
    if (::unlinkat(r.dir.get(), r.name.c_str(), 0) != 0) return fail(host_error(E_ACCESS_DENIED));
    if (counted) used_changed(p.drive, uint64_t(sb.st_size), 0);
    root_entry_changed(p.drive, r.dir.get(), -1);
    index_entry_changed(r.dir.get(), r.name, false);
    return 0;
}

int is_link(const char* path)
{
    if (image::path_on(path)) return image::exists(path);
    Resolved r;
    if (resolve(path, r) != 0) return -1;
    if (!r.exists) return fail(E_FILE_NOT_FOUND);
    return r.is_link ? 1 : 0;
}

int remove_link(const char* path)
{
    if (image::path_on(path)) return image::exists(path) == 0 ? fail(E_ACCESS_DENIED) : -1;
    DosPath p;
    if (!parse_path(path, false, p)) return -1;
    Resolved r;
    if (resolve(p, r) != 0) return -1;
    if (!r.exists) return fail(E_FILE_NOT_FOUND);
    if (!r.is_link) return fail(E_ACCESS_DENIED);
    if (check_drive(p.drive, true) != 0) return -1;
    if (undo_gone(p, r) != 0) return -1;
    if (fault_point(FAULT_REMOVE)) return -1;
    if (::unlinkat(r.dir.get(), r.name.c_str(), 0) != 0) return fail(host_error(E_ACCESS_DENIED));
    root_entry_changed(p.drive, r.dir.get(), -1);
    index_entry_changed(r.dir.get(), r.name, false);
    return 0;
}

namespace {

// Both ends of a rename, on one drive, the source existing and neither a
// drive root.  0, or -1 with the error set.
int resolve_move(const char* from, const char* to, Resolved& rf, Resolved& rt, DosPath& pf, DosPath& pt)
{
    if (!parse_path(from, false, pf) || !parse_path(to, false, pt)) return -1;
    if (pf.drive != pt.drive) return fail(E_NOT_SAME_DEVICE);
    if (resolve(pf, rf) != 0) return -1;
    if (!rf.exists) return fail(E_FILE_NOT_FOUND);
    if (pf.parts.empty() || pt.parts.empty()) return fail(E_ACCESS_DENIED);
    if (resolve(pt, rt) != 0) return -1;
    return 0;
}

bool same_dir(int a, int b)
{
    struct stat sa, sb;
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A move into another directory needs a free entry there.
bool moves_into_full_root(const Resolved& rf, const Resolved& rt)
{
    return !same_dir(rf.dir.get(), rt.dir.get()) && root_full(rf.drive, rt.dir.get());
}

void moved_entry(const Resolved& rf, const Resolved& rt)
{
    index_entry_changed(rf.dir.get(), rf.name, false);
    index_entry_changed(rt.dir.get(), rt.name, true);
    if (same_dir(rf.dir.get(), rt.dir.get())) return;
    root_entry_changed(rf.drive, rf.dir.get(), -1);
    root_entry_changed(rf.drive, rt.dir.get(), +1);
}

} // namespace

int rename(const char* from, const char* to)
{
    if (image::path_on(from)) return image::rename(from, to, false);
    Resolved rf, rt;
    DosPath pf, pt;
    if (resolve_move(from, to, rf, rt, pf, pt) != 0) return -1;
    if (rt.exists) return fail(E_ACCESS_DENIED);
    if (check_drive(rf.drive, true) != 0) return -1;
    if (moves_into_full_root(rf, rt)) return fail(E_ACCESS_DENIED);
    if (undo_move(pf, rf, pt, rt) != 0) return -1;
    if (fault_point(FAULT_RENAME)) return -1;
    if (::renameat2(rf.dir.get(), rf.name.c_str(), rt.dir.get(), rt.name.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return fail(host_error(E_ACCESS_DENIED));
        // A file system without the flag: the check above has to do.
        if (::renameat(rf.dir.get(), rf.name.c_str(), rt.dir.get(), rt.name.c_str()) != 0)
            return fail(host_error(E_ACCESS_DENIED));
    }
    moved_entry(rf, rt);
    return 0;
}

int replace(const char* from, const char* to)
{
    if (image::path_on(from)) return image::rename(from, to, true);
    Resolved rf, rt;
    DosPath pf, pt;
    if (resolve_move(from, to, rf, rt, pf, pt) != 0) return -1;
    // Only a plain, writable file of ours may be replaced: never a directory,
    // a read-only file or a link (which could lead anywhere).
    if (rf.is_dir) return fail(E_ACCESS_DENIED);
    if (rt.exists && (rt.is_dir || rt.is_link || rt.escapes || read_only_at(rt.dir.get(), rt.name.c_str())))
        return fail(E_ACCESS_DENIED);
    if (check_drive(rf.drive, true) != 0) return -1;
    struct stat old;
    bool counted =
        rt.exists && ::fstatat(rt.dir.get(), rt.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    if (!rt.exists && moves_into_full_root(rf, rt)) return fail(E_ACCESS_DENIED);
    if (undo_move(pf, rf, pt, rt) != 0) return -1;
    if (fault_point(FAULT_RENAME)) return -1;
    if (::renameat(rf.dir.get(), rf.name.c_str(), rt.dir.get(), rt.name.c_str()) != 0)
        return fail(host_error(E_ACCESS_DENIED));
    if (counted) used_changed(rf.drive, uint64_t(old.st_size), 0);
    // The entry replaced goes with its name; the one moved leaves its place.
    if (rt.exists) root_entry_changed(rf.drive, rt.dir.get(), -1);
    moved_entry(rf, rt);
    return 0;
}

int access(const char* path, int mode)
{
    if (image::path_on(path)) return image::access(path, mode);
    Resolved r;
    if (resolve(path, r) != 0) return -1;
    if (!r.exists) return fail(E_FILE_NOT_FOUND);
    if (mode == 0) return 0;
    if (r.escapes) return fail(E_ACCESS_DENIED);
    if ((mode & 2) && read_only_at(r.at_dir(), r.at_name())) return fail(E_ACCESS_DENIED);
    return 0;
}

} // namespace dos
