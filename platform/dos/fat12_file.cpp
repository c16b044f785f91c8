// The open files of a FAT12 file system.  See fat12.h for the write order.
#include "platform/dos/state.h"
#include "platform/dos/fat12.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace dos::fat {

// ---------------------------------------------------------------- files

File::File(Volume& v, const Entry& e) : entry(e), v_(v)
{
    size = e.size();
    chain_error_ = v.chain(e.start(), chain_);
    if (!chain_error_ && uint64_t(chain_.size()) * v.geo().cluster_bytes < size) chain_error_ = E_READ_FAULT;
    published_ = chain_.size();
}

uint32_t File::clusters_needed(uint32_t bytes) const
{
    uint32_t cb = v_.geo().cluster_bytes;
    return uint32_t((uint64_t(bytes) + cb - 1) / cb);
}

int File::read(uint32_t pos, void* buf, uint32_t n, uint32_t& got)
{
    got = 0;
    if (pos >= size) return 0;
    if (n > size - pos) n = size - pos;
    uint32_t cb = v_.geo().cluster_bytes;
    char* out = static_cast<char*>(buf);
    while (got < n) {
        uint32_t at = pos + got;
        size_t ci = at / cb;
        if (ci >= chain_.size()) return got ? 0 : E_READ_FAULT; // past what the damaged chain holds
        // Adjacent clusters are read in one go.
        size_t cj = ci + 1;
        while (cj < chain_.size() && chain_[cj] == chain_[cj - 1] + 1 && uint64_t(cj - ci) * cb < n - got + cb) ++cj;
        uint32_t off = at % cb;
        uint64_t run = uint64_t(cj - ci) * cb - off;
        uint32_t take = uint32_t(std::min<uint64_t>(run, n - got));
        if (int e = v_.read_at(v_.cluster_at(chain_[ci]) + off, out + got, take)) return got ? 0 : e;
        got += take;
    }
    return 0;
}

int File::grow_to(uint32_t clusters)
{
    if (clusters <= chain_.size()) return 0;
    std::vector<uint16_t> more;
    if (int e = v_.alloc(uint32_t(clusters - chain_.size()), more)) return e;
    // The new clusters hang on the file's own new ones, never on a cluster
    // the image's entry already names: until it is published, a kill leaves
    // them lost, not the file longer than its size.
    if (chain_.size() > published_) v_.set_next(chain_.back(), more[0]);
    chain_.insert(chain_.end(), more.begin(), more.end());
    return 0;
}

int File::write(uint32_t pos, const void* buf, uint32_t n)
{
    if (broken || chain_error_) return E_WRITE_FAULT;
    if (n == 0) return 0;
    uint64_t end = uint64_t(pos) + n;
    if (end > 0xFFFFFFFFull) return E_DISK_FULL;
    uint32_t cb = v_.geo().cluster_bytes;
    size_t had = chain_.size();
    if (int e = grow_to(clusters_needed(uint32_t(end)))) return e;
    // Bytes between the old end and the write read as zeros.
    std::vector<char> data;
    const char* src = static_cast<const char*>(buf);
    uint32_t from = pos;
    if (pos > size) {
        data.assign(pos - size, 0);
        data.insert(data.end(), src, src + n);
        src = data.data();
        from = size;
        n = uint32_t(data.size());
    }
    uint32_t done = 0;
    int err = 0;
    while (done < n && !err) {
        uint32_t at = from + done;
        size_t ci = at / cb;
        size_t cj = ci + 1;
        while (cj < chain_.size() && chain_[cj] == chain_[cj - 1] + 1 && uint64_t(cj - ci) * cb < n - done + cb) ++cj;
        uint32_t off = at % cb;
        uint32_t take = uint32_t(std::min<uint64_t>(uint64_t(cj - ci) * cb - off, n - done));
        err = v_.write_at(v_.cluster_at(chain_[ci]) + off, src + done, take);
        done += take;
    }
    if (!err && chain_.size() != had) err = v_.flush_fat();
    if (err) {
        broken = true; // the memory of the FAT may be ahead of the image
        return err;
    }
    if (end > size) size = uint32_t(end);
    dirty = true;
    return 0;
}

// Fresh copies of the first keep clusters, written and chained (with the
// file's unpublished new clusters after them when all published ones are
// copied) but named by nothing yet: a kill now leaves them lost.  A cut
// short of room lets the last `reuse` clusters it drops end the copy, so
// that it needs only keep - reuse free clusters: the entry still names them,
// chained as they were, and a kill leaves the file whole up to the new size
// and its bytes past it overwritten.  NO_ROOM (nothing done)
// when the diskette has no room for them.
int File::copy_head(size_t keep, std::vector<uint16_t>& fresh, size_t reuse)
{
    if (v_.alloc(uint32_t(keep - reuse), fresh) != 0) return NO_ROOM;
    if (reuse) {
        if (!fresh.empty()) v_.set_next(fresh.back(), chain_[published_ - reuse]);
        fresh.insert(fresh.end(), chain_.begin() + std::ptrdiff_t(published_ - reuse),
                     chain_.begin() + std::ptrdiff_t(published_));
    }
    uint32_t cb = v_.geo().cluster_bytes;
    std::vector<char> buf(cb);
    int err = 0;
    for (size_t i = 0; i < keep && !err; ++i) {
        err = v_.read_at(v_.cluster_at(chain_[i]), buf.data(), cb);
        if (!err) err = v_.write_at(v_.cluster_at(fresh[i]), buf.data(), cb);
    }
    if (!err && keep == published_ && chain_.size() > published_) v_.set_next(fresh.back(), chain_[published_]);
    if (!err) err = v_.flush_fat();
    if (err) broken = true;
    return err;
}

