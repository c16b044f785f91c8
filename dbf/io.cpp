/*
 * Wraps one DOS handle in positioned reads and writes that report 0 or a DOS error code, and
 * derives the temporary names used beside a file. Reads carry their own offset and leave the
 * handle alone, while writes go through seek_to, which compares the wanted offset with the
 * remembered position pos_ and seeks only when they differ. Whatever may leave the handle
 * somewhere uncertain sets pos_ to kUnknown, so the next write seeks again. The name functions
 * work on the path text alone and touch no file.
 */
#include "dbf/io.h"

#include "platform/dos/dos.h"

#include <cctype>
#include <climits>
#include <initializer_list>
#include <utility>

namespace dbf {

namespace {
// The fallback keeps a failed call from returning 0, which callers take as success, when DOS
// recorded no error.
int dos_err(int fallback)
{
    int e = dos::last_error();
    return e ? e : fallback;
}
} // namespace

File::~File() { close(); }

File::File(File&& other) noexcept
    : h_(std::exchange(other.h_, -1)), writable_(other.writable_), pos_(std::exchange(other.pos_, kUnknown)),
      path_(std::move(other.path_))
{
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        close();
        // Taking the handle out of other leaves it with -1, so its destructor does not close the
        // handle now owned here.
        h_ = std::exchange(other.h_, -1);
        writable_ = other.writable_;
        pos_ = std::exchange(other.pos_, kUnknown);
        path_ = std::move(other.path_);
    }
    return *this;
}

int File::open(const std::string& dos_path, int mode)
{
    close();
    int flags = dos::OPEN_BINARY;
    if (mode == READ)
        flags |= dos::OPEN_RDONLY;
    else if (mode == READ_WRITE)
        flags |= dos::OPEN_RDWR;
    else
        flags |= dos::OPEN_RDWR | dos::OPEN_CREAT | dos::OPEN_TRUNC;
    // Cleared first so that an error left by an earlier call is not reported as the reason this
    // open failed.
    dos::set_last_error(0);
    int h = dos::open(dos_path.c_str(), flags);
    if (h < 0) return dos_err(dos::E_FILE_NOT_FOUND);
    h_ = h;
    writable_ = mode != READ;
    pos_ = 0;
    path_ = dos_path;
    return 0;
}

int File::read_some(uint64_t off, void* buf, size_t n, size_t& got)
{
    got = 0;
    if (h_ < 0) return dos::E_INVALID_HANDLE;
    // One positioned read per piece: a page of an index costs one call, and
    // the handle stays where the last write left it.
    auto* p = static_cast<unsigned char*>(buf);
    while (got < n) {
        size_t want = n - got;
        // Keeps each piece within what the int result can count; larger requests take further
        // turns of the loop.
        if (want > 0x7fff0000u) want = 0x7fff0000u;
        if (off + got > uint64_t(LONG_MAX)) return dos::E_SEEK;
        int r = dos::pread(h_, p + got, unsigned(want), long(off + got));
        if (r < 0) return dos_err(dos::E_READ_FAULT);
        // End of file is no error here: got tells how much arrived, and read_at turns a shortfall
        // into E_READ_FAULT.
        if (r == 0) break;
        got += size_t(r);
    }
    return 0;
}

// The handle is this file's alone, so where the last write left it is
// known, and a write that continues there needs no seek.
int File::seek_to(uint64_t off)
{
    if (off == pos_) return 0;
    if (off > uint64_t(LONG_MAX)) return dos::E_SEEK;
    // Forgotten before the call, so a failed seek cannot leave a stale position that a later write
    // would trust.
    pos_ = kUnknown;
    if (dos::lseek(h_, long(off), 0) < 0) return dos_err(dos::E_SEEK);
    pos_ = off;
    return 0;
}

int File::read_at(uint64_t off, void* buf, size_t n)
{
    size_t got = 0;
    int e = read_some(off, buf, n, got);
    if (e) return e;
    return got == n ? 0 : dos::E_READ_FAULT;
}

