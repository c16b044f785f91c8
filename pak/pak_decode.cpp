// Method-10 decoder: LZW codes of 1 to 13 bits over a dictionary of 7935
// entries recycled by age, two code layouts chosen from the recent mix of
// literals and dictionary codes, and run-length coding (marker 0x90) of the
// decoded bytes.  All state lives in the caller's work area so that a member
// can be decoded through fixed buffers of any size.
#include "pak/pak_decode.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned kDecoderSize = 40214;
constexpr unsigned kCoderSize = 32789;

constexpr int kMaxCode = 7935;       // highest dictionary code
constexpr int kTable = kMaxCode + 1; // entries 1..7935, and the string stack
constexpr int kRing = 500;           // symbols of history behind the layout choice
constexpr int kUnflagHits = 375;     // dictionary codes among them that drop the flag bit
constexpr unsigned char kRunMarker = 0x90;

// Where a suspended call resumes.  5 and 6 resume the same code read as 2;
// they only record how far into the symbol's bits the input ran out.
enum : uint16_t {
    AT_SYMBOL = 0,
    AT_FLAG = 1,
    AT_CODE = 2,
    AT_OUTPUT = 3,
    AT_RUN = 4,
    AT_CODE_BYTES = 5,
    AT_CODE_TAIL = 6,
    AT_DONE = 7,
};

// The scalars are grouped by width so that the record has no padding and
// fits the work area the installer allocates.
struct pak_work {
    uint16_t maxcode;
    uint16_t lastcode;
    uint16_t firstchar;
    int16_t oldcode;
    int16_t code;
    uint16_t lrupos;
    uint16_t stackcount;
    uint16_t hits;
    uint16_t ringpos;
    uint16_t rlepending;
    uint16_t rlecount;
    uint16_t lastbyte;
    uint16_t bitpos;
    uint16_t flagbit;
    uint16_t need;
    uint16_t state;
    uint8_t nbits;
    uint8_t flagged;
    // The current string occupies the top `stackcount` bytes, in output order.
    uint8_t stack[kTable];
    // The dictionary in three arrays: the ages apart, so that the scan for a
    // code to recycle, which passes hundreds of them per new code, runs over
    // bytes side by side, sixteen at a step.
    int16_t prefix[kTable]; // code of the string without its last byte, or -(c + 1) for the single byte c
    uint8_t suffix[kTable]; // last byte of the string
    uint8_t age[kTable];    // replacement age, wraps as an 8-bit counter
    uint8_t ring[kRing];
};
static_assert(sizeof(pak_work) <= kDecoderSize, "decoder state must fit its work area");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "strings are gathered in a register, first byte lowest");
static_assert(offsetof(pak_work, ring) == offsetof(pak_work, age) + kTable && kRing >= 15,
              "the scan of the ages may load up to 15 bytes past them");

// Table k gives the effect of a byte followed by k zero bytes, so eight
// bytes are folded in per step.
using CrcTables = std::array<std::array<uint16_t, 256>, 8>;
constexpr CrcTables make_crc_tables()
{
    CrcTables t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
        t[0][i] = c;
    }
    for (unsigned k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    return t;
}
constexpr CrcTables kCrc = make_crc_tables();

uint16_t code_limit(unsigned nbits, bool flagged)
{
    return static_cast<uint16_t>((1u << nbits) - (flagged ? 0u : 256u));
}

bool expand(pak_work& w)
{
    uint8_t* const base = w.stack;
    uint8_t* sp = base + kTable;
    const int16_t* const prefix = w.prefix;
    const uint8_t* const suffix = w.suffix;
    uint8_t* const age = w.age;
    const int last = w.lastcode;
    int s = w.code;
    bool marker = false;
    while (s > 0) {
        if (s > last) break;
        if (sp == base + 1) {
            w.firstchar = *sp;
            w.stackcount = static_cast<uint16_t>(base + kTable - sp);
            return true;
        }
        age[s] = 4;
        const uint8_t c = suffix[s];
        marker |= c == kRunMarker;
        *--sp = c;
        s = prefix[s];
    }
    const uint8_t first = s > 0 ? 0xFF : static_cast<uint8_t>(-s - 1);
    *--sp = first;
    w.firstchar = first;
    w.stackcount = static_cast<uint16_t>(base + kTable - sp);
    return marker || first == kRunMarker;
}

