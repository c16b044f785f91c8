// The inside of an open index file: its header, the page cache and the
// tree, shared by the modules of the index engine (ntx_page.cpp: pages,
// cache and header; ntx_change.cpp: inserts and removals; ntx_walk.cpp:
// cursor, seeks and counts; ntx_check.cpp: the soundness check;
// ntx_build.cpp: the bulk build).  Not for use outside the engine.
#pragma once

#include "dbf/ntx.h"

#include "dbf/errors.h"
#include "dbf/io.h"
#include "dbf/ntx_layout.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace dbf {

namespace ntx_detail {

// Deeper than any tree of 2^32 keys can be: a longer cur is a cycle.
constexpr int kMaxDepth = 40;
// Pages an open index keeps in memory between operations: leaves, and
// apart from them the root and the levels above the leaves, which every
// seek passes through.  The branch pages of an index of a million keys
// nearly all fit, so that a seek there reads little more than its leaf; an
// open index holds at most (128 + 512) pages of 1 KB.
constexpr size_t kCachePages = 128;
constexpr size_t kBranchPages = 512;
// Pages read at once when the whole tree is walked for its entry count.
constexpr size_t kStreamPages = 32;

// One entry of a page taken apart, for the changes that move entries
// between pages.  The last item of a page has a child and no key.
struct Item {
    uint32_t child = 0;
    uint32_t rec = 0;
    uint8_t key[Ntx::MAX_KEY_SIZE];
};

// The items of a page (or of two pages being merged) side by side as the
// page stores them: child, record, key; no allocation for the changes that
// move entries between pages.
class Items {
public:
    explicit Items(int item_size) : isz_(size_t(item_size)) {}
    int size() const { return n_; }
    void clear() { n_ = 0; }
    uint8_t* at(int i) { return buf_ + size_t(i) * isz_; }
    const uint8_t* at(int i) const { return buf_ + size_t(i) * isz_; }
    uint32_t child(int i) const { return ntx_layout::get32(at(i)); }
    void set_child(int i, uint32_t c) { ntx_layout::put32(at(i), c); }
    // Record and key of item i taken from the item at src.
    void set_entry(int i, const uint8_t* src) { std::memcpy(at(i) + 4, src + 4, isz_ - 4); }
    void clear_entry(int i) { std::memset(at(i) + 4, 0, isz_ - 4); }
    void insert(int pos, const uint8_t* raw)
    {
        std::memmove(at(pos + 1), at(pos), size_t(n_ - pos) * isz_);
        std::memcpy(at(pos), raw, isz_);
        ++n_;
    }
    void push_back(const uint8_t* raw) { insert(n_, raw); }
    void pop_back() { --n_; }
    void erase(int pos)
    {
        std::memmove(at(pos), at(pos + 1), size_t(n_ - pos - 1) * isz_);
        --n_;
    }
    void append(const Items& o, int from, int to)
    {
        std::memcpy(at(n_), o.at(from), size_t(to - from) * isz_);
        n_ += to - from;
    }

private:
    size_t isz_;
    int n_ = 0;
    // Two full pages of items and a few more: the most a merge or a split holds.
    uint8_t buf_[3 * Ntx::PAGE_SIZE];
};

} // namespace ntx_detail

struct Ntx::Impl {
    using Path = std::vector<std::pair<uint32_t, int>>;

    File f;
    std::string file_path;
    bool read_only = false;

    uint16_t signature = 6;
    uint16_t version = 1;
    uint32_t root = 0;
    uint32_t free_head = 0;
    bool free_head_bad = false;     // the header names a free page outside the file
    uint32_t records = 0xFFFFFFFFu; // entries may name records 1..records
    int key_size = 0;
    int item_size = 0;
    int dec = 0;
    int m = 0;
    int half = 0;
    std::string expr;
    bool unique = false;
    // Keys from the greatest to the smallest; equal keys still in record
    // order.  Every comparison of keys goes through compare_keys().
    bool descending = false;

    uint64_t file_size = 0; // in bytes, pages included that are not written yet
    bool header_dirty = false;
    bool changed = false; // the tree changed since the last flush: the version goes up

