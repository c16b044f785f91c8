/*
 * Trims, compares and cuts texts, with ul_iswhite as the one definition of white space behind the
 * trimming. The trims that return char* copy at most 255 characters into their own buffer in
 * g_state and take trailing white space off there. str_match goes through ul_trim_view and heap
 * copies instead, so long texts are compared whole and no earlier result is overwritten.
 * ulib_reset empties the buffers, so a result does not outlive it.
 */
#include "ulib/ul_str.h"

#include <cstring>

#include "ulib/mdebug.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_state.h"
#include "platform/ascii.h"

namespace {

// This module's part of the library's state.
auto& g_trim = ul_detail::g_state.str.trim;
auto& g_ltrim = ul_detail::g_state.str.ltrim;
auto& g_rtrim = ul_detail::g_state.str.rtrim;
auto& g_substr = ul_detail::g_state.str.substr;

const char* skip_white(const char* p)
{
    while (*p && ul_iswhite(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// Copies at most the buffer's room of text into buf.  The text may lie in
// buf itself (a helper applied to its own last result), hence memmove.
char* copy_cut(char (&buf)[UL_STR_BUFSIZE], const char* text)
{
    // Stops looking after 255 characters, so the terminator at buf[n] still falls inside the
    // 256-byte buffer.
    size_t n = strnlen(text, UL_STR_BUFSIZE - 1);
    std::memmove(buf, text, n);
    buf[n] = '\0';
    return buf;
}

void cut_trailing_white(char* buf)
{
    size_t n = std::strlen(buf);
    while (n > 0 && ul_iswhite(static_cast<unsigned char>(buf[n - 1]))) buf[--n] = '\0';
}

// The trimmed text as its own block of the tracked heap, or null.
char* trimmed_copy(const char* text)
{
    // A null or all-white text still gets a one-byte block holding the terminator, so a null
    // result means only that memory ran out.
    const std::string_view t = ul_trim_view(text ? text : "");
    char* copy = static_cast<char*>(MD_ALLOC(t.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, t.data(), t.size());
    copy[t.size()] = '\0';
    return copy;
}

using ascii::lower;

} // namespace

int ul_iswhite(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int str_match(const char* a, const char* b, int mode)
{
    char* ca = trimmed_copy(a);
    char* cb = ca ? trimmed_copy(b) : nullptr;
    // The second copy is not tried when the first fails, so cb is null whenever this branch is
    // taken and only ca can need giving back.
    if (!ca || !cb) {
        UT_MSG(0, "str_match: no memory.");
        MD_FREE(ca);
        return -1;
    }
    int equal;
    if (mode == 1) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(ca);
        const unsigned char* q = reinterpret_cast<const unsigned char*>(cb);
        while (*p && lower(*p) == lower(*q)) ++p, ++q;
        // The loop stops at the first difference or at the end of p, and this last comparison
        // tells which: for "ab" and "ABC" it sets the terminator against c and finds them unequal.
        equal = lower(*p) == lower(*q);
    } else {
        equal = std::strcmp(ca, cb) == 0;
    }
    MD_FREE(ca);
    MD_FREE(cb);
    return equal ? 0 : -1;
}

int ul_isblank(const char* text)
{
    if (!text) return 1;
    return *skip_white(text) == '\0' ? 1 : 0;
}

char* ul_trim(const char* text)
{
    // Leading white space is skipped before the cut, so it uses up none of the 255 characters;
    // trailing white space goes after it, so blanks left at the cut go too.
    copy_cut(g_trim, skip_white(text ? text : ""));
    cut_trailing_white(g_trim);
    return g_trim;
}

std::string ul_trimmed(std::string_view text) { return std::string(ul_trim_view(text)); }

std::string_view ul_trim_view(std::string_view text, bool left, bool right)
{
    size_t b = 0, e = text.size();
    if (left)
        while (b < e && ul_iswhite(static_cast<unsigned char>(text[b]))) ++b;
    if (right)
        while (e > b && ul_iswhite(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

char* ul_ltrim(const char* text) { return copy_cut(g_ltrim, skip_white(text ? text : "")); }

char* ul_rtrim(const char* text)
{
    copy_cut(g_rtrim, text ? text : "");
    cut_trailing_white(g_rtrim);
    return g_rtrim;
}

char* ul_substr(const char* text, int start, int length)
{
    size_t n = 0;
    // Negative values must be turned away before the casts to size_t, which would make them huge.
    if (text && start >= 0 && length > 0) {
        size_t len = std::strlen(text);
        if (static_cast<size_t>(start) < len) {
            // What is left from start, then limited by length and by the buffer: "ABCDE" with
            // start 3 and length 10 leaves 2 characters, "DE".
            n = len - static_cast<size_t>(start);
            if (n > static_cast<size_t>(length)) n = static_cast<size_t>(length);
            if (n > UL_STR_BUFSIZE - 1) n = UL_STR_BUFSIZE - 1;
            std::memmove(g_substr, text + start, n); // text may be our own last result
        }
    }
    g_substr[n] = '\0';
    return g_substr;
}

int ul_copyline(const char* source, char* destination, size_t size)
{
    if (!destination || size == 0) return 0;
    size_t n = 0;
    if (source)
        while (n + 1 < size && source[n] && source[n] != '\r' && source[n] != '\n') {
            destination[n] = source[n];
            ++n;
        }
    destination[n] = '\0';
    return 0;
}

int ul_copyline(const char* source, char* destination)
{
    if (!destination) return 0;
    size_t n = source ? std::strcspn(source, "\r\n") : 0;
    // The sized form copies one character less than its size, so n + 1 takes the whole line: "AB"
    // before a CR gives n = 2 and size 3. A null source gives size 1, just the terminator.
    return ul_copyline(source, destination, n + 1);
}

char* ul_slashes(char* text, int mode)
{
    if (!text) return text;
    char from = mode == 0 ? '\\' : '/';
    char to = mode == 0 ? '/' : '\\';
    if (mode != 0 && mode != 1) return text;
    for (char* p = text; *p; ++p)
        if (*p == from) *p = to;
    return text;
}
