/*
 * Turns package bytes into structs and back at fixed offsets, with the machine helpers handling
 * 16-bit and 32-bit values. Both readers reset their result first, so a failed call leaves no
 * values from an earlier one. The writers zero a fixed area and then fill it in, so bytes not set
 * explicitly are 0. The trailer reader and writer share one tag and must agree on the length byte
 * and the type digits.
 */
#include "pak/pak_format.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace {

constexpr uint8_t kTrailerTag[8] = {0xFE, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

using machine::get16;
using machine::get32;
using machine::put16;
using machine::put32;

} // namespace

int pak_parse_member_header(const uint8_t* bytes, size_t len, pak_member_header* hdr)
{
    *hdr = pak_member_header{};
    hdr->marker = len > 0 ? bytes[0] : 0;
    hdr->method = len > 1 ? bytes[1] : 0;
    if (len < PAK_HEADER_SIZE) return -1;
    std::memcpy(hdr->name, bytes + 2, 13);
    // All 13 name bytes may be nonzero in the input, so the last one is overwritten to end the
    // string.
    hdr->name[12] = 0;
    hdr->compressed_size = get32(bytes + 15);
    hdr->date = get16(bytes + 19);
    hdr->time = get16(bytes + 21);
    hdr->crc = get16(bytes + 23);
    hdr->size = get32(bytes + 25);
    // Marker plus method 0 is the archive end marker, so a package that starts with one has no
    // member to parse.
    if (hdr->marker != PAK_MARKER || hdr->method == 0) return -1;
    return 0;
}

void pak_write_member_header(const pak_member_header& hdr, uint8_t out[PAK_HEADER_SIZE])
{
    std::memset(out, 0, PAK_HEADER_SIZE);
    out[0] = hdr.marker;
    out[1] = hdr.method;
    // At most 12 characters are copied, so the 13th name byte keeps its zero from the memset.
    const size_t n = strnlen(hdr.name, 12);
    std::memcpy(out + 2, hdr.name, n);
    put32(out + 15, hdr.compressed_size);
    put16(out + 19, hdr.date);
    put16(out + 21, hdr.time);
    put16(out + 23, hdr.crc);
    put32(out + 25, hdr.size);
}

void pak_write_end_marker(uint8_t out[PAK_END_MARKER_SIZE])
{
    out[0] = PAK_MARKER;
    out[1] = 0;
}

bool pak_is_end_marker(const uint8_t* bytes, size_t len)
{
    // The length test comes first so that a short buffer is not read.
    return len >= PAK_END_MARKER_SIZE && bytes[0] == PAK_MARKER && bytes[1] == 0;
}

int pak_find_trailer(const uint8_t* tail, size_t tail_len, std::uint64_t file_len, pak_trailer* out)
{
    *out = pak_trailer{};
    // Keeps back within file_len, so the offset computed below cannot wrap.
    tail_len = static_cast<size_t>(std::min<std::uint64_t>(tail_len, file_len));
    const size_t window = std::min(tail_len, PAK_TRAILER_SEARCH);
    // The match nearest the end of the file wins.
    for (size_t back = 1; back <= window; ++back) {
        const size_t t = tail_len - back;
        if (tail[t] != kTrailerTag[0] || t + 8 > tail_len || std::memcmp(tail + t, kTrailerTag, 8) != 0) continue;
        const size_t rest = tail_len - t; // bytes from the trailer's start to the end of the file
        // The length byte is read as signed: 14 gives n = 14 and ten text characters, while 0x80
        // and above turn negative and give an empty target.
        const int n = rest > 12 ? static_cast<int8_t>(tail[t + 12]) : 0;

        // The type is three characters read as a number: leading blanks, then digits.
        int type = 0;
        // "  2" and "002" both read as 2, "1x " stops at 1, and a field without digits gives 0.
        size_t k = 16;
        while (k < 19 && k < rest && tail[t + k] == ' ') ++k;
        while (k < 19 && k < rest && tail[t + k] >= '0' && tail[t + k] <= '9') type = type * 10 + (tail[t + k++] - '0');
        out->type = type;

        size_t text_len = n > 4 ? static_cast<size_t>(n - 4) : 0;
        // The stored length is cut to the bytes present after the 20 fixed ones.
        text_len = rest > 20 ? std::min(text_len, rest - 20) : 0;
        const uint8_t* text = tail + t + 20;
        const uint8_t* zero = text_len ? static_cast<const uint8_t*>(std::memchr(text, 0, text_len)) : nullptr;
        if (zero) text_len = static_cast<size_t>(zero - text);
        // Within the search window no text can exceed what a reader holds.
        text_len = std::min(text_len, PAK_TARGET_MAX);
        std::memcpy(out->target, text, text_len);
        out->target[text_len] = 0;
        out->offset = static_cast<size_t>(file_len - back);
        return 1;
    }
    return 0;
}

size_t pak_trailer_size(size_t target_len) { return PAK_TRAILER_FIXED + target_len; }

void pak_write_trailer(int type, const char* target, size_t target_len, uint8_t* out)
{
    std::memset(out, 0, PAK_TRAILER_FIXED);
    std::memcpy(out, kTrailerTag, 8);
    // The length covers the type, its separator and the text; its upper bytes stay 0.
    out[12] = static_cast<uint8_t>(3 + 1 + target_len);
    // Three digits with leading zeros: type 7 becomes "007".
    out[16] = static_cast<uint8_t>('0' + (type / 100) % 10);
    out[17] = static_cast<uint8_t>('0' + (type / 10) % 10);
    out[18] = static_cast<uint8_t>('0' + type % 10);
    out[19] = ' ';
    std::memcpy(out + 20, target, target_len);
}