    // The pages in memory: at most kCachePages of them between operations,
    // the least recently used going first (written back when changed), so
    // that an index costs the same memory whatever its size.  A page used by
    // the running operation is never dropped, so the pointers an operation
    // holds stay valid until it ends; begin_op() marks the next one.
    struct Page {
        uint8_t b[ntx_layout::PAGE];
        bool dirty = false;
        bool branch = false; // in the list of branch pages (as the page was read)
        bool linked = false;
        uint64_t used = 0;
        uint32_t off = 0;
        Page* newer = nullptr; // its list, from the most recently used
        Page* older = nullptr;
    };
    std::unordered_map<uint32_t, Page> pages;
    // Leaves and branch pages in lists of their own, each in the order of
    // use, so that a run of leaves never pushes the upper levels out.
    struct Lru {
        Page* newest = nullptr;
        Page* oldest = nullptr;
        size_t n = 0;
    };
    Lru lru[2]; // [0] leaves (and pages not read yet), [1] branch pages
    uint64_t tick = 0;
    uint64_t op_start = 1;
    uint32_t last_off = 0; // the page asked for last, found without hashing
    Page* last_pg = nullptr;

    // Cursor: the cur from the root; idx in the last entry is the current
    // key, idx in the others the child the cur went down.
    Path cur;
    bool eof = true;
    bool bof = false;
    int last_err = 0;

    // ---- page fields (ntx_layout.h)
    int slot(const uint8_t* p, int i) const { return ntx_layout::get16(p + ntx_layout::slot_offset(i)); }
    const uint8_t* item(const uint8_t* p, int i) const { return p + slot(p, i); }
    uint8_t* item(uint8_t* p, int i) const { return p + slot(p, i); }
    int count(const uint8_t* p) const { return ntx_layout::get16(p + ntx_layout::KEY_COUNT.off); }
    uint32_t child(const uint8_t* p, int i) const { return ntx_layout::get32(item(p, i)); }
    uint32_t rec(const uint8_t* p, int i) const { return ntx_layout::get32(item(p, i) + ntx_layout::RECNO.off); }
    const uint8_t* key(const uint8_t* p, int i) const { return item(p, i) + ntx_layout::KEY; }
    bool leaf(const uint8_t* p) const { return child(p, 0) == 0; }

    // The order of the tree: < 0 when key a comes before key b (on len bytes).
    int compare_keys(const uint8_t* a, const uint8_t* b, size_t len) const
    {
        int c = std::memcmp(a, b, len);
        return descending ? -c : c;
    }
    // The order of entries: by key, then by record number.
    int compare_entry(const uint8_t* k1, uint32_t r1, const uint8_t* k2, uint32_t r2) const
    {
        int c = compare_keys(k1, k2, size_t(key_size));
        if (c) return c;
        return r1 < r2 ? -1 : r1 > r2 ? 1 : 0;
    }

    bool valid_offset(uint32_t off) const
    {
        return off >= uint32_t(ntx_layout::PAGE) && off % ntx_layout::PAGE == 0 &&
               uint64_t(off) + ntx_layout::PAGE <= file_size;
    }

