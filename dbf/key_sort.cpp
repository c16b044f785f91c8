#include "dbf/key_sort.h"

#include "dbf/errors.h"
#include "dbf/workers.h"
#include "platform/bytes.h"
#include "platform/dos/dos.h"

#include <algorithm>
#include <functional>
#include <cstring>

namespace dbf {

namespace {

// Below this many entries a comparison sort beats the counting passes.
constexpr size_t kRadixMin = 2048;
// A bucket of the radix sort below this size is finished by comparisons.
constexpr size_t kBucketMin = 192;
// Groups of equal prefixes up to this size are finished by comparing the
// rest of their keys; larger ones are sorted on the next 8 bytes.
constexpr size_t kCompareMax = 32;
// A slice sorted by one thread holds at least this many keys: below it the
// handing out costs more than it saves.
constexpr size_t kMinSlice = size_t(32) << 10;
// Gathering keys in sorted order reads the buffer all over: the key this
// many entries ahead is asked for early.
constexpr size_t kAhead = 8;
// Slices of one buffer at most, whatever the threads.
constexpr size_t kMaxSlices = 16;
// The least read back from a run at a time.
constexpr size_t kMinReadChunk = size_t(16) << 10;

using machine::get32;
using machine::put32;

uint64_t be64(const char* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

size_t round8(size_t n) { return (n + 7) & ~size_t(7); }

// memcmp of n bytes as unsigned, 8 at a time: keys that share long
// prefixes (a code, then a name) are compared in a few word steps.
inline int compare_bytes(const char* a, const char* b, size_t n)
{
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        uint64_t x = be64(a), y = be64(b);
        if (x != y) return x < y ? -1 : 1;
    }
    return n ? std::memcmp(a, b, n) : 0;
}

} // namespace

KeySorter::KeySorter(int key_size, std::string run_path, size_t budget, Workers* workers, uint64_t expected)
    : ks_(size_t(std::clamp(key_size, 1, 256))), es_(ks_ + 4), unit_(round8(std::max(sizeof(Ent), es_))),
      run_path_(std::move(run_path)), budget_(budget), workers_(workers)
{
    // A key costs its bytes, its record number, its sort entry and its
    // share of the scratch (sorting, then the sorted image).
    if (budget_) cap_ = std::max<size_t>(64, budget_ / (ks_ + sizeof(uint32_t) + sizeof(Ent) + unit_));
    if (budget_ && expected) cap_ = size_t(std::min<uint64_t>(cap_, expected));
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
    granted = 0;
    if (err_ || finished_) return nullptr;
    want = std::max<size_t>(want, 1);
    if (budget_ == 0 && n_ + want > cap_) {
        size_t cap = std::max(n_ + want, cap_ * 2);
        std::unique_ptr<char[]> keys(new char[cap * ks_]);
        if (n_) std::memcpy(keys.get(), keys_.get(), n_ * ks_);
        keys_ = std::move(keys);
        cap_ = cap;
    }
    if (!keys_) keys_.reset(new char[cap_ * ks_]);
    if (n_ == cap_ && spill() != 0) return nullptr;
    granted = std::min(want, cap_ - n_);
    if (recs_.size() < n_ + granted) recs_.resize(budget_ ? cap_ : n_ + granted);
    return keys_.get() + n_ * ks_;
}

int KeySorter::added(size_t n, uint32_t first)
{
    if (n == 0) return err_;
    if (total_ && first <= last_rec_) ascending_ = false;
    for (size_t i = 0; i < n; ++i) recs_[n_ + i] = first + uint32_t(i);
    last_rec_ = first + uint32_t(n - 1);
    n_ += n;
    total_ += n;
    return err_;
}

int KeySorter::added(size_t n, const uint32_t* recnos)
{
    for (size_t i = 0; i < n; ++i) {
        if ((total_ || i) && recnos[i] <= last_rec_) ascending_ = false;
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
    const char* k = keys_.get() + size_t(idx) * ks_;
    if (at + 8 <= ks_) return be64(k + at);
    uint64_t v = 0;
    for (size_t b = at; b < at + 8; ++b) v = (v << 8) | (b < ks_ ? static_cast<unsigned char>(k[b]) : 0);
    return v;
}

// Sorts entries on pre, most significant byte first: each pass spreads
// the entries over 256 buckets in a stable way, and a bucket small enough
// is finished by a comparison sort in the cache (equal prefixes keep the
// order of the buffer, which is record order when the records came in
// ascending).  A pass in which every entry has the same byte moves nothing.
void KeySorter::radix_pre(Ent* first, Ent* last, Ent* tmp, int shift) const
{
    const size_t n = size_t(last - first);
    if (n < kBucketMin) {
        std::sort(first, last,
                  [](const Ent& a, const Ent& b) { return a.pre != b.pre ? a.pre < b.pre : a.idx < b.idx; });
        return;
    }
    size_t count[256] = {};
    for (const Ent* e = first; e != last; ++e) ++count[(e->pre >> shift) & 0xFF];
    if (count[(first->pre >> shift) & 0xFF] != n) {
        size_t start[256];
        size_t sum = 0;
        for (int b = 0; b < 256; ++b) {
            start[b] = sum;
            sum += count[b];
        }
        size_t at[256];
        std::copy(start, start + 256, at);
        for (const Ent* e = first; e != last; ++e) tmp[at[(e->pre >> shift) & 0xFF]++] = *e;
        std::copy(tmp, tmp + n, first);
        if (shift == 0) return;
        for (int b = 0; b < 256; ++b)
            if (count[b] > 1) radix_pre(first + start[b], first + start[b] + count[b], tmp + start[b], shift - 8);
        return;
    }
    if (shift > 0) radix_pre(first, last, tmp, shift - 8);
}

// Sorts entries on 8 key bytes from depth at, then each group of equal
// bytes on what follows: the record number once the key is used up.  tmp
// is scratch for as many entries.
void KeySorter::sort_range(Ent* first, Ent* last, Ent* tmp, size_t at) const
{
    const size_t n = size_t(last - first);
    const bool final_level = at + 8 >= ks_;
    if (n >= kRadixMin) {
        radix_pre(first, last, tmp, 56);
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
                    int c = compare_bytes(kb + size_t(a.idx) * ks + from, kb + size_t(b.idx) * ks + from, rest);
                    return c != 0 ? c < 0 : a.rec < b.rec;
                });
            } else {
                // Sorted on the next 8 bytes, then given back the bytes of
                // this depth: whoever compares the sorted entries later
                // finds the key's first 8 bytes in pre.
                const uint64_t here = g->pre;
                for (Ent* e = g; e != end; ++e) e->pre = prefix(e->idx, at + 8);
                sort_range(g, end, tmp + (g - first), at + 8);
                for (Ent* e = g; e != end; ++e) e->pre = here;
            }
        }
        g = end;
    }
}

