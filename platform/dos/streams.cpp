// Buffered streams over DOS handles, with the run-time library's text mode:
// CR LF reads as LF, Ctrl-Z ends the file, LF is written as CR LF.  The
// position of a stream is always the byte offset in the file.
#include "platform/dos/state.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace dos {

// Buffers bytes between callers and a DOS handle, and does the text-mode translation itself,
// because handles are opened in binary. Reads go through raw_get(), which refills rbuf; writes go
// through put_bytes(), which fills wbuf until flush_write() hands it on. At most one buffer holds
// live bytes: a refill flushes pending output first, and a write first gives back what was read
// ahead. Since the handle usually stands ahead of or behind the caller, ftell() and fseek()
// correct for both buffers. A stream lives from fopen() to fclose(), which frees it.
struct Stream {
    int handle = -1;
    bool text = true;
    bool can_read = false, can_write = false;
    bool eof = false, error = false;
    std::vector<char> rbuf; // bytes read ahead from the file
    size_t rpos = 0;
    std::vector<char> wbuf; // bytes not yet written, already in file form
};

namespace {

using namespace detail;

constexpr size_t BUF = 4096;

bool flush_write(Stream* f)
{
    // A short write counts as a failure. The buffer is emptied either way, so failed bytes are not
    // sent again and the error flag is what remembers the loss.
    if (f->wbuf.empty()) return true;
    int w = dos::write(f->handle, f->wbuf.data(), unsigned(f->wbuf.size()));
    bool ok = w == int(f->wbuf.size());
    f->wbuf.clear();
    if (!ok) f->error = true;
    return ok;
}

// Gives back what was read ahead, so that the handle sits at the stream's
// position before it writes or seeks.
void drop_read(Stream* f)
{
    size_t ahead = f->rbuf.size() - f->rpos;
    if (ahead) dos::lseek(f->handle, -long(ahead), 1);
    f->rbuf.clear();
    f->rpos = 0;
}

int raw_get(Stream* f)
{
    // Pending output goes out before the refill, as the read must start behind the bytes just
    // written.
    if (f->rpos >= f->rbuf.size()) {
        if (!flush_write(f)) return -1;
        f->rbuf.resize(BUF);
        f->rpos = 0;
        int n = dos::read(f->handle, f->rbuf.data(), unsigned(BUF));
        if (n <= 0) {
            f->rbuf.clear();
            if (n < 0)
                f->error = true;
            else
                f->eof = true;
            return -1;
        }
        f->rbuf.resize(size_t(n));
    }
    // The cast keeps byte 0xFF at 255, apart from the -1 that means no byte.
    return static_cast<unsigned char>(f->rbuf[f->rpos++]);
}

int raw_peek(Stream* f)
{
    // The step back is valid even when raw_get() had to refill: the byte is then at index 0 and
    // rpos at 1.
    int c = raw_get(f);
    if (c >= 0)
        --f->rpos;
    else
        f->eof = false; // only a real read past the end sets the flag
    return c;
}

bool put_bytes(Stream* f, const char* p, size_t n)
{
    if (!f->can_write) {
        f->error = true;
        return false;
    }
    if (!f->rbuf.empty()) drop_read(f);
    for (size_t i = 0; i < n; ++i) {
        // Translating here keeps wbuf in file form, so its size can be added to a file offset.
        // With 4095 bytes pending, a newline brings it to 4097, hence the test for at least BUF.
        if (f->text && p[i] == '\n') f->wbuf.push_back('\r');
        f->wbuf.push_back(p[i]);
        if (f->wbuf.size() >= BUF && !flush_write(f)) return false;
    }
    return true;
}

} // namespace

Stream* fopen(const char* path, const char* mode)
{
    if (!mode || !*mode) {
        st().error = E_INVALID_ACCESS;
        return nullptr;
    }
    bool plus = std::strchr(mode, '+') != nullptr;
    bool binary = std::strchr(mode, 'b') != nullptr;
    int flags = OPEN_BINARY;
    switch (mode[0]) {
        case 'r': flags |= plus ? OPEN_RDWR : OPEN_RDONLY; break;
        case 'w': flags |= (plus ? OPEN_RDWR : OPEN_WRONLY) | OPEN_CREAT | OPEN_TRUNC; break;
        // text append looks at the last byte, so it reads too
        case 'a': flags |= (plus || !binary ? OPEN_RDWR : OPEN_WRONLY) | OPEN_CREAT | OPEN_APPEND; break;
        default: st().error = E_INVALID_ACCESS; return nullptr;
    }
    int h = dos::open(path, flags);
    if (h < 0) return nullptr;
    Stream* f = new Stream;
    f->handle = h;
    f->text = !binary;
    // Follows the mode and not the handle: text "a" opens the handle for reading, yet the stream
    // still refuses reads.
    f->can_read = mode[0] == 'r' || plus;
    f->can_write = mode[0] != 'r' || plus;
    if (mode[0] == 'a' && f->text) {
        // Text appended after a Ctrl-Z would stay hidden from every reader.
        long len = dos::filelength(h);
        char last = 0;
        if (len > 0 && dos::lseek(h, len - 1, 0) >= 0 && dos::read(h, &last, 1) == 1 && last == 0x1A)
            dos::chsize(h, len - 1);
    }
    return f;
}

