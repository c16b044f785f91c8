// File handles.  A handle is a host file descriptor with a few DOS flags; the
// calls go straight to the host (no path work, no buffering) because the
// table engines make many small reads and writes.  Text mode handles turn
// CR LF into LF and stop at Ctrl-Z on reading, and write LF as CR LF.
#include "platform/dos/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/dos/changer.h"
#include "platform/dos/image.h"

namespace dos {
namespace detail {

// Closes the host descriptors directly, without the archive marking that close() does. Once the
// table is cleared, handle_of() refuses every handle number given out before.
void close_all_handles()
{
    for (Handle& h : st().handles)
        if (h.fd >= 0) ::close(h.fd);
    st().handles.clear();
}

namespace {

// The number minus FIRST_HANDLE is the index that open() chose. The error is already set when this
// gives nullptr, so callers just return -1. The pointer leads into the handles vector, which
// open() may grow, so it must not be kept across an open().
Handle* handle_of(int h)
{
    State& s = st();
    int i = h - FIRST_HANDLE;
    if (i < 0 || i >= int(s.handles.size()) || s.handles[i].fd < 0) {
        s.error = E_INVALID_HANDLE;
        return nullptr;
    }
    return &s.handles[i];
}

// A handle on a changer diskette works only while that diskette is in the
// drive; a swapped diskette is the DOS "invalid disk change".
int check_handle_drive(const Handle& h, bool writing)
{
    if (h.drive != 1 || !changer::active()) return check_drive(h.drive, writing);
    while (true) {
        // Runs again on each round, since the state of the drive may have changed while critical()
        // was being answered. The loop ends only with the right diskette in place or with a
        // failure.
        if (check_drive(1, writing) != 0) return -1;
        if (changer_current() == h.diskette) return 0;
        if (!critical(15, 1, writing)) return -1;
    }
}

// Starts again after a signal, but passes on a short count and any other error as they are, so
// callers must take fewer than n bytes as a normal result.
ssize_t host_read(int fd, void* buf, size_t n)
{
    ssize_t r;
    do r = ::read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

// Writes all of buf; on a failure the file is cut back to where it ended
// before (old_size, when known, i.e. >= 0), so that no part of the data
// stays behind the old end.
bool host_write_all(int fd, const char* buf, size_t n, off_t old_size, off_t start)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(fd, buf + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // Kept because ftruncate and lseek may overwrite errno, and the callers choose their
            // DOS error from it.
            int e = errno;
            // With old_size 100 and start 90, a write that stops after 15 bytes has reached 105,
            // so the file is cut back to 100 and the position returns to 90. Bytes 90 to 99 keep
            // their new contents. Had it stopped after 5 bytes, nothing would lie past the old end
            // and nothing would be cut.
            if (old_size >= 0 && start + off_t(done) > old_size) {
                if (::ftruncate(fd, start > old_size ? start : old_size) == 0) ::lseek(fd, start, SEEK_SET);
            }
            // A write that returns 0 sets no errno; ENOSPC makes write() report a full disk for
            // it.
            errno = w == 0 ? ENOSPC : e;
            return false;
        }
        done += size_t(w);
    }
    return true;
}

// The journal keeps a file before the first change made through a handle.
int undo_first_change(Handle& h)
{
    if (undo_inplace(h.path, h.fd) != 0) return -1;
    // Set only after success, so a failed attempt stops this change and is made again before the
    // next one.
    h.undo_checked = true;
    return 0;
}

// Translation only drops bytes, so reading at most n raw bytes can't overrun out. A result of 0
// means the end of the text, which is why the loop reads on when a whole block has shrunk to
// nothing.
int read_text(Handle& h, char* out, unsigned n)
{
    std::vector<char> raw(n);
    unsigned produced = 0;
    while (produced == 0) {
        ssize_t got = host_read(h.fd, raw.data(), n);
        if (got < 0) return fail(E_READ_FAULT);
        if (got == 0) return 0;
        for (ssize_t i = 0; i < got; ++i) {
            char c = raw[size_t(i)];
            if (c == 0x1A) {
                // Ctrl-Z ends the text; the position stays on it.
                ::lseek(h.fd, off_t(i - got), SEEK_CUR);
                // With 10 bytes read and the mark at index 4, the seek goes back 6. The next read
                // then meets the mark first and returns 0, so the end of the text stays the end
                // until the caller seeks.
                return int(produced);
            }
            // Only a CR directly before an LF is dropped; a lone CR reaches the caller.
            if (c == '\r') {
                if (i + 1 < got) {
                    if (raw[size_t(i + 1)] == '\n') continue;
                } else {
                    char next = 0;
                    // The CR is the last byte of the block, so the byte after it is peeked at with
                    // pread, which leaves the position alone. Reading CR LF with n = 1 drops the
                    // CR, goes round again and returns the LF.
                    off_t pos = ::lseek(h.fd, 0, SEEK_CUR);
                    if (::pread(h.fd, &next, 1, pos) == 1 && next == '\n') continue;
                }
            }
            out[produced++] = c;
        }
    }
    return int(produced);
}

} // namespace
} // namespace detail

