// The inside of an open index file: its header, the page cache and the
// tree operations, shared by the module that changes and walks an index
// and the one that builds it in bulk.  Not for use outside the engine.
#pragma once

#include "dbf/ntx.h"

#include "dbf/errors.h"
#include "dbf/io.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace dbf {

namespace ntx_detail {

constexpr int PAGE = Ntx::PAGE_SIZE;
// Deeper than any tree of 2^32 keys can be: a longer cur is a cycle.
constexpr int kMaxDepth = 40;
// Pages an open index keeps in memory between operations.  The branch pages
// of the station's largest indexes (tens of thousands of keys) fit in it, so
// a seek there rarely reads more than its leaf.
constexpr size_t kCachePages = 128;
// Pages read at once when the whole tree is walked for its entry count.
constexpr size_t kStreamPages = 32;

inline uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t rd32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void wr16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void wr32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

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
    uint32_t child(int i) const { return rd32(at(i)); }
    void set_child(int i, uint32_t c) { wr32(at(i), c); }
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

inline int compare_entry(const uint8_t* k1, uint32_t r1, const uint8_t* k2, uint32_t r2, size_t ks)
{
    int c = std::memcmp(k1, k2, ks);
    if (c) return c;
    return r1 < r2 ? -1 : r1 > r2 ? 1 : 0;
}

} // namespace ntx_detail

using namespace ntx_detail;

struct Ntx::Impl {
    File f;
    std::string file_path;
    bool read_only = false;

    uint16_t signature = 6;
    uint16_t version = 1;
    uint32_t root = 0;
    uint32_t free_head = 0;
    int key_size = 0;
    int item_size = 0;
    int dec = 0;
    int m = 0;
    int half = 0;
    std::string expr;
    bool unique = false;

    uint64_t file_size = 0; // in bytes, pages included that are not written yet
    bool header_dirty = false;
    bool changed = false; // the tree changed since the last flush: the version goes up

    // The pages in memory: at most kCachePages of them between operations,
    // the least recently used going first (written back when changed), so
    // that an index costs the same memory whatever its size.  A page used by
    // the running operation is never dropped, so the pointers an operation
    // holds stay valid until it ends; begin_op() marks the next one.
    struct Page {
        uint8_t b[PAGE];
        bool dirty = false;
        uint64_t used = 0;
        uint32_t off = 0;
        Page* newer = nullptr; // the list of pages from the most recently used
        Page* older = nullptr;
    };
    std::unordered_map<uint32_t, Page> pages;
    Page* newest = nullptr;
    Page* oldest = nullptr;
    uint64_t tick = 0;
    uint64_t op_start = 1;
    uint32_t last_off = 0; // the page asked for last, found without hashing
    Page* last_pg = nullptr;

    void unlink(Page* pg)
    {
        (pg->newer ? pg->newer->older : newest) = pg->older;
        (pg->older ? pg->older->newer : oldest) = pg->newer;
        pg->newer = pg->older = nullptr;
    }

    void touch(Page* pg)
    {
        pg->used = ++tick;
        if (pg == newest) return;
        if (pg->newer || pg->older || oldest == pg) unlink(pg);
        pg->older = newest;
        if (newest) newest->newer = pg;
        newest = pg;
        if (!oldest) oldest = pg;
    }

    void drop_all()
    {
        pages.clear();
        newest = oldest = last_pg = nullptr;
    }

    // Cursor: the cur from the root; idx in the last entry is the current
    // key, idx in the others the child the cur went down.
    std::vector<std::pair<uint32_t, int>> cur;
    bool eof = true;
    bool bof = false;
    int last_err = 0;

    // ---- pages
    int slot(const uint8_t* p, int i) const { return rd16(p + 2 + 2 * i); }
    const uint8_t* item(const uint8_t* p, int i) const { return p + slot(p, i); }
    uint8_t* item(uint8_t* p, int i) const { return p + slot(p, i); }
    int count(const uint8_t* p) const { return rd16(p); }
    uint32_t child(const uint8_t* p, int i) const { return rd32(item(p, i)); }
    uint32_t rec(const uint8_t* p, int i) const { return rd32(item(p, i) + 4); }
    const uint8_t* key(const uint8_t* p, int i) const { return item(p, i) + 8; }
    bool leaf(const uint8_t* p) const { return child(p, 0) == 0; }

