// Method-10 coder for the distributors' kit: the inverse of pak_decode.
//
// The coder keeps a copy of the decoder's dictionary and updates it exactly as
// the decoder will (entry assignment, ages, recycling, layout switches, code
// widths), so every code it emits expands at the decoder to the bytes it
// stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct pak_encode_stats {
    uint64_t input_bytes = 0;
    uint64_t rle_bytes = 0; // bytes after run-length coding
    uint64_t symbols = 0;   // literals and dictionary codes, end code excluded
    uint64_t literals = 0;
    uint64_t to_unflagged = 0; // layout switches, both directions
    uint64_t to_flagged = 0;
    uint64_t recycled = 0; // entries reassigned once the dictionary was full
    uint64_t output_bytes = 0;
};

// Compresses size bytes; the result is the member data of a package, end code
// included.  `stats` may be null.
std::vector<uint8_t> pak_encode(const uint8_t* data, size_t size, pak_encode_stats* stats = nullptr);
