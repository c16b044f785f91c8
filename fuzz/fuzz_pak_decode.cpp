// The decoder on arbitrary streams: no crash, no hang, nothing outside its
// buffers, and the same bytes whatever the chunking.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pak/pak_decode.h"

namespace {

// Decodes one stream twice, in the largest pieces and in pieces sized by the first two input
// bytes, and compares the results. Each run offers its input through a window from pos to end and
// collects output until the decoder is done or this cap is reached.
constexpr std::size_t kCap = 1 << 16; // past the dictionary filling up, for noise-like streams

struct Run {
    std::vector<uint8_t> out;
    bool capped = false;
};

Run decode(const uint8_t* data, std::size_t size, std::size_t in_chunk, std::size_t out_chunk)
{
    Run r;
    std::vector<uint16_t> work((pak_decoder_size() + 1) / 2);
    pak_start(work.data());
    std::vector<uint8_t> buf(out_chunk);
    std::size_t pos = 0, end = std::min(size, in_chunk);
    for (;;) {
        const int last = end == size;
        uint16_t inl = static_cast<uint16_t>(end - pos), outl = static_cast<uint16_t>(out_chunk);
        const uint16_t given = inl;
        const int done = pak_decode(data + pos, &inl, buf.data(), &outl, work.data(), last);
        if (inl > given || outl > out_chunk) std::abort();
        // Such a call would be repeated with the same arguments for ever.
        if (!done && inl == 0 && outl == 0 && !(given == 0 && !last)) std::abort(); // no progress
        pos += inl;
        r.out.insert(r.out.end(), buf.begin(), buf.begin() + outl);
        if (done) return r;
        if (r.out.size() >= kCap) {
            r.capped = true;
            return r;
        }
        // The window moves on only when all of it was taken: 10 bytes in chunks of 4 give the ends
        // 4, 8 and 10.
        if (pos == end && !last) end = std::min(size, pos + in_chunk);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const std::size_t in_chunk = 1 + data[0] % 64;
    const std::size_t out_chunk = data[1] < 32 ? 1 + data[1] : 16u * data[1];
    data += 2;
    size -= 2;
    if (size > 32767) return 0;
    const Run whole = decode(data, size, 32767, 32767);
    const Run parts = decode(data, size, in_chunk, out_chunk);
    const std::size_t n = std::min(whole.out.size(), parts.out.size());
    // A capped run stops after a whole call's output, so its length depends on the chunking and
    // only the common start can be compared.
    if (!whole.capped && !parts.capped && whole.out.size() != parts.out.size()) std::abort();
    if (n && std::memcmp(whole.out.data(), parts.out.data(), n) != 0) std::abort();
    return 0;
}