    bool valid_offset(uint32_t off) const
    {
        return off >= uint32_t(PAGE) && off % PAGE == 0 && uint64_t(off) + PAGE <= file_size;
    }

    // A page as read from the file, checked once so that every later access
    // through its offsets stays inside it and no two offsets share an item.
    bool page_sound(const uint8_t* p) const
    {
        if (count(p) > m) return false;
        int first = 2 + 2 * (m + 1);
        uint64_t used[PAGE / 64] = {};
        for (int i = 0; i <= m; ++i) {
            int s = slot(p, i);
            if (s < first || s + item_size > PAGE) return false;
            uint64_t bit = uint64_t(1) << (s % 64);
            if (used[s / 64] & bit) return false;
            used[s / 64] |= bit;
        }
        return true;
    }

    void begin_op()
    {
        op_start = tick + 1;
        while (pages.size() > kCachePages)
            if (!evict_one()) break;
    }

    // Drops the least recently used page that the running operation has not
    // touched; false when there is none, or when writing it back failed (it
    // stays, and flush() reports the failure).
    bool evict_one()
    {
        // The list runs in the order of use, so when its oldest page belongs
        // to the running operation, every page does.
        Page* victim = oldest;
        if (!victim || victim->used >= op_start) return false;
        if (victim->dirty) {
            if (f.write_at(victim->off, victim->b, PAGE) != 0) return false;
            victim->dirty = false;
        }
        if (last_pg == victim) last_pg = nullptr;
        unlink(victim);
        pages.erase(victim->off);
        return true;
    }

    Page* cached(uint32_t off)
    {
        if (last_pg && last_off == off) {
            touch(last_pg);
            return last_pg;
        }
        auto it = pages.find(off);
        if (it == pages.end()) return nullptr;
        touch(&it->second);
        last_off = off;
        last_pg = &it->second;
        return last_pg;
    }

    Page& add(uint32_t off)
    {
        if (pages.size() >= kCachePages) evict_one();
        Page& pg = pages[off];
        pg.off = off;
        touch(&pg);
        last_off = off;
        last_pg = &pg;
        return pg;
    }

    void forget(Page& pg)
    {
        if (last_pg == &pg) last_pg = nullptr;
        unlink(&pg);
        pages.erase(pg.off);
    }

    // A cache entry for a page that the caller fills completely.
    Page& fresh(uint32_t off)
    {
        if (Page* pg = cached(off)) return *pg;
        return add(off);
    }

    uint8_t* page(uint32_t off, int& err)
    {
        if (Page* pg = cached(off)) return pg->b;
        if (!valid_offset(off)) {
            err = E_INDEX;
            return nullptr;
        }
        Page& pg = add(off);
        if (f.read_at(off, pg.b, PAGE) != 0) {
            forget(pg);
            err = E_READ;
            return nullptr;
        }
        if (!page_sound(pg.b)) {
            forget(pg);
            err = E_INDEX;
            return nullptr;
        }
        return pg.b;
    }

    // Only pages the running operation has read are marked.
    void mark(uint32_t off)
    {
        fresh(off).dirty = true;
        changed = true;
    }

    void init_page(uint8_t* p)
    {
        std::memset(p, 0, PAGE);
        int first = 2 + 2 * (m + 1);
        for (int i = 0; i <= m; ++i) wr16(p + 2 + 2 * i, uint16_t(first + i * item_size));
    }

    // A fresh page: from the free list when it holds one, else at the end.
    uint32_t new_page(int& err)
    {
        uint32_t off = 0;
        if (free_head) {
            int e = 0;
            uint8_t* p = page(free_head, e);
            if (p) {
                off = free_head;
                uint32_t next = child(p, 0);
                free_head = valid_offset(next) ? next : 0;
            } else {
                free_head = 0; // a broken free list is dropped, never followed
            }
            header_dirty = true;
        }
        if (!off) {
            if (file_size + PAGE > 0xFFFFFFFFull) {
                err = E_WRITE;
                return 0;
            }
            off = uint32_t(file_size);
            file_size += PAGE;
        }
        Page& pg = fresh(off);
        init_page(pg.b);
        mark(off);
        return off;
    }

