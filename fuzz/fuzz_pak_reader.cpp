// The package reader on arbitrary files: header, end marker, trailer and the
// decoding checks must hold up to any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pak/pak_format.h"
#include "pak/pak_writer.h"

// Gives the same bytes to the header parser, the trailer search and the full package check, each
// on its own, and aborts when a result contradicts itself or the file's size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    pak_member_header h;
    pak_parse_member_header(data, size, &h);
    // Checked whatever the parser returned: this byte must be zero even for an empty file.
    if (h.name[12] != 0) std::abort();

    pak_trailer t;
    const std::size_t n = size < PAK_TRAILER_SEARCH ? size : PAK_TRAILER_SEARCH;
    if (pak_find_trailer(data + size - n, n, size, &t) == 1) {
        // Added on the left because size - PAK_TRAILER_SEARCH would wrap round for a file shorter
        // than the search range.
        if (t.offset + PAK_TRAILER_SEARCH < size || t.offset >= size) std::abort();
        if (std::char_traits<char>::length(t.target) > PAK_TARGET_MAX) std::abort();
    }

    std::size_t written = 0;
    const pak_sink sink = [&written](const uint8_t*, std::size_t k) {
        written += k;
        return written < (4u << 20);
    };
    pak_package_info info;
    std::string error;
    const int ok = pak_check_package(data, size, &info, sink, &error);
    if (ok && (!error.empty() || info.decoded_size != info.header.size)) std::abort();
    if (!ok && error.empty()) std::abort();
    return 0;
}