    // ---- pages and cache (ntx_page.cpp)
    void unlink(Page* pg)
    {
        if (!pg->linked) return;
        Lru& l = lru[pg->branch];
        (pg->newer ? pg->newer->older : l.newest) = pg->older;
        (pg->older ? pg->older->newer : l.oldest) = pg->newer;
        pg->newer = pg->older = nullptr;
        pg->linked = false;
        --l.n;
    }
    void touch(Page* pg)
    {
        pg->used = ++tick;
        Lru& l = lru[pg->branch];
        if (pg == l.newest) return;
        unlink(pg);
        pg->older = l.newest;
        if (l.newest) l.newest->newer = pg;
        l.newest = pg;
        if (!l.oldest) l.oldest = pg;
        pg->linked = true;
        ++l.n;
    }
    // Moves a page just read to the list of its kind.
    void classify(Page* pg)
    {
        bool b = ntx_layout::get32(pg->b + ntx_layout::get16(pg->b + ntx_layout::SLOTS.off)) != 0;
        if (b == pg->branch) return;
        unlink(pg);
        pg->branch = b;
        touch(pg);
    }
    bool over() const { return lru[0].n > ntx_detail::kCachePages || lru[1].n > ntx_detail::kBranchPages; }
    void drop_all();
    // A page as read from the file, checked once so that every later access
    // through its offsets stays inside it and no two offsets share an item.
    bool page_sound(const uint8_t* p) const;
    void begin_op();
    // Drops the least recently used page that the running operation has not
    // touched; false when there is none, or when writing it back failed (it
    // stays, and flush() reports the failure).
    bool evict_one();
    Page* cached(uint32_t off);
    Page& add(uint32_t off);
    void forget(Page& pg);
    // A cache entry for a page that the caller fills completely.
    Page& fresh(uint32_t off);
    uint8_t* page(uint32_t off, int& err);
    // Only pages the running operation has read are marked.
    void mark(uint32_t off);
    void init_page(uint8_t* p);
    // A fresh page: from the free list when it holds one, else at the end.
    uint32_t new_page(int& err);
    void free_page(uint32_t off);
    // The items of p in key order, the last one's record and key zero.
    void decode(const uint8_t* p, ntx_detail::Items& v) const;
    // Writes the items as a page laid out afresh: items in slot order,
    // unused bytes zero, as the bulk build writes them.
    void encode(uint32_t off, const ntx_detail::Items& v);
    // First position in p whose entry is > (k, r) (upper) or >= (lower).
    int position(const uint8_t* p, const uint8_t* k, uint32_t r, bool upper) const;

    // ---- header and writing (ntx_page.cpp)
    void encode_header(uint8_t* h) const;
    int parse_header(const uint8_t* h);
    int flush();

    // ---- changes (ntx_change.cpp)
    struct Split {
        bool happened = false;
        ntx_detail::Item sep;
        uint32_t right = 0;
    };
    int insert_at(uint32_t off, int depth, const uint8_t* k, uint32_t r, Split& up);
    // A full page splits around its middle key.  Apart from insert_at so
    // that the recursion does not carry the item lists on the stack.
    [[gnu::noinline]] int split(uint32_t off, const uint8_t* p, int i, const ntx_detail::Item& add,
                                uint32_t right_child, Split& up);
    int insert(const std::string& k, uint32_t r);
    int remove(const std::string& k, uint32_t r);
    // The cur to the entry of record r under any key, by a walk of the
    // whole index; false (cursor at eof) when it has none.
    bool find_record(uint32_t r, int& err);
    // Every key of every page turned to its complement (see
    // Ntx::finish_descending).
    int complement_tree();
    // Restores the minimum fill from the leaf of cur upwards: borrow from a
    // sibling that can spare an entry, else merge with one.
    int rebalance(Path& del_path);

    // ---- cursor, seeks and counts (ntx_walk.cpp)
    // From a cur whose last idx may have run past its page's keys, climbs
    // to the next entry in key order.
    bool settle_forward(int& err);
    // Goes down from the last cur entry's child to the smallest entry.
    bool descend_left(int& err);
    // Goes down to the greatest entry under the last cur entry's child.
    bool descend_right(int& err);
    // Climbs from a page left before its first key to the previous entry.
    bool settle_backward(int& err);
    // The page under the cursor (nullptr at eof or when it cannot be read).
    const uint8_t* cursor_page();
    uint32_t here();
    uint32_t set_result(bool ok, int err);
    uint32_t first();
    uint32_t last();
    uint32_t next();
    uint32_t prev();
    uint32_t seek(const std::string& k, bool& found);
    // The cur to exactly (k, r), in (key, record) order; false when the
    // descent does not meet it.
    bool find_exact(const uint8_t* k, uint32_t r, int& err);
    // (k, r) anywhere among the entries of key k: files written by other
    // software need not keep equal keys in record order.
    bool locate(const std::string& k, uint32_t r, int& err);
    uint64_t count_entries(int& err);

    // ---- soundness (ntx_check.cpp)
    int check(std::string& why);
    int walk_check(uint32_t off, int depth, std::unordered_set<uint32_t>& seen, int& leaf_depth, std::string& prev_key,
                   bool& have_prev, uint64_t& entries, std::string& why);
};

} // namespace dbf