using namespace detail;

// Gives a handle number, or -1 with the error set. The handle table is changed only after the last
// check, so a failed open leaves it as it was, though a file that openat has already created stays
// on the disk.
int open(const char* path, int flags)
{
    if (image::path_on(path)) return image::open(path, flags);
    int acc = flags & DOS_O_ACCESS;
    if (acc == DOS_O_ACCESS) return fail(E_INVALID_ACCESS);
    DosPath p;
    if (!parse_path(path, false, p)) return -1;
    Resolved r;
    if (resolve(p, r) != 0) return -1;
    if (p.parts.empty() || r.escapes || (r.exists && r.is_dir)) return fail(E_ACCESS_DENIED);
    if (!r.exists && !(flags & OPEN_CREAT)) return fail(E_FILE_NOT_FOUND);
    if (r.exists && (flags & OPEN_CREAT) && (flags & OPEN_EXCL)) return fail(E_FILE_EXISTS);
    // OPEN_CREAT counts as writing even when the file exists and is opened for reading only.
    bool writing = acc != OPEN_RDONLY || (flags & (OPEN_CREAT | OPEN_TRUNC));
    if (check_drive(p.drive, writing) != 0) return -1;
    State& s = st();
    // The lowest free slot is taken again; slot equal to the table size means a new one is
    // appended below. The limit is tested before openat, so running out of handles creates no
    // file.
    size_t slot = 0;
    while (slot < s.handles.size() && s.handles[slot].fd >= 0) ++slot;
    if (slot >= size_t(MAX_HANDLES)) return fail(E_TOO_MANY_OPEN);
    // A new name needs a free entry in its directory; a diskette's root has
    // a fixed number of them.
    if (!r.exists && root_full(p.drive, r.dir.get())) return fail(E_ACCESS_DENIED);

    // Opened without waiting and not yet cut: a pipe or a device would
    // block or lose its data, and DOS has no such files.  What is there is
    // looked at through the descriptor itself before anything changes.
    int hf = acc == OPEN_WRONLY ? O_WRONLY : acc == OPEN_RDWR ? O_RDWR : O_RDONLY;
    if (flags & OPEN_CREAT) hf |= O_CREAT;
    if (flags & OPEN_EXCL) hf |= O_EXCL;
    if (flags & OPEN_APPEND) hf |= O_APPEND;
    hf |= O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    // This and the next step must come before openat: if undo_made() fails, the new file is never
    // created.
    if (!r.exists && (flags & OPEN_CREAT) && undo_made(p, false) != 0) return -1;
    if (r.exists && (acc != OPEN_RDONLY || (flags & OPEN_TRUNC)) && own_file(p, r, true) != 0) return -1;
    HostFd fd(::openat(r.at_dir(), r.at_name(), hf, 0666));
    if (!fd.ok()) {
        if (errno == ENOENT) return fail(E_FILE_NOT_FOUND);
        // ENXIO comes from a pipe without a reader opened for writing, ELOOP from a link that
        // O_NOFOLLOW refuses; neither is a file DOS could have.
        return fail(errno == ENXIO || errno == ELOOP ? E_ACCESS_DENIED : host_error(E_ACCESS_DENIED));
    }
    bool made = !r.exists;
    // The file exists from here on, so the counts and the index follow at once, even if a later
    // check makes the open fail.
    if (made) {
        root_entry_changed(p.drive, r.dir.get(), +1);
        index_entry_changed(r.dir.get(), r.name, true);
    }
    struct stat sb;
    if (::fstat(fd.get(), &sb) != 0 || !S_ISREG(sb.st_mode)) return fail(E_ACCESS_DENIED);
    // The host would let root write anyway; DOS refuses a read-only file.
    if (!made && (acc != OPEN_RDONLY || (flags & OPEN_TRUNC)) && !(sb.st_mode & S_IWUSR)) return fail(E_ACCESS_DENIED);
    // The flags are read first so that only O_NONBLOCK is cleared and O_APPEND survives.
    int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return fail(E_ACCESS_DENIED);
    // A file that is already empty needs no cut and so uses up no fault point. Otherwise the undo
    // copy comes first, while the old contents are still there.
    if ((flags & OPEN_TRUNC) && sb.st_size > 0) {
        if (undo_on() && undo_inplace(p.text(), fd.get()) != 0) return -1;
        if (fault_point(FAULT_WRITE)) return -1;
        if (::ftruncate(fd.get(), 0) != 0) return fail(host_error(E_ACCESS_DENIED));
        used_changed(p.drive, uint64_t(sb.st_size), 0);
    }

    Handle h;
    // From here the handle owns the descriptor, and close() or close_all_handles() must close it.
    h.fd = fd.release();
    h.drive = p.drive;
    h.diskette = (p.drive == 1 && changer::active()) ? changer_current() : 0;
    // OPEN_BINARY wins when both flags are given.
    h.text = (flags & OPEN_TEXT) && !(flags & OPEN_BINARY);
    h.append = flags & OPEN_APPEND;
    h.can_read = acc != OPEN_WRONLY;
    h.can_write = acc != OPEN_RDONLY;
    // Creating or truncating counts as a change, so close() marks the file even if nothing is
    // written.
    h.wrote = made || (flags & OPEN_TRUNC);
    h.link = r.is_link;
    if (h.can_write) {
        h.path = p.text();
        h.undo_checked = false;
    }
    if (slot == s.handles.size())
        s.handles.push_back(h);
    else
        s.handles[slot] = h;
    return FIRST_HANDLE + int(slot);
}

