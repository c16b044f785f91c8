// The DOS machine underneath both programs: drives mapped to host directories,
// DOS file names and paths, handles and streams, directory search, attributes,
// the environment, program start through COMSPEC, the code page and the
// critical-error hook.  Nothing above platform/ touches the host file system,
// the host environment or host processes except through this interface.
//
// Conventions follow the DOS run-time library: drive numbers 1 = A:, 2 = B:,
// 3 = C: (0 = current drive where a call takes a drive); calls return 0 on
// success and -1 on failure with the DOS error code in dos::last_error(),
// unless a comment says otherwise.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dos {

// ---------------------------------------------------------------- errors
// DOS extended error codes (the subset the programs meet).
enum Error : int {
    E_OK = 0,
    E_INVALID_FUNCTION = 1,
    E_FILE_NOT_FOUND = 2,
    E_PATH_NOT_FOUND = 3,
    E_TOO_MANY_OPEN = 4,
    E_ACCESS_DENIED = 5,
    E_INVALID_HANDLE = 6,
    E_NO_MEMORY = 8,
    E_INVALID_ACCESS = 12,
    E_INVALID_DATA = 13,
    E_INVALID_DRIVE = 15,
    E_CURRENT_DIRECTORY = 16, // removing the current directory
    E_NOT_SAME_DEVICE = 17,
    E_NO_MORE_FILES = 18,
    E_WRITE_PROTECT = 19,
    E_NOT_READY = 21,
    E_SEEK = 25,
    E_WRITE_FAULT = 29,
    E_READ_FAULT = 30,
    E_GENERAL_FAILURE = 31,
    E_SHARING = 32,
    E_DISK_FULL = 39, // not a DOS code; what the run-time library reports as ENOSPC
    E_FILE_EXISTS = 80,
    E_LINK_REFUSED = 0x180, // not a DOS code: a host link on the way while a LinkFence stands
    E_BAD_COMMAND = 0x100,  // "Bad command or file name" from system()
};

int last_error();
void set_last_error(int code);
const char* error_text(int code); // short English text for a code

// ---------------------------------------------------------------- set-up
// Re-reads the drive mapping (DOS_DRIVE_<L>, DOS_DRIVE_<L>_SIZE, DOS_CODEPAGE,
// and for a diskette changer on A: DOS_DRIVE_A_CHANGER, DOS_DRIVE_A_DISK = the
// diskette put in at start, 0 = none, DOS_DRIVE_A_PROTECT = 1 to protect it)
// from the host environment and resets current drive and directories, open
// handles, the critical-error handler and the DOS environment copy.  The
// start directory is DOS_CWD ("C:\DIR", also the current drive) and
// DOS_CWD_<L> ("\DIR") as a parent hands them over (see system()), else the
// host working directory when it lies on a drive, else the root of C:.
// Called lazily by the first DOS call of a process; tests call it after
// changing the host environment.
void reset();

// Maps a drive (letter 'A'..'Z') to a host directory, as DOS_DRIVE_<L> does.
// capacity 0 = the host's free space counts.  An empty host_dir unmaps.
// A: and B: with a capacity are diskettes: their root directory holds 224
// entries, and a call that would make a 225th there (a new file or
// directory, a move into the root) fails with E_ACCESS_DENIED and stores
// nothing.
void map_drive(char letter, const std::string& host_dir, uint64_t capacity = 0);
// Maps a drive to a FAT12 diskette image file, as DOS_DRIVE_<L>_IMAGE does
// (A: as a changer takes DISKnn.IMG in its folder instead).  A missing image
// is an empty drive, a read-only one a write-protected diskette, one with no
// valid parameter block an unformatted one.  An empty path unmaps.
void map_image(char letter, const std::string& image_file);
// Writes a blank diskette image at a host path in one of the standard
// formats (kb = 160, 180, 320, 360, 720, 1200, 1440 or 2880), with a volume
// label when one is given.  0, or -1 with E_INVALID_DATA for another size.
int format_image(const std::string& host_file, unsigned kb, const std::string& label = "");
bool drive_mapped(int drive);          // drive number 1..26
std::string drive_host_dir(int drive); // "" when unmapped or an image

// How many changes the disks refused so far in this process (a full disk, a
// failed write or flush, a failure DOS_FAULT made), and the DOS error of the
// last one: a program that must not pass over a change it could not make
// compares the count before and after its work.
unsigned long disk_refusals(int* last_error = nullptr);

// One program at a time changes a station: an exclusive lock of the kernel
// on what holds drive C:, gone with the process however it ends.  0 taken
// (or handed down by the program that started this one), 1 another program
// holds it (holder names it and its process), -1 it cannot be taken.
int lock_station(std::string& holder);
void unlock_station();
int station_lock_fd(); // -1 when not held

