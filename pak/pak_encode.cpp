// The coder walks the dictionary greedily from each byte's literal, following
// (prefix, byte) links that the decoder will hold at that point.  Entries are
// made one symbol late, as the decoder makes them (the string before plus the
// first byte of the current one), so no code is ever sent before the decoder
// knows it.  A walk from a literal follows each entry's own prefix link, so it
// can never enter a prefix loop that recycling may leave in the dictionary,
// and it visits each code at most once, which keeps every string within the
// decoder's string stack.
#include "pak/pak_encode.h"

#include <array>
#include <memory>

namespace {

constexpr int kMaxCode = 7935;
constexpr int kTable = kMaxCode + 1;
constexpr int kRing = 500;
constexpr int kUnflagHits = 375;
constexpr uint8_t kRunMarker = 0x90;
constexpr int kMaxRun = 255;

// Runs of three or more equal bytes become byte, marker, count.  The marker
// byte itself travels as marker, 0 and is never the subject of a run, so the
// stream never depends on which byte a run after a literal marker repeats.
std::vector<uint8_t> run_length_code(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> out;
    out.reserve(size + size / 8 + 16);
    size_t i = 0;
    while (i < size) {
        const uint8_t c = data[i];
        if (c == kRunMarker) {
            out.push_back(kRunMarker);
            out.push_back(0);
            ++i;
            continue;
        }
        size_t run = 1;
        while (i + run < size && data[i + run] == c && run < kMaxRun) ++run;
        out.push_back(c);
        if (run >= 3) {
            out.push_back(kRunMarker);
            out.push_back(static_cast<uint8_t>(run));
        } else if (run == 2) {
            out.push_back(c);
        }
        i += run;
    }
    return out;
}

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void put(uint32_t value, unsigned bits)
    {
        acc_ |= static_cast<uint64_t>(value & ((1u << bits) - 1)) << count_;
        count_ += bits;
        while (count_ >= 8) {
            out_.push_back(static_cast<uint8_t>(acc_));
            acc_ >>= 8;
            count_ -= 8;
        }
    }
    void flush()
    {
        if (count_) out_.push_back(static_cast<uint8_t>(acc_));
        acc_ = 0;
        count_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    unsigned count_ = 0;
};

class Coder {
public:
    Coder(std::vector<uint8_t>& out, pak_encode_stats& st) : bits_(out), st_(st)
    {
        prefix_.fill(0);
        suffix_.fill(0);
        age_.fill(0);
        ring_.fill(0);
        hash_.fill(0);
    }

    void encode(const std::vector<uint8_t>& in)
    {
        const size_t n = in.size();
        size_t i = 0;
        while (i < n) {
            int cur = -static_cast<int>(in[i]) - 1;
            size_t j = i + 1;
            while (j < n) {
                const int child = find(cur, in[j]);
                if (!child) break;
                cur = child;
                ++j;
            }
            emit(cur);
            for (int s = cur; s > 0; s = prefix_[s]) age_[s] = 4;
            update(cur, in[i]);
            i = j;
        }
        if (flagged_) {
            bits_.put(1, 1);
            bits_.put(0, nbits_);
        } else {
            bits_.put(256, nbits_);
        }
        bits_.flush();
    }

private:
    static constexpr unsigned kHashBits = 14;
    static constexpr unsigned kHashMask = (1u << kHashBits) - 1;

    static unsigned home(int prefix, uint8_t byte)
    {
        const uint32_t key = (static_cast<uint32_t>(prefix + 256) << 8) | byte;
        return (key * 2654435761u) >> (32 - kHashBits);
    }

    int find(int prefix, uint8_t byte) const
    {
        for (unsigned h = home(prefix, byte);; h = (h + 1) & kHashMask) {
            const uint16_t c = hash_[h];
            if (!c) return 0;
            if (prefix_[c] == prefix && suffix_[c] == byte) return c;
        }
    }

    // Equal strings may get two codes; the first one keeps the link because it
    // is the one that may already have longer strings hanging off it.
    void link(uint16_t code)
    {
        for (unsigned h = home(prefix_[code], suffix_[code]);; h = (h + 1) & kHashMask) {
            const uint16_t c = hash_[h];
            if (!c) {
                hash_[h] = code;
                return;
            }
            if (prefix_[c] == prefix_[code] && suffix_[c] == suffix_[code]) return;
        }
    }