int read(int hn, void* buf, unsigned n)
{
    if (hn == 0) {
        ssize_t r = host_read(hn, buf, n);
        return r < 0 ? fail(E_READ_FAULT) : int(r);
    }
    Handle* h = handle_of(hn);
    if (!h) return -1;
    if (h->image) return image::read(*h, buf, n);
    if (!h->can_read) return fail(E_ACCESS_DENIED);
    if (h->drive <= 2 && check_handle_drive(*h, false) != 0) return -1;
    if (n == 0) return 0;
    // The count is returned as an int, so a larger request is shortened and doesn't come back as a
    // negative number.
    if (n > INT_MAX) n = INT_MAX;
    if (h->text) return read_text(*h, static_cast<char*>(buf), n);
    ssize_t r = host_read(h->fd, buf, n);
    return r < 0 ? fail(E_READ_FAULT) : int(r);
}

// Leaves the handle's position where it was. It does none of the CR LF and Ctrl-Z work of read(),
// so text handles are refused.
int pread(int hn, void* buf, unsigned n, long offset)
{
    Handle* h = handle_of(hn);
    if (!h) return -1;
    if (h->image) return image::pread(*h, buf, n, offset);
    if (!h->can_read) return fail(E_ACCESS_DENIED);
    if (h->text) return fail(E_INVALID_FUNCTION);
    if (offset < 0) return fail(E_SEEK);
    if (h->drive <= 2 && check_handle_drive(*h, false) != 0) return -1;
    if (n == 0) return 0;
    if (n > INT_MAX) n = INT_MAX;
    ssize_t r;
    do r = ::pread(h->fd, buf, n, off_t(offset));
    while (r < 0 && errno == EINTR);
    return r < 0 ? fail(E_READ_FAULT) : int(r);
}

