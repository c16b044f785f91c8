// The FAT12 file system of a diskette image: its names, its volume, its FAT
// and its directories (the open files are in fat12_file.cpp).  See fat12.h
// for the write order.
#include "platform/dos/state.h"
#include "platform/ascii.h"
#include "platform/dos/fat12.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dos::fat {

namespace {

constexpr uint16_t END = 0xFFF; // end of a chain as we write it
// Links from here up to 0xFFF end a chain when read, whichever of them the image uses; set_next()
// is given END alone for that.
constexpr uint16_t FIRST_END = 0xFF8;
// mount() accepts at most 4084 clusters, so the highest cluster number is 0xFF5 and this mark
// can't collide with a real link.
constexpr uint16_t BAD = 0xFF7;
constexpr uint8_t LONG_NAME = 0x0F;
// First byte of a deleted slot. A name that really begins with this byte is stored with 0x05
// instead, and Entry::name() turns it back.
constexpr uint8_t FREE_MARK = 0xE5;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

// The code page's table covers 0x80 to 0xFF, hence the offset into it. Where there is no table for
// the code page, the high byte stays as it is.
uint8_t upcase(uint8_t c, int codepage)
{
    if (c < 0x80) return uint8_t(ascii::upper(c));
    unsigned char t[128];
    return upcase_table(codepage, t) ? t[c - 0x80] : c;
}

bool power_of_two(uint32_t v) { return v && !(v & (v - 1)); }

} // namespace

// Splits at the first dot and cuts what is too long without an error: "readme.txt" becomes "README
// TXT", and a base of ten letters keeps eight. Callers that must refuse long names have to check
// before.
void pack_name(const std::string& name83, int codepage, uint8_t out[11])
{
    std::memset(out, ' ', 11);
    // Splitting at the first dot would leave both of these with an empty base, so they are copied
    // whole.
    if (name83 == "." || name83 == "..") {
        std::memcpy(out, name83.data(), name83.size());
        return;
    }
    size_t dot = name83.find('.');
    std::string base = name83.substr(0, dot), ext = dot == std::string::npos ? "" : name83.substr(dot + 1);
    for (size_t i = 0; i < base.size() && i < 8; ++i) out[i] = upcase(uint8_t(base[i]), codepage);
    for (size_t i = 0; i < ext.size() && i < 3; ++i) out[8 + i] = upcase(uint8_t(ext[i]), codepage);
    // Comes after the upper-casing, since that step may itself yield or remove the byte that has
    // to be replaced.
    if (out[0] == FREE_MARK) out[0] = 0x05;
}

std::string Entry::name() const
{
    std::string base, ext;
    for (int i = 0; i < 8; ++i) base += char(i == 0 && raw[0] == 0x05 ? FREE_MARK : raw[i]);
    for (int i = 8; i < 11; ++i) ext += char(raw[i]);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    // The eight and three bytes of a label are one text: "MY DISKLABEL" style splitting would put
    // a dot in the middle of it.
    if (attr() & 0x08) return base + ext; // a label has no dot
    return ext.empty() ? base : base + "." + ext;
}

void Entry::set_start(uint16_t c)
{
    raw[26] = uint8_t(c);
    raw[27] = uint8_t(c >> 8);
}

void Entry::set_size(uint32_t n)
{
    for (int i = 0; i < 4; ++i) raw[28 + i] = uint8_t(n >> (8 * i));
}

// The arguments come date first, but the entry holds the time at 22 and the date at 24. The access
// field at 18 has a date and no time.
void Entry::set_time(uint16_t date, uint16_t time)
{
    raw[22] = uint8_t(time);
    raw[23] = uint8_t(time >> 8);
    raw[24] = uint8_t(date);
    raw[25] = uint8_t(date >> 8);
    raw[18] = uint8_t(date);
    raw[19] = uint8_t(date >> 8);
}

// ---------------------------------------------------------------- volume

int Volume::read_at(uint64_t off, void* buf, size_t n) const
{
    // Compared by subtraction because off + n could wrap around and pass; the first test makes
    // sure that bytes_ - off doesn't go below zero.
    if (off > bytes_ || n > bytes_ - off) return E_READ_FAULT;
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, n - done, off_t(off + done));
        if (r < 0 && errno == EINTR) continue;
        // A result of 0 means the host file ended early. Treating it as an error also keeps the
        // loop from spinning without progress.
        if (r <= 0) return E_READ_FAULT;
        done += size_t(r);
    }
    return 0;
}

