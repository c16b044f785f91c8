// A growable array of texts that owns copies of what is put into it.  The
// pointer array grows in steps of 32 entries and never shrinks until clear();
// every text and the array come from the tracked heap.  Operations that can
// fail return 1 or 0 and leave the array consistent; none of them traces.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

class str_ar {
public:
    static constexpr int16_t STEP = 32;
    // Longest piece read_line takes from a file in one go.
    static constexpr int LINE_PIECE = 126;

    str_ar() = default;
    ~str_ar() { clear(); }
    str_ar(const str_ar&) = delete;
    str_ar& operator=(const str_ar&) = delete;
    str_ar(str_ar&& other) noexcept;
    str_ar& operator=(str_ar&& other) noexcept;

    // Releases every text and the pointer array: back to the empty state.
    void clear();
    int count() const { return count_; }
    int capacity() const { return capacity_; }
    // The text at index, or null when index is negative or not below count().
    const char* get(int index) const;

    // Appends a copy of text; trim_right/trim_left drop white space at that
    // end first.  1 when appended, 0 when text is null, memory is short or the
    // array is full (its counts are 16-bit).
    int add(int trim_right, int trim_left, const char* text);
    // Reads up to LINE_PIECE characters up to and including the next line
    // feed from f, drops one trailing LF and then one CR, and offers the rest
    // to add().  1 when a piece was read (even if add() refused it), 0 at end
    // of file or on a read error.  Longer lines arrive as several entries.
    int read_line(int trim_right, int trim_left, dos::Stream* f);
    // Replaces the text at index with a copy of text; 0 (old text kept) when
    // the index is out of range, text is null or memory is short.
    int replace(const char* text, int index);
    // Inserts before the text at index (0 <= index < count(); use add() to
    // append).  0 when refused.
    int insert(int trim_right, int trim_left, const char* text, int index);
    // Removes the text at index; 0 when out of range.
    int remove(int index);
    // Ascending exact byte order; equal texts keep their order.
    void sort();

private:
    char** items_ = nullptr;
    int16_t capacity_ = 0;
    int16_t count_ = 0;
};
