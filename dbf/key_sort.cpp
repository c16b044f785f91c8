#include "dbf/key_sort.h"

#include "dbf/errors.h"
#include "platform/dos/dos.h"

#include <algorithm>
#include <cstring>

namespace dbf {

namespace {

// Below this many entries a comparison sort beats the eight counting passes.
constexpr size_t kRadixMin = 2048;
// Groups of equal prefixes up to this size are finished by comparing the
// rest of their keys; larger ones are sorted on the next 8 bytes.
constexpr size_t kCompareMax = 32;
// Bytes written to the run file at a time, and the least read back per run.
constexpr size_t kWriteChunk = size_t(256) << 10;
constexpr size_t kMinReadChunk = size_t(16) << 10;

uint32_t rd32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) | uint32_t(u[1]) << 8 | uint32_t(u[2]) << 16 | uint32_t(u[3]) << 24;
}

void wr32(char* p, uint32_t v)
{
    p[0] = char(v);
    p[1] = char(v >> 8);
    p[2] = char(v >> 16);
    p[3] = char(v >> 24);
}

} // namespace

KeySorter::KeySorter(int key_size, std::string run_path, size_t budget)
    : ks_(size_t(std::clamp(key_size, 1, 256))), run_path_(std::move(run_path)), budget_(budget)
{
    // A key costs its bytes, its record number and two sort entries.
    if (budget_) cap_ = std::max<size_t>(64, budget_ / (ks_ + sizeof(uint32_t) + 2 * sizeof(Ent)));
}

KeySorter::~KeySorter()
{
    if (made_file_) {
        file_.close();
        dos::remove(run_path_.c_str());
    }
}

char* KeySorter::space(size_t want, size_t& granted)
{
    want = std::max<size_t>(want, 1);
    if (budget_ == 0 && n_ + want > cap_) {
        size_t cap = std::max(n_ + want, cap_ * 2);
        std::unique_ptr<char[]> keys(new char[cap * ks_]);
        if (n_) std::memcpy(keys.get(), keys_.get(), n_ * ks_);
        keys_ = std::move(keys);
        cap_ = cap;
    }
    if (!keys_) keys_.reset(new char[cap_ * ks_]);
    if (n_ == cap_ && spill() != 0) {
        granted = 0;
        return nullptr;
    }
    granted = std::min(want, cap_ - n_);
    return keys_.get() + n_ * ks_;
}

int KeySorter::added(size_t n, uint32_t first)
{
    if (recs_.size() < n_ + n) recs_.resize(std::max(n_ + n, std::min(cap_, recs_.size() * 2 + 1024)));
    if (n && first <= last_rec_ && total_) ascending_ = false;
    for (size_t i = 0; i < n; ++i) recs_[n_ + i] = first + uint32_t(i);
    if (n) last_rec_ = first + uint32_t(n - 1);
    n_ += n;
    total_ += n;
    return err_;
}

int KeySorter::added(size_t n, const uint32_t* recnos)
{
    if (recs_.size() < n_ + n) recs_.resize(n_ + n);
    for (size_t i = 0; i < n; ++i) {
        if (recnos[i] <= last_rec_ && total_ + i) ascending_ = false;
        last_rec_ = recnos[i];
        recs_[n_ + i] = recnos[i];
    }
    n_ += n;
    total_ += n;
    return err_;
}

int KeySorter::add(const char* key, uint32_t recno)
{
    size_t got = 0;
    char* at = space(1, got);
    if (!at) return err_;
    std::memcpy(at, key, ks_);
    return added(1, recno);
}

uint64_t KeySorter::prefix(uint32_t idx, size_t at) const
{
    const auto* k = reinterpret_cast<const unsigned char*>(keys_.get() + size_t(idx) * ks_);
    uint64_t v = 0;
    for (size_t b = at; b < at + 8; ++b) v = (v << 8) | (b < ks_ ? k[b] : 0);
    return v;
}

// Sorts entries on 8 key bytes from depth at, then each group of equal
// bytes on what follows: the record number once the key is used up.
void KeySorter::sort_range(Ent* first, Ent* last, size_t at)
{
    const size_t n = size_t(last - first);
    const bool final_level = at + 8 >= ks_;
    if (n >= kRadixMin) {
        // Least significant byte first, each pass stable: equal prefixes
        // keep the order of the run, which is record order when the records
        // came in ascending.  Passes in which every entry has the same byte
        // are skipped.
        size_t count[8][256] = {};
        for (Ent* e = first; e != last; ++e)
            for (int d = 0; d < 8; ++d) ++count[d][(e->pre >> (8 * d)) & 0xFF];
        Ent* src = first;
        Ent* dst = tmp_.data();
        for (int d = 0; d < 8; ++d) {
            size_t* c = count[d];
            if (c[(src->pre >> (8 * d)) & 0xFF] == n) continue;
            size_t sum = 0;
            for (int b = 0; b < 256; ++b) {
                size_t k = c[b];
                c[b] = sum;
                sum += k;
            }
            for (Ent* e = src; e != src + n; ++e) dst[c[(e->pre >> (8 * d)) & 0xFF]++] = *e;
            std::swap(src, dst);
        }
        if (src != first) std::copy(src, src + n, first);
    } else if (final_level && !ascending_) {
        std::sort(first, last,
                  [](const Ent& a, const Ent& b) { return a.pre != b.pre ? a.pre < b.pre : a.rec < b.rec; });
        return;
    } else {
        std::sort(first, last,
                  [](const Ent& a, const Ent& b) { return a.pre != b.pre ? a.pre < b.pre : a.idx < b.idx; });
    }
    if (final_level && ascending_) return;
    for (Ent* g = first; g != last;) {
        Ent* end = g + 1;
        while (end != last && end->pre == g->pre) ++end;
        const size_t len = size_t(end - g);
        if (len > 1) {
            if (final_level) {
                std::sort(g, end, [](const Ent& a, const Ent& b) { return a.rec < b.rec; });
            } else if (len <= kCompareMax) {
                const char* kb = keys_.get();
                const size_t from = at + 8, rest = ks_ - from, ks = ks_;
                std::sort(g, end, [=](const Ent& a, const Ent& b) {
                    int c = std::memcmp(kb + size_t(a.idx) * ks + from, kb + size_t(b.idx) * ks + from, rest);
                    return c != 0 ? c < 0 : a.rec < b.rec;
                });
            } else {
                for (Ent* e = g; e != end; ++e) e->pre = prefix(e->idx, at + 8);
                sort_range(g, end, at + 8);
            }
        }
        g = end;
    }
}

