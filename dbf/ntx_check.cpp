// The soundness check of a whole tree and its free list.
#include "dbf/ntx_impl.h"

#include <cstdio>

namespace dbf {

using namespace ntx_layout;
using namespace ntx_detail;

// Walks the tree from the root in key order, then follows the free list against the set of pages
// that walk collected. The recursion shares that set, the depth of the first leaf and the last key
// met, so each page is judged against what came before it, even across page borders. The walk has
// to finish first: only then does the set hold the whole tree. The first fault ends the check with
// a nonzero code.
int Ntx::Impl::check(std::string& why)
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
        // A free page keeps the offset of the next one in the child field of its first item; zero
        // ends the list.
        fp = child(p, 0);
    }
    return 0;
}

int Ntx::Impl::walk_check(uint32_t off, int depth, std::unordered_set<uint32_t>& seen, int& leaf_depth,
                          std::string& prev_key, bool& have_prev, uint64_t& entries, std::string& why)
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
    // A loop of pages also ends here, at its first repeated page.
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
    // Up to and including n, since a page of n keys has n + 1 children.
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
            // The recursion began new operations, so the old p may point to a dropped page; n and
            // is_leaf are copies and still hold.
            p = page(off, err);
            if (!p) return err;
        }
        if (i == n) break;
        const char* k = reinterpret_cast<const char*>(key(p, i));
        if (have_prev) {
            int c = compare_keys(reinterpret_cast<const uint8_t*>(prev_key.data()), reinterpret_cast<const uint8_t*>(k),
                                 size_t(key_size));
            // Equal keys pass unless the index is unique, and their record order is not tested.
            if (c > 0 || (unique && c == 0)) {
                std::snprintf(buf, sizeof buf, "keys out of order at record %u", rec(p, i));
                why = buf;
                return E_INDEX;
            }
        }
        // Copied, as the page may go. With key M between leaves C, F and P, T, the comparisons run
        // C-F, F-M, M-P, P-T.
        prev_key.assign(k, size_t(key_size));
        have_prev = true;
        ++entries;
    }
    return 0;
}
} // namespace dbf
