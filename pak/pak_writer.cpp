#include "pak/pak_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "pak/pak_decode.h"

namespace {

// Must stay below 65536, because pak_decode takes and returns its counts in 16 bits.
constexpr size_t kChunk = 32767; // the installer's input and output buffer size

// Reads errno, so call it before any other system call, including a close, can change it.
std::string errno_text(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// The mask limits the text to four digits: 0x1F gives "001F", from which the marker message takes
// the last two.
std::string hex4(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

// A file being written under a temporary name beside its destination; it
// disappears unless commit() renames it into place.
class PendingFile {
public:
    // The temporary file goes into the destination's own directory because rename cannot cross
    // file systems. "a/b.pak" gives a template in "a", a bare "b.pak" one in ".".
    explicit PendingFile(const std::string& dest) : dest_(dest)
    {
        std::string dir = ".";
        const auto slash = dest.find_last_of('/');
        if (slash != std::string::npos) dir = slash == 0 ? "/" : dest.substr(0, slash);
        tmp_ = dir + "/.kpak-XXXXXX";
        fd_ = ::mkstemp(tmp_.data());
        // Without a created file the name is still the bare template, so it is cleared to keep the
        // destructor from unlinking it.
        if (fd_ < 0) tmp_.clear();
    }
    // After a successful commit() both the descriptor and the name are reset, so nothing is closed
    // or removed here.
    ~PendingFile()
    {
        if (fd_ >= 0) ::close(fd_);
        if (!tmp_.empty()) ::unlink(tmp_.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool ok() const { return fd_ >= 0; }

    // Asks the file system for the blocks of n bytes in one go, so that
    // the writes that follow only fill them (the size stays what is
    // written).  Only a hint: where the file system cannot, nothing happens.
    void reserve(uint64_t n)
    {
        if (n) (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(n));
    }
    const std::string& temp_name() const { return tmp_; }

    // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    bool write(const uint8_t* p, size_t n)
    {
        while (n) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    // The order matters: permissions need the open descriptor, close can still report a write
    // error, and the rename comes last so that the destination never shows a partial file. If a
    // step returns false, the destructor removes the temporary file.
    bool commit(const std::time_t* mtime)
    {
        // mkstemp makes the file private; give it the usual permissions.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // The process mask can only be read by setting it, hence the pair of calls above. A mask
        // of 022 gives mode 0644.
        if (::fchmod(fd_, 0666 & ~mask) != 0) return false;
        if (::close(fd_) != 0) {
            // The descriptor is given up even when close fails, so the destructor does not close
            // the same number again.
            fd_ = -1;
            return false;
        }
        fd_ = -1;
        if (mtime) {
            // Set after the last write, which would otherwise move the time again. The result is
            // ignored, so a file whose time cannot be set is still committed.
            struct timeval tv[2] = {{*mtime, 0}, {*mtime, 0}};
            ::utimes(tmp_.c_str(), tv);
        }
        if (::rename(tmp_.c_str(), dest_.c_str()) != 0) return false;
        // The temporary name no longer exists, and an empty string tells the destructor so.
        tmp_.clear();
        return true;
    }

private:
    std::string dest_;
    std::string tmp_;
    int fd_ = -1;
};

// Returns nothing, so callers write "return fail(...), 0": the comma operator stores the text
// first and then yields the 0.
void fail(std::string* error, const std::string& text)
{
    if (error) *error = text;
}

} // namespace

// Keeps the part before the first dot and the part between the first and second dots, cut to 8 and
// 3 characters: "dir/readme.first.txt" becomes "README.FIR". The result has at most 12 characters,
// the limit pak_build_package enforces.
std::string pak_member_name(const std::string& host_name)
{
    std::string base = host_name;
    const auto slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    std::string ext;
    const auto dot = base.find('.');
    if (dot != std::string::npos) {
        ext = base.substr(dot + 1);
        base = base.substr(0, dot);
        const auto more = ext.find('.');
        if (more != std::string::npos) ext = ext.substr(0, more);
    }
    auto up = [](std::string s, size_t n) {
        if (s.size() > n) s.resize(n);
        // toupper is undefined for negative values other than EOF, so bytes above 127 pass through
        // unsigned char.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    base = up(base, 8);
    ext = up(ext, 3);
    // A name that starts with a dot, such as ".profile", has no base and gives an empty result,
    // which pak_create_file refuses.
    if (base.empty()) return {};
    return ext.empty() ? base : base + "." + ext;
}

// The date packs years since 1980, month and day into 7, 4 and 5 bits; the time packs hours,
// minutes and half seconds into 5, 6 and 5. Local time 2024-03-15 13:45:31 gives 0x586F and
// 0x6DAF. Times outside the range are clamped to its ends.
void pak_dos_datetime(std::time_t t, uint16_t* date, uint16_t* time)
{
    struct tm tm {};
    if (!::localtime_r(&t, &tm) || tm.tm_year < 80) {
        *date = (1 << 5) | 1; // 1980-01-01 00:00:00
        *time = 0;
        return;
    }
    // tm_year counts from 1900, and seven bits of years reach 2107. The stored 29 stands for 58
    // seconds.
    if (tm.tm_year > 80 + 127) {
        *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// The inverse of pak_dos_datetime, except that odd seconds are lost: 0x6DAF comes back as
// 13:45:30. Out-of-range fields, such as month 0, are normalized by mktime.
std::time_t pak_host_time(uint16_t date, uint16_t time)
{
    struct tm tm {};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    // Lets mktime decide whether daylight saving time applied on that date.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Every check that can fail comes before the first change to *out, so a failed call leaves the
// caller's vector as it was.
int pak_build_package(const uint8_t* data, size_t size, const pak_package_spec& spec, std::vector<uint8_t>* out,
                      std::string* error, pak_encode_stats* stats)
{
    if (spec.name.empty() || spec.name.size() > 12) return fail(error, "member name must have 1 to 12 characters"), 0;
    if (spec.type < 0 || spec.type > 999) return fail(error, "package type must be 0 to 999"), 0;
    if (spec.target.empty() || spec.target.size() > PAK_TARGET_WRITABLE)
        return fail(error, "target text must have 1 to " + std::to_string(PAK_TARGET_WRITABLE) + " characters"), 0;
    // pak_find_trailer cuts the text at the first zero, so such a target would not read back
    // whole.
    if (spec.target.find('\0') != std::string::npos) return fail(error, "target text holds a zero byte"), 0;
    // The header stores both sizes in 32 bits.
    if (size > 0xFFFFFFFFu) return fail(error, "file too large for a package (4 GiB at most)"), 0;

    std::vector<uint8_t> packed = pak_encode(data, size, stats);
    if (packed.size() > 0xFFFFFFFFu) return fail(error, "compressed data too large for a package"), 0;

    pak_member_header hdr;
    hdr.method = PAK_METHOD_CRUSHED;
    // At most 12 characters were admitted, so the zero-initialized 13-byte field stays terminated.
    std::memcpy(hdr.name, spec.name.data(), spec.name.size());
    hdr.compressed_size = static_cast<uint32_t>(packed.size());
    hdr.date = spec.date;
    hdr.time = spec.time;
    // Covers the original input, not the packed bytes, because pak_check_package sums what the
    // decoder delivers.
    hdr.crc = crc16_update(0, size, data);
    hdr.size = static_cast<uint32_t>(size);

    out->clear();
    // The exact total: 100 packed bytes and a 10-character target need 29 + 100 + 2 + 30 = 161.
    out->resize(PAK_HEADER_SIZE + packed.size() + PAK_END_MARKER_SIZE + pak_trailer_size(spec.target.size()));
    uint8_t* p = out->data();
    pak_write_member_header(hdr, p);
    p += PAK_HEADER_SIZE;
    if (!packed.empty()) std::memcpy(p, packed.data(), packed.size());
    p += packed.size();
    pak_write_end_marker(p);
    p += PAK_END_MARKER_SIZE;
    pak_write_trailer(spec.type, spec.target.data(), spec.target.size(), p);
    return 1;
}

namespace {

// Where a package's bytes come from: a buffer, or a host file read piece by
// piece.  read() fills buf with n bytes from at, false when it cannot.
class PackageBytes {
public:
    virtual ~PackageBytes() = default;
    virtual uint64_t size() const = 0;
    virtual bool read(uint64_t at, uint8_t* buf, size_t n) const = 0;
};

class BufferBytes : public PackageBytes {
public:
    BufferBytes(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    uint64_t size() const override { return n_; }
    bool read(uint64_t at, uint8_t* buf, size_t n) const override
    {
        if (at > n_ || n > n_ - at) return false;
        if (n) std::memcpy(buf, p_ + at, n);
        return true;
    }

private:
    const uint8_t* p_;
    size_t n_;
};

class FileBytes : public PackageBytes {
public:
    FileBytes(int fd, uint64_t n) : fd_(fd), n_(n) {}
    uint64_t size() const override { return n_; }
    bool read(uint64_t at, uint8_t* buf, size_t n) const override
    {
        while (n) {
            const ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(at));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            buf += r;
            at += static_cast<uint64_t>(r);
            n -= static_cast<size_t>(r);
        }
        return true;
    }

private:
    int fd_;
    uint64_t n_;
};

int inspect(const PackageBytes& file, pak_package_info* info, std::string* error)
{
    *info = pak_package_info{};
    const uint64_t len = file.size();
    info->file_size = len;
    uint8_t tail[PAK_TRAILER_SEARCH];
    const size_t tail_len = static_cast<size_t>(std::min<uint64_t>(len, PAK_TRAILER_SEARCH));
    if (!file.read(len - tail_len, tail, tail_len)) return fail(error, "the package cannot be read"), 0;
    info->has_trailer = pak_find_trailer(tail, tail_len, len, &info->trailer) == 1;
    uint8_t head[PAK_HEADER_SIZE];
    const size_t head_len = static_cast<size_t>(std::min<uint64_t>(len, PAK_HEADER_SIZE));
    if (!file.read(0, head, head_len)) return fail(error, "the package cannot be read"), 0;
    info->header_valid = pak_parse_member_header(head, head_len, &info->header) == 0;
    const pak_member_header& h = info->header;

    if (len < PAK_HEADER_SIZE)
        return fail(error, "file too short for a member header (" + std::to_string(len) + " bytes)"), 0;
    if (h.marker != PAK_MARKER)
        return fail(error, "bad member marker 0x" + hex4(h.marker).substr(2) + " (expected 0x1A)"), 0;
    if (h.method == 0) return fail(error, "archive end marker where the member header should be"), 0;
    if (h.method != PAK_METHOD_CRUSHED)
        return fail(error, "compression method " + std::to_string(h.method) + " is not 10"), 0;
    const uint64_t data_end = PAK_HEADER_SIZE + static_cast<uint64_t>(h.compressed_size);
    if (data_end > len)
        return fail(error, "truncated member data: the header says " + std::to_string(h.compressed_size) +
                               " bytes, the file holds " + std::to_string(len - PAK_HEADER_SIZE)),
               0;
    uint8_t marker[PAK_END_MARKER_SIZE];
    const size_t marker_len = static_cast<size_t>(std::min<uint64_t>(len - data_end, PAK_END_MARKER_SIZE));
    if (!file.read(data_end, marker, marker_len)) return fail(error, "the package cannot be read"), 0;
    info->has_end_marker = pak_is_end_marker(marker, marker_len);
    if (!info->has_end_marker) return fail(error, "no archive end marker after the member data"), 0;
    if (!info->has_trailer) return fail(error, "no package trailer in the last 99 bytes"), 0;
    if (info->trailer.offset < data_end + PAK_END_MARKER_SIZE)
        return fail(error, "the package trailer overlaps the member data"), 0;
    if (info->trailer.target[0] == 0) return fail(error, "the package trailer names no target"), 0;
    return 1;
}

// Where check() puts the decoded bytes: room() has space for kChunk more,
// take(n) hands on the n just written there, finish() the CRC-16 over every
// piece taken once all are delivered.  false from take or finish: the bytes
// could not be delivered.
class Decoded {
public:
    virtual ~Decoded() = default;
    virtual uint8_t* room() = 0;
    virtual bool take(size_t n) = 0;
    virtual bool finish(uint16_t* crc) = 0;
};

// Every piece checked and given to the sink at once, on the caller's thread.
class SinkDecoded : public Decoded {
public:
    explicit SinkDecoded(const pak_sink& sink) : sink_(sink), buf_(new uint8_t[kChunk]) {}
    uint8_t* room() override { return buf_.get(); }
    bool take(size_t n) override
    {
        crc_ = crc16_update(crc_, n, buf_.get());
        return !sink_ || sink_(buf_.get(), n);
    }
    bool finish(uint16_t* crc) override
    {
        *crc = crc_;
        return true;
    }

private:
    const pak_sink& sink_;
    std::unique_ptr<uint8_t[]> buf_;
    uint16_t crc_ = 0;
};

// The pieces gathered into large blocks that a second thread checks and
// writes while the next block is being decoded: the CRC and the writes are
// about a fifth of an extract, and the decoder cannot be split.  Without
// that thread the blocks are checked and written in turn.
class BackgroundWriter : public Decoded {
public:
    explicit BackgroundWriter(PendingFile& out)
        : out_(out), buf_(new uint8_t[kChunk]), blocks_(new uint8_t[kBlocks * kBlock])
    {
        try {
            thread_ = std::thread([this] { loop(); });
        } catch (const std::system_error&) {
        }
    }
    ~BackgroundWriter() override
    {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard<std::mutex> lock(mu_);
            closing_ = true;
            abandon_ = true; // a member that ended in error: its output is thrown away
        }
        changed_.notify_all();
        thread_.join();
    }
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    uint8_t* room() override { return buf_.get(); }
    bool take(size_t n) override
    {
        std::memcpy(block(cur_) + fill_, buf_.get(), n);
        fill_ += n;
        return kBlock - fill_ >= kChunk || hand_over();
    }
    bool finish(uint16_t* crc) override
    {
        bool ok = fill_ == 0 || hand_over();
        if (thread_.joinable()) {
            {
                const std::lock_guard<std::mutex> lock(mu_);
                closing_ = true;
            }
            changed_.notify_all();
            thread_.join();
            ok = ok && !failed_;
        }
        *crc = crc_;
        return ok;
    }

private:
    static constexpr size_t kBlocks = 3;
    static constexpr size_t kBlock = 8 * kChunk;

    uint8_t* block(size_t i) { return blocks_.get() + i * kBlock; }

    bool put(const uint8_t* p, size_t n)
    {
        crc_ = crc16_update(crc_, n, p);
        return out_.write(p, n);
    }

    // Queues the block being filled and waits for the next one to be free.
    bool hand_over()
    {
        const size_t n = fill_;
        fill_ = 0;
        if (!thread_.joinable()) return put(block(cur_), n);
        std::unique_lock<std::mutex> lock(mu_);
        queued_[cur_] = n;
        changed_.notify_all();
        cur_ = (cur_ + 1) % kBlocks;
        changed_.wait(lock, [this] { return queued_[cur_] == 0 || failed_; });
        return !failed_;
    }

    void loop()
    {
        size_t i = 0;
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            changed_.wait(lock, [this, i] { return queued_[i] != 0 || closing_; });
            if (abandon_ || queued_[i] == 0) return;
            const size_t n = queued_[i];
            lock.unlock();
            const bool ok = put(block(i), n);
            lock.lock();
            queued_[i] = 0;
            if (!ok) failed_ = true;
            changed_.notify_all();
            if (!ok) return;
            i = (i + 1) % kBlocks;
        }
    }

    PendingFile& out_;
    // The decoder writes into buf_, which stays in its core's cache; a
    // block filled a byte string at a time would be fetched back from the
    // writing thread's core line by line.
    std::unique_ptr<uint8_t[]> buf_;
    std::unique_ptr<uint8_t[]> blocks_;
    size_t cur_ = 0; // the block being filled, by the decoding thread
    size_t fill_ = 0;
    uint16_t crc_ = 0; // the writing thread's until it is joined
    std::mutex mu_;
    std::condition_variable changed_;
    size_t queued_[kBlocks] = {}; // bytes of a block waiting to be written, 0 when it is free
    bool closing_ = false, abandon_ = false, failed_ = false;
    std::thread thread_;
};

int check(const PackageBytes& file, pak_package_info* info, Decoded& output, std::string* error)
{
    if (!inspect(file, info, error)) return 0;
    const pak_member_header& h = info->header;

    // Decode the way the installer does: fixed chunks, state in the work area.
    std::unique_ptr<uint16_t[]> work(new uint16_t[(std::max(pak_decoder_size(), pak_coder_size()) + 1) / 2]);
    std::unique_ptr<uint8_t[]> ibuf(new uint8_t[kChunk]);
    pak_start(work.get());
    const uint64_t csize = h.compressed_size;
    // What the decoder has not taken yet stays at the front of ibuf.
    uint64_t read_to = 0, pos = 0;
    size_t held = 0;
    uint64_t total = 0;
    for (int done = 0; !done;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk - held, csize - read_to));
        if (want && !file.read(PAK_HEADER_SIZE + read_to, ibuf.get() + held, want))
            return fail(error, "the package cannot be read"), 0;
        read_to += want;
        held += want;
        const size_t chunk = held;
        uint16_t inl = static_cast<uint16_t>(chunk);
        uint16_t outl = static_cast<uint16_t>(kChunk);
        done = pak_decode(ibuf.get(), &inl, output.room(), &outl, work.get(), pos + chunk == csize);
        pos += inl;
        held -= inl;
        if (held) std::memmove(ibuf.get(), ibuf.get() + inl, held);
        if (!done && inl == 0 && outl == 0) return fail(error, "the decoder made no progress"), 0;
        total += outl;
        if (total > h.size) {
            info->decoded_size = total;
            return fail(error, "decoded data runs past the header's size of " + std::to_string(h.size) + " bytes"), 0;
        }
        if (outl && !output.take(outl)) return fail(error, "writing the decoded data failed"), 0;
    }
    uint16_t crc = 0;
    if (!output.finish(&crc)) return fail(error, "writing the decoded data failed"), 0;
    info->decoded_size = total;
    info->decoded_crc = crc;
    if (total != h.size)
        return fail(error,
                    "decoded size " + std::to_string(total) + " differs from the header's " + std::to_string(h.size)),
               0;
    if (crc != h.crc) return fail(error, "CRC-16 " + hex4(crc) + " differs from the header's " + hex4(h.crc)), 0;
    return 1;
}

int check(const PackageBytes& file, pak_package_info* info, const pak_sink& sink, std::string* error)
{
    SinkDecoded output(sink);
    return check(file, info, output, error);
}

// The package file opened for reading piece by piece: a plain file only.
int open_package(const std::string& path, int* fd, uint64_t* size, std::string* error)
{
    // Opened without waiting: a pipe or a device is refused at once, not
    // read until some other end closes it.
    *fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (*fd < 0) return fail(error, errno_text("cannot open", path)), 0;
    struct stat st {};
    const int flags = ::fcntl(*fd, F_GETFL);
    if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(*fd);
        *fd = -1;
        return fail(error, "not a plain file"), 0;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return 1;
}

} // namespace

int pak_inspect_package(const uint8_t* file, size_t len, pak_package_info* info, std::string* error)
{
    return inspect(BufferBytes(file, len), info, error);
}

int pak_check_package(const uint8_t* file, size_t len, pak_package_info* info, const pak_sink& sink, std::string* error)
{
    return check(BufferBytes(file, len), info, sink, error);
}

int pak_inspect_file(const std::string& path, pak_package_info* info, std::string* error)
{
    int fd = -1;
    uint64_t size = 0;
    if (!open_package(path, &fd, &size, error)) return 0;
    const int ok = inspect(FileBytes(fd, size), info, error);
    ::close(fd);
    return ok;
}

namespace {

int check_file(const std::string& path, pak_package_info* info, Decoded& output, std::string* error)
{
    int fd = -1;
    uint64_t size = 0;
    if (!open_package(path, &fd, &size, error)) return 0;
    const int ok = check(FileBytes(fd, size), info, output, error);
    ::close(fd);
    return ok;
}

} // namespace

int pak_check_file(const std::string& path, pak_package_info* info, const pak_sink& sink, std::string* error)
{
    SinkDecoded output(sink);
    return check_file(path, info, output, error);
}

int pak_read_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* error)
{
    // Opened without waiting: a pipe or a device is refused at once, not
    // read until some other end closes it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(error, errno_text("cannot open", path)), 0;
    struct stat st {};
    bytes->clear();
    const int flags = ::fcntl(fd, F_GETFL);
    // The descriptor is examined rather than the path, so the file checked is the one read. Once
    // it proves regular, blocking reads are restored.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return fail(error, "not a plain file"), 0;
    }
    // Only sizes the buffer; the loop reads to the end of the file even if its length has changed.
    bytes->reserve(static_cast<std::size_t>(st.st_size));
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The message is built before the close, which could overwrite errno.
            fail(error, errno_text("cannot read", path));
            ::close(fd);
            return 0;
        }
        if (n == 0) break;
        bytes->insert(bytes->end(), buf, buf + n);
    }
    ::close(fd);
    return 1;
}

// With a null target the package points at the member name under "<DATADIR>\". The temporary file
// is opened only after the package is built, so a refused source or specification creates nothing
// on disk.
int pak_create_file(const std::string& source, const std::string& output, int type, const std::string* target,
                    std::string* error, pak_encode_stats* stats)
{
    std::vector<uint8_t> data;
    if (!pak_read_file(source, &data, error)) return 0;
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return fail(error, errno_text("cannot stat", source)), 0;

    pak_package_spec spec;
    spec.name = pak_member_name(source);
    if (spec.name.empty()) return fail(error, "no DOS member name can be made from " + source), 0;
    pak_dos_datetime(st.st_mtime, &spec.date, &spec.time);
    spec.type = type;
    spec.target = target ? *target : "<DATADIR>\\" + spec.name;

    std::vector<uint8_t> pak;
    if (!pak_build_package(data.data(), data.size(), spec, &pak, error, stats)) return 0;
    PendingFile out(output);
    if (!out.ok()) return fail(error, errno_text("cannot create a file beside", output)), 0;
    if (!out.write(pak.data(), pak.size())) return fail(error, errno_text("cannot write", out.temp_name())), 0;
    // No time is passed, so the package keeps the time it was written; the source's time is stored
    // in the header.
    if (!out.commit(nullptr)) return fail(error, errno_text("cannot write", output)), 0;
    return 1;
}

int pak_extract_file(const std::string& package, const std::string& output, pak_package_info* info, std::string* error)
{
    // Looked at first, so that a file that is no package leaves no output
    // file behind even for a moment.
    if (!pak_inspect_file(package, info, error)) return 0;
    PendingFile out(output);
    if (!out.ok()) return fail(error, errno_text("cannot create a file beside", output)), 0;
    // The header's size is the package's word only: a claim far beyond what
    // its compressed data could plausibly make reserves nothing.
    if (info->header.size <= info->file_size * 64) out.reserve(info->header.size);
    BackgroundWriter writer(out);
    if (!check_file(package, info, writer, error)) return 0;
    const std::time_t mtime = pak_host_time(info->header.date, info->header.time);
    if (!out.commit(mtime == static_cast<std::time_t>(-1) ? nullptr : &mtime))
        return fail(error, errno_text("cannot write", output)), 0;
    return 1;
}
