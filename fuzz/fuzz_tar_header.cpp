// The header reader on arbitrary blocks: every field is read within its own
// width, and what it gives back holds no more than the fields can.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archiver/t_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    unsigned char block[TAR_BLOCK];
    std::memset(block, 0, sizeof block);
    std::memcpy(block, data, size < sizeof block ? size : sizeof block);
    // Half of the inputs get a right checksum, so that decoding goes deep.
    if (size > 0 && (data[0] & 1)) tar_set_checksum(block);
    TarEntry e;
    int st = tar_decode_header(block, e);
    if (st != TAR_HEADER_OK && st != TAR_HEADER_ZERO && st != TAR_HEADER_BAD) std::abort();
    if (st == TAR_HEADER_OK) {
        if (e.size < 0 || e.name.size() > 99 + 1 + 155 || e.linkname.size() > 100) std::abort();
        if (e.uname.size() > 32 || e.gname.size() > 32) std::abort();
    }
    // Numeric fields of every width up to the rest of the block.
    for (int w = 1; w <= 12 && w <= int(size); ++w) {
        long long v = tar_from_oct(reinterpret_cast<const char*>(data), w);
        if (v < -1) std::abort();
    }
    return 0;
}
