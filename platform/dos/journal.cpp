// The undo journal's public calls (see journal.h): starting, committing and
// stopping a recording, and reading, applying or deleting a stopped one.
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

namespace dos {

namespace detail::journal {

// Only the exact value 0 switches the journal off; unset, empty or 00 leaves it on.
bool journal_disabled()
{
    const char* v = std::getenv("DOS_UNDO");
    return v && std::strcmp(v, "0") == 0;
}

} // namespace detail::journal

namespace undo {

using namespace detail;
using namespace detail::journal;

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

// Checks the roots, the place and the drive before it makes anything. The recorder is filled in
// only after the log is on the disk under its final name, so a failure on the way leaves recording
// off.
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
        // Only an equal root is dropped; a root inside another one gets its own record.
        for (const std::string& m : norm) dup = dup || m == n;
        if (!dup) norm.push_back(n);
    }
    Resolved where;
    if (resolve(DIR, where) != 0) {
        why = "C:\\ cannot be reached";
        return -1;
    }
    // An old journal may still be needed to undo a stopped run, so it is never overwritten here.
    if (where.exists) {
        why = "C:\\_UNDO_ exists already";
        return fail(E_ACCESS_DENIED);
    }
    if (check_drive(kJournalDrive, true) != 0) {
        why = "drive C: cannot be written";
        return -1;
    }
    // The header is the magic, the version and one ROOT record for each root, built in memory so
    // that it goes out in one write.
    std::string header(kMagic, size_t(layout::MAGIC.size));
    put(header, kVersion, layout::VERSION.size);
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
    // The bytes must be on the disk before the rename, or a crash could leave the final name on an
    // incomplete header.
    ok = ok && log.ok() && write_all(log.get(), header) && ::fdatasync(log.get()) == 0;
    if (ok && fault_point(FAULT_RENAME)) ok = false;
    ok = ok && ::renameat(dir.get(), kLogTemp, dir.get(), kLog) == 0;
    // The first flush keeps the renamed log, the second the journal directory's own name in its
    // parent. Recording may not start before both, or a crash could lose the journal but keep the
    // changes.
    if (ok && flush_fd(dir.get()) != 0) ok = false;
    if (ok && flush_fd(where.dir.get()) != 0) ok = false;
    if (!ok) {
        // The error is taken before the cleanup below, which may set another one.
        int e = last_error() ? last_error() : E_WRITE_FAULT;
        remove_entry(where.dir.get(), where.name.c_str());
        forget_used(kJournalDrive);
        why = "the undo journal cannot be written";
        return fail(e);
    }
    // The descriptor still refers to the log after the rename. From here on each write lands at
    // the end of the file.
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

// A null or a path DOS cannot hold is accepted and ignored, as begin skips such roots; a root
// below one already recorded needs no record either.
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
    // The record goes to the log before the list in memory grows, so the recorder never counts on
    // a root the log does not name.
    if (append(encode(e)) != 0) return -1;
    r.roots.push_back(n);
    return 0;
}

// Recording is off before the journal is deleted and stays off even when the deletion fails; the
// result tells only about the deletion. Without a recording it does nothing and returns 0.
int commit()
{
    Recorder& r = rec();
    if (!r.on) return 0;
    r.on = false;
    r.log.reset();
    r.kept.clear();
    Resolved where;
    // The directory's descriptor is still needed here, so it is closed only afterwards. When the
    // directory is no longer found there is nothing to delete, and that counts as success.
    int rc =
        resolve(DIR, where) == 0 && where.exists ? delete_journal(where.dir.get(), where.name.c_str(), r.dir.get()) : 0;
    r.dir.reset();
    return rc;
}