    void unlink(uint16_t code)
    {
        unsigned i = home(prefix_[code], suffix_[code]);
        for (;; i = (i + 1) & kHashMask) {
            if (!hash_[i]) return;
            if (hash_[i] == code) break;
        }
        // Backward-shift deletion keeps every probe chain unbroken.
        for (unsigned j = (i + 1) & kHashMask; hash_[j]; j = (j + 1) & kHashMask) {
            const uint16_t c = hash_[j];
            const unsigned k = home(prefix_[c], suffix_[c]);
            const bool stays = (i <= j) ? (i < k && k <= j) : (i < k || k <= j);
            if (!stays) {
                hash_[i] = c;
                i = j;
            }
        }
        hash_[i] = 0;
    }

    void emit(int cur)
    {
        ++st_.symbols;
        if (cur < 0) ++st_.literals;
        if (flagged_) {
            if (cur < 0) {
                bits_.put(0, 1);
                bits_.put(static_cast<uint32_t>(-cur - 1), 8);
            } else {
                bits_.put(1, 1);
                bits_.put(static_cast<uint32_t>(cur), nbits_);
            }
        } else {
            // Literals take the low 256 values (255 - byte), codes follow them.
            bits_.put(static_cast<uint32_t>(cur + 256), nbits_);
        }
    }

    unsigned limit() const { return (1u << nbits_) - (flagged_ ? 0u : 256u); }

    uint16_t recycle_slot()
    {
        unsigned pos = lrupos_;
        unsigned best = 256;
        uint16_t slot = 0;
        for (int n = 0; n < kMaxCode; ++n) {
            pos = pos == static_cast<unsigned>(kMaxCode) ? 1 : pos + 1;
            const uint8_t a = age_[pos];
            if (a < best) {
                best = a;
                slot = static_cast<uint16_t>(pos);
            }
            age_[pos] = static_cast<uint8_t>(a - 1);
            if (a == 1) break;
        }
        lrupos_ = static_cast<uint16_t>(pos);
        return slot;
    }

    void update(int code, uint8_t firstchar)
    {
        if (oldcode_ != 0) {
            const bool is_code = code > 0;
            if (ring_[ringpos_]) --hits_;
            ring_[ringpos_] = is_code;
            if (is_code) ++hits_;
            if (++ringpos_ == kRing) ringpos_ = 0;

            const bool want = hits_ < kUnflagHits;
            if (want != flagged_) {
                flagged_ = want;
                ++(flagged_ ? st_.to_flagged : st_.to_unflagged);
                maxcode_ = limit();
            }

            uint16_t slot;
            if (lastcode_ < kMaxCode) {
                slot = static_cast<uint16_t>(++lastcode_);
                if (static_cast<unsigned>(lastcode_) >= maxcode_) {
                    ++nbits_;
                    maxcode_ = limit();
                }
            } else {
                slot = recycle_slot();
                unlink(slot);
                ++st_.recycled;
            }
            prefix_[slot] = static_cast<int16_t>(oldcode_);
            suffix_[slot] = firstchar;
            age_[slot] = 2;
            link(slot);
        }
        oldcode_ = code;
    }

    BitWriter bits_;
    pak_encode_stats& st_;
    unsigned nbits_ = 1;
    unsigned maxcode_ = 2;
    bool flagged_ = true;
    int lastcode_ = 0;
    int oldcode_ = 0;
    uint16_t lrupos_ = 1;
    int hits_ = 0;
    int ringpos_ = 0;
    std::array<int16_t, kTable> prefix_;
    std::array<uint8_t, kTable> suffix_;
    std::array<uint8_t, kTable> age_;
    std::array<uint8_t, kRing> ring_;
    std::array<uint16_t, 1u << kHashBits> hash_;
};

} // namespace

std::vector<uint8_t> pak_encode(const uint8_t* data, size_t size, pak_encode_stats* stats)
{
    pak_encode_stats local;
    pak_encode_stats& st = stats ? *stats : local;
    st = pak_encode_stats{};
    st.input_bytes = size;
    const std::vector<uint8_t> rle = run_length_code(data, size);
    st.rle_bytes = rle.size();
    std::vector<uint8_t> out;
    out.reserve(rle.size() / 2 + 16);
    auto coder = std::make_unique<Coder>(out, st);
    coder->encode(rle);
    st.output_bytes = out.size();
    return out;
}
