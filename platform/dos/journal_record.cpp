// Recording the undo journal: the hooks the DOS calls pass before each
// change, and how each kind of change is kept.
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

namespace dos::detail {

namespace journal {

Recorder& rec()
{
    static Recorder r;
    return r;
}

// Flushes the log after a record of `added` bytes.  A record that cannot be
// made durable is cut off again: the caller gives up the change it guards
// (and any save it made for it), so no entry may stay that names them.
int flush_or_take_back(uint64_t added)
{
    Recorder& r = rec();
    int err = 0;
    if (fault_point(FAULT_FLUSH))
        err = last_error();
    else if (::fdatasync(r.log.get()) != 0 && errno != EINVAL)
        err = E_WRITE_FAULT;
    if (!err) return 0;
    const uint64_t before = r.log_size - added;
    if (::ftruncate(r.log.get(), off_t(before)) == 0) ::lseek(r.log.get(), 0, SEEK_END);
    used_changed(kJournalDrive, r.log_size, before);
    r.log_size = before;
    return fail(err);
}

int append(const std::string& record)
{
    Recorder& r = rec();
    // A name too long for a record the reader takes: the change is not made.
    if (record.size() > 8 + kMaxPayload) return fail(E_ACCESS_DENIED);
    if (uint64_t cap = drive_capacity(kJournalDrive);
        cap && clusters_of(r.log_size + record.size()) > clusters_of(r.log_size) &&
        drive_used(kJournalDrive) + CLUSTER > cap)
        return fail(E_DISK_FULL);
    if (fault_point(FAULT_WRITE)) return -1;
    if (!write_all(r.log.get(), record)) {
        int e = errno;
        // Nothing torn may stay in front of a later record.
        if (::ftruncate(r.log.get(), off_t(r.log_size)) == 0) ::lseek(r.log.get(), 0, SEEK_END);
        return fail(e == ENOSPC || e == EDQUOT ? E_DISK_FULL : E_WRITE_FAULT);
    }
    used_changed(kJournalDrive, r.log_size, r.log_size + record.size());
    r.log_size += record.size();
    return flush_or_take_back(record.size());
}

} // namespace journal

using namespace journal;

namespace {

int record(Entry& e)
{
    e.seq = ++rec().seq;
    return append(encode(e));
}

// A SAVED entry followed in the log by the file's bytes and their CRC-32:
// the one flush of the log keeps the entry and the copy.
int record_with_bytes(Entry& e, int src)
{
    Recorder& r = rec();
    e.seq = ++r.seq;
    e.in_log = true;
    const std::string head = encode(e);
    if (head.size() > layout::FRAME + kMaxPayload || e.size > kMaxCopy) return fail(E_ACCESS_DENIED);
    const uint64_t total = head.size() + e.size + layout::COPY_CRC;
    if (uint64_t cap = drive_capacity(kJournalDrive);
        cap && drive_used(kJournalDrive) + (clusters_of(r.log_size + total) - clusters_of(r.log_size)) * CLUSTER > cap)
        return fail(E_DISK_FULL);
    if (fault_point(FAULT_WRITE)) return -1;
    bool ok = write_all(r.log.get(), head);
    uint32_t crc = 0;
    std::vector<char> buf(size_t(1) << 20);
    uint64_t done = 0;
    while (ok && done < e.size) {
        size_t want = size_t(std::min<uint64_t>(buf.size(), e.size - done));
        ssize_t n = ::pread(src, buf.data(), want, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            errno = EIO;
            break;
        }
        crc = crc32_update(crc, buf.data(), size_t(n));
        ok = write_all(r.log.get(), std::string(buf.data(), size_t(n)));
        done += uint64_t(n);
    }
    if (ok) {
        std::string tail;
        put(tail, crc, layout::COPY_CRC);
        ok = write_all(r.log.get(), tail);
    }
    if (!ok) {
        int err = errno;
        if (::ftruncate(r.log.get(), off_t(r.log_size)) == 0) ::lseek(r.log.get(), 0, SEEK_END);
        return fail(err == ENOSPC || err == EDQUOT ? E_DISK_FULL : E_WRITE_FAULT);
    }
    used_changed(kJournalDrive, r.log_size, r.log_size + total);
    r.log_size += total;
    return flush_or_take_back(total);
}

// An entry followed in the log by bytes at hand and their CRC-32, in one
// write and one flush.
int record_with_data(Entry& e, const std::string& data)
{
    Recorder& r = rec();
    e.seq = ++r.seq;
    e.in_log = true;
    e.size = data.size();
    std::string out = encode(e);
    if (out.size() > layout::FRAME + kMaxPayload || e.size > kMaxCopy) return fail(E_ACCESS_DENIED);
    out += data;
    put(out, crc32(data), layout::COPY_CRC);
    if (uint64_t cap = drive_capacity(kJournalDrive);
        cap &&
        drive_used(kJournalDrive) + (clusters_of(r.log_size + out.size()) - clusters_of(r.log_size)) * CLUSTER > cap)
        return fail(E_DISK_FULL);
    if (fault_point(FAULT_WRITE)) return -1;
    if (!write_all(r.log.get(), out)) {
        int err = errno;
        if (::ftruncate(r.log.get(), off_t(r.log_size)) == 0) ::lseek(r.log.get(), 0, SEEK_END);
        return fail(err == ENOSPC || err == EDQUOT ? E_DISK_FULL : E_WRITE_FAULT);
    }
    used_changed(kJournalDrive, r.log_size, r.log_size + out.size());
    r.log_size += out.size();
    return flush_or_take_back(out.size());
}

// The key beside a directory's own in the kept map that says what is made
// in it from now on needs no entry of its own: the directory's names are
// kept, or the directory itself was made in this run and goes whole.
std::string covered_key(const std::string& dir) { return dir + "\x02"; }

// The path is to be recorded at all: journal on, not its own work, in scope
// and not yet kept in full.
bool wanted(const std::string& path, bool top_dir = false)
{
    Recorder& r = rec();
    if (!r.on || r.busy) return false;
    auto it = r.kept.find(path);
    if (it != r.kept.end() && it->second == FULL) return false;
    return in_roots(r.roots, path) || (top_dir && top_level(path) && !reserved(path));
}

// Keeps a plain file by a link into the journal (a copy where no link can be
// made).  fd: the file opened for reading, for its attribute and a copy.
int keep_file(const std::string& path, int dir, const char* name, bool by_copy)
{
    Recorder& r = rec();
    HostFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) return fail(host_error(E_ACCESS_DENIED));
    struct stat sb;
    if (::fstat(fd.get(), &sb) != 0 || !S_ISREG(sb.st_mode)) return fail(E_ACCESS_DENIED);
    // A small file goes into the log with its entry: one flush keeps both,
    // where a link would need the journal directory flushed as well.
    if (uint64_t(sb.st_size) <= kCopyLimit) by_copy = true;
    Entry e;
    e.type = Entry::SAVED;
    e.path = path;
    take_attrs(fd.get(), sb, e);
    uint32_t seq = r.seq + 1;
    std::string save = save_name(seq);
    bool linked = false;
    if (!by_copy && !crc_range(fd.get(), 0, e.size, e.crc)) return fail(E_READ_FAULT);
    if (!by_copy) {
        if (fault_point(FAULT_RENAME)) return -1;
        if (::linkat(dir, name, r.dir.get(), save.c_str(), 0) == 0) {
            linked = true;
            used_changed(kJournalDrive, 0, uint64_t(sb.st_size));
        } else if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP) {
            return fail(host_error(E_ACCESS_DENIED));
        }
    }
    if (!linked) {
        if (record_with_bytes(e, fd.get()) != 0) return -1;
        r.kept[path] = FULL;
        return 0;
    }
    if (flush_fd(r.dir.get()) != 0 || record(e) != 0) {
        int err = last_error();
        ::unlinkat(r.dir.get(), save.c_str(), 0);
        used_changed(kJournalDrive, uint64_t(sb.st_size), 0);
        set_last_error(err);
        return -1;
    }
    r.kept[path] = linked ? SHARED : FULL;
    if (linked) r.kept[path + "\x01"] = int(e.seq); // the save a later write has to copy
    return 0;
}