// Returns the count of the caller's bytes, not of those that reach the file: in text mode "a\nb"
// puts 4 bytes on the disk and returns 3.
int write(int hn, const void* buf, unsigned n)
{
    if (hn == 1 || hn == 2) {
        return host_write_all(hn, static_cast<const char*>(buf), n, -1, 0) ? int(n) : fail(E_WRITE_FAULT);
    }
    Handle* h = handle_of(hn);
    if (!h) return -1;
    if (h->image) return image::write(*h, buf, n);
    if (!h->can_write) return fail(E_ACCESS_DENIED);
    if (h->drive <= 2 && check_handle_drive(*h, true) != 0) return -1;
    // DOS cuts the file at a write of nothing; that is left to chsize().
    if (n == 0) return 0;
    if (n > INT_MAX) n = INT_MAX;
    const char* data = static_cast<const char*>(buf);
    std::vector<char> cooked;
    size_t len = n;
    if (h->text) {
        // Room for about one LF in eight bytes; the vector grows by itself if there are more.
        cooked.reserve(n + n / 8 + 1);
        for (unsigned i = 0; i < n; ++i) {
            if (data[i] == '\n') cooked.push_back('\r');
            cooked.push_back(data[i]);
        }
        data = cooked.data();
        len = cooked.size();
    }
    // The undo copy must be made before anything changes, and its failure stops the write.
    if (!h->undo_checked && undo_on() && undo_first_change(*h) != 0) return -1;
    // One call is one fault point however many host writes it takes. The fault point has set the
    // error itself, so -1 is enough.
    if (fault_point(FAULT_WRITE)) return -1;
    h->wrote = true;
    // A capacity of 0 means no limit is kept for this drive, so the size checks below are skipped.
    uint64_t cap = drive_capacity(h->drive);
    if (!cap) {
        // Plain drives: the write goes straight through.
        if (!host_write_all(h->fd, data, len, -1, 0))
            return fail(errno == ENOSPC || errno == EDQUOT ? E_DISK_FULL : E_WRITE_FAULT);
        return int(n);
    }
    struct stat sb;
    if (::fstat(h->fd, &sb) != 0) return fail(E_WRITE_FAULT);
    // In append mode the host puts the data at the end whatever the position is, so the end is the
    // true start.
    off_t start = h->append ? sb.st_size : ::lseek(h->fd, 0, SEEK_CUR);
    uint64_t end = uint64_t(start) + len;
    uint64_t old = uint64_t(sb.st_size);
    if (end > old) {
        // Space is counted in whole clusters. Growth inside the clusters the file already has
        // gives 0 and is allowed even on a full drive.
        uint64_t extra = (clusters_of(end) - clusters_of(old)) * CLUSTER;
        // All or nothing: a record that does not fit is not begun.
        if (extra && drive_used(h->drive) + extra > cap) return fail(E_DISK_FULL);
    }
    bool ok = host_write_all(h->fd, data, len, sb.st_size, start);
    // Saved before fstat and the accounting can change errno.
    int e = errno;
    struct stat after;
    // The size is measured again, not computed, because a failed write may have left the file at
    // another length than planned.
    if (::fstat(h->fd, &after) == 0) used_changed(h->drive, old, uint64_t(after.st_size));
    if (!ok) return fail(e == ENOSPC || e == EDQUOT ? E_DISK_FULL : E_WRITE_FAULT);
    return int(n);
}

// Positions count bytes in the file, so on a text handle each CR that read() drops still counts.
long lseek(int hn, long offset, int whence)
{
    Handle* h = handle_of(hn);
    if (!h) return -1;
    if (h->image) return image::lseek(*h, offset, whence);
    if (whence < 0 || whence > 2) return fail(E_INVALID_FUNCTION);
    if (h->drive <= 2 && check_handle_drive(*h, false) != 0) return -1;
    int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(h->fd, off_t(offset), w);
    return r < 0 ? fail(E_SEEK) : long(r);
}

long filelength(int hn)
{
    Handle* h = handle_of(hn);
    if (!h) return -1;
    if (h->image) return image::filelength(*h);
    struct stat sb;
    if (::fstat(h->fd, &sb) != 0) return fail(E_READ_FAULT);
    return long(sb.st_size);
}

// The handle's position doesn't move, and bytes added by growing read as zeros.
int chsize(int hn, long size)
{
    Handle* h = handle_of(hn);
    if (!h) return -1;
    if (h->image) return image::chsize(*h, size);
    if (!h->can_write) return fail(E_ACCESS_DENIED);
    if (size < 0) return fail(E_INVALID_DATA);
    if (h->drive <= 2 && check_handle_drive(*h, true) != 0) return -1;
    struct stat sb;
    if (::fstat(h->fd, &sb) != 0) return fail(E_WRITE_FAULT);
    // Only growth is checked for room, by the same cluster count as in write(); shrinking is
    // always allowed on a full drive.
    if (uint64_t cap = drive_capacity(h->drive); cap && uint64_t(size) > uint64_t(sb.st_size)) {
        uint64_t extra = (clusters_of(uint64_t(size)) - clusters_of(uint64_t(sb.st_size))) * CLUSTER;
        if (extra && drive_used(h->drive) + extra > cap) return fail(E_DISK_FULL);
    }
    if (!h->undo_checked && undo_on() && undo_first_change(*h) != 0) return -1;
    if (fault_point(FAULT_WRITE)) return -1;
    if (::ftruncate(h->fd, off_t(size)) != 0) return fail(host_error(E_WRITE_FAULT));
    used_changed(h->drive, uint64_t(sb.st_size), uint64_t(size));
    h->wrote = true;
    return 0;
}