// Writes stacked bytes, resolving run markers.  Leaves w.state at AT_RUN when a
// run does not fit the output.  Works on local copies: every byte stored
// could alias the work area, which would force the fields to be reloaded.
void drain(pak_work& w, unsigned char* out, size_t& op_io, size_t oe)
{
    const uint8_t* const top = w.stack + kTable;
    const uint8_t* s = top - w.stackcount;
    unsigned pending = w.rlepending;
    unsigned last = w.lastbyte;
    size_t op = op_io;
    while (s < top && op < oe) {
        const unsigned c = *s++;
        if (pending) {
            pending = 0;
            if (c == 0) {
                out[op++] = kRunMarker;
                continue;
            }
            const size_t more = c - 1;
            const size_t k = std::min(more, oe - op);
            std::memset(out + op, static_cast<int>(last), k);
            op += k;
            if (more > k) {
                w.rlecount = static_cast<uint16_t>(more - k);
                w.state = AT_RUN;
                break;
            }
        } else if (c == kRunMarker) {
            pending = 1;
        } else {
            out[op++] = static_cast<unsigned char>(c);
            last = c;
        }
    }
    w.stackcount = static_cast<uint16_t>(top - s);
    w.rlepending = static_cast<uint16_t>(pending);
    w.lastbyte = static_cast<uint16_t>(last);
    op_io = op;
}

// One stretch of the scan for a code to recycle: ages a[i .. end) are
// passed in order, each aged by one; the first lower than `best` so far
// becomes the slot; the scan stops after the first that expires (age 1).
// Returns where it stopped (the expiring one), or end.
//
// A scan passes four ages on average, so the usual step is one load of
// sixteen: the expiring age is the lowest of those passed unless an age 0
// (one that expired a round ago) comes before it.  Loads past `end` stay in
// the work area (the ages are followed by the history ring) and are masked.
size_t scan_ages(uint8_t* a, size_t i, size_t end, unsigned& best, size_t& slot)
{
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1);
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    while (i < end) {
        const size_t left = end - i;
        const unsigned valid = left >= 16 ? 0xFFFFu : (1u << left) - 1;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, one))) & valid;
        const unsigned n =
            stops ? static_cast<unsigned>(__builtin_ctz(stops)) + 1 : (left >= 16 ? 16u : unsigned(left));
        const unsigned passed = n == 16 ? 0xFFFFu : (1u << n) - 1;
        if (best != 0) {
            const unsigned zeros =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & passed;
            if (zeros) {
                best = 0;
                slot = i + static_cast<size_t>(__builtin_ctz(zeros));
            } else if (stops) {
                // No 0 and no 1 was passed before: 1 is lower than any best.
                best = 1;
                slot = i + n - 1;
            } else {
                // A whole step of ages of 2 and more: the lowest of them.
                const __m128i seen =
                    _mm_or_si128(v, _mm_andnot_si128(_mm_cmplt_epi8(lane, _mm_set1_epi8(char(n))), _mm_set1_epi8(-1)));
                __m128i m = _mm_min_epu8(seen, _mm_srli_si128(seen, 8));
                m = _mm_min_epu8(m, _mm_srli_si128(m, 4));
                m = _mm_min_epu8(m, _mm_srli_si128(m, 2));
                m = _mm_min_epu8(m, _mm_srli_si128(m, 1));
                const unsigned low = static_cast<unsigned>(_mm_cvtsi128_si32(m)) & 0xFF;
                if (low < best) {
                    best = low;
                    const unsigned at = static_cast<unsigned>(
                        _mm_movemask_epi8(_mm_cmpeq_epi8(seen, _mm_set1_epi8(static_cast<char>(low)))));
                    slot = i + static_cast<size_t>(__builtin_ctz(at));
                }
            }
        }
        const __m128i aged = _mm_and_si128(_mm_cmplt_epi8(lane, _mm_set1_epi8(static_cast<char>(n))), one);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i), _mm_sub_epi8(v, aged));
        if (stops) return i + n - 1;
        i += n;
    }
    return end;
#else
    for (; i < end; ++i) {
        const unsigned x = a[i];
        if (x < best) {
            best = x;
            slot = i;
        }
        a[i] = static_cast<uint8_t>(x - 1);
        if (x == 1) return i;
    }
    return end;
#endif
}

