// A file that has other names (host hard links, in the drive or outside it)
// is never changed through one of them: the name first gets a file of its
// own, a copy with the same bytes, attributes and time put in its place in
// one rename, and the change goes to that.
#include "platform/dos/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace dos::detail {

namespace {

constexpr const char* kTemp = "UKOWN$$$.TMP";

bool copy_bytes(int from, int to)
{
    std::vector<char> buf(size_t(1) << 20);
    off_t at = 0;
    while (true) {
        ssize_t n = ::pread(from, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buf.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
        at += n;
    }
}

} // namespace

int own_file(const DosPath& p, const Resolved& r, bool for_writing)
{
    if (!r.exists || r.is_dir || r.is_link || r.escapes || p.parts.empty()) return 0;
    struct stat sb;
    if (::fstatat(r.dir.get(), r.name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(sb.st_mode)) return 0;
    if (sb.st_nlink <= nlink_t(1 + undo_names(p.text()))) return 0;
    if (for_writing && !(sb.st_mode & S_IWUSR)) return 0;
    if (uint64_t cap = drive_capacity(p.drive);
        cap && drive_used(p.drive) + clusters_of(uint64_t(sb.st_size)) * CLUSTER > cap)
        return fail(E_DISK_FULL);
    DosPath temp = p;
    temp.parts.back() = kTemp;
    // The name is replaced whole, by a file the run makes.
    if (undo_gone(p, r) != 0 || undo_made(temp, false) != 0) return -1;
    HostFd src(::openat(r.dir.get(), r.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!src.ok()) return fail(host_error(E_ACCESS_DENIED));
    ::unlinkat(r.dir.get(), kTemp, 0);
    if (fault_point(FAULT_WRITE)) return -1;
    HostFd out(::openat(r.dir.get(), kTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) return fail(host_error(E_ACCESS_DENIED));
    bool present = false;
    const unsigned attr = read_xattr(src.get(), present);
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1] = sb.st_mtim;
    bool ok = copy_bytes(src.get(), out.get());
    int err = errno;
    if (ok && present) write_xattr(out.get(), attr);
    ok = ok && ::fchmod(out.get(), sb.st_mode & 0777) == 0 && ::futimens(out.get(), ts) == 0;
    if (ok && fault_point(FAULT_FLUSH)) {
        ::unlinkat(r.dir.get(), kTemp, 0);
        return -1;
    }
    ok = ok && (::fdatasync(out.get()) == 0 || errno == EINVAL);
    if (ok && fault_point(FAULT_RENAME)) {
        ::unlinkat(r.dir.get(), kTemp, 0);
        return -1;
    }
    if (ok && ::renameat(r.dir.get(), kTemp, r.dir.get(), r.name.c_str()) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlinkat(r.dir.get(), kTemp, 0);
        return fail(err == ENOSPC || err == EDQUOT ? E_DISK_FULL : E_WRITE_FAULT);
    }
    return 0;
}

} // namespace dos::detail
