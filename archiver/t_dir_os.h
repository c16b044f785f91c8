// What the archiver needs of the file system: the entries of a directory in
// the order of the DOS directory search, file status, and an open file that
// closes itself on every way out of a run.
#pragma once

#include <string>
#include <vector>

#include "platform/dos/dos.h"

// Names of a directory's entries (normal, hidden and directory entries, "."
// and ".." left out), in lower case and in DOS search order.  false when the
// directory cannot be read.
bool tar_read_dir(const std::string& dir, std::vector<std::string>& names);

// A DOS file handle owned by the archiver.
class TarFile {
public:
    TarFile() = default;
    explicit TarFile(int h) : h_(h) {}
    ~TarFile() { close(); }
    TarFile(const TarFile&) = delete;
    TarFile& operator=(const TarFile&) = delete;
    int get() const { return h_; }
    bool ok() const { return h_ >= 0; }
    void reset(int h)
    {
        close();
        h_ = h;
    }
    // 0, or -1 when closing failed.
    int close()
    {
        int rc = 0;
        if (h_ >= 0) rc = dos::close(h_);
        h_ = -1;
        return rc;
    }

private:
    int h_ = -1;
};

// The archive name as a DOS path: "/" becomes "\".
std::string tar_dos_path(const std::string& name);