// A file kept by a link is about to change in place: its save becomes a
// copy of its own, put in the link's place in one step.
int unshare(const std::string& path, int src)
{
    Recorder& r = rec();
    uint32_t seq = 0;
    // The save of this path: the last SAVED entry recorded for it.  Entries
    // are few enough per path that the name is kept beside the state.
    auto it = r.kept.find(path + "\x01");
    if (it == r.kept.end()) return fail(E_GENERAL_FAILURE);
    seq = uint32_t(it->second);
    struct stat sb;
    if (::fstat(src, &sb) != 0) return fail(E_ACCESS_DENIED);
    std::string save = save_name(seq), temp = save_name(seq) + "$";
    ::unlinkat(r.dir.get(), temp.c_str(), 0);
    if (copy_into(src, r.dir.get(), temp, uint64_t(sb.st_size)) != 0) return -1;
    if (fault_point(FAULT_RENAME)) return -1;
    if (::renameat(r.dir.get(), temp.c_str(), r.dir.get(), save.c_str()) != 0) return fail(E_ACCESS_DENIED);
    used_changed(kJournalDrive, uint64_t(sb.st_size), 0); // the link's count went with it
    if (flush_fd(r.dir.get()) != 0) return -1;
    r.kept[path] = FULL;
    return 0;
}

