// Applying the undo journal: the checks of the saves before anything is
// touched, and the undoing of one entry.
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

// A link kept by a hard link to it: there, a link, and leading where the
// entry says.
bool kept_link_sound(int dir, const Entry& e)
{
    const std::string name = save_name(e.seq);
    struct stat sb;
    if (::fstatat(dir, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(sb.st_mode)) return false;
    char buf[kMaxPayload];
    ssize_t n = ::readlinkat(dir, name.c_str(), buf, sizeof buf);
    return n >= 0 && n < ssize_t(sizeof buf) && std::string(buf, size_t(n)) == e.other && crc32(e.other) == e.crc;
}

// Checks that every save file a pending entry needs is there, whole: its
// size and its CRC-32 as the entry has them.
undo::Status check_saves(int dir, undo::Journal& j, std::string& why)
{
    j.saved_bytes = 0;
    for (const Entry& e : j.entries) {
        if (e.type == Entry::LINK && !e.undone && !kept_link_sound(dir, e)) {
            why = "the undo journal's " + save_name(e.seq) + " is not the link " + e.path + " it kept";
            return undo::DAMAGED;
        }
        if (e.type != Entry::SAVED || e.undone) continue;
        if (e.in_log) {
            j.saved_bytes += e.size;
            continue;
        }
        struct stat sb;
        std::string name = save_name(e.seq);
        if (::fstatat(dir, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(sb.st_mode)) {
            why = "the undo journal lacks " + name + ", the saved " + e.path;
            return undo::DAMAGED;
        }
        if (uint64_t(sb.st_size) != e.size) {
            why = "the undo journal's " + name + " (" + e.path + ") holds " + std::to_string(sb.st_size) +
                  " bytes instead of " + std::to_string(e.size);
            return undo::DAMAGED;
        }
        HostFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        uint32_t crc = 0;
        if (!fd.ok() || !crc_range(fd.get(), 0, e.size, crc) || crc != e.crc) {
            why = "the undo journal's " + name + " (" + e.path + ") is damaged";
            return undo::DAMAGED;
        }
        j.saved_bytes += e.size;
    }
    return undo::OK;
}

// ---------------------------------------------------------------- undoing

// The mode as DOS could have left it: read-only or not.  Set-id and sticky
// bits are never put back, nor write access for all unless the programs'
// own new files get it.
mode_t dos_mode(uint32_t kept)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode_t m = mode_t(kept) & 0777;
    if (mask & S_IWOTH) m &= ~mode_t(S_IWOTH);
    return m;
}

int set_state(int fd, const Entry& e, bool times)
{
    if (::fchmod(fd, dos_mode(e.mode)) != 0) return -1;
    if (e.attr_present)
        write_xattr(fd, e.attr);
    else
        ::fremovexattr(fd, "user.DOSATTRIB");
    if (times) {
        struct timespec ts[2];
        ts[0].tv_sec = 0;
        ts[0].tv_nsec = UTIME_OMIT;
        ts[1].tv_sec = time_t(e.mtime_s);
        ts[1].tv_nsec = long(e.mtime_ns);
        if (::futimens(fd, ts) != 0) return -1;
    }
    return 0;
}

// Writes n bytes of src from offset at into a new file name of dir, on the disk.
int copy_range(int src, uint64_t at, uint64_t n, int dir, const char* name)
{
    if (fault_point(FAULT_WRITE)) return -1;
    HostFd out(::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.ok()) return -1;
    std::vector<char> buf(size_t(1) << 20);
    while (n > 0) {
        ssize_t r = ::pread(src, buf.data(), size_t(std::min<uint64_t>(n, buf.size())), off_t(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || !write_all(out.get(), std::string(buf.data(), size_t(r)))) {
            ::unlinkat(dir, name, 0);
            return -1;
        }
        at += uint64_t(r);
        n -= uint64_t(r);
    }
    if (fault_point(FAULT_FLUSH)) return -1;
    if (::fdatasync(out.get()) != 0 && errno != EINVAL) return -1;
    return 0;
}

// A save file that has names besides the journal's (and the place it goes
// back to) is copied, not linked: the file put back shares with no one.
bool shared_elsewhere(int jdir, const char* save, int dir, const char* name)
{
    struct stat sb, there;
    if (::fstatat(jdir, save, &sb, AT_SYMLINK_NOFOLLOW) != 0 || sb.st_nlink <= 1) return false;
    const bool in_place = ::fstatat(dir, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_ino == sb.st_ino &&
                          there.st_dev == sb.st_dev;
    return sb.st_nlink > (in_place ? 2u : 1u);
}

// The restored copy (or link) under its temporary name takes the entry's
// name, a directory made there meanwhile removed first.
int restore_into_place(int dir, const char* name)
{
    struct stat sb;
    if (::fstatat(dir, name, &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sb.st_mode) && !remove_entry(dir, name))
        return fail(E_ACCESS_DENIED);
    if (fault_point(FAULT_RENAME)) return -1;
    if (::renameat(dir, kRestoreTemp, dir, name) != 0) return fail(host_error(E_ACCESS_DENIED));
    // Put back already by a rollback that stopped before its mark: both
    // names are links to the save, and the rename left both.
    ::unlinkat(dir, kRestoreTemp, 0);
    return 0;
}

// Where an entry's path is now: its directory (which must exist) and name.
int place_of(const std::string& path, Resolved& r)
{
    DosPath p;
    if (!parse_path(path.c_str(), false, p) || p.parts.empty()) return fail(E_PATH_NOT_FOUND);
    return resolve(p, r);
}

// Removes from the directory at dir/name every entry whose name the entry's
// list, kept in the log, does not hold: what was made there afterwards.
int remove_unlisted(int jdir, const Entry& e, int dir, const char* name)
{
    HostFd log(::openat(jdir, kLog, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    std::string names(size_t(e.size), '\0');
    size_t got = 0;
    while (log.ok() && got < names.size()) {
        ssize_t n = ::pread(log.get(), names.data() + got, names.size() - got, off_t(e.log_at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    if (!log.ok() || got < names.size()) return fail(E_READ_FAULT);
    std::unordered_map<std::string, bool> listed;
    for (size_t at = 0; at < names.size();) {
        size_t end = names.find('\0', at);
        if (end == std::string::npos) end = names.size();
        listed.emplace(names.substr(at, end - at), true);
        at = end + 1;
    }
    struct stat sb;
    if (::fstatat(dir, name, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return 0; // nothing of it is left to clear
        return fail(E_ACCESS_DENIED);
    }
    if (!S_ISDIR(sb.st_mode)) return fail(E_ACCESS_DENIED);
    HostFd d(open_dir_at(dir, name));
    if (!d.ok()) return fail(E_ACCESS_DENIED);
    std::vector<std::string> extra;
    {
        int fd = ::dup(d.get());
        ::DIR* list = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!list) {
            if (fd >= 0) ::close(fd);
            return fail(E_ACCESS_DENIED);
        }
        while (dirent* de = ::readdir(list)) {
            std::string n = de->d_name;
            if (n != "." && n != ".." && !listed.count(n)) extra.push_back(n);
        }
        ::closedir(list);
    }
    for (const std::string& n : extra)
        if (!remove_entry(d.get(), n.c_str())) return fail(E_ACCESS_DENIED);
    return extra.empty() ? 0 : flush_fd(d.get());
}

int undo_one(int jdir, const Entry& e)
{
    Resolved r;
    if (place_of(e.path, r) != 0) return -1;
    int dir = r.dir.get();
    const char* name = r.name.c_str();
    switch (e.type) {
        case Entry::MADE:
            if (!remove_entry(dir, name)) return fail(E_ACCESS_DENIED);
            break;
        case Entry::NAMES:
            if (remove_unlisted(jdir, e, dir, name) != 0) return -1;
            break;
        case Entry::SAVED: {
            std::string save = save_name(e.seq);
            ::unlinkat(dir, kRestoreTemp, 0);
            if (e.in_log) {
                HostFd src(::openat(jdir, kLog, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                if (!src.ok() || copy_range(src.get(), e.log_at, e.size, dir, kRestoreTemp) != 0)
                    return fail(E_WRITE_FAULT);
            } else if (fault_point(FAULT_RENAME)) {
                return -1;
            } else if (shared_elsewhere(jdir, save.c_str(), dir, name)) {
                HostFd src(::openat(jdir, save.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                if (!src.ok() || copy_into(src.get(), dir, kRestoreTemp, e.size) != 0) return fail(E_WRITE_FAULT);
            } else if (::linkat(jdir, save.c_str(), dir, kRestoreTemp, 0) != 0) {
                if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP)
                    return fail(host_error(E_ACCESS_DENIED));
                HostFd src(::openat(jdir, save.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                if (!src.ok() || copy_into(src.get(), dir, kRestoreTemp, e.size) != 0) return fail(E_WRITE_FAULT);
            }
            {
                HostFd t(::openat(dir, kRestoreTemp, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                if (!t.ok() || set_state(t.get(), e, true) != 0) return fail(E_ACCESS_DENIED);
            }
            if (restore_into_place(dir, name) != 0) return -1;
            break;
        }
        case Entry::FOLDER: {
            struct stat sb;
            bool there = ::fstatat(dir, name, &sb, AT_SYMLINK_NOFOLLOW) == 0;
            if (there && !S_ISDIR(sb.st_mode)) {
                if (!remove_entry(dir, name)) return fail(E_ACCESS_DENIED);
                there = false;
            }
            if (!there) {
                if (fault_point(FAULT_WRITE)) return -1;
                if (::mkdirat(dir, name, 0777) != 0 && errno != EEXIST) return fail(host_error(E_ACCESS_DENIED));
            }
            HostFd d(open_dir_at(dir, name));
            if (!d.ok() || set_state(d.get(), e, false) != 0) return fail(E_ACCESS_DENIED);
            break;
        }
        case Entry::LINK: {
            // The kept link itself goes back (checked before anything was
            // applied): a link is never made from what the log says.
            const std::string save = save_name(e.seq);
            ::unlinkat(dir, kRestoreTemp, 0);
            if (fault_point(FAULT_RENAME)) return -1;
            if (::linkat(jdir, save.c_str(), dir, kRestoreTemp, 0) != 0) return fail(host_error(E_ACCESS_DENIED));
            if (restore_into_place(dir, name) != 0) return -1;
            break;
        }
        case Entry::MOVED: {
            Resolved to;
            if (place_of(e.other, to) != 0) return -1;
            struct stat sb;
            bool moved_back = ::fstatat(dir, name, &sb, AT_SYMLINK_NOFOLLOW) == 0;
            if (!moved_back && to.exists) {
                if (fault_point(FAULT_RENAME)) return -1;
                if (::renameat(to.dir.get(), to.name.c_str(), dir, name) != 0) return fail(host_error(E_ACCESS_DENIED));
            }
            break;
        }
        default: return fail(E_INVALID_DATA);
    }
    return flush_fd(dir);
}

} // namespace dos::detail::journal
