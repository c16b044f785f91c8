// Terminal input to BIOS keys: the escape sequences of xterm, tmux, rxvt and
// the Linux console, Alt as a leading ESC, Ctrl letters, UTF-8 text in the
// active code page.  A lone ESC is the Esc key once no more bytes follow it
// within ESC_DELAY_MS.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/machine/machine.h"

namespace machine::term {

constexpr int ESC_DELAY_MS = 50;

// Shift-flag bits a key came with (BIOS flags word, low nibble).
constexpr uint16_t SHIFT = 0x02, CTRL = 0x04, ALT = 0x08;

struct DecodedKey {
    Key key;
    uint16_t mods;
};

class KeyDecoder {
public:
    explicit KeyDecoder(int codepage) : cp_(codepage) {}
    // Bytes from the terminal; complete keys become available with next().
    void feed(const char* bytes, size_t n);
    bool next(DecodedKey& out);
    // An ESC (or a sequence begun with it) waits for its end.
    bool pending() const { return !buf_.empty(); }
    // No more bytes came in time: what waits is taken as typed.
    void timeout();

private:
    void decode(bool final);
    // Length of the sequence at the start of buf_ (0: incomplete, -1: not one)
    int sequence(DecodedKey& k) const;
    void push(Key k, uint16_t mods) { out_.push_back(DecodedKey{k, mods}); }
    void plain(unsigned char c);

    int cp_;
    std::string buf_;
    std::deque<DecodedKey> out_;
};

} // namespace machine::term
