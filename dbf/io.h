// A thin file of the engine: one DOS handle, positioned reads and writes.
// Everything the engine stores goes through here, so that the tables live on
// the DOS drives of the machine and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dbf {

class File {
public:
    enum Mode : int { READ = 0, READ_WRITE = 1, CREATE = 2 }; // CREATE truncates or makes the file, read and write

    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // 0 or the DOS error code of the failing call.
    int open(const std::string& dos_path, int mode);
    // Reads exactly n bytes at off; a short read (end of file) is an error
    // (E_READ_FAULT) so that callers never see half a structure.
    int read_at(uint64_t off, void* buf, size_t n);
    // Reads up to n bytes at off; got receives what was there.
    int read_some(uint64_t off, void* buf, size_t n, size_t& got);
    int write_at(uint64_t off, const void* buf, size_t n);
    int size(uint64_t& out) const;
    uint64_t size() const; // 0 when it cannot be read
    int truncate(uint64_t n);
    int flush();
    int close();
    bool is_open() const { return h_ >= 0; }
    bool writable() const { return writable_; }
    const std::string& path() const { return path_; }

private:
    static constexpr uint64_t kUnknown = ~uint64_t(0);
    int seek_to(uint64_t off);

    int h_ = -1;
    bool writable_ = false;
    uint64_t pos_ = kUnknown; // where the handle stands, when known
    std::string path_;
};

// Work names.  A file the engine writes whole is written under its work
// name and takes its own name in one step once complete, so that whoever
// looks finds the old file or the new one, never a part.  The work name is
// the file's with the first letter of its extension made '$' (T.NTX ->
// T.$TX, T.DBF -> T.$BF, T.DBT -> T.$BT; T -> T.$).  A bulk build keeps
// its sorted runs in T.$$$.  Every file whose extension starts with '$' is
// therefore an unfinished write of the engine (a run that died) and may be
// removed.
std::string work_path(const std::string& dos_path);
std::string run_path(const std::string& dos_path);

} // namespace dbf