int commit(int hn)
{
    Handle* h = handle_of(hn);
    if (!h) return -1;
    if (h->image) return image::commit(*h);
    if (fault_point(FAULT_FLUSH)) return -1;
    // EINVAL means that the host can't sync this kind of file, which is not taken as a failed
    // write.
    if (::fdatasync(h->fd) != 0 && errno != EINVAL) return fail(E_WRITE_FAULT);
    return 0;
}

int close(int hn)
{
    if (hn >= 0 && hn <= 2) return 0; // the standard devices stay open
    Handle* h = handle_of(hn);
    if (!h) return -1;
    if (h->image) return image::close(*h);
    // Has to come before the close, as it works through the descriptor.
    if (h->wrote) mark_archive(h->fd);
    int r = ::close(h->fd);
    *h = Handle{};
    // The slot has been given up even when the host reports an error, so the caller can't close
    // the same handle again.
    return r == 0 ? 0 : fail(E_WRITE_FAULT);
}

int get_ftime(int hn, uint16_t& date, uint16_t& time)
{
    Handle* h = handle_of(hn);
    if (!h) return -1;
    if (h->image) return image::get_ftime(*h, date, time);
    struct stat sb;
    if (::fstat(h->fd, &sb) != 0) return fail(E_READ_FAULT);
    unix_to_dos((long long)sb.st_mtime, date, time);
    return 0;
}

int set_ftime(int hn, uint16_t date, uint16_t time)
{
    Handle* h = handle_of(hn);
    if (!h) return -1;
    if (h->image) return image::set_ftime(*h, date, time);
    if (h->drive <= 2 && check_handle_drive(*h, true) != 0) return -1;
    // Converted and checked before the undo step, so a date that can't be converted changes
    // nothing.
    const time_t t = time_t(dos_to_unix(date, time));
    if (t == time_t(-1)) return fail(E_INVALID_DATA);
    if (!h->undo_checked && undo_on() && undo_first_change(*h) != 0) return -1;
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    // Leaves the access time alone; the second element is the modification time.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = t;
    ts[1].tv_nsec = 0;
    if (::futimens(h->fd, ts) != 0) return fail(host_error(E_ACCESS_DENIED));
    return 0;
}

// Borrows a handle for the moment, so it fails when the table is full.
int get_ftime(const char* path, uint16_t& date, uint16_t& time)
{
    int h = open(path, OPEN_RDONLY);
    if (h < 0) return -1;
    int r = get_ftime(h, date, time);
    close(h);
    return r;
}

// The year has 7 bits, hence the range 1980 to 2107; month and day are masked, not checked. 14
// March 1995 gives 15 << 9 | 3 << 5 | 14 = 0x1E6E.
uint16_t pack_date(int year, int month, int day)
{
    if (year < 1980) year = 1980;
    if (year > 2107) year = 2107;
    return uint16_t(((year - 1980) << 9) | ((month & 15) << 5) | (day & 31));
}

// Seconds are kept in steps of two, so an odd second is lost: 13:45:31 packs to 0x6DAF, which
// unpack_time() turns into 13:45:30.
uint16_t pack_time(int hour, int minute, int second)
{
    return uint16_t(((hour & 31) << 11) | ((minute & 63) << 5) | ((second / 2) & 31));
}

// Nothing is checked: a date of 0 gives month 0 and day 0 of 1980, which is no real day.
void unpack_date(uint16_t d, int& year, int& month, int& day)
{
    year = 1980 + (d >> 9);
    month = (d >> 5) & 15;
    day = d & 31;
}

// The bit fields can hold more than a clock shows, up to hour 31, minute 63 and second 62, and
// such values come out unchanged.
void unpack_time(uint16_t t, int& hour, int& minute, int& second)
{
    hour = t >> 11;
    minute = (t >> 5) & 63;
    second = (t & 31) * 2;
}

} // namespace dos
