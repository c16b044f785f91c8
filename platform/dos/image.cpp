// The DOS calls on drives that are FAT12 image files.  An image is read
// afresh when its file changed behind the machine (another program, a child,
// mtools) and no file of it is open here; the FAT is kept in memory and
// written through.
#include "platform/dos/state.h"
#include "platform/dos/image.h"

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

struct Mount {
    std::string path;
    int fd = -1;
    bool writable = false;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    off_t size = 0;
    int status = 0; // 0, or E_GENERAL_FAILURE for an image without a file system
    bool stale = false;
    fat::Volume vol;
    std::map<uint64_t, std::weak_ptr<fat::File>> files; // open files by the place of their entry
    ~Mount()
    {
        if (fd >= 0) ::close(fd);
    }
    bool files_open() const
    {
        for (auto& [w, f] : files)
            if (!f.expired()) return true;
        return false;
    }
    void stamp()
    {
        struct stat sb;
        if (::fstat(fd, &sb) == 0) {
            mtime = sb.st_mtim;
            size = sb.st_size;
        }
    }
};

struct ImageHandle {
    std::shared_ptr<Mount> m;
    std::shared_ptr<fat::File> f;
    uint32_t pos = 0;
    std::string image; // the image it was opened on: another one in the drive is a disk change
};

namespace image {

namespace {

// Reached from static initializers too (a program's start), so made on first use.
struct Images {
    std::string mapping[26];
    std::map<std::string, std::shared_ptr<Mount>> mounts;
};
Images& images()
{
    static Images i;
    return i;
}

void now(uint16_t& date, uint16_t& time) { unix_to_dos(unix_now(), date, time); }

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
    if (drive < 1 || drive > 26) return "";
    if (drive == 1 && changer::active()) {
        int n = changer::current();
        return n ? changer_disk_image(n) : std::string();
    }
    return images().mapping[drive - 1];
}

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
    m->dev = fsb.st_dev;
    m->ino = fsb.st_ino;
    m->mtime = fsb.st_mtim;
    m->size = fsb.st_size;
    int e = m->vol.mount(m->fd, uint64_t(fsb.st_size), m->writable, st().codepage);
    m->status = e ? E_GENERAL_FAILURE : 0;
    images().mounts[path] = m;
    return m;
}

// The drive's image, checked as a diskette drive is: a missing image is an
// empty drive (not ready), one without a file system unformatted, a
// read-only one write-protected; each through the critical-error hook.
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

int done(Mount& m, int err)
{
    m.stamp();
    if (err) {
        m.stale = true;
        return fail(err);
    }
    return 0;
}

// What a DOS path names on its image.
struct Where {
    std::shared_ptr<Mount> m;
    DosPath p;
    uint16_t parent = 0; // directory holding the entry
    bool root = false;
    bool exists = false;
    fat::Entry e;
    bool is_dir() const { return root || (exists && e.is_dir()); }
};

int locate(const char* path, bool writing, Where& w, bool wild = false)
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

// Writing needs a writable image; the protection is asked again on a retry.
int writable(Where& w)
{
    while (!w.m->writable || (w.p.drive == 1 && changer::active() && changer::write_protected())) {
        if (!critical(0, w.p.drive, true)) return -1;
        std::shared_ptr<Mount> again;
        if (get(w.p.drive, false, again) != 0) return -1;
        if (again != w.m) return fail(E_NOT_READY); // another diskette: look again from the start
    }
    return 0;
}

std::shared_ptr<fat::File> open_file(Mount& m, const fat::Entry& e)
{
    auto& slot = m.files[e.where];
    if (auto f = slot.lock()) return f;
    auto f = std::make_shared<fat::File>(m.vol, e);
    slot = f;
    return f;
}

bool is_open(Mount& m, const fat::Entry& e)
{
    auto it = m.files.find(e.where);
    return it != m.files.end() && !it->second.expired();
}

