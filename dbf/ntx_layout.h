// Where things lie in an index file.  Page 0 is the header; every other
// page is a key page: a key count, m + 1 offsets of the items from the
// start of the page, then the items.  An item is the file offset of its
// left child page (0 in a leaf), the record number and the key bytes; the
// item after the last key has a child and no key.
#pragma once

#include "dbf/ntx.h"
#include "platform/bytes.h"

#include <cstdint>

namespace dbf::ntx_layout {

// Offset and size of a field inside its page or item.
struct At {
    int off;
    int size;
};

constexpr int PAGE = Ntx::PAGE_SIZE;

// The header page.
constexpr At SIGNATURE{0, 2}; // 6 (3 in older files)
constexpr At VERSION{2, 2};   // raised on every change that reaches the file
constexpr At ROOT{4, 4};      // file offset of the root page
constexpr At FREE{8, 4};      // file offset of the first free page, 0 when none
constexpr At ITEM_SIZE{12, 2};
constexpr At KEY_SIZE{14, 2};
constexpr At DECIMALS{16, 2}; // of a numeric key
constexpr At MAX_KEYS{18, 2}; // m, keys per page
constexpr At HALF_KEYS{20, 2};
constexpr At EXPRESSION{22, Ntx::EXPR_SIZE}; // as typed, zero-terminated
constexpr At UNIQUE{278, 1};
constexpr At DESCENDING{280, 1}; // 1: keys run from the greatest

// A key page.
constexpr At KEY_COUNT{0, 2};
constexpr At SLOTS{2, 2}; // m + 1 item offsets of this size from here

// An item.
constexpr At CHILD{0, 4};
constexpr At RECNO{4, 4};
constexpr int KEY = 8;       // the key bytes follow
constexpr int ITEM_HEAD = 8; // item size = ITEM_HEAD + key size

// Where the offset of item i lies, and where the items of a page with m
// keys at most begin.
constexpr int slot_offset(int i) { return SLOTS.off + SLOTS.size * i; }
constexpr int first_item(int m) { return slot_offset(m + 1); }

using machine::get16;
using machine::get32;
using machine::put16;
using machine::put32;

} // namespace dbf::ntx_layout
