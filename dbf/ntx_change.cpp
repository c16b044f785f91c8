// Changes to the tree: inserts that split full pages upwards, removals
// that borrow from or merge with a sibling on the way back up.
#include "dbf/ntx_impl.h"

#include <cstring>

namespace dbf {

using namespace ntx_layout;
using namespace ntx_detail;

int Ntx::Impl::insert_at(uint32_t off, int depth, const uint8_t* k, uint32_t r, Split& up)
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
        std::memmove(p + slot_offset(i + 1), p + slot_offset(i), size_t(2 * (n + 1 - i)));
        put16(p + slot_offset(i), uint16_t(free_slot));
        uint8_t* it = p + free_slot;
        put32(it, add.child);
        put32(it + 4, add.rec);
        std::memcpy(it + 8, add.key, size_t(key_size));
        if (right_child) put32(item(p, i + 1), right_child);
        put16(p, uint16_t(n + 1));
        mark(off);
        return 0;
    }
    return split(off, p, i, add, right_child, up);
}

int Ntx::Impl::split(uint32_t off, const uint8_t* p, int i, const Item& add, uint32_t right_child, Split& up)
{
    Items v(item_size);
    decode(p, v);
    uint8_t raw[8 + Ntx::MAX_KEY_SIZE];
    put32(raw, add.child);
    put32(raw + 4, add.rec);
    std::memcpy(raw + 8, add.key, size_t(key_size));
    v.insert(i, raw);
    if (right_child) v.set_child(i + 1, right_child);
    int h = (m + 1) / 2; // m + 1 keys now: h go left, one up, the rest right
    Items left(item_size), right(item_size);
    left.append(v, 0, h + 1);
    right.append(v, h + 1, v.size());
    up.sep.child = left.child(h);
    up.sep.rec = get32(left.at(h) + 4);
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

int Ntx::Impl::insert(const std::string& k, uint32_t r)
{
    Split up;
    int err = insert_at(root, 0, reinterpret_cast<const uint8_t*>(k.data()), r, up);
    if (err) return err;
    if (up.happened) {
        uint32_t nr = new_page(err);
        if (!nr) return err;
        Items v(item_size);
        uint8_t raw[8 + Ntx::MAX_KEY_SIZE] = {};
        put32(raw, root);
        put32(raw + 4, up.sep.rec);
        std::memcpy(raw + 8, up.sep.key, size_t(key_size));
        v.push_back(raw);
        std::memset(raw, 0, sizeof raw);
        put32(raw, up.right);
        v.push_back(raw);
        encode(nr, v);
        root = nr;
        header_dirty = true;
    }
    return 0;
}

int Ntx::Impl::remove(const std::string& k, uint32_t r)
{
    int err = 0;
    if (!locate(k, r, err)) {
        if (err) return err;
        // In a unique index the record of a key that another record holds
        // has no entry: nothing to remove, and no need to look further.
        if (unique) {
            bool found = false;
            seek(k, found);
            cur.clear();
            eof = true;
            if (last_err) return last_err;
            if (found) return 0;
        }
        // Not under its key: the key the record gives now is not the one
        // it was indexed under.  Its entry, wherever it is, must go, or the
        // index keeps a stale entry beside the new one.
        if (!find_record(r, err)) {
            if (err) return err;
            // In a unique index a record whose key was taken has no entry;
            // in any other every record has one, and this one is missing.
            return unique ? 0 : E_INDEX;
        }
    }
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
    std::memmove(lp + slot_offset(li), lp + slot_offset(li + 1), size_t(2 * (m - li)));
    put16(lp + slot_offset(m), uint16_t(s));
    put16(lp, uint16_t(n - 1));
    std::memset(lp + s, 0, size_t(item_size));
    mark(loff);
    return rebalance(del_path);
}

bool Ntx::Impl::find_record(uint32_t r, int& err)
{
    for (uint32_t got = first(); got; got = next()) {
        if (got == r) return true;
        begin_op(); // the walk must not hold every page it crossed
    }
    err = last_err;
    cur.clear();
    eof = true;
    return false;
}

int Ntx::Impl::complement_tree()
{
    const uint64_t limit = file_size / PAGE;
    uint64_t visited = 0;
    std::vector<std::pair<uint32_t, int>> todo{{root, 0}};
    while (!todo.empty()) {
        auto [off, depth] = todo.back();
        todo.pop_back();
        if (depth > kMaxDepth || ++visited > limit) return E_INDEX;
        begin_op();
        int err = 0;
        uint8_t* p = page(off, err);
        if (!p) return err;
        int n = count(p);
        for (int i = 0; i < n; ++i) {
            uint8_t* k = item(p, i) + KEY;
            for (int b = 0; b < key_size; ++b) k[b] = uint8_t(~k[b]);
        }
        mark(off);
        for (int i = 0; i <= n; ++i)
            if (uint32_t c = child(p, i)) todo.emplace_back(c, depth + 1);
    }
    return 0;
}

int Ntx::Impl::rebalance(Path& del_path)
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
                put32(moved, lv.child(lv.size() - 1));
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
                put32(tail, rv.child(0));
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
} // namespace dbf
