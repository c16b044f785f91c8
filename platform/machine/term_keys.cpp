/*
 * Gathers raw terminal bytes in a buffer and turns them into keys, each a character with a scan
 * code, held in a queue. feed() adds bytes and runs decode(), which takes one item after another
 * off the front: sequence() measures and reads what follows an ESC, plain() handles single bytes,
 * and UTF-8 characters are put together in decode() itself. Input that could still grow stays in
 * the buffer, so the caller has to watch pending() and call timeout() to force a decision. next()
 * then hands out the keys in the order they were decoded.
 */
#include "platform/machine/term_keys.h"

#include <cstring>

#include "platform/machine/internal.h"
#include "platform/machine/keyscript.h"

namespace machine::term {

namespace {

// The order is that of the rows in SCAN, which named() indexes with these values; a new key needs
// its row at the same place.
enum Named { UP, DOWN, RIGHT, LEFT, HOME, END, INS, DEL, PGUP, PGDN, NAMED_COUNT };

// Scan codes: plain, with Ctrl, with Alt.
constexpr uint8_t SCAN[NAMED_COUNT][3] = {
    {0x48, 0x8D, 0x98}, {0x50, 0x91, 0xA0}, {0x4D, 0x74, 0x9D}, {0x4B, 0x73, 0x9B}, {0x47, 0x77, 0x97},
    {0x4F, 0x75, 0x9F}, {0x52, 0x92, 0xA2}, {0x53, 0x93, 0xA3}, {0x49, 0x84, 0x99}, {0x51, 0x76, 0xA1},
};

DecodedKey named(Named n, uint16_t mods)
{
    // Ctrl wins over Alt when both are held. Shift has no column of its own and shows only in
    // mods.
    int col = mods & CTRL ? 1 : (mods & ALT ? 2 : 0);
    return DecodedKey{Key{0, SCAN[n][col]}, mods};
}

// Builds F1 to F12; any other number gives the empty key, which decode() drops. F1 to F10 run on
// from one base and F11 and F12 from another, with the columns plain, Shift, Ctrl, Alt. Shift-F3
// is 0x54 + 3 - 1 = 0x56, and Alt-F12 is 0x8B + 12 - 11 = 0x8C.
DecodedKey function(int f, uint16_t mods)
{
    if (f < 1 || f > 12) return DecodedKey{Key{}, 0};
    int col = mods & CTRL ? 2 : (mods & ALT ? 3 : (mods & SHIFT ? 1 : 0));
    static const uint8_t base10[] = {0x3B, 0x54, 0x5E, 0x68};
    static const uint8_t base11[] = {0x85, 0x87, 0x89, 0x8B};
    uint8_t scan = f <= 10 ? uint8_t(base10[col] + f - 1) : uint8_t(base11[col] + f - 11);
    return DecodedKey{Key{0, scan}, mods};
}

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 ctrl, 8 meta).
uint16_t xterm_mods(int p)
{
    // A parameter that was left out arrives as 0 and means no modifier, as 1 does. For 6, m is 5,
    // which gives Shift and Ctrl.
    if (p < 2) return 0;
    int m = p - 1;
    uint16_t r = 0;
    if (m & 1) r |= SHIFT;
    if (m & (2 | 8)) r |= ALT;
    if (m & 4) r |= CTRL;
    return r;
}

// The "~" sequences by their number.
DecodedKey tilde(int n, uint16_t mods)
{
    // The numbering skips 16 and 22, so the amount taken off grows by one after each gap: 15 is
    // F5, 17 is F6, 21 is F10 and 23 is F11.
    switch (n) {
        case 1:
        case 7: return named(HOME, mods);
        case 2: return named(INS, mods);
        case 3: return named(DEL, mods);
        case 4:
        case 8: return named(END, mods);
        case 5: return named(PGUP, mods);
        case 6: return named(PGDN, mods);
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: return function(n - 10, mods);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: return function(n - 11, mods);
        case 23:
        case 24: return function(n - 12, mods);
        // (rxvt sends Shift-F1.. as 23..34: they read as F11, F12 or nothing)
        default: return DecodedKey{Key{}, 0};
    }
}

DecodedKey letter_final(char f, uint16_t mods)
{
    switch (f) {
        case 'A': return named(UP, mods);
        case 'B': return named(DOWN, mods);
        case 'C': return named(RIGHT, mods);
        case 'D': return named(LEFT, mods);
        case 'H': return named(HOME, mods);
        case 'F': return named(END, mods);
        case 'P': return function(1, mods);
        case 'Q': return function(2, mods);
        case 'R': return function(3, mods);
        case 'S': return function(4, mods);
        default: return DecodedKey{Key{}, 0};
    }
}

} // namespace

// Bytes may be cut anywhere between two calls; the unfinished tail stays in buf_ and is read again
// from its start next time.
void KeyDecoder::feed(const char* bytes, size_t n)
{
    buf_.append(bytes, n);
    decode(false);
}

bool KeyDecoder::next(DecodedKey& out)
{
    if (out_.empty()) return false;
    out = out_.front();
    out_.pop_front();
    return true;
}

