// Helpers shared by the package tests: hand-made bit streams, chunked
// decoding through the caller contract, and test data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pak/pak_decode.h"

namespace paktest {

using Bytes = std::vector<uint8_t>;

// Packs (value, width) fields least significant bit first, as the decoder reads them.
class BitStream {
public:
    BitStream& put(uint32_t value, unsigned width)
    {
        for (unsigned i = 0; i < width; ++i) {
            if (count_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(1u << (count_ % 8));
            ++count_;
        }
        return *this;
    }
    // A literal in the flagged layout: flag bit 0, then the byte.
    BitStream& literal(uint8_t b) { return put(0, 1).put(b, 8); }
    // A dictionary code (or 0, the end) in the flagged layout.
    BitStream& code(uint32_t c, unsigned nbits) { return put(1, 1).put(c, nbits); }
    const Bytes& bytes() const { return bytes_; }
    size_t bits() const { return count_; }

private:
    Bytes bytes_;
    size_t count_ = 0;
};

struct DecodeResult {
    Bytes out;
    bool complete = false;
    size_t calls = 0;
};

// Decodes `stream` the way a caller must: input in chunks of at most
// in_chunk bytes (the last one flagged), output into a buffer of out_chunk
// bytes, calling again with the unconsumed rest, even an empty one, until the
// decoder reports completion.  Stops after max_out bytes or max_calls calls.
inline DecodeResult decode_chunked(const Bytes& stream, size_t in_chunk, size_t out_chunk, size_t max_out = SIZE_MAX,
                                   size_t max_calls = SIZE_MAX)
{
    DecodeResult r;
    std::vector<uint16_t> work((pak_decoder_size() + 1) / 2);
    pak_start(work.data());
    Bytes obuf(out_chunk);
    size_t chunk_start = 0;
    size_t pos = 0;
    size_t chunk_end = std::min(stream.size(), in_chunk);
    while (r.calls < max_calls) {
        const int last = chunk_end == stream.size();
        uint16_t inl = static_cast<uint16_t>(chunk_end - pos);
        uint16_t outl = static_cast<uint16_t>(out_chunk);
        const int done = pak_decode(stream.data() + pos, &inl, obuf.data(), &outl, work.data(), last);
        ++r.calls;
        pos += inl;
        r.out.insert(r.out.end(), obuf.begin(), obuf.begin() + outl);
        if (done) {
            r.complete = true;
            break;
        }
        if (r.out.size() >= max_out) break;
        if (pos == chunk_end && !last) {
            chunk_start = chunk_end;
            chunk_end = std::min(stream.size(), chunk_start + in_chunk);
        }
    }
    return r;
}

inline Bytes random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

inline const std::vector<std::string>& dbf_fixtures()
{
    static const std::vector<std::string> names = {"BIG5000.DBF", "CLRSTITA.DBF", "LABEL.DBF", "PEOPLE.DBF"};
    return names;
}

// Repetitive table-like text, then noise, then text again: the coder's
// layout goes unflagged in the text and back to flagged in the noise.
inline Bytes switching_data()
{
    Bytes b;
    for (int i = 0; i < 40000; ++i) {
        const std::string row = "ROW" + std::to_string(i % 97) + " COLOURANT BASE  " + std::to_string(i % 13) + "\r\n";
        b.insert(b.end(), row.begin(), row.end());
    }
    const Bytes noise = random_bytes(60000, 7);
    b.insert(b.end(), noise.begin(), noise.end());
    for (int i = 0; i < 20000; ++i) {
        const std::string row = "FORMULA " + std::to_string(i % 31) + " TINT\r\n";
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

} // namespace paktest