int keep_shared_or_copy(const std::string& path, int dir, const char* name)
{
    auto it = rec().kept.find(path);
    if (it == rec().kept.end()) return keep_file(path, dir, name, true);
    HostFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) return fail(E_ACCESS_DENIED);
    return unshare(path, fd.get());
}

// Keeps whatever stands at a resolved path before it leaves it whole.
int keep_leaving(const std::string& path, const Resolved& r)
{
    Recorder& rc = rec();
    if (!r.exists) return 0;
    struct stat sb;
    if (::fstatat(r.dir.get(), r.name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) return fail(E_ACCESS_DENIED);
    if (S_ISLNK(sb.st_mode)) {
        // The link itself is kept, by a hard link to it: a rollback puts
        // back this very link and never makes one from what the log says.
        char buf[kMaxPayload];
        ssize_t n = ::readlinkat(r.dir.get(), r.name.c_str(), buf, sizeof buf);
        if (n < 0 || n >= ssize_t(sizeof buf)) return fail(E_ACCESS_DENIED);
        Entry e;
        e.type = Entry::LINK;
        e.path = path;
        e.other.assign(buf, size_t(n));
        e.crc = crc32(e.other);
        if (encode(e).size() > 8 + kMaxPayload) return fail(E_ACCESS_DENIED);
        const std::string save = save_name(rc.seq + 1);
        if (fault_point(FAULT_RENAME)) return -1;
        if (::linkat(r.dir.get(), r.name.c_str(), rc.dir.get(), save.c_str(), 0) != 0)
            return fail(host_error(E_ACCESS_DENIED));
        if (flush_fd(rc.dir.get()) != 0 || record(e) != 0) {
            int err = last_error();
            ::unlinkat(rc.dir.get(), save.c_str(), 0);
            set_last_error(err);
            return -1;
        }
        rc.kept[path] = FULL;
        return 0;
    }
    if (S_ISDIR(sb.st_mode)) {
        HostFd fd(open_dir_at(r.dir.get(), r.name.c_str()));
        Entry e;
        e.type = Entry::FOLDER;
        e.path = path;
        e.is_dir = true;
        take_attrs(fd.get(), sb, e);
        if (record(e) != 0) return -1;
        rc.kept[path] = FULL;
        return 0;
    }
    if (!S_ISREG(sb.st_mode)) return fail(E_ACCESS_DENIED);
    if (rc.kept.count(path)) { // shared: the inode leaves, the link keeps it
        rc.kept[path] = FULL;
        return 0;
    }
    if (keep_file(path, r.dir.get(), r.name.c_str(), false) != 0) return -1;
    rc.kept[path] = FULL;
    return 0;
}

int note_made(const std::string& path, bool dir)
{
    Entry e;
    e.type = Entry::MADE;
    e.path = path;
    e.is_dir = dir;
    if (record(e) != 0) return -1;
    rec().kept[path] = FULL;
    if (dir) rec().kept[covered_key(path)] = 1;
    return 0;
}

// Keeps the names a directory holds now, so that a rollback removes what is
// made in it later.  1 when the directory cannot be listed (the caller keeps
// the new name by itself), 0 when kept, -1 on failure.
int note_names(const DosPath& p, const std::string& path)
{
    Resolved r;
    if (resolve(p, r) != 0 || !r.exists || !r.is_dir || r.is_link || r.escapes) return 1;
    HostFd d(open_dir_at(r.dir.get(), r.name.c_str()));
    if (!d.ok()) return 1;
    std::string names;
    {
        int fd = ::dup(d.get());
        ::DIR* list = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!list) {
            if (fd >= 0) ::close(fd);
            return 1;
        }
        while (dirent* de = ::readdir(list)) {
            if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
            names += de->d_name;
            names += '\0';
        }
        ::closedir(list);
    }
    Entry e;
    e.type = Entry::NAMES;
    e.path = path;
    e.is_dir = true;
    if (record_with_data(e, names) != 0) return -1;
    rec().kept[covered_key(path)] = 1;
    return 0;
}

// A path about to be made below a root: covered by the names of its
// directory (kept now if they are not yet), else kept by its own entry.
int keep_made(const DosPath& p, const std::string& path, bool dir)
{
    Recorder& rc = rec();
    if (p.parts.size() > 1) {
        DosPath parent = p;
        parent.parts.pop_back();
        const std::string up = parent.text();
        if (in_roots(rc.roots, up)) {
            int got = rc.kept.count(covered_key(up)) ? 0 : note_names(parent, up);
            if (got < 0) return -1;
            if (got == 0) {
                rc.kept[path] = FULL;
                if (dir) rc.kept[covered_key(path)] = 1;
                return 0;
            }
        }
    }
    return note_made(path, dir);
}

} // namespace

