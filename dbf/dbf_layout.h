// Where things lie in a table file and its memo file.  A table file opens
// with a 32-byte header, then one 32-byte descriptor per field, an end mark
// and the records, each a deletion flag and the fields side by side, the
// file ending in an end-of-file mark.  A memo file is 512-byte blocks; block
// 0 names the first free block, a memo's text runs from the block its field
// names to a pair of end marks.
#pragma once

#include "dbf/memo.h"
#include "platform/bytes.h"

#include <cstdint>

namespace dbf::dbf_layout {

// Offset and size of a field inside its header, descriptor or block.
struct At {
    int off;
    int size;
};

// The header.
constexpr At VERSION{0, 1}; // 0x03, 0x83 with a memo file (the low three bits 3)
constexpr At YEAR{1, 1};    // of the last change, years since 1900
constexpr At MONTH{2, 1};
constexpr At DAY{3, 1};
constexpr At COUNT{4, 4};       // records
constexpr At HEADER_SIZE{8, 2}; // bytes before the first record
constexpr At RECORD_SIZE{10, 2};
constexpr int HEAD = 32;                      // the descriptors follow
constexpr int STAMP = COUNT.off + COUNT.size; // what a change of the count rewrites
constexpr unsigned char VERSION_PLAIN = 0x03;
constexpr unsigned char VERSION_MEMO = 0x83;
constexpr unsigned char VERSION_MASK = 0x07;

// A field descriptor.
constexpr int DESCRIPTOR = 32;
constexpr At NAME{0, 11}; // up to 10 characters, zero-padded
constexpr At TYPE{11, 1};
constexpr At LENGTH{16, 1};
constexpr At DECIMALS{17, 1}; // of a character field: the high byte of its length
constexpr unsigned char END_OF_FIELDS = 0x0D;

// A record.
constexpr At DELETION{0, 1};
constexpr int FIRST_FIELD = DELETION.off + DELETION.size;
constexpr unsigned char DELETED = '*';
constexpr unsigned char KEPT = ' ';
constexpr unsigned char END_OF_FILE = 0x1A;

// The memo file.
constexpr uint32_t BLOCK = Memo::kBlock;
constexpr At NEXT_FREE{0, 4};               // in block 0
constexpr unsigned char END_OF_MEMO = 0x1A; // twice after the text

using machine::get16;
using machine::get32;
using machine::put16;
using machine::put32;

} // namespace dbf::dbf_layout