// Closes the descriptors and forgets what was kept, but touches nothing on the disk; rollback,
// read and discard refuse to work until this has been called.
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
    // A symbolic link under the log's name counts as a journal here; read then refuses to open it
    // and reports damage.
    if (::fstatat(jp.dir.get(), kLog, &sb, AT_SYMLINK_NOFOLLOW) == 0) return true;
    // The rest of a commit or rollback that was stopped: nothing to undo.
    remove_entry(jp.where.dir.get(), jp.where.name.c_str());
    forget_used(kJournalDrive);
    return false;
}

// OK when a journal of a stopped run lies there to be read or deleted.
static Status journal_at_hand(std::string& why)
{
    // A log still being written can be neither applied nor deleted from here.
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
    // Without O_NONBLOCK a pipe under this name would hold the open until a writer came; the test
    // for a regular file then turns it away.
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

// Begins only when read has accepted the whole log and its saves. Each entry is put back, then
// marked in the log, and the journal is deleted once all are done.
Status rollback(std::string& why, size_t* undone)
{
    size_t begun = 0;
    if (!undone) undone = &begun;
    *undone = 0;
    Journal j;
    Status s = read(j, why);
    if (s != OK) return s;
    JournalPlace jp;
    if (locate(jp) != 0) {
        why = "C:\\_UNDO_ cannot be read";
        return FAILED;
    }
    // Opened before the first step, so a log that cannot take marks stops the rollback while
    // nothing has changed. Marks are added behind the existing records.
    HostFd log(::openat(jp.dir.get(), kLog, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!log.ok()) {
        why = "C:\\_UNDO_\\UNDO.LOG cannot be written";
        return FAILED;
    }
    // Counts down without passing zero: three entries are visited as 2, 1, 0, and an empty list
    // not at all.
    for (size_t i = j.entries.size(); i-- > 0;) {
        const Entry& e = j.entries[i];
        // Put back by an earlier rollback that was stopped; it is not counted in undone.
        if (e.undone) continue;
        ++*undone; // a step that fails may have done part of its work
        if (undo_one(jp.dir.get(), e) != 0) {
            why = std::string("cannot put back ") + e.path + ": " + error_text(last_error());
            forget_used(0);
            return FAILED;
        }
        // Marked only once it is done and on the disk: a stopped rollback
        // does the step again, which comes to the same.
        Entry u;
        u.type = UNDONE;
        // The mark carries the number of the entry it settles, which is how a later read can match
        // the two.
        u.seq = e.seq;
        std::string r = encode(u);
        if (fault_point(FAULT_WRITE) || !write_all(log.get(), r) || flush_fd(log.get()) != 0) {
            why = "the undo journal cannot be written";
            forget_used(0);
            return FAILED;
        }
    }
    forget_used(0);
    // If this fails with the log still there, every entry is already marked, so another rollback
    // skips them all and only tries the deletion again.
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

// Adds up the regular files of one directory, then calls itself for the directories below. What
// cannot be opened or examined counts as nothing, so the sum may be too low but the walk goes on.
uint64_t bytes_below(int dir, const std::function<bool(const std::string&)>& pick)
{
    uint64_t total = 0;
    // closedir also closes the descriptor the stream was given, so it gets a duplicate and the
    // caller's stays open for the fstatat calls and the directories below.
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
        // pick sees the DOS name and decides on files only; directories are entered whatever they
        // are called.
        if (S_ISREG(sb.st_mode) && (!pick || pick(dos_name_of(n))))
            total += clusters_of(uint64_t(sb.st_size)) * CLUSTER;
        if (S_ISDIR(sb.st_mode)) subdirs.push_back(n);
    }
    ::closedir(d);
    // Walked after the stream is closed, so a deep tree does not hold a stream open at each level.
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
    // A root that is missing or is a file costs nothing to keep, so the answer is 0 and not an
    // error.
    if (resolve(root.c_str(), r) != 0 || !r.exists || !r.is_dir) return 0;
    HostFd d(open_dir_at(r.at_dir(), r.at_name()));
    return d.ok() ? bytes_below(d.get(), pick) : 0;
}

} // namespace undo
} // namespace dos