// An entry changed by name: an open file of it keeps the change.
void sync_open(Mount& m, const fat::Entry& e)
{
    auto it = m.files.find(e.where);
    if (it == m.files.end()) return;
    if (auto f = it->second.lock()) {
        std::memcpy(f->entry.raw + 11, e.raw + 11, 15); // attributes and times, not start and size
    }
}

unsigned attr_of(const Where& w) { return w.root ? unsigned(A_SUBDIR) : unsigned(w.e.attr() & 0x3F); }

ImageHandle* img(Handle& h) { return h.image.get(); }

// A handle works only while its image is in the drive.
int check_handle(Handle& h, bool writing)
{
    while (true) {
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

int publish(ImageHandle& ih, bool touch)
{
    uint16_t d, t;
    now(d, t);
    return done(*ih.m, ih.f->publish(d, t, touch));
}

} // namespace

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

bool mapped(int drive) { return drive >= 1 && drive <= 26 && !images().mapping[drive - 1].empty(); }
std::string mapping(int drive) { return mapped(drive) ? images().mapping[drive - 1] : std::string(); }

bool on(int drive) { return !current(drive).empty(); }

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
    bool writing = acc != OPEN_RDONLY || (flags & (OPEN_CREAT | OPEN_TRUNC));
    if (writing && writable(w) != 0) return -1;
    if (w.exists && writing && (acc != OPEN_RDONLY || (flags & OPEN_TRUNC)) && (w.e.attr() & A_RDONLY))
        return fail(E_ACCESS_DENIED);
    State& s = st();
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
                if (i + 1 < got) {
                    if (raw[i + 1] == '\n') continue;
                } else if (ih.f->read(ih.pos + i + 1, &next, 1, one) == 0 && one == 1 && next == '\n') {
                    continue;
                }
            }
            out[produced++] = c;
        }
        ih.pos += got;
    }
    return int(produced);
}

int write(Handle& h, const void* buf, unsigned n)
{
    if (!h.can_write) return fail(E_ACCESS_DENIED);
    if (check_handle(h, true) != 0) return -1;
    if (n == 0) return 0;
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
    if (h.append) ih.pos = ih.f->size;
    h.wrote = true;
    if (done(*ih.m, ih.f->write(ih.pos, data, uint32_t(len))) != 0) return -1;
    ih.pos += uint32_t(len);
    return int(n);
}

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
    long long base = whence == 0 ? 0 : whence == 1 ? (long long)ih.pos : (long long)ih.f->size;
    long long to = base + offset;
    if (to < 0 || to > 0xFFFFFFFFll) return fail(E_SEEK);
    ih.pos = uint32_t(to);
    return long(to);
}

long filelength(Handle& h) { return long(img(h)->f->size); }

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
    if (!ih.f->dirty) return 0;
    if (check_handle(h, true) != 0) return -1;
    if (publish(ih, true) != 0) return -1;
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
    if (dos_to_unix(date, time) == -1) return fail(E_INVALID_DATA);
    ImageHandle& ih = *img(h);
    ih.f->entry.set_time(date, time);
    ih.f->time_fixed = true;
    ih.f->dirty = true;
    return publish(ih, false);
}

// ---------------------------------------------------------------- paths

int get_attr(const char* path, unsigned& attr)
{
    Where w;
    if (locate(path, false, w) != 0) return -1;
    if (!w.exists) return fail(E_FILE_NOT_FOUND);
    attr = attr_of(w);
    return 0;
}

int set_attr(const char* path, unsigned attr)
{
    Where w;
    if (locate(path, false, w) != 0) return -1;
    if (!w.exists) return fail(E_FILE_NOT_FOUND);
    if (w.root || (attr & ~unsigned(A_RDONLY | A_HIDDEN | A_SYSTEM | A_ARCH))) return fail(E_ACCESS_DENIED);
    if (writable(w) != 0) return -1;
    w.e.raw[11] = uint8_t((w.e.attr() & (A_SUBDIR | A_VOLID)) | attr);
    if (done(*w.m, w.m->vol.write_entry(w.e)) != 0) return -1;
    sync_open(*w.m, w.e);
    return 0;
}

