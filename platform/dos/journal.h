// The undo journal of a run: while it records, every change a program makes
// below a few root directories (the data root, the local directory, the
// registry) is preceded by what undoes it, kept in C:\_UNDO_.  A run that
// ends well deletes the journal; a run that does not, or the next one after a
// crash, applies it, and every file, directory, name and attribute below the
// roots is again as it was when recording began.
//
//            begin()               commit()
//    idle ----------> recording -----------> committed (no journal left)
//                         |
//                         | stop(), or the process dies
//                         v
//                      stopped ---rollback()---> rolled back (no journal left)
//                       |  ^
//                       +--+  a rollback stopped halfway: run it again
//
//    stopped ---discard()---> idle (the changes stay)
//
// The rules every module keeps (the crash tests name them by number):
//   J1  An entry is on the disk (its record flushed, a save linked into the
//       journal directory flushed) before the change it undoes; a change
//       whose undoing cannot be kept is not made.
//   J2  The log never exists without its header: it is made whole under
//       another name and then renamed.
//   J3  A record is written in one piece and flushed, so a record cut short
//       can only be the last one, and what it would undo never happened.  A
//       whole record whose CRC is wrong is damage, wherever it stands.
//   J4  Each path is kept once, at its first change in the run; a save kept
//       by a link becomes a copy of its own before the file changes in place.
//   J5  Nothing is applied unless the whole log reads and every save a
//       pending entry needs is there, whole.
//   J6  A rollback undoes the entries in reverse order and marks each once it
//       is done and on the disk; a rollback stopped anywhere is run again and
//       comes to the same.
//   J7  A commit removes the log first: a journal directory without its log
//       is the rest of a finished commit or rollback and is swept.
//   J8  Nothing here follows a link, and nothing outside the roots is
//       recorded or undone; a directory made at the top of a drive (a new
//       data root) becomes a root before it is made.
//   J9  The journal is trusted only as far as its writer writes: a record
//       longer than any it writes is damage; every kept copy carries a
//       CRC-32, checked for all of them before anything is applied; modes
//       are put back without set-id bits or write access for all; no entry
//       makes a symbolic link (a link removed is kept as itself, by a hard
//       link, and put back as itself).
//
// How a change is kept:
//   - a file replaced or removed whole: a small one a copy in the log right
//     after its entry (one flush keeps both); a bigger one a hard link to it
//     in the journal (a copy where the journal's drive lies on another host
//     file system);
//   - a file written, cut or renamed: a copy before the first such change,
//     kept in the log right after its entry;
//   - an attribute change: as a file left whole, a big one's link copied
//     later if the file is then written;
//   - a file or directory made: the names its directory held before the
//     first one made there (whatever is made there later is kept by them),
//     or its name where its directory is not below a root; a directory
//     removed: its attributes; a host link removed: a hard link to the link
//     itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dos::undo {

constexpr const char* DIR = "C:\\_UNDO_";

// One entry as it is stored.
struct Entry {
    enum Type : char {
        MADE = 'N',   // path did not exist
        SAVED = 'S',  // file kept as the save file of seq
        FOLDER = 'D', // directory existed with mode and attributes
        LINK = 'L',   // host link that led to other, kept as the save file of seq
        MOVED = 'M',  // directory renamed from path to other
        NAMES = 'C',  // directory held only the names that follow the entry in the log
    };
    char type = 0;
    uint32_t seq = 0;
    std::string path;  // DOS path
    std::string other; // link target or new name
    bool is_dir = false;
    uint64_t size = 0;
    uint32_t mode = 0; // host permission bits
    uint32_t attr = 0; // kept attribute bits
    bool attr_present = false;
    int64_t mtime_s = 0;
    uint32_t mtime_ns = 0;
    uint32_t crc = 0;    // CRC-32 of a save file's bytes (SAVED) or of other (LINK)
    bool in_log = false; // SAVED, NAMES: the bytes follow the entry in the log, and their CRC-32
    uint64_t log_at = 0; // where they begin
    bool undone = false; // a stopped rollback got past it
};

struct Journal {
    std::vector<std::string> roots;
    std::vector<Entry> entries;
    uint64_t saved_bytes = 0; // of the save files still needed
};

enum Status : int {
    OK = 0,
    NONE = 1,    // there is no journal
    DAMAGED = 2, // cut or changed: nothing is applied
    FOREIGN = 3, // not a journal of this kind or version
    OUTSIDE = 4, // a root or an entry lies where no journal may act
    FAILED = 5,  // the disk refused a step; the journal stays for another try
};

// Starts recording for roots (DOS directory paths).  Any old journal must be
// gone first.  0, or -1 with the error set and why filled.
int begin(const std::vector<std::string>& roots, std::string& why);
// Adds a root while recording (the data root the registry chose).
int add_root(const char* root);
bool active();
// The host variable DOS_UNDO=0 switches the journal off (begin refuses), for
// measuring what it costs.
bool switched_off();
// Stops recording and deletes the journal: the run is kept.  0 or -1.
int commit();
// Stops recording and keeps the journal, to be applied.
void stop();

// True when C:\_UNDO_ holds a journal (a leftover of a finished commit,
// without its log, is swept and counts as none).
bool present();
// Reads and checks the whole journal.  why tells what is wrong.
Status read(Journal& out, std::string& why);
// Reads, checks everything, then undoes every entry in reverse order and
// deletes the journal.  A rollback stopped halfway can be run again.  undone,
// when given, counts the entries this call began to put back: 0 when it
// changed nothing.
Status rollback(std::string& why, size_t* undone = nullptr);
// Deletes the journal without applying it.
Status discard(std::string& why);

// Bytes in clusters of the files below a DOS directory whose DOS names pick
// takes (every file without pick), links not followed: what keeping them in
// the journal may cost.
uint64_t tree_bytes(const std::string& root, const std::function<bool(const std::string& name83)>& pick = {});

const char* status_text(Status s);

} // namespace dos::undo
