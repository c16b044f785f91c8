// The header codec: numeric fields, the checksum, decoding and encoding.
#include "archiver/t_header.h"

#include <algorithm>
#include <cstring>

namespace {

// Translates between 512-byte header blocks and their values. Decoding checks the checksum first,
// then reads each number through tar_from_field, which passes octal text to tar_from_oct; -1 means
// an unreadable number throughout. Encoding goes through tar_encode_header, after which the caller
// adds type and magic and calls tar_set_checksum last, since the sum covers the whole block.
bool white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A NUL-terminated text field that may fill its whole width.
std::string field_text(const unsigned char* b, int off, int len)
{
    const char* p = reinterpret_cast<const char*>(b + off);
    size_t n = 0;
    while (n < size_t(len) && p[n]) ++n;
    return std::string(p, n);
}

long long num(const unsigned char* b, int off, int len)
{
    return tar_from_field(reinterpret_cast<const char*>(b + off), len);
}

} // namespace

void tar_to_oct(uint64_t value, int digits, char* where)
{
    where[digits] = ' ';
    int i = digits - 1;
    // Runs at least once so that zero still gets a digit: with 6 digits, 0 becomes five blanks,
    // "0" and the closing blank.
    do {
        where[i--] = char('0' + (value & 7));
        value >>= 3;
    } while (i >= 0 && value);
    while (i >= 0) where[i--] = ' ';
}

// The largest sum, 504 * 255 + 8 * 32 = 128776, fits the six octal digits of the field.
unsigned tar_checksum(const unsigned char* block)
{
    unsigned sum = 0;
    for (size_t i = 0; i < TAR_BLOCK; ++i)
        sum += (i >= size_t(tarh::CHKSUM) && i < size_t(tarh::CHKSUM + tarh::CHKSUM_LEN)) ? unsigned(' ')
                                                                                          : unsigned(block[i]);
    return sum;
}

void tar_set_checksum(unsigned char* block)
{
    char* field = reinterpret_cast<char*>(block + tarh::CHKSUM);
    std::memset(field, ' ', tarh::CHKSUM_LEN);
    tar_to_oct(tar_checksum(block), 6, field);
    // Replaces the blank written after the digits; the eighth byte stays blank. A sum of 5000 is
    // stored as " 11610", NUL, blank.
    field[6] = '\0';
}

long long tar_from_oct(const char* field, int width)
{
    int i = 0;
    while (i < width && white(static_cast<unsigned char>(field[i]))) ++i;
    if (i == width) return -1;
    long long v = 0;
    while (i < width && field[i] >= '0' && field[i] <= '7') {
        // Tested before the shift, which would otherwise overflow.
        if (v > (0x7FFFFFFFFFFFFFFFLL >> 3)) return -1;
        v = (v << 3) | (field[i] - '0');
        ++i;
    }
    // No digits before a NUL is a zero: the fields a writer leaves cleared.
    if (i == width || field[i] == '\0' || white(static_cast<unsigned char>(field[i]))) return v;
    // Stopped at a foreign character: "128" fails at the 8 instead of reading as 12.
    return -1;
}

long long tar_from_field(const char* field, int width)
{
    unsigned char first = static_cast<unsigned char>(field[0]);
    if (!(first & 0x80)) return tar_from_oct(field, width);
    // Base 256, big-endian, the sign in the second bit of the first byte:
    // negative values mean nothing here.
    if (first & 0x40) return -1;
    // Drops the two flag bits and keeps six of value. In a 12-byte field, 0x80, six zeros, then 02
    // 00 00 00 00 reads as 2 * 2^32 = 8589934592.
    long long v = first & 0x3F;
    for (int i = 1; i < width; ++i) {
        if (v > (0x7FFFFFFFFFFFFFFFLL >> 8)) return -1;
        v = (v << 8) | static_cast<unsigned char>(field[i]);
    }
    return v;
}