// The entry names the fresh chain in one write; the clusters it named
// before (but the reused ones) are freed after it.
int File::switch_to(const std::vector<uint16_t>& fresh, size_t keep, size_t reuse)
{
    std::vector<uint16_t> old(chain_.begin(), chain_.begin() + std::ptrdiff_t(published_ - reuse));
    std::vector<uint16_t> tail;
    if (keep == published_) tail.assign(chain_.begin() + std::ptrdiff_t(published_), chain_.end());
    entry.set_start(fresh[0]);
    entry.set_size(size);
    if (int e = v_.write_entry(entry)) {
        broken = true;
        return e;
    }
    for (uint16_t c : old) v_.set_next(c, 0);
    chain_ = fresh;
    chain_.insert(chain_.end(), tail.begin(), tail.end());
    published_ = chain_.size();
    if (int e = v_.flush_fat()) {
        broken = true;
        return e;
    }
    return 0;
}

// Where the diskette has no room for a copy, the entry names nothing while
// its chain changes in place: a kill then leaves the file empty and its
// clusters lost (what fsck.fat can give back as a lost chain), never a
// chain that disagrees with the size.
int File::unname()
{
    Entry none = entry;
    none.set_start(0);
    none.set_size(0);
    if (int e = v_.write_entry(none)) {
        broken = true;
        return e;
    }
    return 0;
}

int File::truncate(uint32_t n)
{
    if (broken) return E_WRITE_FAULT;
    if (n >= size) {
        if (n == size) return 0;
        std::vector<char> zero(n - size, 0);
        return write(size, zero.data(), uint32_t(zero.size()));
    }
    size_t keep = clusters_needed(n);
    if (keep >= chain_.size()) {
        size = n;
        dirty = true;
        return 0;
    }
    // New clusters that the image's entry does not name yet go at once.
    std::vector<uint16_t> cut(chain_.begin() + std::ptrdiff_t(std::max(keep, published_)), chain_.end());
    for (uint16_t c : cut) v_.set_next(c, 0);
    if (keep > published_) v_.set_next(chain_[keep - 1], 0xFFF);
    chain_.resize(std::max(keep, published_));
    size = n;
    dirty = true;
    if (keep < published_ && keep > 0 && !chain_error_) {
        // Cut inside what the entry names: the part kept is copied to fresh
        // clusters that the entry then names with the new size in one write.
        // Short of room, the copy goes into the clusters the cut drops.
        std::vector<uint16_t> fresh;
        size_t reuse = 0;
        int e = copy_head(keep, fresh, reuse);
        if (e == NO_ROOM) {
            reuse = std::min(keep, published_ - keep);
            e = copy_head(keep, fresh, reuse);
        }
        if (e == 0) return switch_to(fresh, keep, reuse);
        if (e != NO_ROOM) return e;
    }
    if (keep < published_) {
        // No copy: the entry first names nothing (or, cut to nothing, is
        // empty for good), then the clusters go, then the entry names the
        // part kept.
        std::vector<uint16_t> old = chain_;
        entry.set_size(n);
        if (keep == 0) entry.set_start(0);
        if (int e = keep ? unname() : v_.write_entry(entry)) {
            broken = true;
            return e;
        }
        for (size_t i = keep; i < old.size(); ++i) v_.set_next(old[i], 0);
        if (keep) v_.set_next(old[keep - 1], 0xFFF);
        chain_.resize(keep);
        published_ = keep;
        if (int e = v_.flush_fat()) {
            broken = true;
            return e;
        }
        if (keep == 0) return 0;
        if (int e = v_.write_entry(entry)) {
            broken = true;
            return e;
        }
        return 0;
    }
    if (int e = v_.flush_fat()) {
        broken = true;
        return e;
    }
    return 0;
}

int File::publish(uint16_t date, uint16_t time, bool touch)
{
    if (broken) return E_WRITE_FAULT;
    if (!dirty && !touch) return 0;
    if (touch && !time_fixed) entry.set_time(date, time);
    if (dirty) entry.raw[11] |= 0x20; // archive
    if (chain_.size() > published_) {
        if (published_ == 0) {
            entry.set_start(chain_[0]);
        } else {
            // A file that grew past the clusters its entry names: those are
            // copied, so that the entry names the whole new chain and the
            // new size in one write.  Without room for the copy the entry
            // names nothing while the last old cluster is linked on.
            std::vector<uint16_t> fresh;
            int e = chain_error_ ? NO_ROOM : copy_head(published_, fresh, 0);
            if (e == 0) {
                if (int s = switch_to(fresh, published_, 0)) return s;
                dirty = false;
                return 0;
            }
            if (e != NO_ROOM) return e;
            if (int u = unname()) return u;
            v_.set_next(chain_[published_ - 1], chain_[published_]);
            if (int f = v_.flush_fat()) {
                broken = true;
                return f;
            }
        }
        published_ = chain_.size();
    }
    if (size == 0) entry.set_start(0);
    entry.set_size(size);
    if (int e = v_.write_entry(entry)) {
        broken = true;
        return e;
    }
    dirty = false;
    return 0;
}

} // namespace dos::fat
