// Inner workings of the undo journal shared by its modules (see journal.h
// for the rules they keep).  Not for use outside platform/dos.
//
//   journal_log.cpp     the record format, the path rules, reading a log
//   journal_disk.cpp    host steps: writing, copying, removing, locating
//   journal_record.cpp  the hooks of the DOS calls and how a change is kept
//   journal_apply.cpp   checking the saves and undoing one entry
//   journal.cpp         the public calls of journal.h
//
// C:\_UNDO_ holds UNDO.LOG and one save file per kept file, NNNNNNNN.SAV by
// the entry's number.  The log is a header ("UNDOJRNL", version) and then
// records, laid out as journal_layout.h says.  Type R names a root, U marks
// an entry a stopped rollback got past; the others are the entries of
// journal.h.  The names of a type C entry follow it as a save's bytes do:
// each host name of the directory, ended by a NUL.
//
// The journal's own steps pass the fault points like every other change, so
// a test can stop a run inside the journal as well.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos/journal.h"
#include "platform/dos/journal_layout.h"
#include "platform/dos/state.h"

struct stat;

namespace dos::detail::journal {

using undo::Entry;

constexpr const char* kLog = "UNDO.LOG";
constexpr const char* kLogTemp = "UNDO.TMP";
constexpr const char* kRestoreTemp = "UKUNDO$$.TMP";
constexpr char kMagic[8] = {'U', 'N', 'D', 'O', 'J', 'R', 'N', 'L'};
constexpr uint32_t kVersion = 2;
constexpr size_t kHeader = layout::HEADER;
constexpr uint32_t kMaxPayload = 4096;     // of a record: longer ones are never written
constexpr uint64_t kMaxCopy = 0xFFFFFFFFu; // bytes of a copy in the log: a DOS file's most
constexpr int kJournalDrive = 3;           // C:
constexpr char ROOT = 'R', UNDONE = 'U';

// A file that leaves whole is copied into the log up to this size.
constexpr uint64_t kCopyLimit = 256 * 1024;

// ---- the log format (journal_log.cpp)
uint32_t crc32_update(uint32_t crc, const char* data, size_t n);
uint32_t crc32(const std::string& s);
void put(std::string& out, uint64_t v, int bytes);
uint64_t get(const std::string& in, size_t at, int bytes);
std::string encode(const Entry& e);
bool decode(const std::string& p, Entry& e);
std::string save_name(uint32_t seq);

// ---- the paths a journal may name (journal_log.cpp)
bool below(const std::string& path, const std::string& root);
bool reserved(const std::string& path);
bool sound_root(const std::string& root, std::string& norm);
bool in_roots(const std::vector<std::string>& roots, const std::string& path);
bool top_level(const std::string& path);

// The log read piece by piece: the bytes of saved files in it are only
// checked, never held.
struct LogFile {
    int fd = -1;
    uint64_t length = 0;
    uint64_t size() const { return length; }
    std::string substr(uint64_t at, uint64_t n) const;
    uint32_t crc(uint64_t at, uint64_t n) const;
};

undo::Status parse_log(const LogFile& log, undo::Journal& j, std::string& why);

// ---- host steps (journal_disk.cpp)
bool write_all(int fd, const std::string& data);
int flush_fd(int fd);
void take_attrs(int fd, const struct stat& sb, Entry& e);
int copy_into(int src, int dir, const std::string& name, uint64_t size);
// CRC-32 of n bytes of fd from at; false when fewer can be read.
bool crc_range(int fd, uint64_t at, uint64_t n, uint32_t& out);
bool remove_entry(int dir, const char* name);
int delete_journal(int root_dir, const char* name, int dir);

// The journal directory and the directory that holds it.
struct JournalPlace {
    Resolved where;
    HostFd dir;
};

int locate(JournalPlace& jp);

// ---- recording (journal_record.cpp)
enum Kept : int { SHARED = 1, FULL = 2 };

struct Recorder {
    bool on = false;
    bool busy = false;
    std::vector<std::string> roots;
    HostFd dir;
    HostFd log;
    uint64_t log_size = 0;
    uint32_t seq = 0;
    std::unordered_map<std::string, int> kept; // path -> Kept
};

Recorder& rec();

// Marks the journal's own steps, which it does not record.
struct Busy {
    Busy() { rec().busy = true; }
    ~Busy() { rec().busy = false; }
};

int append(const std::string& record);

// ---- applying (journal_apply.cpp)
undo::Status check_saves(int dir, undo::Journal& j, std::string& why);
int undo_one(int jdir, const Entry& e);

// ---- the public calls (journal.cpp)
bool journal_disabled();

} // namespace dos::detail::journal
