// Drives that are FAT12 image files.  A drive is an image when
// DOS_DRIVE_<L>_IMAGE names the file, or for the changer of A: when the
// diskette in the drive is DISKnn.IMG.  Every DOS call that acts on a path or
// a handle asks here first; for an image drive the call is done here, on
// the image's file system, and the host-directory code never sees it.
// Inner workings of platform/dos.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/state.h"

namespace dos::detail {

struct ImageHandle;

namespace image {

void from_env();       // DOS_DRIVE_<L>_IMAGE, at reset()
void unmap(int drive); // map_drive() gives the drive a host directory
void map(int drive, const std::string& file);
bool mapped(int drive);             // DOS_DRIVE_<L>_IMAGE names an image (present or not)
std::string mapping(int drive);     // that file, "" when none
bool on(int drive);                 // the drive is an image now
bool path_on(const char* dos_path); // the path's drive is an image now
void forget();                      // a child ran: read every image afresh

// The DOS calls on an image drive (same contracts as in dos.h).
int open(const char* path, int flags);
int read(Handle& h, void* buf, unsigned n);
int pread(Handle& h, void* buf, unsigned n, long offset);
int write(Handle& h, const void* buf, unsigned n);
long lseek(Handle& h, long offset, int whence);
long filelength(Handle& h);
int chsize(Handle& h, long size);
int commit(Handle& h);
int close(Handle& h);
int get_ftime(Handle& h, uint16_t& date, uint16_t& time);
int fstat(Handle& h, Stat& out);
int set_ftime(Handle& h, uint16_t date, uint16_t time);
int get_attr(const char* path, unsigned& attr);
int set_attr(const char* path, unsigned attr);
int remove(const char* path);
int rename(const char* from, const char* to, bool replace);
int access(const char* path, int mode);
int exists(const char* path); // 0 when it exists (is_link: never a link)
int findfirst(const char* pattern, unsigned attrib, FindData& fd);
bool search_of_image(const FindData& fd);
int findnext(FindData& fd);
int chdir(const char* path);
int mkdir(const char* path);
int rmdir(const char* path);
int get_disk_free(int drive, DiskFree& out);
int stat(const char* path, Stat& out);
int utime(const char* path, long long mtime);

} // namespace image
} // namespace dos::detail
