// Where things lie in the undo journal's log.  The log is a header and then
// records; a record is a frame (payload length, CRC-32 of the payload) and
// its payload: the fixed fields of an entry, then the entry's two names,
// each a length and its bytes.  A save kept in the log follows its record:
// the file's bytes, then a CRC-32 of them.  Numbers are little-endian.
#pragma once

#include <cstddef>

namespace dos::detail::journal::layout {

// Offset and size of a field inside the header, a frame or a payload.
struct At {
    size_t off;
    int size;
};

// The log's header.
constexpr At MAGIC{0, 8};
constexpr At VERSION{8, 4};
constexpr size_t HEADER = 12;

// A record's frame.
constexpr At LENGTH{0, 4};
constexpr At CRC{4, 4};
constexpr size_t FRAME = 8; // the payload follows

// A record's payload.
constexpr At TYPE{0, 1};
constexpr At SEQ{1, 4};
constexpr At FLAGS{5, 1};
constexpr At SIZE{6, 8};
constexpr At MODE{14, 4};
constexpr At ATTR{18, 4};
constexpr At MTIME_S{22, 8};
constexpr At MTIME_NS{30, 4};
constexpr At KEPT_CRC{34, 4}; // of the file or link target kept
constexpr size_t FIXED = 38;  // the names follow
constexpr int NAME_LEN = 2;   // each name: its length in this many bytes, then its bytes

// The bits of FLAGS.
constexpr unsigned IS_DIR = 1;
constexpr unsigned ATTR_PRESENT = 2;
constexpr unsigned IN_LOG = 4;

// After the record of a save kept in the log: its bytes, then their CRC-32.
constexpr int COPY_CRC = 4;

} // namespace dos::detail::journal::layout