// Host path of a DOS path inside the sandbox, or "" when the path cannot be
// resolved (unmapped drive, a link leading out, an invalid name) or lies on
// an image drive (its files are inside the image file, no host file).  Missing
// directories and files are named as DOS would create them (upper case).
// For tools and tests; program code never needs host paths.
std::string host_path(const char* dos_path);

// The DOS full path of the running program (what DOS hands over as argv[0]),
// worked out from the host executable and the host working directory as
// described in the project's design notes, e.g. "C:\UPDATE\UNKALDER.EXE".
// A program started by system() gets the path its parent found it at
// (DOS_PROGRAM_PATH).  When neither the executable's nor the working
// directory lies inside a mapped drive under names DOS can hold, a program
// started with DOS_CWD (from a diskette image, say) lies in the DOS current
// directory; without it "" is returned (and the error set).
std::string program_path(const char* host_argv0, const char* dos_name);

// Called by every call that acts on a path, after the path was checked and
// before anything is done to it: a test can change the host tree at exactly
// that moment.  nullptr (the default) calls nothing.
using ResolveHook = void (*)(const char* dos_path);
void set_resolve_hook(ResolveHook hook);

// ---------------------------------------------------------------- names
// Full DOS path of a possibly relative path: "C:\DIR\FILE.EXT" in upper case,
// with "." and ".." resolved (".." at a root stays at the root).  Returns false
// on an invalid name (not 8.3, wildcard where not allowed, unmapped drive).
// Wildcards are allowed in the last component only.  Over-long names are
// refused, not cut to 8.3.
bool full_path(const char* path, std::string& out);
bool valid_83_name(const char* component);                  // one path component, no wildcards
bool wild_match(const char* pattern83, const char* name83); // DOS rules, case-insensitive
// Entries of the directory whose names match the pattern but that are no
// DOS files (a pipe, a socket, a device): find first passes over them.  Their
// count (names filled when given), or -1 with the error set.
int foreign_entries(const char* dir, const char* pattern, std::vector<std::string>* names = nullptr);

// ---------------------------------------------------------------- drives
int get_drive();          // current drive number, 1 = A:
int set_drive(int drive); // 0 ok, -1 when not mapped (current stays)
// Current directory of a drive without drive letter and without leading
// backslash, as DOS function 47h gives it ("" at the root, "VIDUZ\P1").
int get_cwd(int drive, std::string& out);
int chdir(const char* path); // changes the current directory of that path's drive
int mkdir(const char* path);
int rmdir(const char* path); // fails on a non-empty or current directory

struct DiskFree {
    uint32_t total_clusters, avail_clusters, sectors_per_cluster, bytes_per_sector;
    uint64_t avail_bytes() const { return uint64_t(avail_clusters) * sectors_per_cluster * bytes_per_sector; }
};
int get_disk_free(int drive, DiskFree& out); // drive 0 = current

// ---------------------------------------------------------------- files
enum Attr : unsigned {
    A_NORMAL = 0x00,
    A_RDONLY = 0x01,
    A_HIDDEN = 0x02,
    A_SYSTEM = 0x04,
    A_VOLID = 0x08,
    A_SUBDIR = 0x10,
    A_ARCH = 0x20,
};
int get_attr(const char* path, unsigned& attr);
int set_attr(const char* path, unsigned attr); // RDONLY, HIDDEN, SYSTEM, ARCH
int remove(const char* path);                  // files only; read-only fails
int rename(const char* from, const char* to);  // same drive only
// Renames a file over an existing plain file of the same drive in one step:
// whoever looks finds the old file or the new one, never none.
int replace(const char* from, const char* to);
// Host links are no DOS files, but a drive may hold them.  A link inside the
// drive works as what it leads to; a walk that deletes a tree must tell it
// apart and remove the link itself, never go into it.  is_link: 1 a link, 0
// not, -1 with the error set.  remove_link removes the entry when it is a
// link (to a file or a directory, inside the drive or not), never what it
// leads to; anything else is refused with E_ACCESS_DENIED.
int is_link(const char* path);
int remove_link(const char* path);
// While a LinkFence lives, a call on a path fails with E_LINK_REFUSED when a
// host link stands on that path below the current directory of its drive
// (the entry named included): whatever writes into the tree below the
// current directory cannot be led elsewhere by a link inside the drive.
// Checked on the directories the call walks, so a swap after a check is
// caught too.  Fences nest.
class LinkFence {
public:
    LinkFence();
    ~LinkFence();
    LinkFence(const LinkFence&) = delete;
    LinkFence& operator=(const LinkFence&) = delete;
};
// access modes: 0 exists, 2 writable, 4 readable, 6 read and write
int access(const char* path, int mode);