// Picks the entry to recycle once all codes are assigned.  The scan goes
// round the codes from after `lrupos`, ages every code it passes, notes the
// first code of the lowest age seen, and stops at the first one that expires
// or after a whole round: after lrupos to the last code, then code 1 to
// lrupos.
uint16_t recycle_slot(pak_work& w)
{
    unsigned best = 256;
    size_t slot = 0;
    const size_t from = w.lrupos;
    size_t stop = scan_ages(w.age, from + 1, kMaxCode + 1, best, slot);
    if (stop > kMaxCode) {
        stop = scan_ages(w.age, 1, from + 1, best, slot);
        if (stop > from) stop = from;
    }
    w.lrupos = static_cast<uint16_t>(stop);
    return static_cast<uint16_t>(slot);
}

__attribute__((always_inline)) inline void update_dictionary(pak_work& w)
{
    if (w.oldcode != 0) {
        // Literals and codes alternate unpredictably: keep the history's count
        // without branches.
        const uint8_t is_code = w.code > 0;
        w.hits = static_cast<uint16_t>(w.hits - w.ring[w.ringpos] + is_code);
        w.ring[w.ringpos] = is_code;
        if (++w.ringpos == kRing) w.ringpos = 0;

        const uint8_t want = w.hits < kUnflagHits ? 1 : 0;
        if (want != w.flagged) {
            w.flagged = want;
            w.maxcode = code_limit(w.nbits, w.flagged);
        }

        uint16_t slot;
        if (w.lastcode < kMaxCode) {
            slot = ++w.lastcode;
            if (w.lastcode >= w.maxcode) {
                ++w.nbits;
                w.maxcode = code_limit(w.nbits, w.flagged);
            }
        } else {
            slot = recycle_slot(w);
        }
        w.prefix[slot] = w.oldcode;
        w.suffix[slot] = static_cast<uint8_t>(w.firstchar);
        w.age[slot] = 2;
    }
    w.oldcode = w.code;
}

void set_code(pak_work& w, uint32_t value)
{
    if (!w.flagged)
        w.code = static_cast<int16_t>(static_cast<int>(value) - 256);
    else if (!w.flagbit)
        w.code = static_cast<int16_t>(-static_cast<int>(value) - 1);
    else
        w.code = static_cast<int16_t>(value);
}

} // namespace

unsigned pak_decoder_size() { return kDecoderSize; }
unsigned pak_coder_size() { return kCoderSize; }

void pak_start(void* work)
{
    pak_work& w = *static_cast<pak_work*>(work);
    std::memset(&w, 0, sizeof w);
    w.nbits = 1;
    w.maxcode = 2;
    w.flagged = 1;
    w.lrupos = 1;
}

