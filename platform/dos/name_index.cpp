// The DOS name of every entry of a host directory, read once per directory.
//
// Looking a DOS name up means finding the host entry whose upper-case form it
// is, and a new name is one that no entry has: without an index each create
// in a directory of n files reads all n.  The index of a directory is trusted
// while the directory's modification and change times are the ones it was
// read or last changed at (the host gives every change a time of its own
// once the time was asked for), and while the entry it names is there; the
// machine's own changes are entered as they are made, so a run that fills a
// directory reads it once.
#include "platform/dos/state.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <unordered_map>

namespace dos::detail {

namespace {

// Directories indexed at once, and the entries over all of them: past
// either the least recently used directory is read again when next needed.
constexpr size_t kMaxDirs = 64;
constexpr size_t kMaxEntries = 400000;

struct DirKey {
    dev_t dev;
    ino_t ino;
    bool operator==(const DirKey& o) const { return dev == o.dev && ino == o.ino; }
};

struct DirKeyHash {
    size_t operator()(const DirKey& k) const
    {
        return std::hash<uint64_t>()(uint64_t(k.ino) * 1000003u ^ uint64_t(k.dev));
    }
};

struct Stamp {
    timespec mtime{}, ctime{};
    bool operator==(const Stamp& o) const
    {
        return mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

Stamp stamp_of(const struct stat& sb) { return Stamp{sb.st_mtim, sb.st_ctim}; }

struct Names {
    Stamp stamp;
    uint64_t used = 0;
    // DOS name -> the host entry that has it (the first in byte order where
    // several do; 8.3 names fit the string's own buffer).
    std::unordered_map<std::string, std::string> host;
    // DOS names more than one host entry has: a removal of one of them
    // cannot tell which is next, so the directory is read again.
    std::unordered_map<std::string, unsigned> shared;
};

struct Indexes {
    std::unordered_map<DirKey, Names, DirKeyHash> dirs;
    size_t entries = 0;
    uint64_t clock = 0;
};

Indexes& idx()
{
    static Indexes* i = new Indexes; // outlives every static destructor that may still resolve
    return *i;
}

void drop(Indexes& x, std::unordered_map<DirKey, Names, DirKeyHash>::iterator it)
{
    x.entries -= it->second.host.size();
    x.dirs.erase(it);
}

void make_room(Indexes& x, size_t coming)
{
    while (!x.dirs.empty() && (x.dirs.size() >= kMaxDirs || x.entries + coming > kMaxEntries)) {
        auto oldest = x.dirs.begin();
        for (auto it = x.dirs.begin(); it != x.dirs.end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        drop(x, oldest);
    }
}

// Reads the directory held open as dir; sb is its status taken before the
// reading, so that a change made while it is read shows as a new time.
Names* build(Indexes& x, int dir, const struct stat& sb)
{
    int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return nullptr;
    }
    Names n;
    n.stamp = stamp_of(sb);
    while (dirent* e = ::readdir(d)) {
        const char* h = e->d_name;
        if (h[0] == '.' && (h[1] == 0 || (h[1] == '.' && h[2] == 0))) continue;
        std::string dos = dos_name_of(h);
        if (dos.empty()) continue;
        auto [it, fresh] = n.host.try_emplace(std::move(dos), h);
        if (!fresh) {
            ++n.shared[it->first];
            if (it->second.compare(h) > 0) it->second = h;
        }
    }
    ::closedir(d);
    make_room(x, n.host.size());
    DirKey k{sb.st_dev, sb.st_ino};
    auto old = x.dirs.find(k);
    if (old != x.dirs.end()) drop(x, old);
    x.entries += n.host.size();
    Names& placed = x.dirs[k] = std::move(n);
    placed.used = ++x.clock;
    return &placed;
}

// The directory's index when it is still what the directory holds.
Names* current(Indexes& x, const struct stat& sb)
{
    auto it = x.dirs.find(DirKey{sb.st_dev, sb.st_ino});
    if (it == x.dirs.end()) return nullptr;
    if (!(it->second.stamp == stamp_of(sb))) {
        drop(x, it);
        return nullptr;
    }
    it->second.used = ++x.clock;
    return &it->second;
}

} // namespace

std::string indexed_lookup(int dir, const std::string& name83, struct stat& sb, bool& found, bool last)
{
    Indexes& x = idx();
    found = ::fstatat(dir, name83.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0;
    if (found && !last) return name83;
    struct stat ds;
    bool have_dir = ::fstat(dir, &ds) == 0;
    // A hit by the exact name needs no index, but an index of a directory
    // that changed behind the machine is let go here, before a change the
    // machine makes next could be entered into it as if it were current.
    if (have_dir && !x.dirs.empty()) current(x, ds);
    if (found) return name83;
    if (!have_dir) return "";
    for (int pass = 0; pass < 2; ++pass) {
        Names* n = pass == 0 ? current(x, ds) : nullptr;
        if (!n) n = build(x, dir, ds);
        if (!n) return "";
        auto it = n->host.find(name83);
        if (it == n->host.end()) return "";
        if (::fstatat(dir, it->second.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0) {
            found = true;
            return it->second;
        }
        // Gone without the times showing it: read the directory again.
        if (::fstat(dir, &ds) != 0) return "";
    }
    return "";
}

void index_entry_changed(int dir, const std::string& host_name, bool added)
{
    Indexes& x = idx();
    if (x.dirs.empty()) return;
    struct stat ds;
    if (::fstat(dir, &ds) != 0) return;
    auto it = x.dirs.find(DirKey{ds.st_dev, ds.st_ino});
    if (it == x.dirs.end()) return;
    Names& n = it->second;
    std::string dos = dos_name_of(host_name);
    if (!dos.empty()) {
        auto e = n.host.find(dos);
        bool sole = !n.shared.count(dos);
        if (added) {
            if (e == n.host.end()) {
                n.host.emplace(dos, host_name);
                ++x.entries;
            } else if (e->second != host_name) {
                drop(x, it);
                return;
            }
        } else if (e != n.host.end()) {
            if (e->second != host_name || !sole) {
                drop(x, it);
                return;
            }
            n.host.erase(e);
            --x.entries;
        }
    }
    n.stamp = stamp_of(ds);
}

void forget_name_indexes()
{
    Indexes& x = idx();
    x.dirs.clear();
    x.entries = 0;
}

} // namespace dos::detail