// Handles ------------------------------------------------------------
// Named OPEN_ rather than O_ so that the host's <fcntl.h> macros, which a
// file may well include too, can never rewrite them.
enum OpenFlag : int {
    OPEN_RDONLY = 0x0000,
    OPEN_WRONLY = 0x0001,
    OPEN_RDWR = 0x0002,
    OPEN_APPEND = 0x0008,
    OPEN_CREAT = 0x0100,
    OPEN_TRUNC = 0x0200,
    OPEN_EXCL = 0x0400,
    OPEN_TEXT = 0x4000,
    OPEN_BINARY = 0x8000, // binary is the default for handles
};
int open(const char* path, int flags);  // handle >= 5, or -1
int read(int h, void* buf, unsigned n); // bytes read, 0 at end, -1
// Reads up to n bytes at offset in one call, as read() after lseek() would,
// but leaves the handle's position where it was.  Binary handles only (a
// text handle fails with E_INVALID_FUNCTION: its offsets are not the
// caller's bytes).
int pread(int h, void* buf, unsigned n, long offset);
// Bytes written (n; in text mode n counts the caller's bytes), or -1.  On a
// drive with a capacity a write that does not fit stores nothing and fails
// with E_DISK_FULL.  A write of 0 bytes does nothing (use chsize to cut).
int write(int h, const void* buf, unsigned n);
long lseek(int h, long offset, int whence); // SEEK_SET/CUR/END as 0/1/2; new position or -1
long filelength(int h);
int chsize(int h, long size);
int commit(int h); // flush to the host file system
int close(int h);
int get_ftime(int h, uint16_t& date, uint16_t& time);
int set_ftime(int h, uint16_t date, uint16_t time);
int get_ftime(const char* path, uint16_t& date, uint16_t& time);

// Packed DOS date and time of a host time_t and back (local time).
uint16_t pack_date(int year, int month, int day);
uint16_t pack_time(int hour, int minute, int second);
void unpack_date(uint16_t d, int& year, int& month, int& day);
void unpack_time(uint16_t t, int& hour, int& minute, int& second);