int remove(const char* path)
{
    Where w;
    if (locate(path, false, w) != 0) return -1;
    if (!w.exists) return fail(E_FILE_NOT_FOUND);
    if (w.is_dir()) return fail(E_ACCESS_DENIED);
    if (writable(w) != 0) return -1;
    if ((w.e.attr() & A_RDONLY) || is_open(*w.m, w.e)) return fail(E_ACCESS_DENIED);
    return done(*w.m, w.m->vol.delete_entry(w.e));
}

int rename(const char* from, const char* to, bool replace)
{
    Where a, b;
    if (locate(from, false, a) != 0) return -1;
    if (!a.exists) return fail(E_FILE_NOT_FOUND);
    DosPath pt;
    if (!parse_path(to, false, pt)) return -1;
    if (pt.drive != a.p.drive) return fail(E_NOT_SAME_DEVICE);
    if (a.root || pt.parts.empty()) return fail(E_ACCESS_DENIED);
    if (locate(to, false, b) != 0) return -1;
    if (b.m != a.m) return fail(E_NOT_READY);
    if (b.exists && b.e.where == a.e.where) return 0;
    if (replace) {
        if (a.is_dir()) return fail(E_ACCESS_DENIED);
        if (b.exists && (b.is_dir() || (b.e.attr() & A_RDONLY))) return fail(E_ACCESS_DENIED);
    } else if (b.exists) {
        return fail(E_ACCESS_DENIED);
    }
    if (writable(a) != 0) return -1;
    if (is_open(*a.m, a.e) || (b.exists && is_open(*a.m, b.e))) return fail(E_ACCESS_DENIED);
    fat::Volume& v = a.m->vol;
    if (a.is_dir()) {
        // A directory cannot go below itself.
        const auto& fp = a.p.parts;
        const auto& tp = b.p.parts;
        if (tp.size() > fp.size() && std::equal(fp.begin(), fp.end(), tp.begin())) return fail(E_ACCESS_DENIED);
    }
    // The entry replaced goes first; its clusters only at the end, so that
    // a kill leaves them lost, never in two files.
    std::vector<uint16_t> old_chain;
    if (b.exists) {
        v.chain(b.e.start(), old_chain);
        uint8_t mark = 0xE5;
        if (done(*a.m, v.write_at(b.e.where, &mark, 1)) != 0) return -1;
    }
    int err = 0;
    if (a.parent == b.parent) {
        err = v.rename_entry(a.e, b.p.parts.back());
    } else {
        // Across directories: the new entry an empty file first, the old one
        // gone next (its clusters lost for a moment, never in two entries),
        // then a directory's ".." names its new parent, last the new entry
        // names the clusters in one write.
        fat::Entry n;
        err = v.make_entry(b.parent, b.p.parts.back(), uint8_t(a.e.attr() & ~A_SUBDIR), a.e.date(), a.e.time(), n);
        uint8_t mark = 0xE5;
        if (!err) err = v.write_at(a.e.where, &mark, 1);
        if (!err && a.is_dir() && a.e.start()) {
            std::vector<fat::Entry> es;
            err = v.list(a.e.start(), es, false);
            for (fat::Entry& e : es)
                if (!err && e.name() == "..") {
                    e.set_start(b.parent);
                    err = v.write_entry(e);
                }
        }
        if (!err) {
            std::memcpy(n.raw + 11, a.e.raw + 11, 15);
            n.set_start(a.e.start());
            n.set_size(a.e.size());
            err = v.write_entry(n);
        }
    }
    if (!err && !old_chain.empty()) {
        for (uint16_t c : old_chain) v.set_next(c, 0);
        err = v.flush_fat();
    }
    return done(*a.m, err);
}

