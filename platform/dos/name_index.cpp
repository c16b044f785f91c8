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

#include <cstdint>
#include <cstring>
#include <memory>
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

// The host entries of one directory by DOS name, in a table of small fixed
// entries: a directory of 100,000 files costs a few megabytes, not tens.
// A DOS name is its host entry's name in upper case, so an entry keeps the
// DOS name and which of its letters the host has in lower case, and gives
// the host name back from them.
class NameTable {
public:
    struct Entry {
        char dos[12];   // NUL padded; dos[0] == 0: a free slot
        uint16_t lower; // bit i: character i is in lower case on the host
        uint8_t shared; // more than one host entry has this DOS name
        uint8_t spare;
    };
    static_assert(sizeof(Entry) == 16, "entries stay small");

    size_t size() const { return count_; }

    // The entry of a DOS name, nullptr when there is none (a name longer
    // than 8.3 never is).
    Entry* find(const std::string& dos)
    {
        char key[12];
        if (!cap_ || !key_of(dos, key)) return nullptr;
        for (size_t i = home(key);; i = (i + 1) & (cap_ - 1)) {
            Entry& e = slots_[i];
            if (!e.dos[0]) return nullptr;
            if (std::memcmp(e.dos, key, 12) == 0) return &e;
        }
    }

    // The entry of host_name's DOS name dos, made (with host_name's case)
    // when there is none; fresh tells which.  nullptr for a name that no
    // entry can hold.
    Entry* insert(const std::string& dos, const std::string& host_name, bool& fresh)
    {
        fresh = false;
        char key[12];
        if (!key_of(dos, key) || host_name.size() != dos.size()) return nullptr;
        if (Entry* e = find(dos)) return e;
        if ((count_ + 1) * 4 > cap_ * 3) grow();
        size_t i = home(key);
        while (slots_[i].dos[0]) i = (i + 1) & (cap_ - 1);
        Entry& e = slots_[i];
        std::memcpy(e.dos, key, 12);
        e.lower = lower_of(host_name);
        e.shared = 0;
        e.spare = 0;
        ++count_;
        fresh = true;
        return &e;
    }

    void erase(Entry* e)
    {
        // Linear probing without tombstones: the entries after the freed
        // slot that no longer find their way are moved back into it.
        size_t hole = size_t(e - slots_.get());
        for (size_t j = (hole + 1) & (cap_ - 1); slots_[j].dos[0]; j = (j + 1) & (cap_ - 1)) {
            size_t h = home(slots_[j].dos);
            bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
            if (stays) continue;
            slots_[hole] = slots_[j];
            hole = j;
        }
        slots_[hole].dos[0] = 0;
        --count_;
    }

    static std::string host_of(const Entry& e)
    {
        std::string h(e.dos, ::strnlen(e.dos, 12));
        for (size_t i = 0; i < h.size(); ++i)
            if (e.lower >> i & 1) h[i] = char(h[i] - 'A' + 'a');
        return h;
    }

    static uint16_t lower_of(const std::string& host_name)
    {
        uint16_t m = 0;
        for (size_t i = 0; i < host_name.size() && i < 12; ++i)
            if (host_name[i] >= 'a' && host_name[i] <= 'z') m = uint16_t(m | 1u << i);
        return m;
    }

private:
    static bool key_of(const std::string& dos, char key[12])
    {
        if (dos.empty() || dos.size() > 12 || dos.find('\0') != std::string::npos) return false;
        std::memset(key, 0, 12);
        std::memcpy(key, dos.data(), dos.size());
        return true;
    }

    size_t home(const char key[12]) const
    {
        uint64_t a, b = 0;
        std::memcpy(&a, key, 8);
        std::memcpy(&b, key + 8, 4);
        uint64_t h = (a ^ seed()) * 0x9E3779B97F4A7C15ull;
        h ^= (b + (h >> 29)) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 32;
        return size_t(h) & (cap_ - 1);
    }

    // Where the table lies in a run's memory varies from run to run: names
    // chosen to crowd one part of the table cannot be chosen ahead.
    static uint64_t seed()
    {
        static const uint64_t s = uint64_t(reinterpret_cast<uintptr_t>(&seed)) * 0xFF51AFD7ED558CCDull;
        return s;
    }

    void grow()
    {
        size_t old_cap = cap_;
        std::unique_ptr<Entry[]> old = std::move(slots_);
        cap_ = old_cap ? old_cap * 2 : 16;
        slots_.reset(new Entry[cap_]());
        for (size_t j = 0; j < old_cap; ++j) {
            if (!old[j].dos[0]) continue;
            size_t i = home(old[j].dos);
            while (slots_[i].dos[0]) i = (i + 1) & (cap_ - 1);
            slots_[i] = old[j];
        }
    }

    std::unique_ptr<Entry[]> slots_;
    size_t cap_ = 0, count_ = 0;
};

struct Names {
    Stamp stamp;
    uint64_t used = 0;
    // DOS name -> the host entry that has it (the first in byte order where
    // several do; those are marked shared: a removal of one of them cannot
    // tell which is next, so the directory is read again).
    NameTable host;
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
        bool fresh = false;
        NameTable::Entry* had = n.host.insert(dos, h, fresh);
        if (had && !fresh) {
            had->shared = 1;
            if (NameTable::host_of(*had).compare(h) > 0) had->lower = NameTable::lower_of(h);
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
        NameTable::Entry* e = n->host.find(name83);
        if (!e) return "";
        std::string host = NameTable::host_of(*e);
        if (::fstatat(dir, host.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0) {
            found = true;
            return host;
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
        NameTable::Entry* e = n.host.find(dos);
        if (added) {
            bool fresh = false;
            if (!e) {
                if (!n.host.insert(dos, host_name, fresh)) {
                    drop(x, it);
                    return;
                }
                ++x.entries;
            } else if (NameTable::host_of(*e) != host_name) {
                drop(x, it);
                return;
            }
        } else if (e) {
            if (NameTable::host_of(*e) != host_name || e->shared) {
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
