// Byte layout of a package: the ARC-family member header at offset 0, the
// member's compressed data, the archive end marker, and the package trailer
// that names the target and the package type.  Pure byte-level code: reading
// and writing go through caller buffers, never through files.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t PAK_HEADER_SIZE = 29;
constexpr size_t PAK_END_MARKER_SIZE = 2;
constexpr size_t PAK_TRAILER_FIXED = 20;  // trailer bytes before the target text
constexpr size_t PAK_TRAILER_SEARCH = 99; // the trailer starts in the last 99 bytes
constexpr size_t PAK_TARGET_MAX = 80;     // target text a reader holds
// Longest target a writer may store: a longer one would put the trailer's
// first byte outside the bytes that readers search.
constexpr size_t PAK_TARGET_WRITABLE = PAK_TRAILER_SEARCH - PAK_TRAILER_FIXED;

constexpr uint8_t PAK_MARKER = 0x1A;
constexpr uint8_t PAK_METHOD_CRUSHED = 10;

struct pak_member_header {
    uint8_t marker = PAK_MARKER;
    uint8_t method = 0;
    char name[13] = {}; // zero-terminated
    uint32_t compressed_size = 0;
    uint16_t date = 0; // DOS packed date
    uint16_t time = 0; // DOS packed time
    uint16_t crc = 0;  // CRC-16 of the uncompressed data
    uint32_t size = 0; // uncompressed size
};

struct pak_trailer {
    int type = 0; // package type (0 keep, 1 replace, 2 ask, 3 replace and keep the root)
    char target[PAK_TARGET_MAX + 1] = {};
    size_t offset = 0; // file offset of the trailer's first byte
};

// Parses the first `len` bytes of a package.  0 valid, -1 invalid (fewer
// than 29 bytes, marker not 0x1A, or method 0).  The header is filled as far
// as the bytes allow either way.
int pak_parse_member_header(const uint8_t* bytes, size_t len, pak_member_header* hdr);

// Writes the 29 header bytes; the name is cut to 12 characters.
void pak_write_member_header(const pak_member_header& hdr, uint8_t out[PAK_HEADER_SIZE]);

// Writes the end marker that closes the member list.
void pak_write_end_marker(uint8_t out[PAK_END_MARKER_SIZE]);

// True when the two bytes are an end marker.
bool pak_is_end_marker(const uint8_t* bytes, size_t len);

// Searches the trailer backwards from the last byte.  `tail` holds the last
// `tail_len` bytes of a file of `file_len` bytes (the last 99 suffice; fewer
// are given for a shorter file).  1 found, 0 not found.
int pak_find_trailer(const uint8_t* tail, size_t tail_len, std::uint64_t file_len, pak_trailer* out);

// Size of the trailer for a target text of `target_len` characters.
size_t pak_trailer_size(size_t target_len);

// Writes the trailer into out (pak_trailer_size bytes).  The caller keeps the
// type within 0..999 and the target within PAK_TARGET_WRITABLE characters.
void pak_write_trailer(int type, const char* target, size_t target_len, uint8_t* out);
