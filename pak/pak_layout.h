// Where things lie in a package's member header and in its trailer.  The
// header opens the file: the marker, the method, the member name, the
// compressed size, the date and time, the CRC and the size.  The trailer
// follows the end marker: a fixed tag, a length byte, the package type as
// three characters and a blank, then the target text.
#pragma once

#include "pak/pak_format.h"
#include "platform/bytes.h"

#include <cstdint>

namespace pak_layout {

// Offset and size of a field inside the header or the trailer.
struct At {
    int off;
    int size;
};

// The member header (PAK_HEADER_SIZE bytes).
constexpr At MARKER{0, 1}; // PAK_MARKER
constexpr At METHOD{1, 1}; // 0 in an end marker
constexpr At NAME{2, 13};  // zero-terminated, 12 characters at most
constexpr At COMPRESSED_SIZE{15, 4};
constexpr At DATE{19, 2}; // DOS packed date
constexpr At TIME{21, 2}; // DOS packed time
constexpr At CRC{23, 2};  // CRC-16 of the uncompressed data
constexpr At SIZE{25, 4}; // uncompressed size
static_assert(SIZE.off + SIZE.size == int(PAK_HEADER_SIZE));

// The trailer (PAK_TRAILER_FIXED bytes, then the target text).
constexpr At TAG{0, 8};
constexpr At LENGTH{12, 1}; // type, separator and text; the bytes up to TYPE stay 0
constexpr At TYPE{16, 3};   // decimal, blank-padded in front
constexpr At SEPARATOR{19, 1};
constexpr int TARGET = 20; // the target text follows
static_assert(TARGET == int(PAK_TRAILER_FIXED));

using machine::get16;
using machine::get32;
using machine::put16;
using machine::put32;

} // namespace pak_layout
