// A FAT12 file system in an image file: the diskette formats a boot sector's
// parameter block describes (160 KB to 2.88 MB).  The volume works on an
// open host descriptor and never reads or writes outside the image's bytes;
// every chain it follows is checked (in range, no loop), so a damaged image
// gives an error, never a hang.
//
// What is written goes in an order that a kill at any point leaves at worst
// lost clusters: the data first, then the FAT (every copy in one write,
// all equal), then the directory entry.  A file being written takes its new
// clusters as a chain of their own; the directory entry that names them and
// the file's size is written when the file is published (closed or
// committed), as DOS writes it.  A file that grew past, or was cut inside,
// the clusters its entry names gets fresh copies of them, so that one write
// of the entry moves it from the old chain to the new (a cut short of room
// copies into the clusters it drops).  Where the diskette has no room for the
// copy, the entry names nothing while the chain is changed in place: a kill
// then leaves the file empty and its clusters lost, never a chain that
// disagrees with the size.
//
// Errors are DOS error codes (dos.h); E_GENERAL_FAILURE from mount() means
// the image holds no FAT12 file system (an unformatted diskette).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace dos::fat {

struct Geometry {
    uint32_t bytes_per_sector = 0, sectors_per_cluster = 0, reserved = 0, fats = 0;
    uint32_t root_entries = 0, total_sectors = 0, fat_sectors = 0;
    uint8_t media = 0;
    uint64_t fat_start = 0, root_start = 0, data_start = 0; // byte offsets
    uint32_t clusters = 0;                                  // data clusters, numbered 2 .. clusters + 1
    uint32_t cluster_bytes = 0;
};

// One 32-byte directory entry and where it lies.
struct Entry {
    uint64_t where = 0; // byte offset in the image
    uint16_t dir = 0;   // first cluster of the directory holding it, 0 = root
    uint8_t raw[32] = {};
    std::string name() const; // "NAME.EXT" as DOS shows it
    uint8_t attr() const { return raw[11]; }
    uint16_t start() const { return uint16_t(raw[26] | raw[27] << 8); }
    uint32_t size() const { return uint32_t(raw[28] | raw[29] << 8 | raw[30] << 16 | uint32_t(raw[31]) << 24); }
    uint16_t time() const { return uint16_t(raw[22] | raw[23] << 8); }
    uint16_t date() const { return uint16_t(raw[24] | raw[25] << 8); }
    bool is_dir() const { return attr() & 0x10; }
    void set_start(uint16_t c);
    void set_size(uint32_t n);
    void set_time(uint16_t date, uint16_t time); // write time, and the access date
};

// The 11 bytes of a name as a directory stores it (blank padded, upper case
// in the code page, a leading 0xE5 kept as 0x05).
void pack_name(const std::string& name83, int codepage, uint8_t out[11]);

class Volume {
public:
    Volume() = default;
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // Reads the parameter block and the first FAT of the image open at fd
    // (image_bytes long).  The volume does not own fd.
    int mount(int fd, uint64_t image_bytes, bool writable, int codepage);
    const Geometry& geo() const { return g_; }
    bool writable() const { return writable_; }
    uint32_t free_clusters() const { return free_; }
    std::string label() const; // the root's label entry, else the parameter block's; "" for none

    // Directories: 0 = root.  find_in gives E_FILE_NOT_FOUND for a missing name.
    int find_in(uint16_t dir, const std::string& name83, Entry& out);
    // The directory named by parts[0..n): its first cluster, or E_PATH_NOT_FOUND.
    int walk(const std::vector<std::string>& parts, size_t n, uint16_t& dir);
    // The entries of a directory in their order ("." and ".." included, long
    // name parts left out); the label only when labels is set.
    int list(uint16_t dir, std::vector<Entry>& out, bool labels);
    // A new entry (size 0, naming start) in a free slot; a full root gives E_ACCESS_DENIED,
    // a sub-directory grows by a cluster (E_DISK_FULL when there is none).
    int make_entry(uint16_t dir, const std::string& name83, uint8_t attr, uint16_t date, uint16_t time, Entry& out,
                   uint16_t start = 0);
    int make_dir(uint16_t parent, const std::string& name83, uint16_t date, uint16_t time, Entry& out);
    int write_entry(const Entry& e);
    // Marks the entry (and the long name parts before it) free, then frees its clusters.
    int delete_entry(const Entry& e);
    // Gives an entry a new name (and drops its long name) in place.
    int rename_entry(Entry& e, const std::string& name83);
    bool dir_empty(uint16_t dir, int& err);

    // Clusters.  chain() checks every link; a loop, a free or reserved link
    // or a cluster out of range gives E_READ_FAULT (out holds the sound part).
    int chain(uint16_t start, std::vector<uint16_t>& out) const;
    // Takes n free clusters, linked in order and ended, in memory only.
    int alloc(uint32_t n, std::vector<uint16_t>& got);
    uint16_t next(uint16_t c) const;
    void set_next(uint16_t c, uint16_t v);
    void free_clusters_of(const std::vector<uint16_t>& cs, size_t from);
    int flush_fat(); // the changed FAT sectors, to every copy
    uint64_t cluster_at(uint16_t c) const { return g_.data_start + uint64_t(c - 2) * g_.cluster_bytes; }
    bool cluster_ok(uint16_t c) const { return c >= 2 && c < g_.clusters + 2; }

    // Raw I/O, refused outside the image.  Each write is a counted point.
    int read_at(uint64_t off, void* buf, size_t n) const;
    int write_at(uint64_t off, const void* buf, size_t n);

private:
    int dir_slots(uint16_t dir, std::vector<uint64_t>& where) const; // offsets of every slot
    int fd_ = -1;
    uint64_t bytes_ = 0;
    bool writable_ = false;
    int codepage_ = 437;
    Geometry g_;
    std::vector<uint8_t> fat_;
    std::set<uint32_t> dirty_; // FAT sectors changed in memory
    uint32_t free_ = 0;
    uint32_t hint_ = 2; // where the search for a free cluster starts
    uint8_t bpb_label_[11] = {};
    bool has_bpb_label_ = false;
};

// A file of a volume being read or written; all handles on one file share it.
class File {
public:
    File(Volume& v, const Entry& e);
    Entry entry;        // as last written (start, size of what is published)
    uint32_t size = 0;  // the file's size now
    bool dirty = false; // size, clusters or time differ from the entry on the image
    bool broken = false;
    bool time_fixed = false; // set_ftime chose the time: closing keeps it
    int read(uint32_t pos, void* buf, uint32_t n, uint32_t& got);
    int write(uint32_t pos, const void* buf, uint32_t n);
    int truncate(uint32_t n);
    // Writes the entry: links the new clusters, then size, start and time.
    int publish(uint16_t date, uint16_t time, bool touch);
    uint32_t clusters_needed(uint32_t bytes) const;

private:
    static constexpr int NO_ROOM = -1;
    int grow_to(uint32_t clusters);
    int copy_head(size_t keep, std::vector<uint16_t>& fresh, size_t reuse);
    int switch_to(const std::vector<uint16_t>& fresh, size_t keep, size_t reuse);
    int unname();
    Volume& v_;
    std::vector<uint16_t> chain_; // clusters of the file, published ones first
    size_t published_ = 0;        // how many of chain_ the image's entry and FAT name
    int chain_error_ = 0;         // the published chain was damaged past chain_
};

} // namespace dos::fat