int fclose(Stream* f)
{
    if (!f) return -1;
    // The handle is closed and the stream freed even when the flush fails; either failure gives
    // -1.
    bool ok = flush_write(f);
    int r = dos::close(f->handle);
    delete f;
    return (ok && r == 0) ? 0 : -1;
}

int fflush(Stream* f)
{
    if (!f) return -1;
    // Moves the handle back to the stream's position, so other users of the same handle continue
    // from there.
    if (!f->rbuf.empty()) drop_read(f);
    return flush_write(f) ? 0 : -1;
}

int fgetc(Stream* f)
{
    if (!f || !f->can_read) {
        if (f) f->error = true;
        return -1;
    }
    int c = raw_get(f);
    if (c < 0 || !f->text) return c;
    if (c == 0x1A) {
        // Every later read meets the mark again and ends too, until a seek moves away.
        --f->rpos; // stays at the end mark
        f->eof = true;
        return -1;
    }
    // Only a CR directly before LF is dropped; a lone CR, also as the last byte of the file, is
    // returned as it is.
    if (c == '\r' && raw_peek(f) == '\n') return raw_get(f);
    return c;
}

char* fgets(char* buf, int size, Stream* f)
{
    if (!buf || size <= 0 || !f) return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = fgetc(f);
        if (c < 0) break;
        buf[n++] = char(c);
        if (c == '\n') break;
    }
    buf[n] = '\0';
    // A last line without a newline is still returned; null means that no byte was stored.
    return n ? buf : nullptr;
}

int fputc(int c, Stream* f)
{
    if (!f) return -1;
    char ch = char(c);
    return put_bytes(f, &ch, 1) ? (c & 0xFF) : -1;
}

int fputs(const char* s, Stream* f)
{
    if (!f || !s) return -1;
    return put_bytes(f, s, std::strlen(s)) ? 0 : -1;
}

int vfprintf(Stream* f, const char* fmt, va_list ap)
{
    if (!f || !fmt) return -1;
    // The measuring pass uses up its argument list, so it gets a copy and ap stays fresh for the
    // second pass.
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n < 0) return -1;
    std::string out(size_t(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    // The terminator is not written, and the result counts characters before LF grows to CR LF.
    return put_bytes(f, out.data(), size_t(n)) ? n : -1;
}

int fprintf(Stream* f, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(f, fmt, ap);
    va_end(ap);
    return n;
}

size_t fread(void* buf, size_t size, size_t n, Stream* f)
{
    if (!f || !buf || size == 0 || n == 0) return 0;
    char* out = static_cast<char*>(buf);
    size_t total = size * n, got = 0;
    // Needs an empty read-ahead, or buffered bytes would be skipped. An unreadable stream takes
    // the loop below, where fgetc() sets the error.
    if (!f->text && f->rpos >= f->rbuf.size() && total >= BUF && f->can_read) {
        // Large binary reads go straight to the handle.
        if (!flush_write(f)) return 0;
        while (got < total) {
            // The cap keeps each count within a positive int, the type read() returns.
            unsigned want = unsigned(std::min<size_t>(total - got, 0x7fff0000u));
            int r = dos::read(f->handle, out + got, want);
            if (r < 0) {
                f->error = true;
                break;
            }
            if (r == 0) {
                f->eof = true;
                break;
            }
            got += size_t(r);
        }
        return got / size;
    }
    while (got < total) {
        int c = fgetc(f);
        if (c < 0) break;
        out[got++] = char(c);
    }
    // Only whole items count: with 10 bytes left and size 4 the result is 2, though all 10 bytes
    // were consumed.
    return got / size;
}

size_t fwrite(const void* buf, size_t size, size_t n, Stream* f)
{
    if (!f || !buf || size == 0 || n == 0) return 0;
    return put_bytes(f, static_cast<const char*>(buf), size * n) ? n : 0;
}

int fseek(Stream* f, long offset, int whence)
{
    if (!f) return -1;
    // A relative seek is made absolute because the handle is not where the caller is: after 10
    // bytes of a 4096-byte refill, +5 must lead to 15, not 4101.
    if (whence == 1) {
        long cur = ftell(f);
        if (cur < 0) return -1;
        offset += cur;
        whence = 0;
    }
    // Must come before the seek, or the pending bytes would land at the new position.
    if (!flush_write(f)) return -1;
    f->rbuf.clear();
    f->rpos = 0;
    f->eof = false;
    return dos::lseek(f->handle, offset, whence) < 0 ? -1 : 0;
}

long ftell(Stream* f)
{
    if (!f) return -1;
    long pos = dos::lseek(f->handle, 0, 1);
    if (pos < 0) return -1;
    // Unread bytes lie behind the handle's position and unwritten ones are still to come, so the
    // first are subtracted and the second added.
    return pos - long(f->rbuf.size() - f->rpos) + long(f->wbuf.size());
}

int feof(Stream* f) { return f && f->eof ? 1 : 0; }
int ferror(Stream* f) { return f && f->error ? 1 : 0; }

} // namespace dos
