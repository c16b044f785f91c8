// The DOS calls on paths, searches and directories of image drives.
#include "platform/dos/state.h"
#include "platform/dos/image.h"
#include "platform/dos/image_impl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/fat12.h"

namespace dos::detail::image {

// ---------------------------------------------------------------- paths

int get_attr(const char* path, unsigned& attr)
{
    // A name that is not there is no failure of locate: it returns 0 with exists false, and the
    // caller decides what that means. Here it is an error; mkdir counts on it.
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
    // The root has no entry whose attributes could be written. A request that contains the
    // directory or volume bit is refused whole, not stripped of it.
    if (w.root || (attr & ~unsigned(A_RDONLY | A_HIDDEN | A_SYSTEM | A_ARCH))) return fail(E_ACCESS_DENIED);
    if (writable(w) != 0) return -1;
    // Byte 11 of a directory entry holds the attributes. The directory and volume bits come from
    // the old entry, so a directory (0x10) asked to be hidden (0x02) becomes 0x12 and stays a
    // directory.
    w.e.raw[11] = uint8_t((w.e.attr() & (A_SUBDIR | A_VOLID)) | attr);
    if (done(*w.m, w.m->vol.write_entry(w.e)) != 0) return -1;
    // An open file of this entry carries its own copy, so it is told, but only after the image has
    // taken the write.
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
    // Asked after writable, so a write-protected image is reported before a read-only or open
    // file.
    if ((w.e.attr() & A_RDONLY) || is_open(*w.m, w.e)) return fail(E_ACCESS_DENIED);
    return done(*w.m, w.m->vol.delete_entry(w.e));
}

// Works in two halves: everything up to the check for open files only refuses, and nothing on the
// image changes before that check has passed. With replace an existing plain file at the new name
// gives way and directories are refused; without it an existing name is an error.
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
    // The diskette may have been changed between the two lookups. Entry places and cluster numbers
    // of a and b can be compared only within one mount.
    if (b.m != a.m) return fail(E_NOT_READY);
    // Both names lead to the same entry, so there is nothing to write. This must come before the
    // replace checks, or the file would be taken for its own obstacle and deleted.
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
        // Moving A\B to A\B\C compares two parts with three; the first two agree, so it is
        // refused. A\B to A\C has equal lengths and passes.
        if (tp.size() > fp.size() && std::equal(fp.begin(), fp.end(), tp.begin())) return fail(E_ACCESS_DENIED);
    }
    // The entry replaced goes first; its clusters only at the end, so that
    // a kill leaves them lost, never in two files.
    std::vector<uint16_t> old_chain;
    if (b.exists) {
        // The chain is collected while the entry still names its first cluster. Writing 0xE5 over
        // the first byte of the name then marks the entry deleted, and the FAT is left as it is
        // until the end.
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
        // The directory bit is left out, because until the last write this entry has no clusters
        // and must read as an empty file.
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
            // Bytes 11 to 25 hold the attributes, times and date; the name before them stays the
            // new one. The start cluster at 26 and the size at 28 are set separately, and the
            // directory bit comes back with this copy.
            std::memcpy(n.raw + 11, a.e.raw + 11, 15);
            n.set_start(a.e.start());
            n.set_size(a.e.size());
            err = v.write_entry(n);
        }
    }
    // Reached only when the new entry is in place. After an error the old clusters stay allocated,
    // since the FAT is not touched here.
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
    // Bit 1 of mode asks for writing, so 2 and 6 are both refused on a read-only entry, while 0
    // and 4 only need the name to exist.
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

// Stands in dir_ for as long as an image search runs. No DOS name can contain the leading control
// byte, so it cannot be mistaken for a directory.
constexpr const char* SEARCH_MARK = "\x01image";