    void free_page(uint32_t off)
    {
        Page& pg = fresh(off);
        init_page(pg.b);
        wr32(item(pg.b, 0), free_head);
        free_head = off;
        header_dirty = true;
        mark(off);
    }

    // The items of p in key order, the last one's record and key zero.
    void decode(const uint8_t* p, Items& v) const
    {
        int n = count(p);
        v.clear();
        for (int i = 0; i <= n; ++i) v.push_back(item(p, i));
        v.clear_entry(n);
    }

    // Writes the items as a page laid out afresh: items in slot order,
    // unused bytes zero, as the bulk build writes them.
    void encode(uint32_t off, const Items& v)
    {
        Page& pg = fresh(off);
        init_page(pg.b);
        int n = v.size() - 1;
        wr16(pg.b, uint16_t(n));
        for (int i = 0; i < n; ++i) std::memcpy(item(pg.b, i), v.at(i), size_t(item_size));
        wr32(item(pg.b, n), v.child(n));
        mark(off);
    }

    // First position in p whose entry is > (k, r) (upper) or >= (lower).
    int position(const uint8_t* p, const uint8_t* k, uint32_t r, bool upper) const
    {
        int lo = 0, hi = count(p);
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            int c = compare_entry(key(p, mid), rec(p, mid), k, r, size_t(key_size));
            if (c < 0 || (upper && c == 0))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // ---- insert
    struct Split {
        bool happened = false;
        Item sep;
        uint32_t right = 0;
    };

    int insert_at(uint32_t off, int depth, const uint8_t* k, uint32_t r, Split& up)
    {
        if (depth > kMaxDepth) return E_INDEX;
        int err = 0;
        uint8_t* p = page(off, err);
        if (!p) return err;
        int i = position(p, k, r, true);
        Item add;
        uint32_t right_child = 0;
        if (!leaf(p)) {
            Split below;
            err = insert_at(child(p, i), depth + 1, k, r, below);
            if (err) return err;
            if (!below.happened) return 0;
            p = page(off, err); // the cache keeps it for the operation, but ask again for clarity
            if (!p) return err;
            add = below.sep;
            add.child = child(p, i);
            right_child = below.right;
        } else {
            add.rec = r;
            std::memcpy(add.key, k, size_t(key_size));
        }
        int n = count(p);
        if (n < m) {
            // Room in the page: take the first free item and shift the offsets.
            int free_slot = slot(p, n + 1);
            std::memmove(p + 2 + 2 * (i + 1), p + 2 + 2 * i, size_t(2 * (n + 1 - i)));
            wr16(p + 2 + 2 * i, uint16_t(free_slot));
            uint8_t* it = p + free_slot;
            wr32(it, add.child);
            wr32(it + 4, add.rec);
            std::memcpy(it + 8, add.key, size_t(key_size));
            if (right_child) wr32(item(p, i + 1), right_child);
            wr16(p, uint16_t(n + 1));
            mark(off);
            return 0;
        }
        return split(off, p, i, add, right_child, up);
    }

    // A full page splits around its middle key.  Apart from insert_at so
    // that the recursion does not carry the item lists on the stack.
    [[gnu::noinline]] int split(uint32_t off, const uint8_t* p, int i, const Item& add, uint32_t right_child, Split& up)
    {
        Items v(item_size);
        decode(p, v);
        uint8_t raw[8 + Ntx::MAX_KEY_SIZE];
        wr32(raw, add.child);
        wr32(raw + 4, add.rec);
        std::memcpy(raw + 8, add.key, size_t(key_size));
        v.insert(i, raw);
        if (right_child) v.set_child(i + 1, right_child);
        int h = (m + 1) / 2; // m + 1 keys now: h go left, one up, the rest right
        Items left(item_size), right(item_size);
        left.append(v, 0, h + 1);
        right.append(v, h + 1, v.size());
        up.sep.child = left.child(h);
        up.sep.rec = rd32(left.at(h) + 4);
        std::memcpy(up.sep.key, left.at(h) + 8, size_t(key_size));
        left.clear_entry(h);
        int err = 0;
        uint32_t roff = new_page(err);
        if (!roff) return err;
        encode(off, left);
        encode(roff, right);
        up.happened = true;
        up.right = roff;
        return 0;
    }

    int insert(const std::string& k, uint32_t r)
    {
        Split up;
        int err = insert_at(root, 0, reinterpret_cast<const uint8_t*>(k.data()), r, up);
        if (err) return err;
        if (up.happened) {
            uint32_t nr = new_page(err);
            if (!nr) return err;
            Items v(item_size);
            uint8_t raw[8 + Ntx::MAX_KEY_SIZE] = {};
            wr32(raw, root);
            wr32(raw + 4, up.sep.rec);
            std::memcpy(raw + 8, up.sep.key, size_t(key_size));
            v.push_back(raw);
            std::memset(raw, 0, sizeof raw);
            wr32(raw, up.right);
            v.push_back(raw);
            encode(nr, v);
            root = nr;
            header_dirty = true;
        }
        return 0;
    }

    // ---- cursor
    // From a cur whose last idx may have run past its page's keys, climbs
    // to the next entry in key order.
    bool settle_forward(int& err)
    {
        while (!cur.empty()) {
            uint8_t* p = page(cur.back().first, err);
            if (!p) return false;
            if (cur.back().second < count(p)) return true;
            cur.pop_back();
        }
        return false;
    }

    // Goes down from the last cur entry's child to the smallest entry.
    bool descend_left(int& err)
    {
        for (;;) {
            if (int(cur.size()) > kMaxDepth) {
                err = E_INDEX;
                return false;
            }
            uint8_t* p = page(cur.back().first, err);
            if (!p) return false;
            uint32_t c = child(p, cur.back().second);
            if (!c) return settle_forward(err);
            cur.emplace_back(c, 0);
        }
    }

    // Goes down to the greatest entry under the last cur entry's child.
    bool descend_right(int& err)
    {
        for (;;) {
            if (int(cur.size()) > kMaxDepth) {
                err = E_INDEX;
                return false;
            }
            uint8_t* p = page(cur.back().first, err);
            if (!p) return false;
            uint32_t c = child(p, cur.back().second);
            if (!c) {
                if (cur.back().second > 0) {
                    --cur.back().second;
                    return true;
                }
                return settle_backward(err);
            }
            uint8_t* cp = page(c, err);
            if (!cp) return false;
            cur.emplace_back(c, count(cp));
        }
    }

    // Climbs from a page left before its first key to the previous entry.
    bool settle_backward(int& err)
    {
        (void)err;
        cur.pop_back();
        while (!cur.empty() && cur.back().second == 0) cur.pop_back();
        if (cur.empty()) return false;
        --cur.back().second;
        return true;
    }

    // The page under the cursor (nullptr at eof or when it cannot be read).
    const uint8_t* cursor_page()
    {
        if (eof || cur.empty()) return nullptr;
        int err = 0;
        return page(cur.back().first, err);
    }

    uint32_t here()
    {
        const uint8_t* p = cursor_page();
        return p ? rec(p, cur.back().second) : 0;
    }

    uint32_t set_result(bool ok, int err)
    {
        last_err = err;
        if (!ok) {
            cur.clear();
            eof = true;
            return 0;
        }
        eof = false;
        return here();
    }

    uint32_t first()
    {
        bof = false;
        cur.clear();
        cur.emplace_back(root, 0);
        int err = 0;
        bool ok = descend_left(err);
        return set_result(ok, err);
    }

    uint32_t last()
    {
        bof = false;
        cur.clear();
        int err = 0;
        uint8_t* p = page(root, err);
        if (!p) return set_result(false, err);
        cur.emplace_back(root, count(p));
        bool ok = descend_right(err);
        return set_result(ok, err);
    }

    uint32_t next()
    {
        bof = false;
        if (eof) return 0;
        int err = 0;
        ++cur.back().second;
        bool ok = descend_left(err);
        return set_result(ok, err);
    }

    uint32_t prev()
    {
        if (eof) return last();
        bof = false;
        int err = 0;
        auto saved = cur;
        bool ok = descend_right(err);
        if (!ok && !err) {
            // Off the start: stay on the first entry.
            cur = std::move(saved);
            bof = true;
            last_err = 0;
            return 0;
        }
        return set_result(ok, err);
    }

    uint32_t seek(const std::string& k, bool& found)
    {
        found = false;
        bof = false;
        cur.clear();
        size_t len = std::min(k.size(), size_t(key_size));
        const uint8_t* kk = reinterpret_cast<const uint8_t*>(k.data());
        uint32_t off = root;
        int err = 0;
        for (;;) {
            if (int(cur.size()) > kMaxDepth) return set_result(false, E_INDEX);
            uint8_t* p = page(off, err);
            if (!p) return set_result(false, err);
            int lo = 0, hi = count(p);
            while (lo < hi) {
                int mid = (lo + hi) / 2;
                if (std::memcmp(key(p, mid), kk, len) < 0)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            cur.emplace_back(off, lo);
            uint32_t c = child(p, lo);
            if (!c) break;
            off = c;
        }
        bool ok = settle_forward(err);
        uint32_t r = set_result(ok, err);
        if (ok) {
            const uint8_t* p = cursor_page();
            found = p && std::memcmp(key(p, cur.back().second), kk, len) == 0;
        }
        return r;
    }

    // The cur to exactly (k, r), in (key, record) order; false when the
    // descent does not meet it.
    bool find_exact(const uint8_t* k, uint32_t r, int& err)
    {
        cur.clear();
        uint32_t off = root;
        for (;;) {
            if (int(cur.size()) > kMaxDepth) {
                err = E_INDEX;
                return false;
            }
            uint8_t* p = page(off, err);
            if (!p) return false;
            int i = position(p, k, r, false);
            cur.emplace_back(off, i);
            if (i < count(p) && compare_entry(key(p, i), rec(p, i), k, r, size_t(key_size)) == 0) return true;
            uint32_t c = child(p, i);
            if (!c) return false;
            off = c;
        }
    }

    // (k, r) anywhere among the entries of key k: files written by other
    // software need not keep equal keys in record order.
    bool locate(const std::string& k, uint32_t r, int& err)
    {
        const uint8_t* kk = reinterpret_cast<const uint8_t*>(k.data());
        if (find_exact(kk, r, err)) {
            eof = false;
            bof = false;
            return true;
        }
        if (err) return false;
        bool found = false;
        uint32_t got = seek(k, found);
        while (got && !eof) {
            const uint8_t* p = cursor_page();
            if (!p || std::memcmp(key(p, cur.back().second), kk, size_t(key_size)) != 0) break;
            if (got == r) return true;
            begin_op(); // a long run of equal keys must not hold every page it crossed
            got = next();
        }
        err = last_err;
        cur.clear();
        eof = true;
        return false;
    }

    // ---- remove
    int remove(const std::string& k, uint32_t r)
    {
        int err = 0;
        if (!locate(k, r, err)) return err;
        auto del_path = cur;
        cur.clear();
        eof = true;

        uint32_t off = del_path.back().first;
        int i = del_path.back().second;
        uint8_t* p = page(off, err);
        if (!p) return err;
        if (!leaf(p)) {
            // An entry of a branch page is replaced by its predecessor, the
            // greatest entry of its left subtree, which lies in a leaf.
            uint32_t c = child(p, i);
            for (;;) {
                if (int(del_path.size()) > kMaxDepth) return E_INDEX;
                uint8_t* cp = page(c, err);
                if (!cp) return err;
                int n = count(cp);
                del_path.emplace_back(c, n);
                uint32_t cc = child(cp, n);
                if (!cc) break;
                c = cc;
            }
            uint8_t* lp = page(del_path.back().first, err);
            if (!lp) return err;
            int ln = count(lp);
            if (ln == 0) return E_INDEX; // an empty leaf below a branch
            del_path.back().second = ln - 1;
            p = page(off, err);
            std::memcpy(item(p, i) + 4, item(lp, ln - 1) + 4, size_t(4 + key_size));
            mark(off);
        }
        // Take the entry out of its leaf: its item goes to the free end of the offsets.
        uint32_t loff = del_path.back().first;
        int li = del_path.back().second;
        uint8_t* lp = page(loff, err);
        if (!lp) return err;
        int n = count(lp);
        int s = slot(lp, li);
        std::memmove(lp + 2 + 2 * li, lp + 2 + 2 * (li + 1), size_t(2 * (m - li)));
        wr16(lp + 2 + 2 * m, uint16_t(s));
        wr16(lp, uint16_t(n - 1));
        std::memset(lp + s, 0, size_t(item_size));
        mark(loff);
        return rebalance(del_path);
    }

    // Restores the minimum fill from the leaf of cur upwards: borrow from a
    // sibling that can spare an entry, else merge with one.
    int rebalance(std::vector<std::pair<uint32_t, int>>& del_path)
    {
        int err = 0;
        for (size_t lvl = del_path.size() - 1;; --lvl) {
            uint32_t off = del_path[lvl].first;
            uint8_t* p = page(off, err);
            if (!p) return err;
            int n = count(p);
            if (lvl == 0) {
                if (n == 0 && !leaf(p)) {
                    uint32_t c = child(p, 0);
                    free_page(off);
                    root = c;
                    header_dirty = true;
                }
                return 0;
            }
            if (n >= half) return 0;
            uint32_t poff = del_path[lvl - 1].first;
            int ci = del_path[lvl - 1].second;
            uint8_t* pp = page(poff, err);
            if (!pp) return err;
            Items pv(item_size), cv(item_size);
            decode(pp, pv);
            decode(p, cv);
            int pn = pv.size() - 1;
            if (ci > 0) {
                uint32_t loff = pv.child(ci - 1);
                uint8_t* lp = page(loff, err);
                if (!lp) return err;
                if (count(lp) > half) {
                    // Borrow the left sibling's last entry through the parent.
                    Items lv(item_size);
                    decode(lp, lv);
                    uint8_t moved[8 + Ntx::MAX_KEY_SIZE];
                    std::memcpy(moved, pv.at(ci - 1), size_t(item_size));
                    wr32(moved, lv.child(lv.size() - 1));
                    lv.pop_back();
                    pv.set_entry(ci - 1, lv.at(lv.size() - 1));
                    lv.clear_entry(lv.size() - 1);
                    cv.insert(0, moved);
                    encode(loff, lv);
                    encode(off, cv);
                    encode(poff, pv);
                    return 0;
                }
            }
            if (ci < pn) {
                uint32_t roff = pv.child(ci + 1);
                uint8_t* rp = page(roff, err);
                if (!rp) return err;
                if (count(rp) > half) {
                    // Borrow the right sibling's first entry through the parent.
                    Items rv(item_size);
                    decode(rp, rv);
                    cv.set_entry(cv.size() - 1, pv.at(ci));
                    uint8_t tail[8 + Ntx::MAX_KEY_SIZE] = {};
                    wr32(tail, rv.child(0));
                    cv.push_back(tail);
                    pv.set_entry(ci, rv.at(0));
                    rv.erase(0);
                    encode(roff, rv);
                    encode(off, cv);
                    encode(poff, pv);
                    return 0;
                }
            }
            // Merge with a sibling: left + separator + right fits in one page.
            int j = ci > 0 ? ci - 1 : ci; // the left one of the two children merged
            if (pn == 0) return E_INDEX;  // a parent without keys has no sibling to offer
            uint32_t a = pv.child(j), b = pv.child(j + 1);
            uint8_t* ap = page(a, err);
            if (!ap) return err;
            uint8_t* bp = page(b, err);
            if (!bp) return err;
            if (count(ap) + count(bp) + 1 > m) return E_INDEX; // the keys of the merged page
            Items av(item_size), bv(item_size);
            decode(ap, av);
            decode(bp, bv);
            av.set_entry(av.size() - 1, pv.at(j));
            av.append(bv, 0, bv.size());
            pv.set_entry(j, pv.at(j + 1));
            pv.erase(j + 1);
            encode(a, av);
            encode(poff, pv);
            free_page(b);
        }
    }

    // ---- entry count
    // Every entry of every page reached from the root, each page read once
    // through a window of kStreamPages pages (bulk-built trees lie in the
    // file nearly in the order of the walk) and not kept: the count of a
    // large index costs little memory and no walk from entry to entry.  A
    // page changed in memory is taken from the cache.  More pages than the
    // file holds means pages reached twice.
    uint64_t count_entries(int& err)
    {
        std::vector<uint8_t> window(kStreamPages * PAGE);
        uint64_t win_off = 0, win_len = 0;
        auto fetch = [&](uint32_t off) -> const uint8_t* {
            if (auto it = pages.find(off); it != pages.end()) return it->second.b;
            if (!valid_offset(off)) {
                err = E_INDEX;
                return nullptr;
            }
            if (off < win_off || uint64_t(off) + PAGE > win_off + win_len) {
                size_t want = size_t(std::min<uint64_t>(window.size(), file_size - off));
                size_t got = 0;
                win_len = 0;
                if (f.read_some(off, window.data(), want, got) != 0 || got < size_t(PAGE)) {
                    err = E_READ;
                    return nullptr;
                }
                win_off = off;
                win_len = got - got % PAGE;
            }
            const uint8_t* p = window.data() + (off - win_off);
            if (!page_sound(p)) {
                err = E_INDEX;
                return nullptr;
            }
            return p;
        };
        const uint64_t limit = file_size / PAGE;
        uint64_t visited = 0, n = 0;
        // Pages still to visit with their depth; children go on in reverse
        // so that they come off in key order.
        std::vector<std::pair<uint32_t, int>> todo;
        todo.emplace_back(root, 0);
        std::vector<uint32_t> kids;
        while (!todo.empty()) {
            auto [off, depth] = todo.back();
            todo.pop_back();
            if (depth > kMaxDepth || ++visited > limit) {
                err = E_INDEX;
                return n;
            }
            const uint8_t* p = fetch(off);
            if (!p) return n;
            int c = count(p);
            n += uint64_t(c);
            kids.clear();
            for (int i = 0; i <= c; ++i)
                if (uint32_t ch = child(p, i)) kids.push_back(ch);
            for (size_t i = kids.size(); i-- > 0;) todo.emplace_back(kids[i], depth + 1);
        }
        return n;
    }

    // ---- header and writing
    void encode_header(uint8_t* h) const
    {
        std::memset(h, 0, PAGE);
        wr16(h + 0, signature);
        wr16(h + 2, version);
        wr32(h + 4, root);
        wr32(h + 8, free_head);
        wr16(h + 12, uint16_t(item_size));
        wr16(h + 14, uint16_t(key_size));
        wr16(h + 16, uint16_t(dec));
        wr16(h + 18, uint16_t(m));
        wr16(h + 20, uint16_t(half));
        std::memcpy(h + 22, expr.data(), std::min(expr.size(), size_t(Ntx::EXPR_SIZE - 1)));
        h[278] = unique ? 1 : 0;
    }

    int flush()
    {
        if (read_only) return 0;
        if (!changed && !header_dirty) return 0;
        // Pages first, the header last: until the header names the new root
        // the file still describes the tree it held before.
        std::vector<uint32_t> dirty;
        for (auto& [off, pg] : pages)
            if (pg.dirty) dirty.push_back(off);
        std::sort(dirty.begin(), dirty.end());
        for (uint32_t off : dirty) {
            Page& pg = pages.find(off)->second;
            if (f.write_at(off, pg.b, PAGE) != 0) return E_WRITE;
            pg.dirty = false;
        }
        if (changed) version = uint16_t(version + 1);
        uint8_t h[PAGE];
        encode_header(h);
        if (f.write_at(0, h, PAGE) != 0) return E_WRITE;
        changed = false;
        header_dirty = false;
        if (f.flush() != 0) return E_FLUSH;
        return 0;
    }

    int parse_header(const uint8_t* h)
    {
        signature = rd16(h);
        if (signature != 6 && signature != 3) return E_INDEX;
        version = rd16(h + 2);
        root = rd32(h + 4);
        free_head = rd32(h + 8);
        item_size = rd16(h + 12);
        key_size = rd16(h + 14);
        dec = rd16(h + 16);
        m = rd16(h + 18);
        half = rd16(h + 20);
        if (key_size < 1 || key_size > Ntx::MAX_KEY_SIZE || item_size != key_size + 8) return E_INDEX;
        if (m < 2 || 2 + (m + 1) * (2 + item_size) > PAGE) return E_INDEX;
        // Our page fill rules use half of m whatever an older writer stored.
        half = m / 2;
        if (!valid_offset(root)) return E_INDEX;
        if (free_head && !valid_offset(free_head)) free_head = 0;
        const uint8_t* e = h + 22;
        const void* z = std::memchr(e, 0, Ntx::EXPR_SIZE);
        if (!z) return E_INDEX;
        expr.assign(reinterpret_cast<const char*>(e), size_t(static_cast<const uint8_t*>(z) - e));
        unique = h[278] != 0;
        return 0;
    }

    int check(std::string& why)
    {
        std::unordered_set<uint32_t> seen;
        int leaf_depth = -1;
        std::string prev_key;
        bool have_prev = false;
        uint64_t entries = 0;
        int err = walk_check(root, 0, seen, leaf_depth, prev_key, have_prev, entries, why);
        if (err) return err;
        // The free list must stay off the tree and inside the file.
        uint32_t fp = free_head;
        std::unordered_set<uint32_t> fseen;
        while (fp) {
            if (!valid_offset(fp)) {
                why = "free page list leaves the file";
                return E_INDEX;
            }
            if (seen.count(fp)) {
                why = "a free page is part of the tree";
                return E_INDEX;
            }
            if (!fseen.insert(fp).second) {
                why = "free page list loops";
                return E_INDEX;
            }
            uint8_t* p = page(fp, err);
            if (!p) {
                why = "free page unreadable";
                return err;
            }
            fp = child(p, 0);
        }
        return 0;
    }

    int walk_check(uint32_t off, int depth, std::unordered_set<uint32_t>& seen, int& leaf_depth, std::string& prev_key,
                   bool& have_prev, uint64_t& entries, std::string& why)
    {
        char buf[64];
        if (depth > kMaxDepth) {
            why = "tree too deep (a loop of pages)";
            return E_INDEX;
        }
        if (!valid_offset(off)) {
            std::snprintf(buf, sizeof buf, "page offset %u outside the file", off);
            why = buf;
            return E_INDEX;
        }
        if (!seen.insert(off).second) {
            std::snprintf(buf, sizeof buf, "page %u reached twice", off);
            why = buf;
            return E_INDEX;
        }
        // Every page is asked for again after its subtrees, so the pages of
        // the walk may leave the cache as it goes.
        begin_op();
        int err = 0;
        uint8_t* p = page(off, err);
        if (!p) {
            std::snprintf(buf, sizeof buf, "page %u is damaged", off);
            why = buf;
            return err;
        }
        int n = count(p);
        bool is_leaf = leaf(p);
        for (int i = 0; i <= n; ++i) {
            uint32_t c = child(p, i);
            if ((c == 0) != is_leaf) {
                std::snprintf(buf, sizeof buf, "page %u mixes leaf and branch items", off);
                why = buf;
                return E_INDEX;
            }
        }
        if (is_leaf) {
            if (leaf_depth < 0)
                leaf_depth = depth;
            else if (leaf_depth != depth) {
                why = "leaves at different depths";
                return E_INDEX;
            }
        } else if (n == 0) {
            std::snprintf(buf, sizeof buf, "branch page %u holds no key", off);
            why = buf;
            return E_INDEX;
        }
        for (int i = 0; i <= n; ++i) {
            if (!is_leaf) {
                uint32_t c = child(p, i);
                err = walk_check(c, depth + 1, seen, leaf_depth, prev_key, have_prev, entries, why);
                if (err) return err;
                p = page(off, err);
                if (!p) return err;
            }
            if (i == n) break;
            const char* k = reinterpret_cast<const char*>(key(p, i));
            if (have_prev) {
                int c = std::memcmp(prev_key.data(), k, size_t(key_size));
                if (c > 0 || (unique && c == 0)) {
                    std::snprintf(buf, sizeof buf, "keys out of order at record %u", rec(p, i));
                    why = buf;
                    return E_INDEX;
                }
            }
            prev_key.assign(k, size_t(key_size));
            have_prev = true;
            ++entries;
        }
        return 0;
    }
};

} // namespace dbf