bool KeySorter::ent_less(const Ent& a, const Ent& b) const
{
    // pre holds the first 8 bytes (zeros past a shorter key).
    if (a.pre != b.pre) return a.pre < b.pre;
    if (ks_ > 8) {
        int c = compare_bytes(keys_.get() + size_t(a.idx) * ks_ + 8, keys_.get() + size_t(b.idx) * ks_ + 8, ks_ - 8);
        if (c != 0) return c < 0;
    }
    return a.rec != b.rec ? a.rec < b.rec : a.idx < b.idx;
}

// Sorts the buffer into one sorted image (key and record number an entry)
// at the start of the scratch.  With helpers the buffer is sorted in
// slices, one a thread, and the slices are merged in parts of the key
// range, again one a thread: a buffer is one run whatever the threads.
void KeySorter::sort_buffer()
{
    const size_t width = workers_ ? workers_->width() : 1;
    const size_t slices = std::max<size_t>(1, std::min({width, n_ / kMinSlice, kMaxSlices}));
    std::vector<size_t> bounds(slices + 1);
    for (size_t s = 0; s <= slices; ++s) bounds[s] = n_ * s / slices;
    if (!scratch_) scratch_.reset(new char[std::max<size_t>(cap_, 1) * unit_]);
    // Kept from buffer to buffer: fresh memory each time costs its page
    // faults again.
    if (!ents_) ents_.reset(new Ent[std::max<size_t>(cap_, 1)]);
    Ent* ents = ents_.get();
    auto run = [&](size_t tasks, const std::function<void(size_t)>& task) {
        if (workers_ && tasks > 1)
            workers_->run(tasks, task);
        else
            for (size_t t = 0; t < tasks; ++t) task(t);
    };
    auto put = [&](char* out, const Ent& e) {
        std::memcpy(out, keys_.get() + size_t(e.idx) * ks_, ks_);
        put32(out + ks_, e.rec);
    };
    run(slices, [&](size_t s) {
        const size_t b = bounds[s], e = bounds[s + 1];
        Ent* first = ents + b;
        for (size_t i = b; i < e; ++i) first[i - b] = Ent{prefix(uint32_t(i), 0), uint32_t(i), recs_[i]};
        sort_range(first, first + (e - b), reinterpret_cast<Ent*>(scratch_.get() + b * unit_), 0);
    });
    char* image = scratch_.get();
    if (slices == 1) {
        for (size_t i = 0; i < n_; ++i) {
            if (i + kAhead < n_) __builtin_prefetch(keys_.get() + size_t(ents[i + kAhead].idx) * ks_);
            put(image + i * es_, ents[i]);
        }
        return;
    }
    // Splitters from evenly spaced samples of every slice; in each slice a
    // part is what lies from one splitter to the next.
    constexpr size_t kSamples = 64;
    std::vector<Ent> samples;
    for (size_t s = 0; s < slices; ++s)
        for (size_t j = 0; j < kSamples; ++j)
            samples.push_back(ents[bounds[s] + (bounds[s + 1] - bounds[s]) * j / kSamples]);
    std::sort(samples.begin(), samples.end(), [this](const Ent& x, const Ent& y) { return ent_less(x, y); });
    const size_t parts = slices;
    std::vector<size_t> cut((slices) * (parts + 1)); // cut[s * (parts + 1) + p]: where part p starts in slice s
    for (size_t s = 0; s < slices; ++s) {
        cut[s * (parts + 1)] = bounds[s];
        cut[s * (parts + 1) + parts] = bounds[s + 1];
        for (size_t p = 1; p < parts; ++p) {
            const Ent& split = samples[samples.size() * p / parts];
            Ent* at = std::lower_bound(ents + bounds[s], ents + bounds[s + 1], split,
                                       [this](const Ent& x, const Ent& y) { return ent_less(x, y); });
            cut[s * (parts + 1) + p] = size_t(at - ents);
        }
    }
    run(parts, [&](size_t p) {
        size_t at = 0;
        size_t head[kMaxSlices], end[kMaxSlices]; // nothing allocated on a helper thread
        for (size_t s = 0; s < slices; ++s) {
            head[s] = cut[s * (parts + 1) + p];
            end[s] = cut[s * (parts + 1) + p + 1];
            at += head[s] - bounds[s];
        }
        char* out = image + at * es_;
        for (;;) {
            size_t best = slices;
            for (size_t s = 0; s < slices; ++s)
                if (head[s] < end[s] && (best == slices || ent_less(ents[head[s]], ents[head[best]]))) best = s;
            if (best == slices) break;
            const size_t next = head[best] + kAhead;
            if (next < end[best]) __builtin_prefetch(keys_.get() + size_t(ents[next].idx) * ks_);
            put(out, ents[head[best]++]);
            out += es_;
        }
    });
}