// Leaves buf_ empty, since with final set every path in decode() removes at least one byte.
void KeyDecoder::timeout() { decode(true); }

void KeyDecoder::plain(unsigned char c)
{
    // These codes are also Ctrl-M, Ctrl-J, Ctrl-H and Ctrl-I, and must be picked out before the
    // Ctrl letters below. A line feed counts as Ctrl-Enter.
    switch (c) {
        case 0x0D: push(Key{0x0D, 0x1C}, 0); return;
        case 0x0A: push(Key{0x0A, 0x1C}, CTRL); return;
        case 0x08:
        case 0x7F: push(Key{0x08, 0x0E}, 0); return;
        case 0x09: push(Key{0x09, 0x0F}, 0); return;
        case 0x00: return;
        default: break;
    }
    // Ctrl letters keep their control code as the character and borrow the letter's scan code:
    // byte 3 becomes character 3 with the scan code of 'c'.
    if (c >= 1 && c <= 26) {
        push(Key{c, key_of_char(uint8_t('a' + c - 1)).scan}, CTRL);
        return;
    }
    if (c < 0x20) {
        push(Key{c, 0}, CTRL);
        return;
    }
    // Shift is inferred from capitals alone; other shifted characters, such as '!', carry no flag.
    push(key_of_char(c), c >= 'A' && c <= 'Z' ? SHIFT : 0);
}

// Needs at least two bytes in buf_, the first an ESC. An ended but unknown sequence returns its
// length with an empty k, so that decode() removes it whole and its tail is not typed as text.
int KeyDecoder::sequence(DecodedKey& k) const
{
    k = DecodedKey{Key{}, 0};
    size_t size = buf_.size();
    char b1 = buf_[1];
    if (b1 == '[') {
        if (size < 3) return 0;
        // Has to come before the general parser, which would take the second '[' as the final byte
        // and leave the letter behind as typed text.
        if (buf_[2] == '[') { // the Linux console's F1..F5
            if (size < 4) return 0;
            char f = buf_[3];
            if (f >= 'A' && f <= 'E') k = function(f - 'A' + 1, 0);
            return 4;
        }
        int params[4] = {0, 0, 0, 0};
        int np = 0;
        bool any = false;
        size_t i = 2;
        for (; i < size; ++i) {
            unsigned char c = static_cast<unsigned char>(buf_[i]);
            if (c >= '0' && c <= '9') {
                // The limit keeps a long run of digits from overflowing: the value stops growing
                // at five digits.
                if (np < 4 && params[np] < 10000) params[np] = params[np] * 10 + (c - '0');
                any = true;
                continue;
            }
            if (c == ';') {
                if (np < 3) ++np;
                continue;
            }
            if (c >= 0x3C && c <= 0x3F) continue; // private markers
            // '$' lies in the range skipped on the next line, but ends rxvt's Shift sequences, so
            // it is tested first.
            if (c == '$' || (c >= 0x40 && c <= 0x7E)) break;
            if (c >= 0x20 && c <= 0x2F) continue;
            // The offending byte is not counted in the length. An ESC here thus begins a new
            // sequence of its own.
            return int(i); // a control byte inside: drop what came before it
        }
        // More than 32 bytes without a final byte are thrown away, so that garbage cannot hold up
        // the input; a shorter piece waits.
        if (i >= size) return size > 32 ? int(size) : 0;
        char f = buf_[i];
        int len = int(i) + 1;
        // With no digits before the 'M' the report is 6 bytes in all. They are consumed without a
        // key, or the coordinates would appear as typing.
        if (f == 'M' && !any) return size >= i + 4 ? len + 3 : 0; // a mouse report: three more bytes
        uint16_t mods = xterm_mods(params[1]);
        switch (f) {
            case '~': k = tilde(params[0], mods); break;
            // rxvt names the modifier by the final byte instead of a parameter: "ESC [ 5 ^" is
            // Ctrl-PgUp.
            case '^': k = tilde(params[0], CTRL); break;
            case '$': k = tilde(params[0], SHIFT); break;
            case '@': k = tilde(params[0], CTRL | SHIFT); break;
            case 'Z': k = DecodedKey{Key{0, 0x0F}, SHIFT}; break;
            case 'a': k = named(UP, SHIFT); break;
            case 'b': k = named(DOWN, SHIFT); break;
            case 'c': k = named(RIGHT, SHIFT); break;
            case 'd': k = named(LEFT, SHIFT); break;
            // In "ESC [ 1 ; 5 D" the 5 gives Ctrl, and Left with Ctrl has scan code 0x73.
            default:
                // "ESC [ 1 ; 5 D" and "ESC [ D"; a lone modifier number too
                if (np == 0 && params[0] > 1) mods = xterm_mods(params[0]);
                k = letter_final(f, mods);
                break;
        }
        return len;
    }
    if (b1 == 'O') {
        if (size < 3) return 0;
        size_t i = 2;
        uint16_t mods = 0;
        // A single digit before the letter is the modifier parameter: "ESC O 5 P" is Ctrl-F1.
        if (buf_[2] >= '0' && buf_[2] <= '9') {
            if (size < 4) return 0;
            mods = xterm_mods(buf_[2] - '0');
            i = 3;
        }
        char f = buf_[i];
        int len = int(i) + 1;
        if (f >= 'a' && f <= 'd') {
            static const Named rx[] = {UP, DOWN, RIGHT, LEFT};
            k = named(rx[f - 'a'], CTRL);
        } else if (f == 'M') {
            k = DecodedKey{Key{0x0D, 0x1C}, 0};
        } else if (f >= 'p' && f <= 'y') {
            // The keypad digits run from 'p' for 0 to 'y' for 9, so 's' is 3.
            k = DecodedKey{key_of_char(uint8_t('0' + f - 'p')), 0};
        } else if (f == 'j' || f == 'k' || f == 'm' || f == 'n' || f == 'o') {
            // Indexed from 'j'. The 0 fills the place of 'l', which the condition above keeps out.
            static const char ops[] = {'*', '+', 0, '-', '.', '/'};
            k = DecodedKey{key_of_char(uint8_t(ops[f - 'j'])), 0};
        } else {
            k = letter_final(f, mods);
        }
        return len;
    }
    return -1;
}

