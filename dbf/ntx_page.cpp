// Index pages: the cache that holds them, their layout, allocation and
// the free list, and the header that names the tree.
#include "dbf/ntx_impl.h"

#include <algorithm>

namespace dbf {

using namespace ntx_layout;
using namespace ntx_detail;

void Ntx::Impl::drop_all()
{
    pages.clear();
    lru[0] = lru[1] = Lru{};
    last_pg = nullptr;
}

bool Ntx::Impl::page_sound(const uint8_t* p) const
{
    const int n = count(p);
    if (n > m) return false;
    int first = first_item(m);
    uint64_t used[PAGE / 64] = {};
    for (int i = 0; i <= m; ++i) {
        int s = slot(p, i);
        if (s < first || s + item_size > PAGE) return false;
        uint64_t bit = uint64_t(1) << (s % 64);
        if (used[s / 64] & bit) return false;
        used[s / 64] |= bit;
    }
    // A page is a leaf (no child at all) or a branch (a child page of the
    // file under every item), and every entry names a record.
    const bool is_leaf = child(p, 0) == 0;
    for (int i = 0; i <= n; ++i) {
        uint32_t c = child(p, i);
        if (is_leaf ? c != 0 : !valid_offset(c)) return false;
        if (i == n) break;
        uint32_t r = rec(p, i);
        if (r == 0 || r > records) return false;
    }
    return true;
}

void Ntx::Impl::begin_op()
{
    op_start = tick + 1;
    while (over())
        if (!evict_one()) break;
}

bool Ntx::Impl::evict_one()
{
    // Each list runs in the order of use, so when its oldest page belongs
    // to the running operation, every page in it does.  Branch pages go
    // only when there are more of them than they may be.
    Page* victim = lru[lru[1].n > kBranchPages ? 1 : 0].oldest;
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

Ntx::Impl::Page* Ntx::Impl::cached(uint32_t off)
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

Ntx::Impl::Page& Ntx::Impl::add(uint32_t off)
{
    if (lru[0].n >= kCachePages) evict_one();
    Page& pg = pages[off];
    pg.off = off;
    touch(&pg);
    last_off = off;
    last_pg = &pg;
    return pg;
}

void Ntx::Impl::forget(Page& pg)
{
    if (last_pg == &pg) last_pg = nullptr;
    unlink(&pg);
    pages.erase(pg.off);
}

Ntx::Impl::Page& Ntx::Impl::fresh(uint32_t off)
{
    if (Page* pg = cached(off)) return *pg;
    return add(off);
}

uint8_t* Ntx::Impl::page(uint32_t off, int& err)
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
    classify(&pg);
    return pg.b;
}

void Ntx::Impl::mark(uint32_t off)
{
    fresh(off).dirty = true;
    changed = true;
}

void Ntx::Impl::init_page(uint8_t* p)
{
    std::memset(p, 0, PAGE);
    int first = first_item(m);
    for (int i = 0; i <= m; ++i) put16(p + slot_offset(i), uint16_t(first + i * item_size));
}

uint32_t Ntx::Impl::new_page(int& err)
{
    uint32_t off = 0;
    if (free_head) {
        // The list was checked when the file was opened for writing; what
        // is wrong with it now is damage, and no page is taken from it.
        uint8_t* p = page(free_head, err);
        if (!p) return 0;
        uint32_t next = child(p, 0);
        if (next && !valid_offset(next)) {
            err = E_INDEX;
            return 0;
        }
        off = free_head;
        free_head = next;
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

void Ntx::Impl::free_page(uint32_t off)
{
    Page& pg = fresh(off);
    init_page(pg.b);
    // The link goes in after init_page(), which would clear it.
    put32(item(pg.b, 0), free_head);
    free_head = off;
    header_dirty = true;
    mark(off);
}

void Ntx::Impl::decode(const uint8_t* p, Items& v) const
{
    int n = count(p);
    v.clear();
    for (int i = 0; i <= n; ++i) v.push_back(item(p, i));
    v.clear_entry(n);
}

void Ntx::Impl::encode(uint32_t off, const Items& v)
{
    Page& pg = fresh(off);
    init_page(pg.b);
    int n = v.size() - 1;
    put16(pg.b + KEY_COUNT.off, uint16_t(n));
    for (int i = 0; i < n; ++i) std::memcpy(item(pg.b, i), v.at(i), size_t(item_size));
    // The item after the last key gets only its child; its other bytes stay zero from init_page().
    put32(item(pg.b, n), v.child(n));
    mark(off);
}

// Binary search for the first entry not less than (k, r), or with upper the first one greater.
// With four keys and a match at 2 it gives 2, or 3 with upper. A result equal to the key count
// means the child after the last key.
int Ntx::Impl::position(const uint8_t* p, const uint8_t* k, uint32_t r, bool upper) const
{
    int lo = 0, hi = count(p);
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        int c = compare_entry(key(p, mid), rec(p, mid), k, r);
        if (c < 0 || (upper && c == 0))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void Ntx::Impl::encode_header(uint8_t* h) const
{
    std::memset(h, 0, PAGE);
    put16(h + SIGNATURE.off, signature);
    put16(h + VERSION.off, version);
    put32(h + ROOT.off, root);
    put32(h + FREE.off, free_head);
    put16(h + ITEM_SIZE.off, uint16_t(item_size));
    put16(h + KEY_SIZE.off, uint16_t(key_size));
    put16(h + DECIMALS.off, uint16_t(dec));
    put16(h + MAX_KEYS.off, uint16_t(m));
    put16(h + HALF_KEYS.off, uint16_t(half));
    // Copying stops one byte short of the field, so a zero from the memset always ends the text;
    // parse_header() refuses an expression without one.
    std::memcpy(h + EXPRESSION.off, expr.data(), std::min(expr.size(), size_t(Ntx::EXPR_SIZE - 1)));
    h[UNIQUE.off] = unique ? 1 : 0;
    h[DESCENDING.off] = descending ? 1 : 0;
}

int Ntx::Impl::flush()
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
        // Pages are marked clean one by one. If a later write fails, changed is still set and the
        // next flush() writes just the pages left.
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

int Ntx::Impl::parse_header(const uint8_t* h)
{
    signature = get16(h + SIGNATURE.off);
    if (signature != 6 && signature != 3) return E_INDEX;
    version = get16(h + VERSION.off);
    root = get32(h + ROOT.off);
    free_head = get32(h + FREE.off);
    item_size = get16(h + ITEM_SIZE.off);
    key_size = get16(h + KEY_SIZE.off);
    dec = get16(h + DECIMALS.off);
    m = get16(h + MAX_KEYS.off);
    half = get16(h + HALF_KEYS.off);
    if (key_size < 1 || key_size > Ntx::MAX_KEY_SIZE || item_size != key_size + ITEM_HEAD) return E_INDEX;
    if (m < 2 || first_item(m) + (m + 1) * item_size > PAGE) return E_INDEX;
    // Our page fill rules use half of m whatever an older writer stored.
    half = m / 2;
    if (!valid_offset(root)) return E_INDEX;
    // A reader never follows the free list; a writer is refused (Ntx::open).
    free_head_bad = free_head && !valid_offset(free_head);
    const uint8_t* e = h + EXPRESSION.off;
    const void* z = std::memchr(e, 0, Ntx::EXPR_SIZE);
    if (!z) return E_INDEX;
    expr.assign(reinterpret_cast<const char*>(e), size_t(static_cast<const uint8_t*>(z) - e));
    if (h[UNIQUE.off] > 1 || h[DESCENDING.off] > 1) return E_INDEX; // a flag is 0 or 1, nothing else
    unique = h[UNIQUE.off] != 0;
    descending = h[DESCENDING.off] != 0;
    return 0;
}
} // namespace dbf
