// The undo journal (see journal.h).
//
// C:\_UNDO_ holds UNDO.LOG and one save file per kept file, NNNNNNNN.SAV by
// the entry's number.  The log is a header ("UNDOJRNL", version) and then
// records, each its payload length, a CRC-32 of the payload and the payload:
// type, number, flags, size, mode, attribute, time and two names.  Type R
// names a root, U marks an entry a stopped rollback got past; the others are
// the entries of journal.h.  The log is made whole under another name and
// then renamed, so it never exists without its header; a record is written
// in one piece and flushed before the change it undoes, so a record cut
// short can only be the last one, and it undoes nothing that happened.  A
// whole record whose CRC is wrong is damage, wherever it stands.  A commit
// removes the log first: a journal directory without its log is the rest of
// a finished commit or rollback and is swept.
//
// The journal's own steps pass the fault points like every other change, so
// a test can stop a run inside the journal as well.
#include "platform/dos/journal.h"

#include "platform/dos/state.h" // first of the DOS headers: host headers take the flag names as macros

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

namespace dos {
namespace detail {

namespace {

using undo::Entry;

constexpr const char* kLog = "UNDO.LOG";
constexpr const char* kLogTemp = "UNDO.TMP";
constexpr const char* kRestoreTemp = "UKUNDO$$.TMP";
constexpr char kMagic[8] = {'U', 'N', 'D', 'O', 'J', 'R', 'N', 'L'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeader = 12;
constexpr uint32_t kMaxPayload = 4096;
constexpr int kJournalDrive = 3; // C:
constexpr char ROOT = 'R', UNDONE = 'U';

// ---------------------------------------------------------------- encoding

uint32_t crc32_update(uint32_t crc, const char* data, size_t n)
{
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        made = true;
    }
    uint32_t c = crc ^ 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ uint8_t(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t crc32(const std::string& s) { return crc32_update(0, s.data(), s.size()); }

void put(std::string& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
}

uint64_t get(const std::string& in, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(uint8_t(in[at + size_t(i)])) << (8 * i);
    return v;
}

std::string encode(const Entry& e)
{
    std::string p;
    p += e.type;
    put(p, e.seq, 4);
    p += char((e.is_dir ? 1 : 0) | (e.attr_present ? 2 : 0) | (e.in_log ? 4 : 0));
    put(p, e.size, 8);
    put(p, e.mode, 4);
    put(p, e.attr, 4);
    put(p, uint64_t(e.mtime_s), 8);
    put(p, e.mtime_ns, 4);
    put(p, e.path.size(), 2);
    p += e.path;
    put(p, e.other.size(), 2);
    p += e.other;
    std::string rec;
    put(rec, p.size(), 4);
    put(rec, crc32(p), 4);
    return rec + p;
}

constexpr size_t kFixed = 1 + 4 + 1 + 8 + 4 + 4 + 8 + 4;

bool decode(const std::string& p, Entry& e)
{
    if (p.size() < kFixed + 4) return false;
    e = Entry{};
    e.type = p[0];
    e.seq = uint32_t(get(p, 1, 4));
    unsigned flags = uint8_t(p[5]);
    e.is_dir = flags & 1;
    e.attr_present = flags & 2;
    e.in_log = flags & 4;
    e.size = get(p, 6, 8);
    e.mode = uint32_t(get(p, 14, 4));
    e.attr = uint32_t(get(p, 18, 4));
    e.mtime_s = int64_t(get(p, 22, 8));
    e.mtime_ns = uint32_t(get(p, 30, 4));
    size_t at = kFixed;
    size_t n = size_t(get(p, at, 2));
    at += 2;
    if (at + n + 2 > p.size()) return false;
    e.path = p.substr(at, n);
    at += n;
    size_t m = size_t(get(p, at, 2));
    at += 2;
    if (at + m != p.size()) return false;
    e.other = p.substr(at, m);
    return true;
}

std::string save_name(uint32_t seq)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X.SAV", unsigned(seq));
    return b;
}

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

// ---------------------------------------------------------------- paths

bool below(const std::string& path, const std::string& root)
{
    return path == root ||
           (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '\\');
}

bool reserved(const std::string& path) { return below(path, undo::DIR) || below(path, "C:\\_TEMPO_"); }

// A root the journal may act below: a directory, not a drive's root, clear
// of the journal and the work directory.
bool sound_root(const std::string& root, std::string& norm)
{
    DosPath p;
    if (!parse_path(root.c_str(), false, p) || p.parts.empty()) return false;
    norm = p.text();
    return !reserved(norm) && !below(undo::DIR, norm) && !below("C:\\_TEMPO_", norm);
}

bool in_roots(const std::vector<std::string>& roots, const std::string& path)
{
    if (reserved(path)) return false;
    for (const std::string& r : roots)
        if (below(path, r)) return true;
    return false;
}

// A directory at the top of a drive: where a new data root is made.
bool top_level(const std::string& path)
{
    size_t first = path.find('\\');
    return first != std::string::npos && path.find('\\', first + 1) == std::string::npos && first + 1 < path.size();
}

// ---------------------------------------------------------------- recording

enum Kept : int { SHARED = 1, FULL = 2 };

struct Recorder {
    bool on = false;
    bool busy = false;
    std::vector<std::string> roots;
    HostFd dir;
    HostFd log;
    uint64_t log_size = 0;
    uint32_t seq = 0;
    std::unordered_map<std::string, int> kept; // path -> Kept
};

Recorder& rec()
{
    static Recorder r;
    return r;
}

bool journal_disabled()
{
    const char* v = std::getenv("DOS_UNDO");
    return v && std::strcmp(v, "0") == 0;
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
    const uint64_t total = head.size() + e.size + 4;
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
        put(tail, crc, 4);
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

struct Busy {
    Busy() { rec().busy = true; }
    ~Busy() { rec().busy = false; }
};

// Keeps a plain file by a link into the journal (a copy where no link can be
// made).  fd: the file opened for reading, for its attribute and a copy.
int keep_file(const std::string& path, int dir, const char* name, bool by_copy)
{
    Recorder& r = rec();
    HostFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) return fail(host_error(E_ACCESS_DENIED));
    struct stat sb;
    if (::fstat(fd.get(), &sb) != 0 || !S_ISREG(sb.st_mode)) return fail(E_ACCESS_DENIED);
    Entry e;
    e.type = Entry::SAVED;
    e.path = path;
    take_attrs(fd.get(), sb, e);
    uint32_t seq = r.seq + 1;
    std::string save = save_name(seq);
    bool linked = false;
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
        char buf[4096];
        ssize_t n = ::readlinkat(r.dir.get(), r.name.c_str(), buf, sizeof buf);
        if (n < 0 || n >= ssize_t(sizeof buf)) return fail(E_ACCESS_DENIED);
        Entry e;
        e.type = Entry::LINK;
        e.path = path;
        e.other.assign(buf, size_t(n));
        if (record(e) != 0) return -1;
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
    return 0;
}

} // namespace

bool undo_on() { return rec().on && !rec().busy; }

int undo_made(const DosPath& p, bool dir)
{
    std::string path = p.text();
    if (!wanted(path, dir)) return 0;
    Busy b;
    return note_made(path, dir);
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
    // The file keeps its content: a link keeps the old attributes in the
    // entry at no cost; a later write makes it a copy.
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
        rc.kept[from] = FULL;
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
            if (note_made(to, false) != 0) return -1;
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

namespace {

// ---------------------------------------------------------------- reading

// The log read piece by piece: the bytes of saved files in it are only
// checked, never held.
struct LogFile {
    int fd = -1;
    uint64_t length = 0;
    uint64_t size() const { return length; }
    std::string substr(uint64_t at, uint64_t n) const
    {
        std::string out(size_t(std::min<uint64_t>(n, at < length ? length - at : 0)), '\0');
        size_t done = 0;
        while (done < out.size()) {
            ssize_t r = ::pread(fd, out.data() + done, out.size() - done, off_t(at + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            done += size_t(r);
        }
        out.resize(done);
        return out;
    }
    uint32_t crc(uint64_t at, uint64_t n) const
    {
        uint32_t c = 0;
        std::vector<char> buf(size_t(1) << 20);
        while (n > 0) {
            ssize_t r = ::pread(fd, buf.data(), size_t(std::min<uint64_t>(n, buf.size())), off_t(at));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return ~c;
            c = crc32_update(c, buf.data(), size_t(r));
            at += uint64_t(r);
            n -= uint64_t(r);
        }
        return c;
    }
};

undo::Status parse_log(const LogFile& log, undo::Journal& j, std::string& why)
{
    j = undo::Journal{};
    const std::string header = log.substr(0, kHeader);
    if (header.size() < kHeader || std::memcmp(header.data(), kMagic, 8) != 0) {
        why = "C:\\_UNDO_\\UNDO.LOG is not an undo journal";
        return undo::FOREIGN;
    }
    if (get(header, 8, 4) != kVersion) {
        why = "the undo journal has version " + std::to_string(get(header, 8, 4)) + ", this program reads version " +
              std::to_string(kVersion);
        return undo::FOREIGN;
    }
    std::map<uint32_t, size_t> by_seq;
    uint64_t at = kHeader;
    uint32_t last = 0;
    while (at < log.size()) {
        bool tail = false;
        Entry e;
        if (log.size() - at < 8) {
            tail = true;
        } else {
            const std::string lc = log.substr(at, 8);
            uint32_t len = uint32_t(get(lc, 0, 4)), crc = uint32_t(get(lc, 4, 4));
            if (len > kMaxPayload || log.size() - at - 8 < len) {
                tail = log.size() - at - 8 < len;
                if (!tail) {
                    why = "record at byte " + std::to_string(at) + " of the undo journal is damaged";
                    return undo::DAMAGED;
                }
            } else {
                std::string p = log.substr(at + 8, len);
                // Whole but wrong is damage, even at the end: a record
                // that was being written when the run stopped ends short.
                if (crc32(p) != crc || !decode(p, e)) {
                    why = "record at byte " + std::to_string(at) + " of the undo journal is damaged";
                    return undo::DAMAGED;
                }
                at += 8 + len;
                if (!tail && e.type == Entry::SAVED && e.in_log) {
                    // The file's bytes and their CRC follow the entry.
                    if (log.size() - at < e.size + 4) {
                        tail = true;
                    } else if (log.crc(at, e.size) != uint32_t(get(log.substr(at + e.size, 4), 0, 4))) {
                        why = "the saved " + e.path + " in the undo journal is damaged";
                        return undo::DAMAGED;
                    }
                    e.log_at = at;
                    at += e.size + 4;
                }
            }
        }
        if (tail) break; // written only partly: what it would undo never happened
        if (e.type == ROOT) {
            std::string norm;
            if (!sound_root(e.path, norm) || norm != e.path) {
                why = "the undo journal names " + e.path + " as a root, where no journal may act";
                return undo::OUTSIDE;
            }
            j.roots.push_back(norm);
            continue;
        }
        if (e.type == UNDONE) {
            auto it = by_seq.find(e.seq);
            if (it == by_seq.end()) {
                why = "the undo journal marks entry " + std::to_string(e.seq) + " done, which it does not hold";
                return undo::DAMAGED;
            }
            j.entries[it->second].undone = true;
            continue;
        }
        if (e.type != Entry::MADE && e.type != Entry::SAVED && e.type != Entry::FOLDER && e.type != Entry::LINK &&
            e.type != Entry::MOVED) {
            why = "the undo journal holds an entry of unknown type " + std::to_string(int(e.type));
            return undo::DAMAGED;
        }
        if (e.seq <= last) {
            why = "the undo journal's entries are out of order at " + std::to_string(e.seq);
            return undo::DAMAGED;
        }
        last = e.seq;
        DosPath dp;
        bool named = parse_path(e.path.c_str(), false, dp) && dp.text() == e.path;
        bool allowed = named && (in_roots(j.roots, e.path) ||
                                 (e.type == Entry::MADE && e.is_dir && top_level(e.path) && !reserved(e.path)));
        if (allowed && e.type == Entry::MOVED) {
            DosPath dq;
            allowed = parse_path(e.other.c_str(), false, dq) && dq.text() == e.other && in_roots(j.roots, e.other);
        }
        if (!allowed) {
            why = "the undo journal names " + e.path + (e.type == Entry::MOVED ? " and " + e.other : "") +
                  ", outside the directories it was kept for";
            return undo::OUTSIDE;
        }
        by_seq[e.seq] = j.entries.size();
        j.entries.push_back(e);
    }
    if (j.roots.empty()) {
        why = "the undo journal names no root";
        return undo::DAMAGED;
    }
    return undo::OK;
}

// Checks that every save file a pending entry needs is there, whole.
undo::Status check_saves(int dir, undo::Journal& j, std::string& why)
{
    j.saved_bytes = 0;
    for (const Entry& e : j.entries) {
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
        j.saved_bytes += e.size;
    }
    return undo::OK;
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

// The journal directory and the directory that holds it.
struct JournalPlace {
    Resolved where;
    HostFd dir;
};

int locate(JournalPlace& jp)
{
    if (resolve(undo::DIR, jp.where) != 0) return -1;
    if (!jp.where.exists) return fail(E_PATH_NOT_FOUND);
    if (!jp.where.is_dir || jp.where.is_link) return fail(E_ACCESS_DENIED);
    jp.dir = HostFd(open_dir_at(jp.where.dir.get(), jp.where.name.c_str()));
    return jp.dir.ok() ? 0 : fail(E_ACCESS_DENIED);
}

// ---------------------------------------------------------------- undoing

int set_state(int fd, const Entry& e, bool times)
{
    if (::fchmod(fd, mode_t(e.mode)) != 0) return -1;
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

// Where an entry's path is now: its directory (which must exist) and name.
int place_of(const std::string& path, Resolved& r)
{
    DosPath p;
    if (!parse_path(path.c_str(), false, p) || p.parts.empty()) return fail(E_PATH_NOT_FOUND);
    return resolve(p, r);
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
        case Entry::SAVED: {
            std::string save = save_name(e.seq);
            ::unlinkat(dir, kRestoreTemp, 0);
            if (e.in_log) {
                HostFd src(::openat(jdir, kLog, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                if (!src.ok() || copy_range(src.get(), e.log_at, e.size, dir, kRestoreTemp) != 0)
                    return fail(E_WRITE_FAULT);
            } else if (fault_point(FAULT_RENAME)) {
                return -1;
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
            struct stat sb;
            if (::fstatat(dir, name, &sb, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sb.st_mode) && !remove_entry(dir, name))
                return fail(E_ACCESS_DENIED);
            if (fault_point(FAULT_RENAME)) return -1;
            if (::renameat(dir, kRestoreTemp, dir, name) != 0) return fail(host_error(E_ACCESS_DENIED));
            // Put back already by a rollback that stopped before its mark:
            // both names are links to the save, and the rename left both.
            ::unlinkat(dir, kRestoreTemp, 0);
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
        case Entry::LINK:
            if (!remove_entry(dir, name)) return fail(E_ACCESS_DENIED);
            if (fault_point(FAULT_WRITE)) return -1;
            if (::symlinkat(e.other.c_str(), dir, name) != 0) return fail(host_error(E_ACCESS_DENIED));
            break;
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

} // namespace
} // namespace detail

namespace undo {

using namespace detail;

const char* status_text(Status s)
{
    switch (s) {
        case OK: return "ok";
        case NONE: return "no journal";
        case DAMAGED: return "damaged";
        case FOREIGN: return "not a journal of this kind";
        case OUTSIDE: return "names places outside its directories";
        case FAILED: return "a step failed";
    }
    return "?";
}

bool active() { return rec().on; }

bool switched_off() { return journal_disabled(); }

int begin(const std::vector<std::string>& roots, std::string& why)
{
    Recorder& r = rec();
    if (r.on) {
        why = "a journal is already being kept";
        return fail(E_ACCESS_DENIED);
    }
    if (journal_disabled()) {
        why = "the undo journal is switched off (DOS_UNDO=0)";
        return fail(E_ACCESS_DENIED);
    }
    std::vector<std::string> norm;
    for (const std::string& root : roots) {
        std::string n;
        DosPath dp;
        // A name DOS cannot hold names no place the programs could change.
        if (!parse_path(root.c_str(), false, dp)) continue;
        if (!sound_root(root, n)) {
            why = root + " cannot be a root of the undo journal";
            return fail(E_ACCESS_DENIED);
        }
        bool dup = false;
        for (const std::string& m : norm) dup = dup || m == n;
        if (!dup) norm.push_back(n);
    }
    Resolved where;
    if (resolve(DIR, where) != 0) {
        why = "C:\\ cannot be reached";
        return -1;
    }
    if (where.exists) {
        why = "C:\\_UNDO_ exists already";
        return fail(E_ACCESS_DENIED);
    }
    if (check_drive(kJournalDrive, true) != 0) {
        why = "drive C: cannot be written";
        return -1;
    }
    std::string header(kMagic, 8);
    put(header, kVersion, 4);
    for (const std::string& n : norm) {
        Entry e;
        e.type = ROOT;
        e.path = n;
        header += encode(e);
    }
    if (fault_point(FAULT_WRITE)) return -1;
    if (::mkdirat(where.dir.get(), where.name.c_str(), 0777) != 0) {
        why = "C:\\_UNDO_ cannot be made";
        return fail(host_error(E_ACCESS_DENIED));
    }
    used_dir(kJournalDrive, true);
    HostFd dir(open_dir_at(where.dir.get(), where.name.c_str()));
    HostFd log;
    bool ok = dir.ok();
    if (ok) log = HostFd(::openat(dir.get(), kLogTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    ok = ok && log.ok() && write_all(log.get(), header) && ::fdatasync(log.get()) == 0;
    if (ok && fault_point(FAULT_RENAME)) ok = false;
    ok = ok && ::renameat(dir.get(), kLogTemp, dir.get(), kLog) == 0;
    if (ok && flush_fd(dir.get()) != 0) ok = false;
    if (ok && flush_fd(where.dir.get()) != 0) ok = false;
    if (!ok) {
        int e = last_error() ? last_error() : E_WRITE_FAULT;
        remove_entry(where.dir.get(), where.name.c_str());
        forget_used(kJournalDrive);
        why = "the undo journal cannot be written";
        return fail(e);
    }
    int fl = ::fcntl(log.get(), F_GETFL);
    ::fcntl(log.get(), F_SETFL, fl | O_APPEND);
    used_changed(kJournalDrive, 0, header.size());
    r.roots = norm;
    r.dir = std::move(dir);
    r.log = std::move(log);
    r.log_size = header.size();
    r.seq = 0;
    r.kept.clear();
    r.on = true;
    return 0;
}

int add_root(const char* root)
{
    Recorder& r = rec();
    if (!r.on) return fail(E_INVALID_FUNCTION);
    std::string n;
    DosPath dp;
    if (!root || !parse_path(root, false, dp)) return 0;
    if (!sound_root(root, n)) return fail(E_ACCESS_DENIED);
    for (const std::string& m : r.roots)
        if (below(n, m)) return 0;
    Entry e;
    e.type = ROOT;
    e.path = n;
    Busy b;
    if (append(encode(e)) != 0) return -1;
    r.roots.push_back(n);
    return 0;
}

int commit()
{
    Recorder& r = rec();
    if (!r.on) return 0;
    r.on = false;
    r.log.reset();
    r.kept.clear();
    Resolved where;
    int rc =
        resolve(DIR, where) == 0 && where.exists ? delete_journal(where.dir.get(), where.name.c_str(), r.dir.get()) : 0;
    r.dir.reset();
    return rc;
}

void stop()
{
    Recorder& r = rec();
    r.on = false;
    r.log.reset();
    r.dir.reset();
    r.kept.clear();
}

bool present()
{
    JournalPlace jp;
    if (locate(jp) != 0) return false;
    struct stat sb;
    if (::fstatat(jp.dir.get(), kLog, &sb, AT_SYMLINK_NOFOLLOW) == 0) return true;
    // The rest of a commit or rollback that was stopped: nothing to undo.
    remove_entry(jp.where.dir.get(), jp.where.name.c_str());
    forget_used(kJournalDrive);
    return false;
}

// OK when a journal of a stopped run lies there to be read or deleted.
static Status journal_at_hand(std::string& why)
{
    if (rec().on) {
        why = "the journal is being kept by this run";
        return FAILED;
    }
    if (!present()) {
        why = "there is no undo journal in C:\\_UNDO_";
        return NONE;
    }
    return OK;
}

Status read(Journal& out, std::string& why)
{
    out = Journal{};
    if (Status s = journal_at_hand(why); s != OK) return s;
    JournalPlace jp;
    if (locate(jp) != 0) {
        why = "C:\\_UNDO_ cannot be read";
        return FAILED;
    }
    HostFd fd(::openat(jp.dir.get(), kLog, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat sb;
    if (!fd.ok() || ::fstat(fd.get(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
        why = "C:\\_UNDO_\\UNDO.LOG cannot be read";
        return DAMAGED;
    }
    LogFile log{fd.get(), uint64_t(sb.st_size)};
    Status s = parse_log(log, out, why);
    if (s != OK) return s;
    return check_saves(jp.dir.get(), out, why);
}

Status rollback(std::string& why)
{
    Journal j;
    Status s = read(j, why);
    if (s != OK) return s;
    JournalPlace jp;
    if (locate(jp) != 0) {
        why = "C:\\_UNDO_ cannot be read";
        return FAILED;
    }
    HostFd log(::openat(jp.dir.get(), kLog, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!log.ok()) {
        why = "C:\\_UNDO_\\UNDO.LOG cannot be written";
        return FAILED;
    }
    for (size_t i = j.entries.size(); i-- > 0;) {
        const Entry& e = j.entries[i];
        if (e.undone) continue;
        if (undo_one(jp.dir.get(), e) != 0) {
            why = std::string("cannot put back ") + e.path + ": " + error_text(last_error());
            forget_used(0);
            return FAILED;
        }
        // Marked only once it is done and on the disk: a stopped rollback
        // does the step again, which comes to the same.
        Entry u;
        u.type = UNDONE;
        u.seq = e.seq;
        std::string r = encode(u);
        if (fault_point(FAULT_WRITE) || !write_all(log.get(), r) || flush_fd(log.get()) != 0) {
            why = "the undo journal cannot be written";
            forget_used(0);
            return FAILED;
        }
    }
    forget_used(0);
    if (delete_journal(jp.where.dir.get(), jp.where.name.c_str(), jp.dir.get()) != 0) {
        why = "the undo journal was applied but cannot be deleted";
        return FAILED;
    }
    return OK;
}

Status discard(std::string& why)
{
    if (Status s = journal_at_hand(why); s != OK) return s;
    JournalPlace jp;
    if (locate(jp) != 0 || delete_journal(jp.where.dir.get(), jp.where.name.c_str(), jp.dir.get()) != 0) {
        why = "C:\\_UNDO_ cannot be deleted";
        return FAILED;
    }
    return OK;
}

namespace {

uint64_t bytes_below(int dir, const std::function<bool(const std::string&)>& pick)
{
    uint64_t total = 0;
    int fd = ::dup(dir);
    ::DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    std::vector<std::string> subdirs;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat sb;
        if (::fstatat(dir, n.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(sb.st_mode) && (!pick || pick(dos_name_of(n))))
            total += clusters_of(uint64_t(sb.st_size)) * CLUSTER;
        if (S_ISDIR(sb.st_mode)) subdirs.push_back(n);
    }
    ::closedir(d);
    for (const std::string& n : subdirs) {
        HostFd sub(open_dir_at(dir, n.c_str()));
        if (sub.ok()) total += bytes_below(sub.get(), pick);
    }
    return total;
}

} // namespace

uint64_t tree_bytes(const std::string& root, const std::function<bool(const std::string&)>& pick)
{
    Resolved r;
    if (resolve(root.c_str(), r) != 0 || !r.exists || !r.is_dir) return 0;
    HostFd d(open_dir_at(r.at_dir(), r.at_name()));
    return d.ok() ? bytes_below(d.get(), pick) : 0;
}

} // namespace undo
} // namespace dos
