#include "ulib/ul_copy.h"

#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "ulib/mdebug.h"
#include "ulib/ul_msg.h"

namespace {

constexpr size_t kFirstBuffer = 8192;
constexpr size_t kSmallestBuffer = 1024;

// The copy buffer, from the tracked heap, as large as can be had.
struct CopyBuffer {
    char* data = nullptr;
    size_t size = 0;
    CopyBuffer()
    {
        for (size_t n = kFirstBuffer; n >= kSmallestBuffer && !data; n /= 2) {
            data = static_cast<char*>(mdebug_alloc(n, "ul_copy", __LINE__));
            if (data) size = n;
        }
    }
    ~CopyBuffer() { mdebug_free(data, "ul_copy", __LINE__); }
    CopyBuffer(const CopyBuffer&) = delete;
    CopyBuffer& operator=(const CopyBuffer&) = delete;
};

bool same_file(const char* a, const char* b)
{
    std::string fa, fb;
    if (!dos::full_path(a, fa) || !dos::full_path(b, fb)) return false;
    return fa == fb;
}

} // namespace

int ul_copy(const char* source, const char* destination)
{
    if (!source || !destination || !*source || !*destination) return 1;
    if (same_file(source, destination)) {
        UT_MSG(0, "ul_copy(): %s onto itself refused", source);
        return 1;
    }
    // The buffer comes first: without one nothing is opened, and a
    // destination that was there is left as it was.
    CopyBuffer buf;
    if (!buf.data) {
        UT_MSG(0, "ul_copy(): no memory to copy %s", source);
        dos::set_last_error(dos::E_NO_MEMORY);
        return 1;
    }
    // Handles rather than streams: whole buffers go to DOS in one call each,
    // and every call's result can be seen.
    int in = dos::open(source, dos::OPEN_RDONLY | dos::OPEN_BINARY);
    if (in < 0) return 1;
    int out = dos::open(destination, dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC | dos::OPEN_BINARY);
    if (out < 0) {
        dos::close(in);
        return 1;
    }
    bool ok = true;
    for (;;) {
        int got = dos::read(in, buf.data, unsigned(buf.size));
        if (got < 0) ok = false;
        if (got <= 0) break;
        if (dos::write(out, buf.data, unsigned(got)) != got) {
            ok = false;
            break;
        }
    }
    if (dos::close(out) != 0) ok = false;
    dos::close(in);
    if (!ok) {
        UT_MSG(0, "ul_copy(): %s to %s failed (%s)", source, destination, dos::error_text(dos::last_error()));
        int err = dos::last_error();
        dos::set_attr(destination, dos::A_NORMAL);
        dos::remove(destination);
        dos::set_last_error(err);
        return 1;
    }
    return 0;
}
