// File attributes, delete, rename and the access test.  Read-only is the
// host write permission; hidden, system and archive live in the extended
// attribute user.DOSATTRIB as the text "0x<hex>" that Samba also reads.
// Where the host file system keeps no extended attributes they are lost
// silently, as on a network drive that does not store them.
#include "platform/dos/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dos {
namespace detail {

namespace {

constexpr const char* XATTR = "user.DOSATTRIB";
constexpr unsigned KEPT = A_HIDDEN | A_SYSTEM | A_ARCH;

bool read_only(const std::string& host)
{
    struct stat sb;
    return ::stat(host.c_str(), &sb) == 0 && !(sb.st_mode & S_IWUSR);
}

} // namespace

unsigned read_xattr(const std::string& host, bool& present)
{
    char buf[64];
    present = false;
    ssize_t n = ::getxattr(host.c_str(), XATTR, buf, sizeof buf - 1);
    if (n < 3) return 0;
    buf[n] = '\0';
    if (buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(buf + 2, &end, 16);
    if (end == buf + 2) return 0;
    present = true;
    return unsigned(v) & KEPT;
}

void write_xattr(const std::string& host, unsigned attr)
{
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "0x%x", attr & KEPT);
    ::setxattr(host.c_str(), XATTR, buf, size_t(n), 0); // failure: the file system keeps none
}

void mark_archive(const std::string& host)
{
    bool present = false;
    unsigned a = read_xattr(host, present);
    if (present && !(a & A_ARCH)) write_xattr(host, a | A_ARCH);
}

} // namespace detail

using namespace detail;

int get_attr(const char* path, unsigned& attr)
{
    Resolved r;
    if (resolve(path, r) != 0) return -1;
    if (!r.exists) return fail(E_FILE_NOT_FOUND);
    if (r.escapes) {
        attr = A_NORMAL;
        return 0;
    }
    struct stat sb;
    if (::stat(r.target.c_str(), &sb) != 0) return fail(E_FILE_NOT_FOUND);
    bool present = false;
    unsigned kept = read_xattr(r.target, present);
    attr = present ? kept : (S_ISDIR(sb.st_mode) ? 0u : unsigned(A_ARCH));
    if (S_ISDIR(sb.st_mode)) attr |= A_SUBDIR;
    if (!(sb.st_mode & S_IWUSR)) attr |= A_RDONLY;
    return 0;
}

int set_attr(const char* path, unsigned attr)
{
    DosPath p;
    if (!parse_path(path, false, p)) return -1;
    Resolved r;
    if (resolve(p, r) != 0) return -1;
    if (!r.exists) return fail(E_FILE_NOT_FOUND);
    if (p.parts.empty() || r.escapes || (attr & ~(KEPT | A_RDONLY))) return fail(E_ACCESS_DENIED);
    if (check_drive(p.drive, true) != 0) return -1;
    struct stat sb;
    if (::stat(r.target.c_str(), &sb) != 0) return fail(E_FILE_NOT_FOUND);
    mode_t mode = sb.st_mode & 07777;
    mode = (attr & A_RDONLY) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    if (mode != (sb.st_mode & 07777) && ::chmod(r.target.c_str(), mode) != 0) return fail(E_ACCESS_DENIED);
    write_xattr(r.target, attr);
    return 0;
}

int remove(const char* path)
{
    DosPath p;
    if (!parse_path(path, false, p)) return -1;
    Resolved r;
    if (resolve(p, r) != 0) return -1;
    if (!r.exists) return fail(E_FILE_NOT_FOUND);
    if (r.is_dir) return fail(E_ACCESS_DENIED);
    if (check_drive(p.drive, true) != 0) return -1;
    if (!r.escapes && read_only(r.target)) return fail(E_ACCESS_DENIED);
    // r.host names the entry itself: a link goes, what it leads to stays.
    if (::unlink(r.host.c_str()) != 0) return fail(host_error(E_ACCESS_DENIED));
    return 0;
}

namespace {

// Both ends of a rename, on one drive, the source existing and neither a
// drive root.  0, or -1 with the error set.
int resolve_move(const char* from, const char* to, Resolved& rf, Resolved& rt)
{
    DosPath pf, pt;
    if (!parse_path(from, false, pf) || !parse_path(to, false, pt)) return -1;
    if (pf.drive != pt.drive) return fail(E_NOT_SAME_DEVICE);
    if (resolve(pf, rf) != 0) return -1;
    if (!rf.exists) return fail(E_FILE_NOT_FOUND);
    if (pf.parts.empty() || pt.parts.empty()) return fail(E_ACCESS_DENIED);
    if (resolve(pt, rt) != 0) return -1;
    return 0;
}

} // namespace

int rename(const char* from, const char* to)
{
    Resolved rf, rt;
    if (resolve_move(from, to, rf, rt) != 0) return -1;
    if (rt.exists) return fail(E_ACCESS_DENIED);
    if (check_drive(rf.drive, true) != 0) return -1;
    if (::renameat2(AT_FDCWD, rf.host.c_str(), AT_FDCWD, rt.host.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return fail(host_error(E_ACCESS_DENIED));
        if (::rename(rf.host.c_str(), rt.host.c_str()) != 0) return fail(host_error(E_ACCESS_DENIED));
    }
    return 0;
}

int replace(const char* from, const char* to)
{
    Resolved rf, rt;
    if (resolve_move(from, to, rf, rt) != 0) return -1;
    // Only a plain, writable file of ours may be replaced: never a directory,
    // a read-only file or a link (which could lead anywhere).
    if (rf.is_dir) return fail(E_ACCESS_DENIED);
    if (rt.exists && (rt.is_dir || rt.is_link || rt.escapes || read_only(rt.target))) return fail(E_ACCESS_DENIED);
    if (check_drive(rf.drive, true) != 0) return -1;
    if (::rename(rf.host.c_str(), rt.host.c_str()) != 0) return fail(host_error(E_ACCESS_DENIED));
    return 0;
}

int access(const char* path, int mode)
{
    Resolved r;
    if (resolve(path, r) != 0) return -1;
    if (!r.exists) return fail(E_FILE_NOT_FOUND);
    if (mode == 0) return 0;
    if (r.escapes) return fail(E_ACCESS_DENIED);
    if ((mode & 2) && read_only(r.target)) return fail(E_ACCESS_DENIED);
    return 0;
}

} // namespace dos