void KeySorter::sort_run()
{
    ents_.resize(n_);
    tmp_.resize(n_);
    for (size_t i = 0; i < n_; ++i) ents_[i] = Ent{prefix(uint32_t(i), 0), uint32_t(i), recs_[i]};
    sort_range(ents_.data(), ents_.data() + n_, 0);
    std::vector<Ent>().swap(tmp_);
}

// The current run, sorted, to the end of the run file.
int KeySorter::spill()
{
    if (err_) return err_;
    if (!made_file_) {
        if (file_.open(run_path_, File::CREATE) != 0) return err_ = E_CREATE;
        made_file_ = true;
    }
    sort_run();
    const size_t es = ks_ + 4;
    std::vector<char> out(std::max(es, kWriteChunk / es * es));
    size_t held = 0;
    Run run;
    run.off = file_entries_;
    run.count = n_;
    uint64_t at = file_entries_ * es;
    for (size_t i = 0; i < n_; ++i) {
        const Ent& e = ents_[i];
        std::memcpy(out.data() + held, keys_.get() + size_t(e.idx) * ks_, ks_);
        wr32(out.data() + held + ks_, e.rec);
        held += es;
        if (held + es > out.size() || i + 1 == n_) {
            if (file_.write_at(at, out.data(), held) != 0) return err_ = E_WRITE;
            at += held;
            held = 0;
        }
    }
    file_entries_ += n_;
    runs_.push_back(std::move(run));
    n_ = 0;
    std::vector<Ent>().swap(ents_);
    return 0;
}

int KeySorter::finish()
{
    if (finished_) return err_;
    finished_ = true;
    if (err_) return err_;
    if (runs_.empty()) {
        sort_run();
        return rewind();
    }
    if (n_ && spill() != 0) return err_;
    // The run buffers take the memory the keys had.
    keys_.reset();
    std::vector<uint32_t>().swap(recs_);
    return rewind();
}

int KeySorter::fill(Run& r)
{
    const size_t es = ks_ + 4;
    uint64_t left = r.count - r.read;
    size_t want = size_t(std::min<uint64_t>(left, r.buf.size() / es));
    r.pos = 0;
    r.len = want;
    if (want == 0) return 0;
    if (file_.read_at((r.off + r.read) * es, r.buf.data(), want * es) != 0) {
        r.len = 0;
        return err_ = E_READ;
    }
    r.read += want;
    return 0;
}

const char* KeySorter::head(size_t run, uint32_t& recno) const
{
    const Run& r = runs_[run];
    const char* p = r.buf.data() + r.pos * (ks_ + 4);
    recno = rd32(p + ks_);
    return p;
}

bool KeySorter::less(size_t a, size_t b) const
{
    uint32_t ra = 0, rb = 0;
    const char* ka = head(heap_[a], ra);
    const char* kb = head(heap_[b], rb);
    int c = std::memcmp(ka, kb, ks_);
    return c != 0 ? c < 0 : ra < rb;
}

void KeySorter::sift(size_t i)
{
    const size_t n = heap_.size();
    for (;;) {
        size_t l = 2 * i + 1, m = i;
        if (l < n && less(l, m)) m = l;
        if (l + 1 < n && less(l + 1, m)) m = l + 1;
        if (m == i) return;
        std::swap(heap_[i], heap_[m]);
        i = m;
    }
}

int KeySorter::rewind()
{
    if (!finished_) return finish();
    if (err_) return err_;
    walk_ = 0;
    if (runs_.empty()) return 0;
    const size_t es = ks_ + 4;
    size_t per = std::max(kMinReadChunk, budget_ / runs_.size());
    per = std::max(es, per / es * es);
    heap_.clear();
    for (size_t i = 0; i < runs_.size(); ++i) {
        Run& r = runs_[i];
        r.buf.resize(per);
        r.read = 0;
        if (fill(r) != 0) return err_;
        if (r.len) heap_.push_back(uint32_t(i));
    }
    for (size_t i = heap_.size(); i-- > 0;) sift(i);
    return 0;
}

const char* KeySorter::next(uint32_t& recno)
{
    recno = 0;
    if (err_ || !finished_) return nullptr;
    if (runs_.empty()) {
        if (walk_ >= n_) return nullptr;
        const Ent& e = ents_[walk_++];
        recno = e.rec;
        return keys_.get() + size_t(e.idx) * ks_;
    }
    // The smallest head is taken; it stays valid until the next call,
    // because its run's buffer is refilled only then.
    if (walk_) {
        Run& r = runs_[heap_.front()];
        if (++r.pos == r.len && fill(r) != 0) return nullptr;
        if (r.len == 0) {
            heap_.front() = heap_.back();
            heap_.pop_back();
        }
        if (!heap_.empty()) sift(0);
    }
    if (heap_.empty()) return nullptr;
    walk_ = 1;
    return head(heap_.front(), recno);
}

} // namespace dbf