// A full buffer, sorted, to the end of the run file: a run per slice.
int KeySorter::spill()
{
    if (err_) return err_;
    if (!made_file_) {
        if (file_.open(run_path_, File::CREATE) != 0) return err_ = E_CREATE;
        made_file_ = true;
    }
    sort_buffer();
    if (file_.write_at(file_entries_ * es_, scratch_.get(), n_ * es_) != 0) return err_ = E_WRITE;
    Run run;
    run.off = file_entries_;
    run.count = n_;
    runs_.push_back(std::move(run));
    file_entries_ += n_;
    ++disk_runs_;
    n_ = 0;
    return 0;
}

int KeySorter::finish()
{
    if (finished_) return err_;
    finished_ = true;
    if (err_) return err_;
    // The last buffer stays where it is, sorted: its slices join the merge
    // straight from memory.
    if (n_) {
        sort_buffer();
        Run run;
        run.mem = scratch_.get();
        run.count = n_;
        runs_.push_back(std::move(run));
    }
    keys_.reset();
    ents_.reset();
    std::vector<uint32_t>().swap(recs_);
    return rewind();
}

int KeySorter::fill(Run& r)
{
    uint64_t left = r.count - r.read;
    size_t want = size_t(std::min<uint64_t>(left, r.buf.size() / es_));
    r.cur = r.end = r.buf.data();
    if (want == 0) return 0;
    if (file_.read_at((r.off + r.read) * es_, r.buf.data(), want * es_) != 0) return err_ = E_READ;
    r.read += want;
    r.end = r.buf.data() + want * es_;
    return 0;
}