int access(const char* path, int mode)
{
    Where w;
    if (locate(path, false, w) != 0) return -1;
    if (!w.exists) return fail(E_FILE_NOT_FOUND);
    if ((mode & 2) && !w.root && (w.e.attr() & A_RDONLY)) return fail(E_ACCESS_DENIED);
    return 0;
}

int exists(const char* path)
{
    Where w;
    if (locate(path, false, w) != 0) return -1;
    return w.exists ? 0 : fail(E_FILE_NOT_FOUND);
}

// ---------------------------------------------------------------- search

namespace {

constexpr const char* SEARCH_MARK = "\x01image";

std::string pack_found(const std::string& name, unsigned attr, uint16_t time, uint16_t date, uint32_t size)
{
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%s%c%u %u %u %u", name.c_str(), 0, attr, time, date, size);
    return std::string(buf, size_t(n));
}

} // namespace

int findfirst(const char* pattern, unsigned attrib, FindData& fd)
{
    fd.pending_.clear();
    fd.dir_.clear();
    fd.handles_.reset();
    fd.mask_ = attrib;
    Where w;
    DosPath p;
    if (!parse_path(pattern, true, p)) return -1;
    if (p.parts.empty()) return fail(E_NO_MORE_FILES);
    std::string pat = p.parts.back();
    std::string dir = p.text();
    dir.resize(dir.size() - pat.size());
    if (locate(dir.c_str(), false, w) != 0) return -1;
    if (!w.is_dir()) return fail(E_PATH_NOT_FOUND);
    fat::Volume& v = w.m->vol;
    uint16_t cl = w.root ? 0 : w.e.start();
    std::vector<std::string> found;
    if (attrib == A_VOLID) {
        std::string l = v.label();
        if (l.empty()) return fail(E_NO_MORE_FILES);
        found.push_back(pack_found(l, A_VOLID, 0, 0, 0));
    } else {
        std::vector<fat::Entry> es;
        if (int e = v.list(cl, es, false)) return fail(e);
        for (const fat::Entry& e : es) {
            unsigned a = e.attr() & 0x3F;
            if (a & (A_HIDDEN | A_SYSTEM | A_SUBDIR) & ~attrib) continue;
            std::string n = e.name();
            if (!wild_match(pat.c_str(), n.c_str())) continue;
            found.push_back(pack_found(n, a, e.time(), e.date(), e.is_dir() ? 0 : e.size()));
        }
    }
    for (auto it = found.rbegin(); it != found.rend(); ++it) fd.pending_.push_back(*it);
    fd.dir_ = SEARCH_MARK;
    return image::findnext(fd);
}

bool search_of_image(const FindData& fd) { return fd.dir_ == SEARCH_MARK; }

int findnext(FindData& fd)
{
    if (fd.pending_.empty()) {
        fd.dir_.clear();
        return fail(E_NO_MORE_FILES);
    }
    std::string e = std::move(fd.pending_.back());
    fd.pending_.pop_back();
    size_t z = e.find('\0');
    std::memset(fd.name, 0, sizeof fd.name);
    std::memcpy(fd.name, e.data(), std::min(z, sizeof fd.name - 1));
    unsigned a = 0, t = 0, d = 0, s = 0;
    std::sscanf(e.c_str() + z + 1, "%u %u %u %u", &a, &t, &d, &s);
    fd.attrib = a;
    fd.wr_time = uint16_t(t);
    fd.wr_date = uint16_t(d);
    fd.size = s;
    return 0;
}

// ---------------------------------------------------------------- directories

int chdir(const char* path)
{
    Where w;
    if (locate(path, false, w) != 0) return -1;
    if (!w.is_dir()) return fail(E_PATH_NOT_FOUND);
    std::string cwd;
    for (size_t i = 0; i < w.p.parts.size(); ++i) cwd += (i ? "\\" : "") + w.p.parts[i];
    st().drives[w.p.drive - 1].cwd = cwd;
    return 0;
}

