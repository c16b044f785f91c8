/*
 * Converts between raw package bytes and the member header, end marker and trailer structs, with
 * every position taken from the pak_layout constants. The functions share no mutable state and
 * work only on caller buffers. A package builder writes header, compressed data, end marker and
 * trailer in that order; a reader parses the header from the front and finds the trailer by
 * scanning back from the end.
 */
#include "pak/pak_format.h"

#include <algorithm>
#include <cstring>

#include "pak/pak_layout.h"

namespace {

using namespace pak_layout;

constexpr uint8_t kTrailerTag[TAG.size] = {0xFE, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

} // namespace

int pak_parse_member_header(const uint8_t* bytes, size_t len, pak_member_header* hdr)
{
    *hdr = pak_member_header{};
    // Filled before the length test, so even a two-byte input reports its marker and method along
    // with the -1.
    hdr->marker = len > size_t(MARKER.off) ? bytes[MARKER.off] : 0;
    hdr->method = len > size_t(METHOD.off) ? bytes[METHOD.off] : 0;
    if (len < PAK_HEADER_SIZE) return -1;
    std::memcpy(hdr->name, bytes + NAME.off, NAME.size);
    // A name field with no zero in its 13 bytes loses the last one, so the result is always
    // terminated.
    hdr->name[NAME.size - 1] = 0;
    hdr->compressed_size = get32(bytes + COMPRESSED_SIZE.off);
    hdr->date = get16(bytes + DATE.off);
    hdr->time = get16(bytes + TIME.off);
    hdr->crc = get16(bytes + CRC.off);
    hdr->size = get32(bytes + SIZE.off);
    if (hdr->marker != PAK_MARKER || hdr->method == 0) return -1;
    return 0;
}

void pak_write_member_header(const pak_member_header& hdr, uint8_t out[PAK_HEADER_SIZE])
{
    std::memset(out, 0, PAK_HEADER_SIZE);
    out[MARKER.off] = hdr.marker;
    out[METHOD.off] = hdr.method;
    // At most 12 bytes are copied, so the cleared 13th stays as the terminator.
    const size_t n = strnlen(hdr.name, NAME.size - 1);
    std::memcpy(out + NAME.off, hdr.name, n);
    put32(out + COMPRESSED_SIZE.off, hdr.compressed_size);
    put16(out + DATE.off, hdr.date);
    put16(out + TIME.off, hdr.time);
    put16(out + CRC.off, hdr.crc);
    put32(out + SIZE.off, hdr.size);
}

void pak_write_end_marker(uint8_t out[PAK_END_MARKER_SIZE])
{
    out[MARKER.off] = PAK_MARKER;
    out[METHOD.off] = 0;
}

bool pak_is_end_marker(const uint8_t* bytes, size_t len)
{
    return len >= PAK_END_MARKER_SIZE && bytes[MARKER.off] == PAK_MARKER && bytes[METHOD.off] == 0;
}

int pak_find_trailer(const uint8_t* tail, size_t tail_len, std::uint64_t file_len, pak_trailer* out)
{
    *out = pak_trailer{};
    // Keeps back within file_len, so the offset computed below cannot wrap.
    tail_len = static_cast<size_t>(std::min<std::uint64_t>(tail_len, file_len));
    const size_t window = std::min(tail_len, PAK_TRAILER_SEARCH);
    // Nearest the end wins: the first full tag match going backwards is taken, even if another
    // lies earlier.
    for (size_t back = 1; back <= window; ++back) {
        const size_t t = tail_len - back;
        if (tail[t] != kTrailerTag[0] || t + TAG.size > tail_len || std::memcmp(tail + t, kTrailerTag, TAG.size) != 0)
            continue;
        const size_t rest = tail_len - t; // bytes from the trailer's start to the end of the file
        // Read as signed: a length byte of 128 or more turns negative and gives an empty target.
        const int n = rest > size_t(LENGTH.off) ? static_cast<int8_t>(tail[t + LENGTH.off]) : 0;

        // The type is three characters read as a number: leading blanks, then digits.
        int type = 0;
        constexpr size_t type_end = TYPE.off + TYPE.size;
        size_t k = TYPE.off;
        while (k < type_end && k < rest && tail[t + k] == ' ') ++k;
        while (k < type_end && k < rest && tail[t + k] >= '0' && tail[t + k] <= '9')
            type = type * 10 + (tail[t + k++] - '0');
        out->type = type;

        constexpr int type_and_separator = TYPE.size + SEPARATOR.size;
        size_t text_len = n > type_and_separator ? static_cast<size_t>(n - type_and_separator) : 0;
        // With n = 14 the text claims 14 - 4 = 10 bytes; if rest is 25, only 25 - 20 = 5 are there
        // and 5 are used.
        text_len = rest > size_t(TARGET) ? std::min(text_len, rest - TARGET) : 0;
        const uint8_t* text = tail + t + TARGET;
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
    std::memcpy(out + TAG.off, kTrailerTag, TAG.size);
    // The length covers the type, its separator and the text; its upper bytes stay 0.
    out[LENGTH.off] = static_cast<uint8_t>(TYPE.size + SEPARATOR.size + target_len);
    out[TYPE.off] = static_cast<uint8_t>('0' + (type / 100) % 10);
    out[TYPE.off + 1] = static_cast<uint8_t>('0' + (type / 10) % 10);
    out[TYPE.off + 2] = static_cast<uint8_t>('0' + type % 10);
    out[SEPARATOR.off] = ' ';
    // No terminator is written; the length byte alone ends the text.
    std::memcpy(out + TARGET, target, target_len);
}