int File::write_at(uint64_t off, const void* buf, size_t n)
{
    if (h_ < 0) return dos::E_INVALID_HANDLE;
    if (!writable_) return dos::E_ACCESS_DENIED;
    if (int e = seek_to(off)) return e;
    auto* p = static_cast<const unsigned char*>(buf);
    size_t done = 0;
    while (done < n) {
        size_t want = n - done;
        if (want > 0x7fff0000u) want = 0x7fff0000u;
        int r = dos::write(h_, p + done, unsigned(want));
        if (r <= 0) {
            // Earlier pieces may already be written, so the handle's place is no longer certain; a
            // result of 0 counts as a full disk.
            pos_ = kUnknown;
            return r < 0 ? dos_err(dos::E_WRITE_FAULT) : dos::E_DISK_FULL;
        }
        done += size_t(r);
    }
    pos_ = off + n;
    return 0;
}

int File::size(uint64_t& out) const
{
    out = 0;
    if (h_ < 0) return dos::E_INVALID_HANDLE;
    long n = dos::filelength(h_);
    if (n < 0) return dos_err(dos::E_SEEK);
    out = uint64_t(n);
    return 0;
}

uint64_t File::size() const
{
    uint64_t n = 0;
    size(n);
    return n;
}

int File::truncate(uint64_t n)
{
    if (h_ < 0) return dos::E_INVALID_HANDLE;
    if (!writable_) return dos::E_ACCESS_DENIED;
    if (n > uint64_t(LONG_MAX)) return dos::E_SEEK;
    // The next write seeks again, wherever chsize leaves the handle.
    pos_ = kUnknown;
    if (dos::chsize(h_, long(n)) < 0) return dos_err(dos::E_WRITE_FAULT);
    return 0;
}

int File::flush()
{
    if (h_ < 0) return dos::E_INVALID_HANDLE;
    if (!writable_) return 0;
    if (dos::commit(h_) < 0) return dos_err(dos::E_WRITE_FAULT);
    return 0;
}

int File::close()
{
    if (h_ < 0) return 0;
    // The object is reset before the DOS call, so even a failing close leaves it closed and a
    // second close returns 0.
    int h = std::exchange(h_, -1);
    writable_ = false;
    pos_ = kUnknown;
    path_.clear();
    return dos::close(h) < 0 ? dos_err(dos::E_INVALID_HANDLE) : 0;
}

namespace {

// The path with the extension of its last component replaced by ext; the
// first candidate that names neither the file itself nor an avoided name.
std::string with_extension(const std::string& dos_path, std::initializer_list<const char*> candidates,
                           const std::string& avoid)
{
    size_t name = dos_path.find_last_of("\\/:");
    name = name == std::string::npos ? 0 : name + 1;
    // Searching from the last component ignores dots in directories: C:\A.B\T has no extension and
    // keeps its whole path as base.
    size_t dot = dos_path.find('.', name);
    std::string base = dos_path.substr(0, dot == std::string::npos ? dos_path.size() : dot);
    // Compares without regard to case, since DOS names differing only in case mean the same file.
    auto same = [](const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    std::string out;
    // If every candidate collides, the last one is returned. Three distinct extensions always
    // suffice, as at most two names are avoided.
    for (const char* ext : candidates) {
        out = base + "." + ext;
        if (!same(out, dos_path) && !same(out, avoid)) break;
    }
    return out;
}

std::string extension_of(const std::string& dos_path)
{
    size_t name = dos_path.find_last_of("\\/:");
    name = name == std::string::npos ? 0 : name + 1;
    size_t dot = dos_path.find('.', name);
    return dot == std::string::npos ? std::string() : dos_path.substr(dot + 1);
}

} // namespace

std::string work_path(const std::string& dos_path)
{
    std::string ext = extension_of(dos_path);
    std::string mine = "$" + (ext.size() > 1 ? ext.substr(1, 2) : std::string());
    return with_extension(dos_path, {mine.c_str(), "$$_", "$_$"}, std::string());
}

std::string run_path(const std::string& dos_path)
{
    // Avoiding the work name keeps both temporaries apart: for T.$$$ the work name is T.$$_, so
    // the runs go to T.$_$.
    return with_extension(dos_path, {"$$$", "$$_", "$_$"}, work_path(dos_path));
}

} // namespace dbf
