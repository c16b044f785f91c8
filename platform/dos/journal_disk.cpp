// The host steps of the undo journal shared by recording and applying:
// writing and flushing, copying a file whole, removing a tree without
// following links, and finding and deleting the journal directory.
#include "platform/dos/journal_impl.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>

namespace dos::detail::journal {

// ---------------------------------------------------------------- host steps

bool write_all(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        done += size_t(w);
    }
    return true;
}

int flush_fd(int fd)
{
    if (fault_point(FAULT_FLUSH)) return -1;
    if (::fsync(fd) != 0 && errno != EINVAL) return fail(E_WRITE_FAULT);
    return 0;
}

// What the journal keeps of an entry's own state: mode, attribute, time.
void take_attrs(int fd, const struct stat& sb, Entry& e)
{
    e.mode = uint32_t(sb.st_mode & 07777);
    e.mtime_s = int64_t(sb.st_mtim.tv_sec);
    e.mtime_ns = uint32_t(sb.st_mtim.tv_nsec);
    e.size = S_ISREG(sb.st_mode) ? uint64_t(sb.st_size) : 0;
    bool present = false;
    e.attr = fd >= 0 ? read_xattr(fd, present) : 0;
    e.attr_present = present;
}

// Copies the whole of src (from its start, whatever its position) into a new
// file name of dir.  0 or -1 with the error set; nothing stays on failure.
int copy_into(int src, int dir, const std::string& name, uint64_t size)
{
    if (uint64_t cap = drive_capacity(kJournalDrive);
        cap && drive_used(kJournalDrive) + clusters_of(size) * CLUSTER > cap)
        return fail(E_DISK_FULL);
    if (fault_point(FAULT_WRITE)) return -1;
    HostFd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.ok()) return fail(host_error(E_ACCESS_DENIED));
    std::vector<char> buf(size_t(1) << 20);
    off_t at = 0;
    bool ok = true;
    while (true) {
        ssize_t n = ::pread(src, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!write_all(out.get(), std::string(buf.data(), size_t(n)))) {
            ok = false;
            break;
        }
        at += n;
    }
    int e = errno;
    if (ok && ::fdatasync(out.get()) != 0 && errno != EINVAL) ok = false;
    if (!ok) {
        ::unlinkat(dir, name.c_str(), 0);
        return fail(e == ENOSPC || e == EDQUOT ? E_DISK_FULL : E_WRITE_FAULT);
    }
    used_changed(kJournalDrive, 0, uint64_t(at));
    return 0;
}

bool crc_range(int fd, uint64_t at, uint64_t n, uint32_t& out)
{
    uint32_t c = 0;
    std::vector<char> buf(size_t(1) << 20);
    while (n > 0) {
        ssize_t r = ::pread(fd, buf.data(), size_t(std::min<uint64_t>(n, buf.size())), off_t(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            out = ~c;
            return false;
        }
        c = crc32_update(c, buf.data(), size_t(r));
        at += uint64_t(r);
        n -= uint64_t(r);
    }
    out = c;
    return true;
}

// Removes what an entry of dir holds, a whole tree for a directory, never
// following a link.  true when nothing is left.
bool remove_entry(int dir, const char* name)
{
    struct stat sb;
    if (::fstatat(dir, name, &sb, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(sb.st_mode)) {
        if (fault_point(FAULT_REMOVE)) return false;
        return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
    }
    HostFd sub(open_dir_at(dir, name));
    if (!sub.ok()) return false;
    std::vector<std::string> names;
    {
        int fd = ::dup(sub.get());
        ::DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!d) {
            if (fd >= 0) ::close(fd);
            return false;
        }
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    for (const std::string& n : names)
        if (!remove_entry(sub.get(), n.c_str())) return false;
    if (fault_point(FAULT_REMOVE)) return false;
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Deletes the journal directory: the log first, so that what is left of a
// stopped deletion is never taken for a journal.
int delete_journal(int root_dir, const char* name, int dir)
{
    if (fault_point(FAULT_REMOVE)) return -1;
    if (::unlinkat(dir, kLog, 0) != 0 && errno != ENOENT) return fail(host_error(E_ACCESS_DENIED));
    if (flush_fd(dir) != 0) return -1;
    if (!remove_entry(root_dir, name)) return fail(host_error(E_ACCESS_DENIED));
    forget_used(kJournalDrive);
    return 0;
}

int locate(JournalPlace& jp)
{
    if (resolve(undo::DIR, jp.where) != 0) return -1;
    if (!jp.where.exists) return fail(E_PATH_NOT_FOUND);
    if (!jp.where.is_dir || jp.where.is_link) return fail(E_ACCESS_DENIED);
    jp.dir = HostFd(open_dir_at(jp.where.dir.get(), jp.where.name.c_str()));
    return jp.dir.ok() ? 0 : fail(E_ACCESS_DENIED);
}

} // namespace dos::detail::journal