int mkdir(const char* path)
{
    Where w;
    if (locate(path, false, w) != 0) return -1;
    if (w.exists) return fail(E_ACCESS_DENIED);
    if (writable(w) != 0) return -1;
    uint16_t d, t;
    now(d, t);
    fat::Entry e;
    int err = w.m->vol.make_dir(w.parent, w.p.parts.back(), d, t, e);
    // A full disk or root refuses the directory as DOS does.
    if (err == E_DISK_FULL) err = E_ACCESS_DENIED;
    return done(*w.m, err);
}

int rmdir(const char* path)
{
    Where w;
    if (locate(path, false, w) != 0) return -1;
    if (!w.is_dir()) return fail(E_PATH_NOT_FOUND);
    if (w.root) return fail(E_ACCESS_DENIED);
    std::string dir;
    for (size_t i = 0; i < w.p.parts.size(); ++i) dir += (i ? "\\" : "") + w.p.parts[i];
    const std::string& cwd = st().drives[w.p.drive - 1].cwd;
    if (cwd == dir || (cwd.size() > dir.size() && cwd.compare(0, dir.size(), dir) == 0 && cwd[dir.size()] == '\\'))
        return fail(E_CURRENT_DIRECTORY);
    if (writable(w) != 0) return -1;
    int err = 0;
    if (!w.m->vol.dir_empty(w.e.start(), err)) return fail(err ? err : E_ACCESS_DENIED);
    return done(*w.m, w.m->vol.delete_entry(w.e));
}

int get_disk_free(int drive, DiskFree& out)
{
    std::shared_ptr<Mount> m;
    if (get(drive, false, m) != 0) return -1;
    const fat::Geometry& g = m->vol.geo();
    out.bytes_per_sector = g.bytes_per_sector;
    out.sectors_per_cluster = g.sectors_per_cluster;
    out.total_clusters = g.clusters;
    out.avail_clusters = m->vol.free_clusters();
    return 0;
}

int stat(const char* path, Stat& out)
{
    out = Stat{};
    Where w;
    if (locate(path, false, w) != 0) return -1;
    if (!w.exists) return fail(E_FILE_NOT_FOUND);
    out.dev = w.p.drive;
    unsigned a = attr_of(w);
    out.attrib = a;
    if (w.is_dir()) {
        out.mode = ST_IFDIR | 0755;
        out.attrib |= A_SUBDIR;
    } else {
        out.mode = ST_IFREG | ((a & A_RDONLY) ? 0444 : 0644);
        out.size = w.e.size();
        if (auto it = w.m->files.find(w.e.where); it != w.m->files.end())
            if (auto f = it->second.lock()) out.size = f->size;
    }
    out.mtime = w.root ? dos_to_unix(pack_date(1980, 1, 1), 0) : dos_to_unix(w.e.date(), w.e.time());
    return 0;
}

int utime(const char* path, long long mtime)
{
    Where w;
    if (locate(path, false, w) != 0) return -1;
    if (!w.exists || w.root) return fail(E_FILE_NOT_FOUND);
    if (writable(w) != 0) return -1;
    uint16_t d, t;
    unix_to_dos(mtime, d, t);
    w.e.set_time(d, t);
    if (done(*w.m, w.m->vol.write_entry(w.e)) != 0) return -1;
    if (auto it = w.m->files.find(w.e.where); it != w.m->files.end())
        if (auto f = it->second.lock()) {
            f->entry.set_time(d, t);
            f->time_fixed = true;
        }
    return 0;
}

} // namespace image
} // namespace dos::detail

namespace dos {

void map_image(char letter, const std::string& image_file)
{
    letter = char(ascii::upper(static_cast<unsigned char>(letter)));
    if (letter < 'A' || letter > 'Z') return;
    map_drive(letter, "");
    detail::image::map(letter - 'A' + 1, image_file);
}

} // namespace dos