int pak_decode(const unsigned char* in, uint16_t* inlen, unsigned char* out, uint16_t* outlen, void* work, int last)
{
    pak_work& w = *static_cast<pak_work*>(work);
    const size_t ie = *inlen;
    const size_t oe = *outlen;
    size_t ip = 0;
    size_t op = 0;

    for (;;) {
        switch (w.state) {
            case AT_DONE:
            default: // also a work area that pak_start never prepared
                w.state = AT_DONE;
                *outlen = 0;
                return 1;

            case AT_SYMBOL: {
                if (op == oe) goto finish;
                if (ie - ip >= 3) {
                    // Enough input for the widest symbol: read it in one go.
                    uint32_t win = in[ip] | (in[ip + 1] << 8) | (static_cast<uint32_t>(in[ip + 2]) << 16);
                    win >>= w.bitpos;
                    unsigned used;
                    uint32_t value;
                    if (w.flagged) {
                        w.flagbit = win & 1;
                        if (w.flagbit) {
                            value = (win >> 1) & ((1u << w.nbits) - 1);
                            used = 1 + w.nbits;
                        } else {
                            value = (win >> 1) & 0xFF;
                            used = 9;
                        }
                    } else {
                        w.flagbit = 1;
                        value = win & ((1u << w.nbits) - 1);
                        used = w.nbits;
                    }
                    used += w.bitpos;
                    ip += used >> 3;
                    w.bitpos = static_cast<uint16_t>(used & 7);
                    set_code(w, value);
                    goto symbol;
                }
                w.need = w.nbits;
                w.flagbit = 1;
                w.code = 0;
                w.state = w.flagged ? AT_FLAG : AT_CODE;
                continue;
            }

            case AT_FLAG:
                if (ip == ie) goto exhausted;
                w.flagbit = (in[ip] >> w.bitpos) & 1;
                if (++w.bitpos == 8) {
                    w.bitpos = 0;
                    ++ip;
                }
                if (!w.flagbit) w.need = 8;
                w.code = 0;
                w.state = AT_CODE;
                continue;

            case AT_CODE:
            case AT_CODE_BYTES:
            case AT_CODE_TAIL: {
                const unsigned width = (w.flagged && !w.flagbit) ? 8u : w.nbits;
                uint32_t acc = static_cast<uint16_t>(w.code);
                unsigned need = w.need;
                unsigned got = width - need;
                while (need) {
                    if (ip == ie) {
                        w.code = static_cast<int16_t>(acc);
                        w.need = static_cast<uint16_t>(need);
                        w.state = got == 0 ? AT_CODE : (need < 8 ? AT_CODE_TAIL : AT_CODE_BYTES);
                        goto exhausted;
                    }
                    unsigned take = 8u - w.bitpos;
                    if (take > need) take = need;
                    acc |= ((static_cast<uint32_t>(in[ip]) >> w.bitpos) & ((1u << take) - 1)) << got;
                    got += take;
                    need -= take;
                    w.bitpos = static_cast<uint16_t>(w.bitpos + take);
                    if (w.bitpos == 8) {
                        w.bitpos = 0;
                        ++ip;
                    }
                }
                w.need = 0;
                set_code(w, acc);
                goto symbol;
            }

            case AT_OUTPUT:
                drain(w, out, op, oe);
                if (w.stackcount || w.state == AT_RUN) goto finish;
                update_dictionary(w);
                w.state = AT_SYMBOL;
                continue;

            case AT_RUN: {
                const size_t k = std::min<size_t>(w.rlecount, oe - op);
                std::memset(out + op, w.lastbyte, k);
                op += k;
                w.rlecount = static_cast<uint16_t>(w.rlecount - k);
                if (w.rlecount) goto finish;
                w.state = AT_OUTPUT;
                continue;
            }
        }

    symbol:
        if (w.code == 0) { // end code: whatever follows in the input is padding
            w.state = AT_DONE;
            *outlen = static_cast<uint16_t>(op);
            return 1;
        }
        w.state = AT_OUTPUT;
        if (!expand(w) && !w.rlepending && oe - op >= w.stackcount) {
            const size_t n = w.stackcount;
            const uint8_t* src = w.stack + kTable - n;
            if (n <= 16 && oe - op >= 16) {
                std::memcpy(out + op, src, 16);
            } else {
                std::memcpy(out + op, src, n);
            }
            op += n;
            w.lastbyte = w.stack[kTable - 1];
            w.stackcount = 0;
            update_dictionary(w);
            w.state = AT_SYMBOL;
        }
    }

exhausted:
    // Input ran out inside a symbol; on the last chunk that ends the member.
    if (last) {
        w.state = AT_DONE;
        *inlen = static_cast<uint16_t>(ip);
        *outlen = static_cast<uint16_t>(op);
        return 1;
    }

finish:
    *inlen = static_cast<uint16_t>(ip);
    *outlen = static_cast<uint16_t>(op);
    // Complete only when nothing decoded is still waiting for output space.
    if (ip == ie && last && w.state == AT_SYMBOL) {
        w.state = AT_DONE;
        return 1;
    }
    return 0;
}

uint16_t crc16_update(uint16_t crc, size_t count, const unsigned char* bytes)
{
    const unsigned char* p = bytes;
    for (; count >= 8; count -= 8, p += 8) {
        const unsigned v = crc ^ (p[0] | (p[1] << 8));
        crc = static_cast<uint16_t>(kCrc[7][v & 0xFF] ^ kCrc[6][v >> 8] ^ kCrc[5][p[2]] ^ kCrc[4][p[3]] ^
                                    kCrc[3][p[4]] ^ kCrc[2][p[5]] ^ kCrc[1][p[6]] ^ kCrc[0][p[7]]);
    }
    for (; count; --count, ++p) crc = static_cast<uint16_t>((crc >> 8) ^ kCrc[0][(crc ^ *p) & 0xFF]);
    return crc;
}
