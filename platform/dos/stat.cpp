// File status and times in the form the run-time library gives them.
#include "platform/dos/state.h"
#include "platform/dos/image.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

namespace dos {

using namespace detail;

// Reads the DOS date and time as local time. The unpacked year is a full one and the month counts
// from 1, while struct tm wants years since 1900 and months from 0.
long long dos_to_unix(uint16_t date, uint16_t time)
{
    struct tm tmv {};
    unpack_date(date, tmv.tm_year, tmv.tm_mon, tmv.tm_mday);
    unpack_time(time, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    tmv.tm_year -= 1900;
    tmv.tm_mon -= 1;
    // A negative value makes mktime work out itself whether daylight saving time held on that
    // date.
    tmv.tm_isdst = -1;
    return (long long)::mktime(&tmv);
}

// DOS dates begin in 1980, so an earlier time, or one that localtime_r cannot convert, becomes 1
// January 1980, 00:00. The year is tested after conversion to local time: tm_year counts from
// 1900, hence 80.
void unix_to_dos(long long t, uint16_t& date, uint16_t& time)
{
    struct tm tmv;
    time_t tt = time_t(t);
    if (t < 0 || !::localtime_r(&tt, &tmv) || tmv.tm_year < 80) {
        date = pack_date(1980, 1, 1);
        time = 0;
        return;
    }
    date = pack_date(tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
    time = pack_time(tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
}

long long unix_now() { return (long long)::time(nullptr); }

int stat(const char* path, Stat& out)
{
    if (image::path_on(path)) return image::stat(path, out);
    out = Stat{};
    DosPath p;
    if (!parse_path(path, false, p)) return -1;
    Resolved r;
    // parse_path and resolve have set the error already, so -1 is passed on without another
    // fail().
    if (resolve(p, r) != 0) return -1;
    if (!r.exists) return fail(E_FILE_NOT_FOUND);
    out.dev = p.drive;
    out.link = r.is_link;
    if (r.escapes) {
        // Shown to DOS as an empty file; what it leads to stays unknown.
        out.mode = ST_IFREG | 0444;
        out.attrib = A_RDONLY;
        out.mtime = dos_to_unix(pack_date(1980, 1, 1), 0);
        return 0;
    }
    struct ::stat sb;
    // For a link inside the drive, at_dir() and at_name() already name its target. A link found at
    // that name now is not followed; it is neither directory nor regular file and ends as "file
    // not found" below.
    if (::fstatat(r.at_dir(), r.at_name(), &sb, AT_SYMLINK_NOFOLLOW) != 0) return fail(E_FILE_NOT_FOUND);
    bool present = false;
    unsigned attr = read_xattr_at(r.at_dir(), r.at_name(), present);
    if (S_ISDIR(sb.st_mode)) {
        out.mode = ST_IFDIR | 0755;
        attr |= A_SUBDIR;
    } else if (S_ISREG(sb.st_mode)) {
        bool ro = !(sb.st_mode & S_IWUSR);
        out.mode = ST_IFREG | (ro ? 0444 : 0644);
        if (ro) attr |= A_RDONLY;
        // The size field holds 32 bits, so a larger file reports the maximum: 5 GB gives
        // 4294967295.
        out.size = uint32_t(std::min<uint64_t>(uint64_t(sb.st_size), 0xFFFFFFFFu));
    } else {
        return fail(E_FILE_NOT_FOUND); // devices and pipes are no DOS files
    }
    out.attrib = attr;
    uint16_t d, t;
    unix_to_dos((long long)sb.st_mtime, d, t);
    // Going through the DOS form and back gives the time as DOS can hold it, without the finer
    // part of the host's time.
    out.mtime = dos_to_unix(d, t);
    return 0;
}

int fstat(int handle, Stat& out)
{
    out = Stat{};
    if (handle >= 0 && handle < FIRST_HANDLE) return fail(E_INVALID_HANDLE);
    State& s = st();
    // A negative handle passes the test above but wraps here to a huge slot: -1 gives -6, far
    // beyond the table, and is refused as invalid.
    size_t slot = size_t(handle - FIRST_HANDLE);
    if (slot >= s.handles.size() || s.handles[slot].fd < 0) return fail(E_INVALID_HANDLE);
    Handle& h = s.handles[slot];
    // An image handle's fd is a copy of the image's own descriptor, so the host's fstat would
    // describe the whole image instead of the file in it.
    if (h.image) return image::fstat(h, out);
    struct ::stat sb;
    if (::fstat(h.fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return fail(E_READ_FAULT);
    bool present = false;
    unsigned attr = read_xattr(h.fd, present);
    bool ro = !(sb.st_mode & S_IWUSR);
    out.mode = ST_IFREG | (ro ? 0444 : 0644);
    if (ro) attr |= A_RDONLY;
    out.size = uint32_t(std::min<uint64_t>(uint64_t(sb.st_size), 0xFFFFFFFFu));
    out.attrib = attr;
    out.dev = h.drive;
    out.link = h.link;
    uint16_t d, t;
    unix_to_dos((long long)sb.st_mtime, d, t);
    out.mtime = dos_to_unix(d, t);
    return 0;
}

int utime(const char* path, long long mtime)
{
    if (image::path_on(path)) return image::utime(path, mtime);
    DosPath p;
    if (!parse_path(path, false, p)) return -1;
    Resolved r;
    if (resolve(p, r) != 0) return -1;
    if (!r.exists || r.escapes) return fail(E_FILE_NOT_FOUND);
    // The drive is checked before own_file, which may already change the disk by giving a file
    // with several hard links its own copy at this name.
    if (check_drive(p.drive, true) != 0 || own_file(p, r, false) != 0) return -1;
    uint16_t d, t;
    unix_to_dos(mtime, d, t);
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    // Leaves the access time as it is.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = time_t(dos_to_unix(d, t));
    ts[1].tv_nsec = 0;
    if (::utimensat(r.at_dir(), r.at_name(), ts, AT_SYMLINK_NOFOLLOW) != 0) return fail(host_error(E_ACCESS_DENIED));
    return 0;
}

// Identifies a host file's present state by device, inode, size and unrounded times. Image drives,
// links and anything but regular files give -1 and a cleared stamp.
int file_stamp(const char* path, FileStamp& out)
{
    out = FileStamp{};
    if (image::path_on(path)) return -1;
    DosPath p;
    if (!parse_path(path, false, p)) return -1;
    Resolved r;
    if (resolve(p, r) != 0 || !r.exists || r.escapes || r.is_link) return -1;
    struct ::stat sb;
    if (::fstatat(r.at_dir(), r.at_name(), &sb, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(sb.st_mode)) return -1;
    out.dev = uint64_t(sb.st_dev);
    out.ino = uint64_t(sb.st_ino);
    out.size = uint64_t(sb.st_size);
    out.mtime_ns = int64_t(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
    out.ctime_ns = int64_t(sb.st_ctim.tv_sec) * 1000000000 + sb.st_ctim.tv_nsec;
    return 0;
}

int chmod(const char* path, unsigned mode)
{
    unsigned attr = 0;
    if (get_attr(path, attr) != 0) return -1;
    if (attr & A_SUBDIR) return 0; // DOS keeps no read-only state worth setting on directories
    // Only the owner's write bit of mode counts: 0644 clears read-only, 0444 sets it, and hidden,
    // system and archive carry over.
    unsigned want = (mode & 0200) ? (attr & ~unsigned(A_RDONLY)) : (attr | A_RDONLY);
    want &= A_RDONLY | A_HIDDEN | A_SYSTEM | A_ARCH;
    if (want == (attr & (A_RDONLY | A_HIDDEN | A_SYSTEM | A_ARCH))) return 0;
    return set_attr(path, want);
}

} // namespace dos
