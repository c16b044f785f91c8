// Inner workings of the DOS machine shared by its modules: the one
// process-wide state object and the helpers every DOS call goes through.
// Not for use outside platform/dos.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace dos::detail {

// The access bits of the DOS open flags.
constexpr int DOS_O_ACCESS = 0x0003;

constexpr int FIRST_HANDLE = 5; // 0..4 are the standard devices in DOS
constexpr int MAX_HANDLES = 255;
constexpr uint32_t CLUSTER = 512; // allocation unit of a drive with a capacity

struct Drive {
    std::string host;      // mapped host directory ("" = not mapped)
    uint64_t capacity = 0; // bytes; 0 = the host's free space counts
    std::string cwd;       // current directory, "" = root, "VIDUZ\P1"
};

struct Handle {
    int fd = -1;
    int drive = 0;    // 1 = A:
    int diskette = 0; // diskette of the changer it was opened on
    bool text = false;
    bool append = false;
    bool can_read = false;
    bool can_write = false;
    bool wrote = false; // the archive bit is set on close
    std::string host;   // host file, for the archive bit
};

struct State {
    bool ready = false;
    Drive drives[26];
    int cur_drive = 3;
    std::vector<Handle> handles; // index = handle number - FIRST_HANDLE
    std::list<std::string> env;  // "NAME=VALUE"; a list keeps getenv() pointers valid
    CritHandler crit = nullptr;
    int codepage = 437;
    int error = 0;
    // drive A: as a changer of diskettes
    std::string changer_folder;
    uint64_t changer_capacity = 0;
};

State& st();        // lazily reset() on first use
int fail(int code); // sets the error, returns -1

// ---- names (names.cpp)
// A DOS path split into its drive and components after "." and ".." are
// applied; the components are upper case and valid 8.3 names, the last one
// may hold wildcards when allowed.
struct DosPath {
    int drive = 0;                  // 1 = A:
    std::vector<std::string> parts; // empty = root of the drive
    std::string text() const;       // "C:\DIR\FILE"
};
// false with the error set (E_INVALID_DRIVE, E_PATH_NOT_FOUND) on a bad path.
bool parse_path(const char* path, bool wild_last, DosPath& out);
bool has_wild(const std::string& s);
std::string upcase_ascii(std::string s);
// Upper-case form of a host name when it is a name DOS can show, else "".
std::string dos_name_of(const std::string& host_name);

// ---- resolution to host paths (resolve.cpp)
struct Resolved {
    std::string host;   // host path of the entry (a link stays a link)
    std::string target; // host path to operate on: host, or where a link inside the drive leads
    bool exists = false;
    bool is_dir = false;
    bool is_link = false;
    bool escapes = false; // a link that leads out of the drive or nowhere
    int drive = 0;
};
// Resolves a parsed DOS path below its drive's host directory.  Every
// component but the last must be an existing directory inside the drive; the
// last may be missing (then host names it in upper case).  Raises "drive not
// ready" for an empty changer drive.  -1 with the error set on failure.
int resolve(const DosPath& p, Resolved& out);
// parse_path + resolve without wildcards.
int resolve(const char* dos_path, Resolved& out);
// Host root of a drive as it is now (a changer follows its diskette), "" when
// unmapped or empty.
std::string drive_root(int drive);
// Looks a DOS name up in a host directory: the host entry name or "".
std::string lookup(const std::string& host_dir, const std::string& name83);
// Canonical host path (no links), "" when it does not exist.
std::string real(const std::string& host);
bool inside(const std::string& real_path, const std::string& real_root);
// The DOS path of a host directory inside a mapped drive, "" when it lies
// outside every drive or cannot be named in 8.3.
std::string dos_dir_of_host(const std::string& host_dir);

// ---- critical errors (critical.cpp)
// Reports a critical error on a drive (1 = A:).  Returns true when the
// handler asks for a retry; otherwise sets the matching DOS error and returns
// false (or ends the process on abort).
bool critical(int code, int drive, bool writing);
// Checks a drive before an operation: an empty changer is "not ready", a
// protected diskette refuses writes.  -1 with the error set when the
// operation may not go on.
int check_drive(int drive, bool writing);
// The same question without asking the handler: true when the drive can be used.
bool drive_ready(int drive);

// ---- capacity (drives.cpp)
uint64_t drive_used(int drive);     // bytes in clusters, for capacity drives
int host_error(int fallback);       // DOS error for the host errno
uint64_t drive_capacity(int drive); // 0 = none
inline uint64_t clusters_of(uint64_t bytes) { return (bytes + CLUSTER - 1) / CLUSTER; }

// ---- attributes kept in the extended attribute (attrs.cpp)
unsigned read_xattr(const std::string& host, bool& present);
void write_xattr(const std::string& host, unsigned attr);
void mark_archive(const std::string& host);

// ---- changer (changer.cpp)
int changer_current(); // 0 = empty drive
bool changer_protected();
std::string changer_disk_dir(int n);
void changer_from_env();

// ---- environment (env.cpp)
void env_from_host();
bool platform_variable(const std::string& entry); // machine wiring, not DOS environment

// ---- handles (files.cpp)
void close_all_handles();

} // namespace dos::detail