// Moves a run's head on; false when the run is used up (or unreadable).
bool KeySorter::advance(Run& r)
{
    r.cur += es_;
    if (r.cur >= r.end && (r.mem || fill(r) != 0 || r.cur >= r.end)) return false;
    r.pre = head_prefix(r.cur, 0);
    r.pre2 = head_prefix(r.cur, 8);
    return true;
}

uint64_t KeySorter::head_prefix(const char* p, size_t at) const
{
    if (at + 8 <= ks_) return be64(p + at);
    uint64_t v = 0;
    for (size_t b = at; b < at + 8; ++b) v = (v << 8) | (b < ks_ ? static_cast<unsigned char>(p[b]) : 0);
    return v;
}

// Whether the head of run a goes before the head of run b; a used-up run
// goes after every other.
bool KeySorter::beats(int a, int b) const
{
    const Run& ra = runs_[size_t(a)];
    const Run& rb = runs_[size_t(b)];
    if (ra.cur >= ra.end) return false;
    if (rb.cur >= rb.end) return true;
    // Most games are decided by the first 16 bytes, held beside the runs.
    if (ra.pre != rb.pre) return ra.pre < rb.pre;
    if (ra.pre2 != rb.pre2) return ra.pre2 < rb.pre2;
    if (ks_ > 16)
        if (int c = compare_bytes(ra.cur + 16, rb.cur + 16, ks_ - 16)) return c < 0;
    return get32(ra.cur + ks_) < get32(rb.cur + ks_);
}

void KeySorter::replay(int leaf)
{
    const int k = int(runs_.size());
    int w = leaf;
    for (int t = (leaf + k) / 2; t >= 1; t /= 2)
        if (beats(tree_[size_t(t)], w)) std::swap(tree_[size_t(t)], w);
    tree_[0] = w;
}

int KeySorter::rewind()
{
    if (!finished_) return finish();
    if (err_) return err_;
    started_ = false;
    const size_t k = runs_.size();
    if (k == 0) return 0;
    // The disk runs share half the budget for reading back; the buffer's
    // last slices are the other half.
    size_t per = disk_runs_ ? std::max(kMinReadChunk, (budget_ / 2) / disk_runs_) : 0;
    per = std::max(es_, per / es_ * es_);
    for (Run& r : runs_) {
        if (r.mem) {
            r.cur = r.mem;
            r.end = r.mem + r.count * es_;
        } else {
            r.buf.resize(per);
            r.read = 0;
            if (fill(r) != 0) return err_;
        }
        if (r.cur < r.end) {
            r.pre = head_prefix(r.cur, 0);
            r.pre2 = head_prefix(r.cur, 8);
        }
    }
    // The loser tree: leaves are nodes k..2k-1, node t plays its children
    // 2t and 2t+1, keeps the loser and hands the winner up.
    tree_.assign(k, 0);
    std::vector<int> win(2 * k);
    for (size_t i = 0; i < k; ++i) win[k + i] = int(i);
    for (size_t t = k - 1; t >= 1; --t) {
        int a = win[2 * t], b = win[2 * t + 1];
        bool a_wins = beats(a, b);
        win[t] = a_wins ? a : b;
        tree_[t] = a_wins ? b : a;
    }
    tree_[0] = k > 1 ? win[1] : 0;
    return 0;
}

const char* KeySorter::next(uint32_t& recno)
{
    recno = 0;
    if (err_ || !finished_ || runs_.empty()) return nullptr;
    // The last key handed out stays valid until now: only now does its run
    // move on (and perhaps read its next block over it).
    if (started_) {
        int w = tree_[0];
        advance(runs_[size_t(w)]);
        if (err_) return nullptr;
        replay(w);
    }
    started_ = true;
    const Run& r = runs_[size_t(tree_[0])];
    if (r.cur >= r.end) return nullptr;
    recno = get32(r.cur + ks_);
    return r.cur;
}

} // namespace dbf
