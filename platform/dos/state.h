// Inner workings of the DOS machine shared by its modules: the one
// process-wide state object and the helpers every DOS call goes through.
// Not for use outside platform/dos.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

struct stat;

namespace dos::detail {

// The access bits of the DOS open flags.
constexpr int DOS_O_ACCESS = 0x0003;

constexpr int FIRST_HANDLE = 5; // 0..4 are the standard devices in DOS
constexpr int MAX_HANDLES = 255;
constexpr uint32_t CLUSTER = 512;      // allocation unit of a drive with a capacity
constexpr unsigned ROOT_ENTRIES = 224; // root directory of a diskette (1.44 MB format)

struct Drive {
    std::string host;      // mapped host directory ("" = not mapped)
    uint64_t capacity = 0; // bytes; 0 = the host's free space counts
    std::string cwd;       // current directory, "" = root, "VIDUZ\P1"
    // Bytes in use on a drive with a capacity: counted over the whole tree
    // once, then kept up to date by every call that changes a size.  The
    // count is taken again when the tree it was taken of is no longer the
    // drive's (a diskette change) or may have changed behind the machine's
    // back (a child program ran, the drive was mapped anew).
    bool used_known = false;
    std::string used_root;
    uint64_t used = 0;
    // Entries of the root directory of a diskette, counted and kept with
    // the bytes in use: a diskette's root has a fixed number of slots.
    unsigned root_entries = 0;
};

struct ImageHandle; // image.cpp

struct Handle {
    int fd = -1;      // on an image drive: a copy of the image's descriptor, holding the slot
    int drive = 0;    // 1 = A:
    int diskette = 0; // diskette of the changer it was opened on
    bool text = false;
    bool append = false;
    bool can_read = false;
    bool can_write = false;
    bool wrote = false; // the archive bit is set on close
    bool link = false;  // opened through a host link inside the drive
    // For the undo journal: the DOS path the handle was opened by, and
    // whether its first change was seen by the journal already.
    std::string path;
    bool undo_checked = true;
    std::shared_ptr<ImageHandle> image; // the open file of an image drive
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
    // The canonical host path of each drive root resolved so far, by the
    // root's host path; forgotten when a drive is mapped anew.
    std::map<std::string, std::string> real_roots;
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
// An open host descriptor, closed when it goes.
class HostFd {
public:
    HostFd() = default;
    explicit HostFd(int fd) : fd_(fd) {}
    ~HostFd() { reset(); }
    HostFd(HostFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    HostFd& operator=(HostFd&& o) noexcept
    {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    HostFd(const HostFd&) = delete;
    HostFd& operator=(const HostFd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset(int fd = -1);
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// What a DOS path names, held by open directory descriptors: every call acts
// on an entry through the directory that was checked (openat, unlinkat,
// renameat ...), never through a host path string, so a directory swapped
// for a link after the check cannot lead a call out of the drive.  The
// strings are for messages, host_path() and program start only.
struct Resolved {
    std::string host;   // host path of the entry (a link stays a link)
    std::string target; // host path to operate on: host, or where a link inside the drive leads
    bool exists = false;
    bool is_dir = false;
    bool is_link = false;
    bool escapes = false; // a link that leads out of the drive or nowhere
    int drive = 0;
    HostFd dir;        // directory that holds the entry itself
    std::string name;  // the entry's host name in dir; "." for a drive root
    HostFd tdir;       // directory that holds what a link inside the drive leads to
    std::string tname; // its name there
    // Where the entry's content is: the link's target, or the entry itself.
    int at_dir() const { return tdir.ok() ? tdir.get() : dir.get(); }
    const char* at_name() const { return (tdir.ok() ? tname : name).c_str(); }
};
// Resolves a parsed DOS path below its drive's host directory.  Every
// component but the last must be an existing directory inside the drive; the
// last may be missing (then name holds it in upper case).  Raises "drive not
// ready" for an empty changer drive.  -1 with the error set on failure.
int resolve(const DosPath& p, Resolved& out);
// parse_path + resolve without wildcards.
int resolve(const char* dos_path, Resolved& out);
// Host root of a drive as it is now (a changer follows its diskette), "" when
// unmapped or empty.
std::string drive_root(int drive);
// Looks a DOS name up in a host directory: the host entry name or "".
std::string lookup(const std::string& host_dir, const std::string& name83);
// ---- name index (name_index.cpp)
// The host entry of a DOS name in a directory held open, "" when none: the
// exact name first (sb and found set), else the directory's index, read when
// the directory is new to it or changed behind the machine.  last: the name
// is the last of its path, so the call may go on to change that directory.
std::string indexed_lookup(int dir, const std::string& name83, struct stat& sb, bool& found, bool last);
// After the machine made (added) or removed an entry of dir by that host name.
void index_entry_changed(int dir, const std::string& host_name, bool added);
void forget_name_indexes();
// Opens the directory an entry names (O_NOFOLLOW): -1 when it is none.
int open_dir_at(int dir, const char* name);
// Canonical host path (no links), "" when it does not exist.
std::string real(const std::string& host);
bool inside(const std::string& real_path, const std::string& real_root);
// real() of a drive's root, taken once per root and mapping.
std::string real_root_of(const std::string& root);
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
uint64_t drive_used(int drive); // bytes in clusters, for capacity drives
// A file of the drive went from old_size to new_size bytes (a new file from
// 0, a removed one to 0); a directory counts one cluster.
void used_changed(int drive, uint64_t old_size, uint64_t new_size);
void used_dir(int drive, bool made);
// The tree may have changed behind the machine: count again when next asked
// (0 = every drive).
void forget_used(int drive);
// A diskette drive (A: or B: with a capacity) has a root directory of
// ROOT_ENTRIES entries; sub-directories grow as they need.  root_full() tells
// before an entry is made in the open host directory dir whether that is the
// root of such a drive and it has no free entry; root_entry_changed() counts
// an entry made (+1) or removed (-1) in dir.  Both ignore any other
// directory and drive.
bool root_full(int drive, int dir);
void root_entry_changed(int drive, int dir, int delta);
int host_error(int fallback);       // DOS error for the host errno
uint64_t drive_capacity(int drive); // 0 = none
inline uint64_t clusters_of(uint64_t bytes) { return (bytes + CLUSTER - 1) / CLUSTER; }

// ---- attributes kept in the extended attribute (attrs.cpp)
// On an open descriptor of the file (not O_PATH).
unsigned read_xattr(int fd, bool& present);
void write_xattr(int fd, unsigned attr);
void mark_archive(int fd);
// The attribute of an entry of an open directory, read without following a
// link at that name; false when it cannot be read.
unsigned read_xattr_at(int dir, const char* name, bool& present);

// ---- fault points (faults.cpp)
// Counted places where a call changes the disk.  DOS_FAULT makes the N-th
// one of a kind fail or end the process; see faults.cpp.
enum FaultKind : int { FAULT_WRITE, FAULT_RENAME, FAULT_FLUSH, FAULT_REMOVE };
// Called before the change: true when the call is to fail (the error set).
bool fault_point(FaultKind kind);
void count_refusal(int code); // a change the disk refused (see disk_refusals)
void faults_from_env();

// ---- undo journal (journal.cpp)
// Called before the change, each with the path as resolved for it; 0 to go
// on, -1 (the error set) when what undoes the change cannot be kept, and
// then the change must not be made.
bool undo_on();
int undo_made(const DosPath& p, bool dir);          // a missing path is made
int undo_gone(const DosPath& p, const Resolved& r); // an entry is removed or replaced whole
int undo_attr(const DosPath& p, const Resolved& r); // attributes change
int undo_move(const DosPath& from, const Resolved& rf, const DosPath& to, const Resolved& rt);
int undo_inplace(const std::string& path, int fd); // a file is written, cut or re-timed in place
// How many of the names of the file at path are the journal's own (0 or 1).
int undo_names(const std::string& path);

// ---- files with other names (ownfile.cpp)
// Before a change to a file's bytes, attributes or time through the name p:
// a file that has other names (host hard links) gets a file of its own at
// this name first, so the change reaches no other name.  for_writing: a
// read-only file is left alone (the change is refused anyway).  0, or -1
// with the error set and nothing changed.
int own_file(const DosPath& p, const Resolved& r, bool for_writing);

// ---- changer (changer.cpp)
int changer_current(); // 0 = empty drive
bool changer_protected();
std::string changer_disk_dir(int n);
std::string changer_disk_image(int n); // DISKnn.IMG when it is there, else ""
void changer_from_env();

// ---- environment (env.cpp)
void env_from_host();
bool platform_variable(const std::string& entry); // machine wiring, not DOS environment

// ---- handles (files.cpp)
void close_all_handles();

} // namespace dos::detail