// Packs one result as the name, a zero byte and four decimal numbers in the order findnext scans
// them. The count n includes the zero byte, so the string keeps what follows it. A 12-character
// name with the largest numbers takes 38 characters of the 64.
std::string pack_found(const std::string& name, unsigned attr, uint16_t time, uint16_t date, uint32_t size)
{
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%s%c%u %u %u %u", name.c_str(), 0, attr, time, date, size);
    return std::string(buf, size_t(n));
}

} // namespace

// Reads the whole directory at once and queues the matches in pending_, from which findnext hands
// them out. Files made or deleted later do not alter a search under way.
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
    // Cuts the pattern off the end of the full path, so that the directory alone is looked up:
    // A:\SUB\*.TXT loses five characters and leaves A:\SUB\.
    dir.resize(dir.size() - pat.size());
    if (locate(dir.c_str(), false, w) != 0) return -1;
    if (!w.is_dir()) return fail(E_PATH_NOT_FOUND);
    fat::Volume& v = w.m->vol;
    uint16_t cl = w.root ? 0 : w.e.start();
    std::vector<std::string> found;
    // Only the volume bit alone asks for the label, and the pattern plays no part then. Combined
    // with other bits the search goes through the directory.
    if (attrib == A_VOLID) {
        std::string l = v.label();
        if (l.empty()) return fail(E_NO_MORE_FILES);
        found.push_back(pack_found(l, A_VOLID, 0, 0, 0));
    } else {
        std::vector<fat::Entry> es;
        if (int e = v.list(cl, es, false)) return fail(e);
        for (const fat::Entry& e : es) {
            unsigned a = e.attr() & 0x3F;
            // An entry is skipped when it has a hidden, system or directory bit the caller did not
            // ask for. A hidden directory (0x12) searched with 0x10 leaves 0x02 and is passed
            // over; read-only and archive bits exclude nothing.
            if (a & (A_HIDDEN | A_SYSTEM | A_SUBDIR) & ~attrib) continue;
            std::string n = e.name();
            if (!wild_match(pat.c_str(), n.c_str())) continue;
            found.push_back(pack_found(n, a, e.time(), e.date(), e.is_dir() ? 0 : e.size()));
        }
    }
    // Queued backwards, because findnext takes from the end; the caller sees directory order.
    for (auto it = found.rbegin(); it != found.rend(); ++it) fd.pending_.push_back(*it);
    fd.dir_ = SEARCH_MARK;
    return image::findnext(fd);
}

bool search_of_image(const FindData& fd) { return fd.dir_ == SEARCH_MARK; }

int findnext(FindData& fd)
{
    if (fd.pending_.empty()) {
        // Dropping the mark ends the search: search_of_image no longer claims this block.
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
    // The current directory is kept without drive or leading backslash: A:\GAMES\SAVE becomes
    // GAMES\SAVE, and the root is an empty string. rmdir builds its path the same way to compare
    // them.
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
    // The backslash test keeps whole names apart: with the current directory SUB\X, removing SUB
    // is refused, but with SUBWAY the character after SUB is W and the removal goes on.
    if (cwd == dir || (cwd.size() > dir.size() && cwd.compare(0, dir.size(), dir) == 0 && cwd[dir.size()] == '\\'))
        return fail(E_CURRENT_DIRECTORY);
    if (writable(w) != 0) return -1;
    int err = 0;
    // False means either that something is in the directory or that it could not be read; err
    // tells which.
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
        // An open file may have grown beyond the size in its entry, so its size in memory wins.
        // The map may still hold a file already closed, hence the lock.
        if (auto it = w.m->files.find(w.e.where); it != w.m->files.end())
            if (auto f = it->second.lock()) out.size = f->size;
    }
    // The root has no entry and so no time; it gets the first day DOS can express.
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
    // The open file's copy of the entry gets the same time, so that it agrees with the image.
    if (auto it = w.m->files.find(w.e.where); it != w.m->files.end())
        if (auto f = it->second.lock()) {
            f->entry.set_time(d, t);
            f->time_fixed = true;
        }
    return 0;
}

} // namespace dos::detail::image
