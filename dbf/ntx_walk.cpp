// The cursor: walks in key order both ways, seeks by key prefix, the
// search for an exact entry, and the count of every entry.
#include "dbf/ntx_impl.h"

#include <algorithm>
#include <cstring>

namespace dbf {

using namespace ntx_layout;
using namespace ntx_detail;

bool Ntx::Impl::settle_forward(int& err)
{
    while (!cur.empty()) {
        uint8_t* p = page(cur.back().first, err);
        if (!p) return false;
        if (cur.back().second < count(p)) return true;
        cur.pop_back();
    }
    return false;
}

bool Ntx::Impl::descend_left(int& err)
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

bool Ntx::Impl::descend_right(int& err)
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

bool Ntx::Impl::settle_backward(int& err)
{
    (void)err;
    cur.pop_back();
    while (!cur.empty() && cur.back().second == 0) cur.pop_back();
    if (cur.empty()) return false;
    --cur.back().second;
    return true;
}

const uint8_t* Ntx::Impl::cursor_page()
{
    if (eof || cur.empty()) return nullptr;
    int err = 0;
    return page(cur.back().first, err);
}

uint32_t Ntx::Impl::here()
{
    const uint8_t* p = cursor_page();
    return p ? rec(p, cur.back().second) : 0;
}

uint32_t Ntx::Impl::set_result(bool ok, int err)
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

uint32_t Ntx::Impl::first()
{
    bof = false;
    cur.clear();
    cur.emplace_back(root, 0);
    int err = 0;
    bool ok = descend_left(err);
    return set_result(ok, err);
}

uint32_t Ntx::Impl::last()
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

uint32_t Ntx::Impl::next()
{
    bof = false;
    if (eof) return 0;
    int err = 0;
    ++cur.back().second;
    bool ok = descend_left(err);
    return set_result(ok, err);
}

uint32_t Ntx::Impl::prev()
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

uint32_t Ntx::Impl::seek(const std::string& k, bool& found)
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
            if (compare_keys(key(p, mid), kk, len) < 0)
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

bool Ntx::Impl::find_exact(const uint8_t* k, uint32_t r, int& err)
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
        if (i < count(p) && compare_entry(key(p, i), rec(p, i), k, r) == 0) return true;
        uint32_t c = child(p, i);
        if (!c) return false;
        off = c;
    }
}

bool Ntx::Impl::locate(const std::string& k, uint32_t r, int& err)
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

// Every entry of every page reached from the root, each page read once
// through a window of kStreamPages pages (bulk-built trees lie in the
// file nearly in the order of the walk) and not kept: the count of a
// large index costs little memory and no walk from entry to entry.  A
// page changed in memory is taken from the cache.  More pages than the
// file holds means pages reached twice.
uint64_t Ntx::Impl::count_entries(int& err)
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
} // namespace dbf