// Works until buf_ is empty or, unless final is set, until its front could still become something
// longer.
void KeyDecoder::decode(bool final)
{
    while (!buf_.empty()) {
        unsigned char c = static_cast<unsigned char>(buf_[0]);
        if (c == 0x1B) {
            if (buf_.size() == 1) {
                if (!final) return;
                push(Key{0x1B, 0x01}, 0);
                buf_.erase(0, 1);
                continue;
            }
            DecodedKey k;
            int n = sequence(k);
            if (n > 0) {
                if (k.key.ch || k.key.scan) out_.push_back(k);
                buf_.erase(0, size_t(n));
                continue;
            }
            if (n == 0) {
                if (!final) return;
                // Esc typed before a bracket or an O, as it seems
                push(Key{0x1B, 0x01}, 0);
                buf_.erase(0, 1);
                continue;
            }
            unsigned char d = static_cast<unsigned char>(buf_[1]);
            // Only the first ESC is taken as a key; the byte after it is decoded afresh. "ESC ESC
            // [ A" gives Esc and then Up.
            if (d == 0x1B || d >= 0x80) {
                push(Key{0x1B, 0x01}, 0);
                buf_.erase(0, 1);
                continue;
            }
            // Alt with a key: the terminal sends ESC first.
            if (d >= 'a' && d <= 'z') {
                // Alt with a letter has no character, only the scan code, which is looked up by
                // the small letter.
                push(Key{0, key_of_char(d).scan}, ALT);
            } else if (d >= 'A' && d <= 'Z') {
                push(Key{0, key_of_char(uint8_t(d - 'A' + 'a')).scan}, ALT | SHIFT);
            } else if (d >= '1' && d <= '9') {
                push(Key{0, uint8_t(0x78 + d - '1')}, ALT);
            } else if (d == '0') {
                push(Key{0, 0x81}, ALT);
            } else if (d == '-') {
                push(Key{0, 0x82}, ALT);
            } else if (d == '=') {
                push(Key{0, 0x83}, ALT);
            } else if (d == 0x0D) {
                push(Key{0, 0x1C}, ALT);
            } else if (d == 0x7F || d == 0x08) {
                push(Key{0, 0x0E}, ALT);
            } else if (d == 0x09) {
                push(Key{0, 0xA5}, ALT);
            } else if (d >= 0x20 && d < 0x7F) {
                push(key_of_char(d), ALT);
            } else {
                // The control bytes that remain go through plain() and lose the Alt.
                plain(d);
            }
            buf_.erase(0, 2);
            continue;
        }
        if (c >= 0x80) {
            // The high bits of the first byte give the length of the character; a stray
            // continuation byte gives 0.
            int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            if (len == 0) { // no UTF-8: dropped
                buf_.erase(0, 1);
                continue;
            }
            if (buf_.size() < size_t(len)) {
                if (!final) return;
                buf_.erase(0, buf_.size());
                return;
            }
            // The mask keeps the payload bits of the first byte, five for a length of 2. For C3 A9
            // that is 3, and 3 << 6 | 0x29 is 0xE9.
            char32_t u = c & (0x7F >> len);
            bool ok = true;
            for (int i = 1; i < len; ++i) {
                unsigned char x = static_cast<unsigned char>(buf_[size_t(i)]);
                ok = ok && (x & 0xC0) == 0x80;
                u = u << 6 | (x & 0x3F);
            }
            // After a bad continuation byte only the first byte goes, so a key typed right behind
            // a broken character is still read.
            buf_.erase(0, ok ? size_t(len) : 1);
            if (!ok) continue;
            uint8_t b = detail::byte_of(u, cp_);
            if (b) push(key_of_char(b), 0);
            continue;
        }
        plain(c);
        buf_.erase(0, 1);
    }
}

} // namespace machine::term
