// Words as the machine stores them: little-endian, low byte first.  Every
// file format of the station (tables, memos, indexes, packages, sort runs)
// lays its numbers out this way, whatever the host's own byte order.  This is
// the one copy: the DOS layer, the screen and the engine all include it.
#pragma once

#include <cstdint>

namespace machine {

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// The same over char buffers (sort runs, file images held in strings).
inline uint16_t get16(const char* p) { return get16(reinterpret_cast<const uint8_t*>(p)); }
inline uint32_t get32(const char* p) { return get32(reinterpret_cast<const uint8_t*>(p)); }
inline void put16(char* p, uint16_t v) { put16(reinterpret_cast<uint8_t*>(p), v); }
inline void put32(char* p, uint32_t v) { put32(reinterpret_cast<uint8_t*>(p), v); }

} // namespace machine
