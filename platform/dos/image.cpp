// The images in the drives and the DOS calls on their handles.  An image is
// read afresh when its file changed behind the machine (another program, a
// child, mtools) and no file of it is open here; the FAT is kept in memory
// and written through.
#include "platform/dos/state.h"
#include "platform/dos/image.h"
#include "platform/dos/image_impl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/dos/changer.h"
#include "platform/ascii.h"
#include "platform/dos/fat12.h"

namespace dos::detail {

namespace image {

namespace {

// Reached from static initializers too (a program's start), so made on first use.
struct Images {
    // Indexed by drive number minus one; an empty string means no image. For drive 1 the changer,
    // while active, is asked instead (see current).
    std::string mapping[26];
    // Keyed by host path, so two drives mapped to one file share a Mount and its FAT. Clearing the
    // map does not end a Mount that an open handle still holds.
    std::map<std::string, std::shared_ptr<Mount>> mounts;
};
Images& images()
{
    static Images i;
    return i;
}

// A relative name is taken from the host's working directory now, so that
// a child started elsewhere finds the same image.
std::string absolute(const std::string& file)
{
    if (file.empty() || file[0] == '/') return file;
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) + "/" + file : file;
}

// The image in the drive now: "" when the drive is no image drive.
std::string current(int drive)
{
    // Drive numbers count from 1, and this test also guards the index into mapping.
    if (drive < 1 || drive > 26) return "";
    if (drive == 1 && changer::active()) {
        int n = changer::current();
        return n ? changer_disk_image(n) : std::string();
    }
    return images().mapping[drive - 1];
}

// Answers from the cache while the path still leads to the same file with the same size, time and
// write permission; otherwise opens and reads the image anew. Null means it could not be opened;
// an image that opens but does not mount comes back with status set, which get has to check.
std::shared_ptr<Mount> mount_of(const std::string& path, const struct stat& sb)
{
    auto it = images().mounts.find(path);
    if (it != images().mounts.end()) {
        Mount& m = *it->second;
        bool same = m.dev == sb.st_dev && m.ino == sb.st_ino;
        bool unchanged = same && m.size == sb.st_size && m.mtime.tv_sec == sb.st_mtim.tv_sec &&
                         m.mtime.tv_nsec == sb.st_mtim.tv_nsec && !m.stale;
        bool ro_now = !(sb.st_mode & S_IWUSR);
        if (unchanged && ro_now == !m.writable) return it->second;
        // Open files work on this Mount's volume. A second Mount of the same file would have a FAT
        // of its own in memory, and the two would overwrite each other's changes, so even a stale
        // one is kept until its files are closed. A different inode under the path is another
        // image and is mounted anew.
        if (same && m.files_open()) return it->second;
    }
    auto m = std::make_shared<Mount>();
    m->path = path;
    bool ro = !(sb.st_mode & S_IWUSR);
    m->fd = ro ? -1 : ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    m->writable = m->fd >= 0;
    if (m->fd < 0) m->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (m->fd < 0) return nullptr;
    struct stat fsb;
    if (::fstat(m->fd, &fsb) != 0 || !S_ISREG(fsb.st_mode)) return nullptr;
    // Taken from the opened descriptor, not from the caller's stat, so they describe the file
    // actually read even if the path was exchanged in between.
    m->dev = fsb.st_dev;
    m->ino = fsb.st_ino;
    m->mtime = fsb.st_mtim;
    m->size = fsb.st_size;
    int e = m->vol.mount(m->fd, uint64_t(fsb.st_size), m->writable, st().codepage);
    m->status = e ? E_GENERAL_FAILURE : 0;
    // A failed mount is cached too, so a bad image is not read again until its file changes or the
    // mount is marked stale.
    images().mounts[path] = m;
    return m;
}

} // namespace

void now(uint16_t& date, uint16_t& time) { unix_to_dos(unix_now(), date, time); }

// Ends an operation that changed the image: takes the volume's error code and turns it into 0 or
// -1. After an error the FAT in memory may no longer match the file, so the mount is marked stale
// and mount_of reads it again once no file of it is open.
int done(Mount& m, int err)
{
    m.stamp();
    if (err) {
        m.stale = true;
        return fail(err);
    }
    return 0;
}

// Finds the mount for the disk now in the drive. Code -1 means nothing is wrong; any other code
// goes to critical, and if that asks for a retry everything is looked up again, so a disk changed
// meanwhile is noticed. On -1 out is empty.
int get(int drive, bool writing, std::shared_ptr<Mount>& out)
{
    while (true) {
        int code = -1;
        std::string path = current(drive);
        struct stat sb;
        out.reset();
        if (drive == 1 && changer::active() && changer::unformatted()) {
            code = 12;
        } else if (path.empty() || ::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
            code = 2;
        } else {
            out = mount_of(path, sb);
            if (!out)
                code = 2;
            else if (out->status)
                code = 12;
            else if (writing && (!out->writable || (drive == 1 && changer::active() && changer::write_protected())))
                code = 0;
        }
        if (code < 0) return 0;
        out.reset();
        if (!critical(code, drive, writing)) return -1;
    }
}

int locate(const char* path, bool writing, Where& w, bool wild)
{
    if (!parse_path(path, wild, w.p)) return -1;
    if (get(w.p.drive, writing, w.m) != 0) return -1;
    if (w.p.parts.empty()) {
        w.root = w.exists = true;
        return 0;
    }
    fat::Volume& v = w.m->vol;
    if (int e = v.walk(w.p.parts, w.p.parts.size() - 1, w.parent)) return fail(e);
    int e = v.find_in(w.parent, w.p.parts.back(), w.e);
    if (e == E_FILE_NOT_FOUND) return 0;
    if (e) return fail(e);
    w.exists = true;
    return 0;
}

// Called after locate, so that a missing file is reported before write protection. It asks get
// without writing, since the loop makes that test itself.
int writable(Where& w)
{
    while (!w.m->writable || (w.p.drive == 1 && changer::active() && changer::write_protected())) {
        if (!critical(0, w.p.drive, true)) return -1;
        std::shared_ptr<Mount> again;
        if (get(w.p.drive, false, again) != 0) return -1;
        // The parent and entry in w belong to the old volume; used on another mount they would
        // point at unrelated sectors.
        if (again != w.m) return fail(E_NOT_READY); // another diskette: look again from the start
    }
    return 0;
}

// The map holds weak pointers and keeps the keys of closed files, so finding the key is not
// enough.
bool is_open(Mount& m, const fat::Entry& e)
{
    auto it = m.files.find(e.where);
    return it != m.files.end() && !it->second.expired();
}

// An open file has its own copy of the directory entry, which would later put old attributes back.
// Bytes 11 to 25 are copied; the start cluster at 26 and the size at 28 stay, as the open file's
// may be newer.
void sync_open(Mount& m, const fat::Entry& e)
{
    auto it = m.files.find(e.where);
    if (it == m.files.end()) return;
    if (auto f = it->second.lock()) {
        std::memcpy(f->entry.raw + 11, e.raw + 11, 15); // attributes and times, not start and size
    }
}

unsigned attr_of(const Where& w) { return w.root ? unsigned(A_SUBDIR) : unsigned(w.e.attr() & 0x3F); }

namespace {

// Handles on the same entry share one File and so see each other's size and changes. The slot is
// weak: the File ends with its last handle, and the next open makes a new one.
std::shared_ptr<fat::File> open_file(Mount& m, const fat::Entry& e)
{
    auto& slot = m.files[e.where];
    if (auto f = slot.lock()) return f;
    auto f = std::make_shared<fat::File>(m.vol, e);
    slot = f;
    return f;
}

ImageHandle* img(Handle& h) { return h.image.get(); }

// A handle works only while its image is in the drive.
int check_handle(Handle& h, bool writing)
{
    while (true) {
        // The image is compared by path, so a handle works again once its own disk is back. An
        // empty changer is tested first, otherwise it would count as a wrong disk.
        int code = -1;
        bool changer_drive = h.drive == 1 && changer::active();
        if (changer_drive && changer::current() == 0)
            code = 2;
        else if (current(h.drive) != img(h)->image)
            code = 15;
        else if (writing && (!img(h)->m->writable || (changer_drive && changer::write_protected())))
            code = 0;
        if (code < 0) return 0;
        if (!critical(code, h.drive, writing)) return -1;
    }
}

// Only set_ftime passes touch as false, having just set the time itself.
int publish(ImageHandle& ih, bool touch)
{
    uint16_t d, t;
    now(d, t);
    return done(*ih.m, ih.f->publish(d, t, touch));
}

} // namespace

// Reads DOS_DRIVE_A_IMAGE to DOS_DRIVE_Z_IMAGE; a variable that is not set clears that drive's
// mapping.
void from_env()
{
    images().mounts.clear();
    for (int i = 0; i < 26; ++i) {
        const char* v = std::getenv((std::string("DOS_DRIVE_") + char('A' + i) + "_IMAGE").c_str());
        images().mapping[i] = v ? absolute(v) : "";
    }
}

// A drive mapped anew reads its image afresh (open handles keep theirs).
void map(int drive, const std::string& file)
{
    images().mounts.clear();
    if (drive >= 1 && drive <= 26) images().mapping[drive - 1] = absolute(file);
}

void unmap(int drive)
{
    images().mounts.clear();
    if (drive >= 1 && drive <= 26) images().mapping[drive - 1].clear();
}

// Looks at the mapping alone, while on also follows the changer; for drive 1 the two can differ.
bool mapped(int drive) { return drive >= 1 && drive <= 26 && !images().mapping[drive - 1].empty(); }
std::string mapping(int drive) { return mapped(drive) ? images().mapping[drive - 1] : std::string(); }

bool on(int drive) { return !current(drive).empty(); }

// A path without a drive letter, or a null one, is judged by the current drive. "b:\x" gives drive
// 2; a colon after anything but a letter gives false.
bool path_on(const char* dos_path)
{
    int drive = st().cur_drive;
    if (dos_path && dos_path[0] && dos_path[1] == ':') {
        char l = dos_path[0];
        l = char(ascii::upper(static_cast<unsigned char>(l)));
        if (l < 'A' || l > 'Z') return false;
        drive = l - 'A' + 1;
    }
    return on(drive);
}

void forget()
{
    // Marked, not removed, so that mount_of can still find and keep those with open files.
    for (auto& [path, m] : images().mounts) m->stale = true;
}

// ---------------------------------------------------------------- handles

int open(const char* path, int flags)
{
    int acc = flags & DOS_O_ACCESS;
    if (acc == DOS_O_ACCESS) return fail(E_INVALID_ACCESS);
    Where w;
    if (locate(path, false, w) != 0) return -1;
    if (w.root || (w.exists && w.e.is_dir())) return fail(E_ACCESS_DENIED);
    if (!w.exists && !(flags & OPEN_CREAT)) return fail(E_FILE_NOT_FOUND);
    if (w.exists && (flags & OPEN_CREAT) && (flags & OPEN_EXCL)) return fail(E_FILE_EXISTS);
    // Creating or truncating needs a writable disk even when the handle itself is only for
    // reading.
    bool writing = acc != OPEN_RDONLY || (flags & (OPEN_CREAT | OPEN_TRUNC));
    if (writing && writable(w) != 0) return -1;
    if (w.exists && writing && (acc != OPEN_RDONLY || (flags & OPEN_TRUNC)) && (w.e.attr() & A_RDONLY))
        return fail(E_ACCESS_DENIED);
    State& s = st();
    // The first closed slot is reused, or one is added at the end. This comes before any change to
    // the disk, so a full table leaves no new file behind.
    size_t slot = 0;
    while (slot < s.handles.size() && s.handles[slot].fd >= 0) ++slot;
    if (slot >= size_t(MAX_HANDLES)) return fail(E_TOO_MANY_OPEN);
    int hfd = ::fcntl(w.m->fd, F_DUPFD_CLOEXEC, 0); // the handle's slot, held by the image
    if (hfd < 0) return fail(E_TOO_MANY_OPEN);
    bool made = false;
    if (!w.exists) {
        uint16_t d, t;
        now(d, t);
        if (done(*w.m, w.m->vol.make_entry(w.parent, w.p.parts.back(), A_ARCH, d, t, w.e)) != 0) {
            ::close(hfd);
            return -1;
        }
        made = true;
    }
    auto ih = std::make_shared<ImageHandle>();
    ih->m = w.m;
    ih->f = open_file(*w.m, w.e);
    ih->image = w.m->path;
    // The entry is published at once, so the directory does not go on showing the old size until
    // close.
    if ((flags & OPEN_TRUNC) && ih->f->size > 0) {
        if (done(*w.m, ih->f->truncate(0)) != 0 || publish(*ih, true) != 0) {
            ::close(hfd);
            return -1;
        }
    }
    Handle h;
    h.fd = hfd;
    h.drive = w.p.drive;
    h.text = (flags & OPEN_TEXT) && !(flags & OPEN_BINARY);
    h.append = flags & OPEN_APPEND;
    h.can_read = acc != OPEN_WRONLY;
    h.can_write = acc != OPEN_RDONLY;
    h.wrote = made || (flags & OPEN_TRUNC);
    h.path = w.p.text();
    h.image = ih;
    if (slot == s.handles.size())
        s.handles.push_back(h);
    else
        s.handles[slot] = h;
    return FIRST_HANDLE + int(slot);
}

int read(Handle& h, void* buf, unsigned n)
{
    if (!h.can_read) return fail(E_ACCESS_DENIED);
    if (check_handle(h, false) != 0) return -1;
    ImageHandle& ih = *img(h);
    if (n == 0) return 0;
    // The count is returned as an int, which could not hold more.
    if (n > 0x7FFFFFFFu) n = 0x7FFFFFFFu;
    char* out = static_cast<char*>(buf);
    if (!h.text) {
        uint32_t got = 0;
        if (int e = ih.f->read(ih.pos, out, n, got)) return fail(e);
        ih.pos += got;
        return int(got);
    }
    // Text: CR LF reads as LF, Ctrl-Z ends the text and the position stays on it.
    std::vector<char> raw(n);
    unsigned produced = 0;
    // A block may hold nothing but a dropped CR, and returning 0 would look like the end of the
    // file. With n = 1 at CR LF, the first pass drops the CR and the second delivers the LF.
    while (produced == 0) {
        uint32_t got = 0;
        if (int e = ih.f->read(ih.pos, raw.data(), n, got)) return fail(e);
        if (got == 0) return 0;
        uint32_t i = 0;
        for (; i < got; ++i) {
            char c = raw[i];
            if (c == 0x1A) {
                ih.pos += i;
                return int(produced);
            }
            if (c == '\r') {
                char next = 0;
                uint32_t one = 0;
                // When the CR is the last byte of the block, the byte after it is read separately.
                // From "AB", CR, LF with n = 3, the CR is dropped, "AB" is returned and the next
                // read starts at the LF. A CR without an LF is kept.
                if (i + 1 < got) {
                    if (raw[i + 1] == '\n') continue;
                } else if (ih.f->read(ih.pos + i + 1, &next, 1, one) == 0 && one == 1 && next == '\n') {
                    continue;
                }
            }
            out[produced++] = c;
        }
        // Counts bytes of the file, dropped CRs included, so lseek and text reads agree on the
        // position.
        ih.pos += got;
    }
    return int(produced);
}

int write(Handle& h, const void* buf, unsigned n)
{
    if (!h.can_write) return fail(E_ACCESS_DENIED);
    if (check_handle(h, true) != 0) return -1;
    if (n == 0) return 0;
    // In text mode each byte may become two: twice 0x7FFFFFFF is 0xFFFFFFFE, which still fits the
    // 32-bit length given to the file.
    if (n > 0x7FFFFFFFu) n = 0x7FFFFFFFu;
    ImageHandle& ih = *img(h);
    const char* data = static_cast<const char*>(buf);
    std::vector<char> cooked;
    size_t len = n;
    if (h.text) {
        cooked.reserve(n + n / 8 + 1);
        for (unsigned i = 0; i < n; ++i) {
            if (data[i] == '\n') cooked.push_back('\r');
            cooked.push_back(data[i]);
        }
        data = cooked.data();
        len = cooked.size();
    }
    // Done at each write, since another handle on the same File may have made it longer.
    if (h.append) ih.pos = ih.f->size;
    h.wrote = true;
    if (done(*ih.m, ih.f->write(ih.pos, data, uint32_t(len))) != 0) return -1;
    ih.pos += uint32_t(len);
    // The caller's count, not the expanded one: "a\nb" puts 4 bytes in the file and returns 3.
    return int(n);
}

// Reads at the given offset and leaves the handle's position alone.
int pread(Handle& h, void* buf, unsigned n, long offset)
{
    if (!h.can_read) return fail(E_ACCESS_DENIED);
    if (h.text) return fail(E_INVALID_FUNCTION);
    if (offset < 0 || offset > 0xFFFFFFFFl) return fail(E_SEEK);
    if (check_handle(h, false) != 0) return -1;
    if (n == 0) return 0;
    if (n > 0x7FFFFFFFu) n = 0x7FFFFFFFu;
    uint32_t got = 0;
    if (int e = img(h)->f->read(uint32_t(offset), static_cast<char*>(buf), n, got)) return fail(e);
    return int(got);
}

long lseek(Handle& h, long offset, int whence)
{
    if (whence < 0 || whence > 2) return fail(E_INVALID_FUNCTION);
    if (check_handle(h, false) != 0) return -1;
    ImageHandle& ih = *img(h);
    // With size 100, offset -10 from the end gives 90, while -101 fails and the position stays. A
    // position past the end is accepted.
    long long base = whence == 0 ? 0 : whence == 1 ? (long long)ih.pos : (long long)ih.f->size;
    long long to = base + offset;
    if (to < 0 || to > 0xFFFFFFFFll) return fail(E_SEEK);
    ih.pos = uint32_t(to);
    return long(to);
}

long filelength(Handle& h) { return long(img(h)->f->size); }

// The handle's position is not moved, even when the file becomes shorter than it.
int chsize(Handle& h, long size)
{
    if (!h.can_write) return fail(E_ACCESS_DENIED);
    if (size < 0 || size > 0xFFFFFFFFl) return fail(E_INVALID_DATA);
    if (check_handle(h, true) != 0) return -1;
    ImageHandle& ih = *img(h);
    if (done(*ih.m, ih.f->truncate(uint32_t(size))) != 0) return -1;
    h.wrote = true;
    return 0;
}

int commit(Handle& h)
{
    ImageHandle& ih = *img(h);
    if (fault_point(FAULT_FLUSH)) return -1;
    // A file without changes needs no disk, so this comes before check_handle can ask for one.
    if (!ih.f->dirty) return 0;
    if (check_handle(h, true) != 0) return -1;
    if (publish(ih, true) != 0) return -1;
    // The entry has to be written before this, or the sync would not cover it. EINVAL means the
    // descriptor does not support syncing and is no write fault.
    if (::fdatasync(ih.m->fd) != 0 && errno != EINVAL) return fail(E_WRITE_FAULT);
    return 0;
}

int close(Handle& h)
{
    ImageHandle& ih = *img(h);
    int r = 0;
    // The entry is written when the file changed; a diskette taken out
    // meanwhile keeps what it had (as DOS leaves it).
    if (ih.f->dirty && current(h.drive) == ih.image) r = publish(ih, true);
    ::close(h.fd);
    // Drops this handle's hold on File and Mount even if publishing failed; ih refers to what h
    // held and must not be used after this.
    h = Handle{};
    return r;
}

int get_ftime(Handle& h, uint16_t& date, uint16_t& time)
{
    ImageHandle& ih = *img(h);
    date = ih.f->entry.date();
    time = ih.f->entry.time();
    return 0;
}

// What the open file is now: its size as written so far, its entry's
// attributes and time (the image file's own status says nothing of it).
int fstat(Handle& h, Stat& out)
{
    out = Stat{};
    if (check_handle(h, false) != 0) return -1;
    ImageHandle& ih = *img(h);
    // The open file's entry is used, so changes made through sync_open show here as well.
    unsigned a = ih.f->entry.attr() & (A_RDONLY | A_HIDDEN | A_SYSTEM | A_ARCH);
    out.mode = ST_IFREG | ((a & A_RDONLY) ? 0444 : 0644);
    out.attrib = a;
    out.size = ih.f->size;
    out.dev = h.drive;
    out.mtime = dos_to_unix(ih.f->entry.date(), ih.f->entry.time());
    return 0;
}

int set_ftime(Handle& h, uint16_t date, uint16_t time)
{
    if (check_handle(h, true) != 0) return -1;
    // Tested before the entry is touched, so an invalid date leaves the file as it was.
    if (dos_to_unix(date, time) == -1) return fail(E_INVALID_DATA);
    ImageHandle& ih = *img(h);
    ih.f->entry.set_time(date, time);
    ih.f->time_fixed = true;
    ih.f->dirty = true;
    return publish(ih, false);
}

} // namespace image
} // namespace dos::detail

namespace dos {

void map_image(char letter, const std::string& image_file)
{
    // Either case is accepted and anything but a letter is ignored; "c" becomes drive 3.
    letter = char(ascii::upper(static_cast<unsigned char>(letter)));
    if (letter < 'A' || letter > 'Z') return;
    map_drive(letter, "");
    detail::image::map(letter - 'A' + 1, image_file);
}

} // namespace dos
