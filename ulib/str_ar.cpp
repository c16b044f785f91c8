#include "ulib/str_ar.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ulib/mdebug.h"
#include "ulib/ul_str.h"

str_ar::str_ar(str_ar&& other) noexcept
    : items_(std::exchange(other.items_, nullptr)), capacity_(std::exchange(other.capacity_, int16_t{0})),
      count_(std::exchange(other.count_, int16_t{0}))
{
}

str_ar& str_ar::operator=(str_ar&& other) noexcept
{
    // Without this test a move onto itself would free its own texts in clear().
    if (this != &other) {
        clear();
        items_ = std::exchange(other.items_, nullptr);
        capacity_ = std::exchange(other.capacity_, int16_t{0});
        count_ = std::exchange(other.count_, int16_t{0});
    }
    return *this;
}

void str_ar::clear()
{
    for (int i = 0; i < count_; ++i) MD_FREE(items_[i]);
    MD_FREE(items_);
    items_ = nullptr;
    capacity_ = 0;
    count_ = 0;
}

const char* str_ar::get(int index) const
{
    if (index < 0 || index >= count_) return nullptr;
    return items_[index];
}

int str_ar::add(int trim_right, int trim_left, const char* text)
{
    if (!text) return 0;
    if (!items_ || count_ == capacity_) {
        // The counts are 16-bit: one more step would overflow them.
        if (capacity_ > INT16_MAX - STEP) return 0;
        size_t entries = static_cast<size_t>(capacity_) + STEP;
        char** grown = static_cast<char**>(MD_REALLOC(items_, entries * sizeof(char*)));
        if (!grown) return 0;
        items_ = grown;
        capacity_ = static_cast<int16_t>(capacity_ + STEP);
    }
    const std::string_view t = ul_trim_view(text, trim_left != 0, trim_right != 0);
    char* copy = static_cast<char*>(MD_ALLOC(t.size() + 1));
    if (!copy) return 0;
    std::memcpy(copy, t.data(), t.size());
    copy[t.size()] = '\0';
    items_[count_++] = copy;
    return 1;
}

int str_ar::read_line(int trim_right, int trim_left, dos::Stream* f)
{
    if (!f) return 0;
    char buf[LINE_PIECE + 1];
    if (!dos::fgets(buf, sizeof buf, f)) return 0;
    size_t n = std::strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') buf[--n] = '\0';
    if (n > 0 && buf[n - 1] == '\r') buf[--n] = '\0';
    add(trim_right, trim_left, buf);
    return 1;
}

int str_ar::replace(const char* text, int index)
{
    if (index < 0 || index >= count_ || !text) return 0;
    // Copied before the old text is freed, so text may be the very entry being replaced.
    char* copy = MD_STRDUP(text);
    if (!copy) return 0;
    MD_FREE(items_[index]);
    items_[index] = copy;
    return 1;
}

int str_ar::insert(int trim_right, int trim_left, const char* text, int index)
{
    if (index < 0 || index >= count_ || !text) return 0;
    if (!add(trim_right, trim_left, text)) return 0;
    char* added = items_[count_ - 1];
    // With 4 entries after add() and index 1, two pointers move from slots 1-2 to 2-3. That
    // overwrites the last slot, hence the pointer saved in added.
    std::memmove(items_ + index + 1, items_ + index, static_cast<size_t>(count_ - 1 - index) * sizeof(char*));
    items_[index] = added;
    return 1;
}

int str_ar::remove(int index)
{
    if (index < 0 || index >= count_) return 0;
    MD_FREE(items_[index]);
    std::memmove(items_ + index, items_ + index + 1, static_cast<size_t>(count_ - 1 - index) * sizeof(char*));
    items_[--count_] = nullptr;
    return 1;
}

void str_ar::sort()
{
    if (count_ < 2) return;
    // Same order as swapping neighbours that compare greater, in n log n:
    // strcmp orders by unsigned bytes, and a stable sort keeps equal texts
    // where they were.
    std::stable_sort(items_, items_ + count_, [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}
