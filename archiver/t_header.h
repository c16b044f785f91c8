// The header block of the archive format: its layout, the numeric fields
// (octal, or base 256 as other writers fill them), the checksum, and a
// header decoded from and encoded into a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t TAR_BLOCK = 512;
constexpr int TAR_DEFAULT_BLOCKING = 20;
constexpr int TAR_MAX_BLOCKING = 2048; // records of up to 1 MB
constexpr size_t TAR_NAME_MAX = 99;    // characters of a stored name

// Field offsets and widths of a header block.
namespace tarh {
constexpr int NAME = 0, NAME_LEN = 100;
constexpr int MODE = 100, UID = 108, GID = 116, SMALL_LEN = 8;
constexpr int SIZE = 124, MTIME = 136, BIG_LEN = 12;
constexpr int CHKSUM = 148, CHKSUM_LEN = 8;
constexpr int TYPEFLAG = 156;
constexpr int LINKNAME = 157, LINKNAME_LEN = 100;
constexpr int MAGIC = 257, MAGIC_LEN = 8;
constexpr int UNAME = 265, GNAME = 297, OWNER_LEN = 32;
constexpr int DEVMAJOR = 329, DEVMINOR = 337;
constexpr int ATIME = 345, CTIME = 357, OFFSET = 369;
constexpr int PREFIX = 345, PREFIX_LEN = 155; // POSIX headers ("ustar" NUL "00") only
// GNU headers: after the offset field, four bytes of long names and one of
// padding, then the map; a field off by one byte reads a sparse file as empty.
constexpr int SPARSE = 386, SPARSE_COUNT = 4, ISEXTENDED = 482, REALSIZE = 483;
constexpr int EXT_SPARSE_COUNT = 21, EXT_ISEXTENDED = 504;
} // namespace tarh

// Old-style magic: "ustar", two blanks, NUL.
constexpr const char TAR_OLD_MAGIC[8] = {'u', 's', 't', 'a', 'r', ' ', ' ', '\0'};

// Writes value as `digits` octal digits, right-aligned and blank-padded,
// followed by one blank: digits 6 for the 8-byte fields, 11 for the 12-byte
// ones.  Values too large keep their low-order digits.
void tar_to_oct(uint64_t value, int digits, char* where);
// Reads a numeric field of `width` bytes, never beyond it: leading white
// space, octal digits, then the end of the field, a NUL or white space (a
// cleared field reads 0).  -1 for a field of white space only or one that
// holds anything else.
long long tar_from_oct(const char* field, int width);
// A numeric field as other writers may fill it: octal as above, or a
// base-256 number (first byte 0x80 and up).  -1 for a negative base-256
// value, one too large, or a field that is no number.
long long tar_from_field(const char* field, int width);

// Unsigned sum of the block with the checksum field counted as blanks.
unsigned tar_checksum(const unsigned char* block);
// Fills the checksum field of a finished header.
void tar_set_checksum(unsigned char* block);

// A header, decoded.
struct TarEntry {
    std::string name; // as stored; for POSIX headers the prefix joined in front
    std::string linkname;
    std::string uname, gname;
    char typeflag = '0';
    bool standard = false; // a magic was present: owner names are meaningful
    long long mode = 0, uid = 0, gid = 0;
    long long size = 0, mtime = 0, atime = 0, ctime = 0, offset = 0, realsize = 0;
    long long devmajor = 0, devminor = 0;
    bool isextended = false;
    // sparse map of the header itself (offset, numbytes), zero entries left out
    long long sparse[tarh::SPARSE_COUNT][2] = {};
};

enum TarHeaderStatus : int {
    TAR_HEADER_OK = 1,
    TAR_HEADER_ZERO = 0, // a zero block: the end of the archive
    TAR_HEADER_BAD = -1, // not a header
};
// Decodes one block.  The name, link name and owner names are read within
// their fields (a field without its NUL ends at the field's end); a header
// whose size does not read as a number is not a header.
int tar_decode_header(const unsigned char* block, TarEntry& out);

// Clears a block and fills in a header of an ordinary file: the name (at
// most TAR_NAME_MAX characters), the permission bits of mode, the owner, the
// data size and the modification time.  The type, the magic and the
// checksum are the caller's.
void tar_encode_header(unsigned char* block, const std::string& name, unsigned mode, uint64_t uid, uint64_t gid,
                       uint64_t size, uint64_t mtime);