bool undo_on() { return rec().on && !rec().busy; }

int undo_names(const std::string& path)
{
    auto it = rec().kept.find(path);
    return rec().on && it != rec().kept.end() && it->second == SHARED ? 1 : 0;
}

int undo_made(const DosPath& p, bool dir)
{
    std::string path = p.text();
    if (!wanted(path, dir)) return 0;
    Busy b;
    // A new directory at the top of a drive (a new data root) becomes a
    // root first, so that what is made in it is kept too.
    if (!in_roots(rec().roots, path)) {
        Entry e;
        e.type = ROOT;
        e.path = path;
        if (append(encode(e)) != 0) return -1;
        rec().roots.push_back(path);
        return note_made(path, dir);
    }
    return keep_made(p, path, dir);
}

int undo_gone(const DosPath& p, const Resolved& r)
{
    std::string path = p.text();
    if (!wanted(path)) return 0;
    Busy b;
    if (!r.exists) return note_made(path, false);
    return keep_leaving(path, r);
}

int undo_attr(const DosPath& p, const Resolved& r)
{
    std::string path = p.text();
    if (!wanted(path) || rec().kept.count(path)) return 0;
    Busy b;
    if (!r.exists || r.is_link || r.escapes) return 0;
    if (r.is_dir) return keep_leaving(path, r);
    // The file keeps its content: a link (for a big file) keeps the old
    // attributes in the entry at little cost; a later write makes it a copy.
    return keep_file(path, r.at_dir(), r.at_name(), false);
}

int undo_move(const DosPath& pf, const Resolved& rf, const DosPath& pt, const Resolved& rt)
{
    std::string from = pf.text(), to = pt.text();
    Recorder& rc = rec();
    if (!rc.on || rc.busy) return 0;
    Busy b;
    if (rf.is_dir && !rf.is_link) {
        if (!in_roots(rc.roots, from) && !in_roots(rc.roots, to)) return 0;
        Entry e;
        e.type = Entry::MOVED;
        e.path = from;
        e.other = to;
        e.is_dir = true;
        if (record(e) != 0) return -1;
        // What was kept below the old name is now below the new one.
        std::vector<std::pair<std::string, int>> moved;
        for (auto it = rc.kept.begin(); it != rc.kept.end();) {
            if (below(it->first, from)) {
                moved.emplace_back(to + it->first.substr(from.size()), it->second);
                it = rc.kept.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& m : moved) rc.kept[m.first] = m.second;
        // Its names, kept under the old name, are put back there after it.
        auto cover = rc.kept.find(covered_key(from));
        if (cover != rc.kept.end()) {
            rc.kept.erase(cover);
            rc.kept[covered_key(to)] = 1;
        }
        // The old name is free now: what is made there later is kept anew,
        // and undone before the directory moves back.
        rc.kept[to] = FULL;
        return 0;
    }
    // A file moves: its old name is kept as a copy, since the content goes
    // on living (and may be written) under the new one.
    if (in_roots(rc.roots, from)) {
        auto it = rc.kept.find(from);
        if (it == rc.kept.end()) {
            if (rf.is_link) {
                if (keep_leaving(from, rf) != 0) return -1;
            } else if (keep_file(from, rf.dir.get(), rf.name.c_str(), true) != 0) {
                return -1;
            }
        } else if (it->second == SHARED && keep_shared_or_copy(from, rf.dir.get(), rf.name.c_str()) != 0) {
            return -1;
        }
        rc.kept[from] = FULL;
    }
    auto kt = rc.kept.find(to);
    if (in_roots(rc.roots, to) && (kt == rc.kept.end() || kt->second != FULL)) {
        if (!rt.exists) {
            if (keep_made(pt, to, false) != 0) return -1;
        } else if (keep_leaving(to, rt) != 0) {
            return -1;
        }
    }
    return 0;
}

int undo_inplace(const std::string& path, int fd)
{
    Recorder& rc = rec();
    if (!rc.on || rc.busy || !in_roots(rc.roots, path)) return 0;
    auto it = rc.kept.find(path);
    if (it != rc.kept.end() && it->second == FULL) return 0;
    Busy b;
    // The content as it is now, read from the handle's own file (opened
    // anew for reading: the handle may be open for writing only).
    HostFd reader(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
    if (!reader.ok()) return fail(E_ACCESS_DENIED);
    if (it != rc.kept.end()) return unshare(path, reader.get());
    struct stat sb;
    if (::fstat(fd, &sb) != 0) return fail(E_ACCESS_DENIED);
    Entry e;
    e.type = Entry::SAVED;
    e.path = path;
    take_attrs(fd, sb, e);
    if (record_with_bytes(e, reader.get()) != 0) return -1;
    rc.kept[path] = FULL;
    return 0;
}

} // namespace dos::detail