// Fills the entry step by step, so its contents count only when TAR_HEADER_OK is returned.
int tar_decode_header(const unsigned char* b, TarEntry& e)
{
    e = TarEntry{};
    unsigned sum = tar_checksum(b);
    long long stored = num(b, tarh::CHKSUM, tarh::CHKSUM_LEN);
    if (stored < 0 || unsigned(stored) != sum) {
        // Takes off the eight blanks counted for the checksum field. A zero block sums to 256 but
        // stores 0, so it fails the comparison and leaves a rest of 0.
        unsigned rest = sum - 8 * unsigned(' ');
        return rest == 0 ? TAR_HEADER_ZERO : TAR_HEADER_BAD;
    }
    // Older writers leave the type NUL for an ordinary file.
    e.typeflag = b[tarh::TYPEFLAG] ? char(b[tarh::TYPEFLAG]) : '0';
    e.name = field_text(b, tarh::NAME, tarh::NAME_LEN);
    e.linkname = field_text(b, tarh::LINKNAME, tarh::LINKNAME_LEN);
    std::string magic = field_text(b, tarh::MAGIC, 6);
    bool posix = std::memcmp(b + tarh::MAGIC, "ustar\0", 6) == 0;
    bool old = std::memcmp(b + tarh::MAGIC, TAR_OLD_MAGIC, 8) == 0;
    e.standard = posix || old;
    e.size = num(b, tarh::SIZE, tarh::BIG_LEN);
    if (e.size < 0) return TAR_HEADER_BAD;
    e.mode = num(b, tarh::MODE, tarh::SMALL_LEN);
    e.uid = num(b, tarh::UID, tarh::SMALL_LEN);
    e.gid = num(b, tarh::GID, tarh::SMALL_LEN);
    e.mtime = num(b, tarh::MTIME, tarh::BIG_LEN);
    // A field that is no number is damage, not a value to guess at.
    if (e.mode < 0 || e.uid < 0 || e.gid < 0 || e.mtime < 0) return TAR_HEADER_BAD;
    if (e.standard) {
        e.uname = field_text(b, tarh::UNAME, tarh::OWNER_LEN);
        e.gname = field_text(b, tarh::GNAME, tarh::OWNER_LEN);
        if (e.typeflag == '3' || e.typeflag == '4') {
            e.devmajor = std::max(0LL, num(b, tarh::DEVMAJOR, tarh::SMALL_LEN));
            e.devminor = std::max(0LL, num(b, tarh::DEVMINOR, tarh::SMALL_LEN));
        }
    }
    // The prefix and the old-style times share the bytes from 345 on, so only one reading may be
    // applied.
    if (posix) {
        // The POSIX layout keeps the front of a long name in the prefix field.
        std::string prefix = field_text(b, tarh::PREFIX, tarh::PREFIX_LEN);
        if (!prefix.empty()) e.name = prefix + "/" + e.name;
    } else {
        e.atime = std::max(0LL, num(b, tarh::ATIME, tarh::BIG_LEN));
        e.ctime = std::max(0LL, num(b, tarh::CTIME, tarh::BIG_LEN));
        e.offset = num(b, tarh::OFFSET, tarh::BIG_LEN);
        if (e.offset < 0) {
            // The offset is essential only for a continued file; elsewhere a bad one is read as 0.
            if (e.typeflag == 'M') return TAR_HEADER_BAD;
            e.offset = 0;
        }
        if (e.typeflag == 'S') {
            for (int i = 0; i < tarh::SPARSE_COUNT; ++i) {
                // Each pair takes 24 bytes: entry 1 has its offset at 410 and its length at 422.
                e.sparse[i][0] = std::max(0LL, num(b, tarh::SPARSE + 24 * i, 12));
                e.sparse[i][1] = std::max(0LL, num(b, tarh::SPARSE + 24 * i + 12, 12));
            }
            e.isextended = b[tarh::ISEXTENDED] != 0;
            e.realsize = std::max(0LL, num(b, tarh::REALSIZE, tarh::BIG_LEN));
        }
    }
    // A hard link counts as having no data, whatever size was stored.
    if (e.typeflag == '1') e.size = 0;
    (void)magic;
    return TAR_HEADER_OK;
}

// The name is copied without a length check; at 99 characters it still leaves a NUL before the
// mode field.
void tar_encode_header(unsigned char* b, const std::string& name, unsigned mode, uint64_t uid, uint64_t gid,
                       uint64_t size, uint64_t mtime)
{
    std::memset(b, 0, TAR_BLOCK);
    std::memcpy(b + tarh::NAME, name.data(), name.size());
    char* h = reinterpret_cast<char*>(b);
    tar_to_oct(mode & 07777, 6, h + tarh::MODE);
    tar_to_oct(uid, 6, h + tarh::UID);
    tar_to_oct(gid, 6, h + tarh::GID);
    tar_to_oct(size, 11, h + tarh::SIZE);
    tar_to_oct(mtime, 11, h + tarh::MTIME);
}