// Streams: the buffered text/binary files of the run-time library.  Text mode
// turns CR LF into LF on reading and stops at Ctrl-Z; it writes LF as CR LF.
struct Stream;
// mode as fopen: "r", "w", "a", "r+", "w+", "a+", with "t" or "b"; text is the default.
Stream* fopen(const char* path, const char* mode);
int fclose(Stream* f);
char* fgets(char* buf, int size, Stream* f);
int fgetc(Stream* f); // byte or -1 (EOF)
int fputc(int c, Stream* f);
int fputs(const char* s, Stream* f);
int fprintf(Stream* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int vfprintf(Stream* f, const char* fmt, va_list ap);
size_t fread(void* buf, size_t size, size_t n, Stream* f);
size_t fwrite(const void* buf, size_t size, size_t n, Stream* f);
int fseek(Stream* f, long offset, int whence);
long ftell(Stream* f);
int feof(Stream* f);
int ferror(Stream* f);
int fflush(Stream* f);

// RAII owner for a stream.
struct StreamCloser {
    void operator()(Stream* f) const
    {
        if (f) fclose(f);
    }
};
// A stream that closes when its owner goes.  Where the close's result
// matters (the last bytes of a file being written), take the stream back
// with release() and close it by hand.
using StreamPtr = std::unique_ptr<Stream, StreamCloser>;

// ---------------------------------------------------------------- search
struct FindData {
    char name[13]; // "NAME.EXT", upper case as DOS shows it
    unsigned attrib;
    uint16_t wr_time, wr_date;
    uint32_t size;
    // search state (private)
    std::vector<std::string> pending_;
    std::string dir_;
    std::string root_;
    unsigned mask_ = 0;
    std::shared_ptr<void> handles_; // the directory searched and the drive's root, held open
};
// DOS rules: normal files always match; hidden, system and directories only
// when their bit is in the mask; a mask with only A_VOLID finds the label
// (no drive here has one).  Entries come in sorted host order, "." and ".."
// first in subdirectories.  No match: -1 with E_NO_MORE_FILES; a missing
// directory: E_PATH_NOT_FOUND.  A link leading out of the drive shows as an
// empty plain file that can only be removed (the link, not its target).
int findfirst(const char* pattern, unsigned attrib, FindData& fd);
int findnext(FindData& fd);

// ---------------------------------------------------------------- environment
// The DOS environment: a copy of the host environment taken at reset(),
// inherited by programs started with system().
const char* getenv(const char* name);
int putenv(const char* entry); // "NAME=VALUE"; "NAME=" removes NAME
std::vector<std::string> environment();

// ---------------------------------------------------------------- programs
// Runs a command line through the command interpreter named by COMSPEC ("/c"
// form), without a host shell.  The first word names the program, looked up
// as DOS does (current directory, then PATH; .COM, .EXE, .BAT).  Programs of
// this system (KALTAR1, UNKALDER) run the host executables installed beside the
// running one, or in the directory named by DOS_PROGRAM_DIR (looked for there
// first).  Arguments are split at blanks, double quotes group; nothing else
// (; & | < > $ `) means anything.  Other programs run when the DOS lookup finds
// them as host executables; batch files are not run.  COMSPEC itself is not
// consulted: there is no interpreter to start.  The child gets the DOS
// environment as its host environment plus the machine's wiring (DOS_DRIVE_*,
// DOS_CWD, DOS_CWD_<L>, DOS_PROGRAM_PATH, DOS_CODEPAGE, DOS_CLOCK_SPEED) and
// starts in the host directory of the DOS current directory.  Returns the
// child's exit code, or -1 with E_BAD_COMMAND when the program is unknown or
// cannot start, -1 with E_GENERAL_FAILURE when the child died of a signal.
// A null command line returns nonzero (an interpreter is present).
int system(const char* command_line);

// ---------------------------------------------------------------- code page
int get_codepage();       // active code page (DOS_CODEPAGE, default 437)
int set_codepage(int cp); // 0 ok, -1 when not supported
// Upper-case table of function 65h subfunction 02h: upper case of the bytes
// 0x80..0xFF.  Returns false for code pages without one (932, 936) or unknown.
bool upcase_table(int cp, unsigned char table[128]);

// ---------------------------------------------------------------- critical error
// Interrupt 24h semantics.  code is the DOS critical error code (0 write
// protect, 2 drive not ready, 12 general failure / not formatted, ...), drive
// 0 = A:.  The handler answers CRIT_FAIL (the call returns -1 with the
// matching DOS error 19 + code) or CRIT_ABORT (the program ends through exit(),
// as DOS ends it).  CRIT_RETRY repeats the check (after the operator acted);
// CRIT_IGNORE is taken as CRIT_FAIL, since ignoring would report success for a
// call that did nothing.  Code 15 (invalid disk change) comes from a handle
// whose diskette was taken out of the drive.  Without a handler the program
// ends with the DOS text on stderr.
enum CritAnswer : int { CRIT_IGNORE = 0, CRIT_RETRY = 1, CRIT_ABORT = 2, CRIT_FAIL = 3 };
using CritHandler = int (*)(int code, int drive, unsigned device_word);
CritHandler set_critical_handler(CritHandler h); // nullptr = DOS default (abort)
// Exit code of a program that the critical-error abort ended, unless the
// program names its own at its start (start_program does): one that
// promises other codes ends with the one it documents for such a failure.
constexpr int CRIT_ABORT_EXIT = 3;
// program: the name the default handler puts before the line that says what
// is wrong with the drive (nullptr: no name).
void set_critical_abort(int exit_code, const char* program = nullptr);

} // namespace dos

// ---------------------------------------------------------------- status (stat.cpp)
// The run-time library's view of a file as the archiver needs it: modes
// made up from the attributes (read-only means no write bits; directories
// always rwx), owner and group 0, times in seconds since 1970 from the DOS
// local date and time, so always even.
namespace dos {
constexpr unsigned ST_IFMT = 0170000, ST_IFDIR = 0040000, ST_IFREG = 0100000;
struct Stat {
    unsigned mode = 0;
    uint32_t size = 0;
    long long mtime = 0;
    unsigned attrib = 0;
    bool link = false; // a host link stands at this name (never followed by a walk)
    int uid = 0, gid = 0;
    int dev = 0; // drive number
};
int stat(const char* path, Stat& out);
// The same of the file an open handle was opened on.
int fstat(int handle, Stat& out);
// Sets the DOS date and time of a file or directory from seconds since 1970.
int utime(const char* path, long long mtime);
// Read-only exactly when the owner write bit of mode is clear.
int chmod(const char* path, unsigned mode);
// What tells one state of a host file from another without reading it: the
// file itself (device and inode), its size and its modification and change
// times to the host's resolution.  -1 for a file on an image drive, a link
// or anything that is no host file.
struct FileStamp {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
int file_stamp(const char* path, FileStamp& out);
long long unix_now();
long long dos_to_unix(uint16_t date, uint16_t time);
void unix_to_dos(long long t, uint16_t& date, uint16_t& time);
} // namespace dos
