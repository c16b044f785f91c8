// Inner workings of the image drives shared by their modules (see image.h).
// Not for use outside platform/dos.
//
//   image.cpp        the images in the drives, their mounts and the handles
//   image_paths.cpp  the calls on paths, searches and directories
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "platform/dos/fat12.h"
#include "platform/dos/state.h"

namespace dos::detail {

struct Mount {
    std::string path;
    int fd = -1;
    bool writable = false;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    off_t size = 0;
    int status = 0; // 0, or E_GENERAL_FAILURE for an image without a file system
    bool stale = false;
    fat::Volume vol;
    std::map<uint64_t, std::weak_ptr<fat::File>> files; // open files by the place of their entry
    ~Mount()
    {
        if (fd >= 0) ::close(fd);
    }
    bool files_open() const
    {
        for (auto& [w, f] : files)
            if (!f.expired()) return true;
        return false;
    }
    void stamp()
    {
        struct stat sb;
        if (::fstat(fd, &sb) == 0) {
            mtime = sb.st_mtim;
            size = sb.st_size;
        }
    }
};

struct ImageHandle {
    std::shared_ptr<Mount> m;
    std::shared_ptr<fat::File> f;
    uint32_t pos = 0;
    std::string image; // the image it was opened on: another one in the drive is a disk change
};

namespace image {

void now(uint16_t& date, uint16_t& time);

// The drive's image, checked as a diskette drive is: a missing image is an
// empty drive (not ready), one without a file system unformatted, a
// read-only one write-protected; each through the critical-error hook.
int get(int drive, bool writing, std::shared_ptr<Mount>& out);

// Stamps the mount after a change; an error marks it to be read afresh.
int done(Mount& m, int err);

// What a DOS path names on its image.
struct Where {
    std::shared_ptr<Mount> m;
    DosPath p;
    uint16_t parent = 0; // directory holding the entry
    bool root = false;
    bool exists = false;
    fat::Entry e;
    bool is_dir() const { return root || (exists && e.is_dir()); }
};

int locate(const char* path, bool writing, Where& w, bool wild = false);

// Writing needs a writable image; the protection is asked again on a retry.
int writable(Where& w);

bool is_open(Mount& m, const fat::Entry& e);

// An entry changed by name: an open file of it keeps the change.
void sync_open(Mount& m, const fat::Entry& e);

unsigned attr_of(const Where& w);

} // namespace image
} // namespace dos::detail