int Volume::write_at(uint64_t off, const void* buf, size_t n)
{
    if (!writable_) return E_WRITE_PROTECT;
    if (off > bytes_ || n > bytes_ - off) return E_WRITE_FAULT;
    // Sits before the loop, so an injected fault leaves none of this write's bytes on the image.
    if (detail::fault_point(detail::FAULT_WRITE)) return last_error();
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::pwrite(fd_, static_cast<const char*>(buf) + done, n - done, off_t(off + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return E_WRITE_FAULT;
        done += size_t(w);
    }
    return 0;
}

int Volume::mount(int fd, uint64_t image_bytes, bool writable, int codepage)
{
    fd_ = fd;
    bytes_ = image_bytes;
    writable_ = writable;
    codepage_ = codepage;
    // A mount refused by the checks below leaves zero clusters, and cluster_ok() then accepts no
    // number. fd_ and bytes_ are set before this because read_at() needs them for the boot sector.
    g_ = Geometry{};
    uint8_t b[512];
    if (image_bytes < 512) return E_GENERAL_FAILURE;
    if (read_at(0, b, sizeof b) != 0) return E_READ_FAULT;
    Geometry g;
    g.bytes_per_sector = le16(b + 11);
    g.sectors_per_cluster = b[13];
    g.reserved = le16(b + 14);
    g.fats = b[16];
    g.root_entries = le16(b + 17);
    g.total_sectors = le16(b + 19);
    // The 16-bit count is 0 when the total stands in the 32-bit field instead.
    if (g.total_sectors == 0) g.total_sectors = le32(b + 32);
    g.media = b[21];
    g.fat_sectors = le16(b + 22);
    // What a diskette's parameter block can say; anything else is no format of ours.
    bool jump = b[0] == 0xEB || b[0] == 0xE9;
    if (!jump || (g.bytes_per_sector != 512 && g.bytes_per_sector != 1024 && g.bytes_per_sector != 2048 &&
                  g.bytes_per_sector != 4096))
        return E_GENERAL_FAILURE;
    if (!power_of_two(g.sectors_per_cluster) || g.reserved == 0 || g.fats == 0 || g.fats > 4 || g.root_entries == 0 ||
        g.fat_sectors == 0 || g.media < 0xF0 || (g.media > 0xF0 && g.media < 0xF8))
        return E_GENERAL_FAILURE;
    // The data area starts on a sector boundary, so the root directory has to fill whole sectors:
    // 224 entries of 32 bytes are exactly 14 sectors of 512.
    if (uint64_t(g.root_entries) * 32 % g.bytes_per_sector) return E_GENERAL_FAILURE;
    uint64_t root_sectors = uint64_t(g.root_entries) * 32 / g.bytes_per_sector;
    // For 1 reserved sector, 2 FATs of 9 and a root of 14, data starts at sector 33; with 2880
    // sectors and one per cluster that leaves 2847 clusters.
    uint64_t data_sector = g.reserved + uint64_t(g.fats) * g.fat_sectors + root_sectors;
    if (data_sector >= g.total_sectors) return E_GENERAL_FAILURE;
    uint64_t clusters = (g.total_sectors - data_sector) / g.sectors_per_cluster;
    if (clusters == 0 || clusters >= 4085) return E_GENERAL_FAILURE; // FAT16 and beyond are no diskettes
    // Three bytes hold two entries, and entries 0 and 1 belong to no cluster. Nine sectors of 512
    // hold 3072 entries, enough for 2847 + 2. next() and set_next() index fat_ without a check and
    // rely on this.
    if ((uint64_t(g.fat_sectors) * g.bytes_per_sector * 2) / 3 < clusters + 2) return E_GENERAL_FAILURE;
    // An image shorter than its parameter block says is a damaged diskette.
    if (uint64_t(g.total_sectors) * g.bytes_per_sector > image_bytes) return E_GENERAL_FAILURE;
    g.clusters = uint32_t(clusters);
    g.cluster_bytes = g.sectors_per_cluster * g.bytes_per_sector;
    g.fat_start = uint64_t(g.reserved) * g.bytes_per_sector;
    g.root_start = g.fat_start + uint64_t(g.fats) * g.fat_sectors * g.bytes_per_sector;
    g.data_start = data_sector * g.bytes_per_sector;
    fat_.assign(size_t(g.fat_sectors) * g.bytes_per_sector, 0);
    g_ = g;
    if (read_at(g.fat_start, fat_.data(), fat_.size()) != 0) return E_READ_FAULT;
    // 0x29 marks a parameter block that carries a label field; without it the bytes at 43 mean
    // nothing here.
    has_bpb_label_ = b[38] == 0x29;
    if (has_bpb_label_) std::memcpy(bpb_label_, b + 43, 11);
    dirty_.clear();
    free_ = 0;
    for (uint32_t c = 2; c < g.clusters + 2; ++c)
        if (next(uint16_t(c)) == 0) ++free_;
    hint_ = 2;
    return 0;
}

// Two entries share three bytes: cluster 2 is the low 12 bits of bytes 3 and 4, cluster 3 the high
// 12 bits of bytes 4 and 5. The number isn't checked, so callers pass one that cluster_ok()
// accepts.
uint16_t Volume::next(uint16_t c) const
{
    size_t at = size_t(c) * 3 / 2;
    uint16_t v = uint16_t(fat_[at] | fat_[at + 1] << 8);
    return (c & 1) ? uint16_t(v >> 4) : uint16_t(v & 0xFFF);
}

void Volume::set_next(uint16_t c, uint16_t v)
{
    // Read before the bytes change, as the free count below depends on whether the entry goes from
    // zero to nonzero or back.
    uint16_t old = next(c);
    size_t at = size_t(c) * 3 / 2;
    if (c & 1) {
        // The byte shared with the neighbouring entry keeps that entry's four bits; the even case
        // does the same with its second byte.
        fat_[at] = uint8_t((fat_[at] & 0x0F) | ((v << 4) & 0xF0));
        fat_[at + 1] = uint8_t(v >> 4);
    } else {
        fat_[at] = uint8_t(v);
        fat_[at + 1] = uint8_t((fat_[at + 1] & 0xF0) | ((v >> 8) & 0x0F));
    }
    // An entry can straddle two sectors: with 512-byte sectors, cluster 341 lies in bytes 511 and
    // 512. The set drops the duplicate when both bytes are in one sector.
    dirty_.insert(uint32_t(at / g_.bytes_per_sector));
    dirty_.insert(uint32_t((at + 1) / g_.bytes_per_sector));
    if (c >= 2 && c < g_.clusters + 2) {
        if (old == 0 && v != 0) --free_;
        if (old != 0 && v == 0) ++free_;
    }
}

int Volume::flush_fat()
{
    if (dirty_.empty()) return 0;
    // One write from the first changed sector of the first copy to the last
    // changed one of the last copy: the copies change together, so that no
    // stop between two writes leaves them different.  The sectors between
    // are written as they are.
    uint32_t lo = *dirty_.begin(), hi = *dirty_.rbegin();
    uint32_t bps = g_.bytes_per_sector;
    // With 2 copies of 9 sectors and just sector 0 changed, this runs from sector 0 to the end of
    // sector 9, ten sectors, the last being the second copy's first.
    uint64_t from = uint64_t(lo) * bps, to = (uint64_t(g_.fats - 1) * g_.fat_sectors + hi + 1) * bps;
    std::vector<uint8_t> buf(size_t(to - from));
    // There is one FAT in memory, so the remainder folds an offset in a later copy back onto it.
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = fat_[size_t((from + i) % fat_.size())];
    if (int e = write_at(g_.fat_start + from, buf.data(), buf.size())) return e;
    // Reached after a successful write; on failure the sectors stay marked and a later flush tries
    // them again.
    dirty_.clear();
    return 0;
}

int Volume::chain(uint16_t start, std::vector<uint16_t>& out) const
{
    out.clear();
    // An empty file names no cluster, which is a valid, empty chain rather than an error.
    if (start == 0) return 0;
    uint16_t c = start;
    std::vector<bool> seen(g_.clusters + 2);
    while (true) {
        // The range test has to come first because c indexes seen. With each cluster accepted
        // once, the walk ends after at most g_.clusters steps.
        if (!cluster_ok(c) || seen[c]) return E_READ_FAULT; // out of range, or a loop
        seen[c] = true;
        out.push_back(c);
        uint16_t n = next(c);
        if (n >= FIRST_END) return 0;
        // The cluster just added stays in out, so on an error the caller has the part up to the
        // broken link; delete_entry() frees just that.
        if (n == 0 || n == BAD || !cluster_ok(n)) return E_READ_FAULT;
        c = n;
    }
}

// The search collects clusters before it changes a link, so E_DISK_FULL leaves the FAT as it was.
// The caller writes the data and then calls flush_fat(). Asking for 0 succeeds with an empty list.
int Volume::alloc(uint32_t n, std::vector<uint16_t>& got)
{
    got.clear();
    if (n > free_) return E_DISK_FULL;
    uint32_t c = hint_;
    for (uint32_t seen = 0; got.size() < n && seen < g_.clusters; ++seen, ++c) {
        // Also catches a hint one past the last cluster, which the previous call leaves after
        // taking the last one.
        if (c >= g_.clusters + 2) c = 2;
        if (next(uint16_t(c)) == 0) got.push_back(uint16_t(c));
    }
    if (got.size() < n) return E_DISK_FULL;
    // Clusters 5, 6 and 9 become 5 to 6, 6 to 9, and 9 to END.
    for (size_t i = 0; i < got.size(); ++i) set_next(got[i], i + 1 < got.size() ? got[i + 1] : END);
    hint_ = got.empty() ? hint_ : uint32_t(got.back()) + 1;
    return 0;
}

// Keeps the first from clusters and ends the chain there: with {5, 6, 9} and 1, cluster 5 gets END
// and 6 and 9 become free. With 0 the whole chain goes. Nothing reaches the image before
// flush_fat().
void Volume::free_clusters_of(const std::vector<uint16_t>& cs, size_t from)
{
    for (size_t i = from; i < cs.size(); ++i) set_next(cs[i], 0);
    if (from > 0 && from <= cs.size()) set_next(cs[from - 1], END);
}

int Volume::dir_slots(uint16_t dir, std::vector<uint64_t>& where) const
{
    where.clear();
    // The root is a fixed area ahead of the clusters, with no chain and no way to grow; other
    // directories are cluster chains like files.
    if (dir == 0) {
        for (uint32_t i = 0; i < g_.root_entries; ++i) where.push_back(g_.root_start + uint64_t(i) * 32);
        return 0;
    }
    std::vector<uint16_t> cs;
    if (int e = chain(dir, cs)) return e;
    for (uint16_t c : cs)
        for (uint32_t i = 0; i < g_.cluster_bytes / 32; ++i) where.push_back(cluster_at(c) + uint64_t(i) * 32);
    return 0;
}

int Volume::list(uint16_t dir, std::vector<Entry>& out, bool labels)
{
    out.clear();
    std::vector<uint64_t> slots;
    if (int e = dir_slots(dir, slots)) return e;
    // Read in runs of adjacent slots: a cluster or the whole root at once.
    std::vector<uint8_t> buf;
    size_t i = 0;
    while (i < slots.size()) {
        size_t j = i + 1;
        while (j < slots.size() && slots[j] == slots[j - 1] + 32) ++j;
        buf.resize((j - i) * 32);
        if (int e = read_at(slots[i], buf.data(), buf.size())) return e;
        for (size_t k = i; k < j; ++k) {
            const uint8_t* r = buf.data() + (k - i) * 32;
            // A zero first byte means that no later slot was ever used, so the listing stops here,
            // not just this run.
            if (r[0] == 0) return 0;
            // The long name attribute contains the label bit 0x08, so these slots must be dropped
            // before the label test or they would pass as labels.
            if (r[0] == FREE_MARK || r[11] == LONG_NAME) continue;
            if ((r[11] & 0x08) && !labels) continue;
            Entry e;
            // write_entry(), delete_entry() and rename_entry() go back to the slot by this offset.
            e.where = slots[k];
            e.dir = dir;
            std::memcpy(e.raw, r, 32);
            out.push_back(e);
        }
        i = j;
    }
    return 0;
}

std::string Volume::label() const
{
    std::vector<Entry> es;
    if (const_cast<Volume*>(this)->list(0, es, true) == 0)
        for (const Entry& e : es)
            if ((e.attr() & 0x08) && !(e.attr() & 0x10)) return e.name();
    if (!has_bpb_label_) return "";
    // The field is 11 bytes with no terminator, so the length is given.
    std::string l(reinterpret_cast<const char*>(bpb_label_), 11);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    return l == "NO NAME" ? "" : l;
}

int Volume::find_in(uint16_t dir, const std::string& name83, Entry& out)
{
    uint8_t want[11];
    pack_name(name83, codepage_, want);
    std::vector<Entry> es;
    if (int e = list(dir, es, false)) return e;
    for (const Entry& e : es) {
        uint8_t have[11];
        // The stored name is upper-cased too, because an image may hold lower case bytes that
        // pack_name() would not have written. A leading 0x05 stays 0x05 on both sides.
        for (int i = 0; i < 11; ++i) have[i] = upcase(e.raw[i], codepage_);
        if (std::memcmp(have, want, 11) == 0) {
            out = e;
            return 0;
        }
    }
    return E_FILE_NOT_FOUND;
}

// With n one less than the number of parts, this gives the directory that holds the last one. With
// n = 0 it gives the root.
int Volume::walk(const std::vector<std::string>& parts, size_t n, uint16_t& dir)
{
    dir = 0;
    for (size_t i = 0; i < n; ++i) {
        Entry e;
        int err = find_in(dir, parts[i], e);
        // A missing part and a part that is a plain file are the same error to the caller; read
        // errors pass through unchanged.
        if (err == E_FILE_NOT_FOUND || (err == 0 && !e.is_dir())) return E_PATH_NOT_FOUND;
        if (err) return err;
        dir = e.start();
        if (dir == 0) continue; // ".." of a first-level directory: the root
        if (!cluster_ok(dir)) return E_READ_FAULT;
    }
    return 0;
}

int Volume::write_entry(const Entry& e) { return write_at(e.where, e.raw, 32); }

// Does not look for an entry of the same name; a caller that needs unique names asks find_in()
// first.
int Volume::make_entry(uint16_t dir, const std::string& name83, uint8_t attr, uint16_t date, uint16_t time, Entry& out,
                       uint16_t start)
{
    std::vector<uint64_t> slots;
    if (int e = dir_slots(dir, slots)) return e;
    uint64_t at = 0;
    bool found = false;
    std::vector<uint8_t> buf(32);
    for (uint64_t s : slots) {
        if (int e = read_at(s, buf.data(), 32)) return e;
        // A deleted slot is reused as readily as an unused one, so a new entry can appear ahead of
        // older ones.
        if (buf[0] == 0 || buf[0] == FREE_MARK) {
            at = s;
            found = true;
            break;
        }
    }
    if (!found) {
        if (dir == 0) return E_ACCESS_DENIED; // the root has no more room
        // A sub-directory grows: the new cluster blank first, then the FAT.
        std::vector<uint16_t> cs, more;
        if (int e = chain(dir, cs)) return e;
        if (int e = alloc(1, more)) return e;
        std::vector<uint8_t> zero(g_.cluster_bytes, 0);
        if (int e = write_at(cluster_at(more[0]), zero.data(), zero.size())) return e;
        // dir isn't 0 here and chain() succeeded, so cs has a last cluster. It was linked to END
        // and now leads to the new one, which alloc() already ended.
        set_next(cs.back(), more[0]);
        if (int e = flush_fat()) return e;
        at = cluster_at(more[0]);
    }
    out = Entry{};
    out.where = at;
    out.dir = dir;
    pack_name(name83, codepage_, out.raw);
    out.raw[11] = attr;
    out.set_time(date, time);
    // The creation time and date are copied from the write time and date that set_time() has just
    // stored, so this has to follow it.
    out.raw[14] = out.raw[22];
    out.raw[15] = out.raw[23];
    out.raw[16] = out.raw[24];
    out.raw[17] = out.raw[25];
    out.set_start(start);
    return write_entry(out);
}

int Volume::make_dir(uint16_t parent, const std::string& name83, uint16_t date, uint16_t time, Entry& out)
{
    std::vector<uint16_t> c;
    if (int e = alloc(1, c)) return e;
    // The directory's cluster with "." and "..", then the FAT, then its entry.
    std::vector<uint8_t> data(g_.cluster_bytes, 0);
    Entry dot, dotdot;
    pack_name(".", codepage_, dot.raw);
    pack_name("..", codepage_, dotdot.raw);
    for (Entry* d : {&dot, &dotdot}) {
        d->raw[11] = 0x10;
        d->set_time(date, time);
    }
    dot.set_start(c[0]);
    // A parent of 0 is stored as it is: that is how ".." names the root, and walk() reads it back
    // so.
    dotdot.set_start(parent);
    std::memcpy(data.data(), dot.raw, 32);
    std::memcpy(data.data() + 32, dotdot.raw, 32);
    if (int e = write_at(cluster_at(c[0]), data.data(), data.size())) return e;
    // Written before the entry, so a directory entry can't name a cluster that the FAT on the
    // image still calls free.
    if (int e = flush_fat()) return e;
    // The entry names its cluster in the one write that makes it.
    int e = make_entry(parent, name83, 0x10, date, time, out, c[0]);
    if (e) {
        // Without an entry the cluster would stay lost, so it is given back and the FAT is written
        // a second time. The error returned is still that of make_entry().
        free_clusters_of(c, 0);
        flush_fat();
    }
    return e;
}

int Volume::delete_entry(const Entry& e)
{
    std::vector<uint16_t> cs;
    // Read before anything is marked. Its error doesn't stop the deletion, so a file with a
    // damaged chain can still be removed.
    int chain_err = chain(e.start(), cs);
    // Long name parts stand right before their entry.
    std::vector<uint64_t> slots;
    if (int err = dir_slots(e.dir, slots)) return err;
    auto it = std::find(slots.begin(), slots.end(), e.where);
    std::vector<uint64_t> parts;
    while (it != slots.begin()) {
        --it;
        uint8_t r[32];
        // Stops at the first slot that is not a live long name part, so the parts of an earlier
        // file, which lie beyond that file's own entry, aren't touched.
        if (read_at(*it, r, 32) != 0 || r[11] != LONG_NAME || r[0] == FREE_MARK) break;
        parts.push_back(*it);
    }
    uint8_t mark = FREE_MARK;
    // One byte is enough to free the slot; the rest of the entry stays. The short entry goes
    // first: long parts left over by a stop after it are skipped by list().
    if (int err = write_at(e.where, &mark, 1)) return err;
    for (uint64_t p : parts)
        if (int err = write_at(p, &mark, 1)) return err;
    // The clusters last: a kill before leaves them lost, never in two files.
    // Of a damaged chain only the sound part is freed.
    (void)chain_err;
    for (uint16_t c : cs) set_next(c, 0);
    return flush_fat();
}

// The long name parts go first, so a stop before the last write leaves the file under its old
// short name. The clusters, size and times aren't touched, and e holds the new name afterwards.
int Volume::rename_entry(Entry& e, const std::string& name83)
{
    std::vector<uint64_t> slots;
    if (int err = dir_slots(e.dir, slots)) return err;
    auto it = std::find(slots.begin(), slots.end(), e.where);
    while (it != slots.begin()) {
        --it;
        uint8_t r[32];
        if (read_at(*it, r, 32) != 0 || r[11] != LONG_NAME || r[0] == FREE_MARK) break;
        uint8_t mark = FREE_MARK;
        if (int err = write_at(*it, &mark, 1)) return err;
    }
    pack_name(name83, codepage_, e.raw);
    e.raw[12] = 0; // the case of a long name's short form goes with it
    return write_entry(e);
}

bool Volume::dir_empty(uint16_t dir, int& err)
{
    std::vector<Entry> es;
    // Labels are asked for, so a label entry also makes the directory count as not empty.
    err = list(dir, es, true);
    // false here means unknown, not occupied: the caller has to look at err before it trusts the
    // result.
    if (err) return false;
    for (const Entry& e : es) {
        std::string n = e.name();
        if (n != "." && n != "..") return false;
    }
    return true;
}

} // namespace dos::fat
