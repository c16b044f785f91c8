// The archiver's run: its settings, its counters and the one record buffer
// through which all archive traffic goes.  Operations take 512-byte blocks
// from the buffer and hand them back; the buffer reads and writes whole
// records and, in multi-volume mode, moves to the next volume when one is
// full or ends.
//
// Continuation rule (multi-volume): a volume begins with an "M" header
// exactly when it begins inside a file's data; the header names the file,
// its size field holds the bytes this volume and the following ones still
// have to deliver and its offset field the bytes already stored.  The buffer
// knows, for every block it holds, whether it is file data and at which
// offset of which file, from what the operations register before each piece
// of data; so whichever block ends up first on a new volume, the header is
// right.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archiver/t_tar.h"

// Commands.
enum TarCommand : int {
    CMD_NONE,
    CMD_CAT,
    CMD_CREATE,
    CMD_DIFF,
    CMD_APPEND,
    CMD_LIST,
    CMD_UPDATE,
    CMD_EXTRACT,
    CMD_DELETE,
};

struct TarSettings {
    int command = CMD_NONE;
    int blocking = TAR_DEFAULT_BLOCKING;
    std::string archive;
    int verbose = 0;
    std::string label;
    std::string info_script;
    std::string names_file;    // option T
    std::string exclude_file;  // option X
    std::string starting_file; // option K
    std::string listed_file;   // option g
    long long newer_than = 0;  // option N, seconds
    bool newer_set = false;
    bool newer_mtime = false;
    bool reblock = false;        // B
    bool incremental = false;    // G, g
    bool dereference = false;    // h
    bool ignore_zeros = false;   // i
    bool keep_old = false;       // k
    bool local_fs = false;       // l
    bool no_mtime = false;       // m
    bool multivol = false;       // M
    bool old_archive = false;    // o
    bool to_stdout = false;      // O
    bool same_perms = false;     // p
    bool absolute = false;       // P
    bool record_numbers = false; // R
    bool same_order = false;     // s
    bool same_owner = false;
    bool sparse = false;   // S
    bool confirm = false;  // w
    bool verify = false;   // W
    bool compress = false; // z, Z
    int raw_drive = -1;    // 0, 1
    size_t record_size = size_t(TAR_DEFAULT_BLOCKING) * TAR_BLOCK;
    std::vector<std::string> names; // name list, "-C" and its directory included
    std::vector<std::string> exclude_patterns, exclude_texts;
};

struct TarContinuation {
    std::string name;
    long long total = 0;
    long long left = 0;
    bool active = false;
};

// Whose data a block of the record holds (multi-volume mode): the file and
// the offset in it of the block's first byte; no file for headers and the rest.
struct TarPieceOwner {
    std::shared_ptr<const TarContinuation> file;
    long long offset = 0;
};

struct TarRun {
    TarHost* host = nullptr;
    std::string program = "tar";
    TarSettings s;
    int errors = 0;
    int msg_kind = TAR_MSG_OTHER;
    bool said_removing = false; // the drive-spec / leading-slash report, once per run
    bool dir_changed = false;   // -C was used: the caller's directory is put back at the end

    // ---- buffer
    std::vector<unsigned char> mem; // reserve of two blocks, then the record
    unsigned char* record = nullptr;
    size_t cur = 0;     // next block of the record
    size_t last = 0;    // blocks valid in the record
    size_t nblocks = 0; // blocks per record (per read of several records, see below)
    // A plain archive file read from start to end (list, extract, compare)
    // is read many records at a time, and data that is only skipped is
    // sought over; the archive's length, so that no seek goes past its end.
    bool bulk_read = false;
    long long archive_len = 0;
    // The same for an archive created there: written many records at a
    // time, the last write cut at the end of its record.
    bool bulk_write = false;
    long long blocks_done = 0;
    bool reading = false;
    bool eof = false;
    bool first_read = true;
    int volume = 1;
    bool prompt_writes = false; // the volume being asked for is written afresh
    int archive = -1;
    bool archive_is_std = false;
    int open_mode = 0;
    bool removable = false; // the archive lies on a drive whose volumes can change
    int read_errors = 0;
    bool verifying = false;
    bool multivol_changed = false;
    // per block of the record: whose data it holds
    std::vector<TarPieceOwner> owners;
    // registration of the current file (operation side)
    TarContinuation reg;
    std::shared_ptr<const TarContinuation> reg_file; // the registered file, shared by its blocks
    bool reg_valid = false;
    // continuation the reader expects after a volume change
    TarContinuation expect;
    // Volumes written in this run, known by their length and first record:
    // one that comes back at a volume prompt is not written over.
    struct VolumeMark {
        long long bytes = 0;
        uint64_t first = 0;
    };
    std::vector<VolumeMark> written;
    VolumeMark writing;       // the volume being written
    std::string archive_full; // DOS full path of the archive file being made, "" for none
    std::string cut_file;     // DOS path of the file being extracted, while its data is copied
};

extern TarRun* g_tar; // the run in progress (the archiver serves one run at a time)

// ---- messages
void tar_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void tar_vmsg(int kind, const char* fmt, va_list ap);
void tar_msg_kind(int kind, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Ends the run with an exit code: unwinds to tar_main, closing what is open.
[[noreturn]] void tar_fatal(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void tar_count_error();
// The question of option w: "<action> <name>?".  true without option w or
// when the answer is yes; no answer at all ends the run (TAR_EXIT_CONFIRM).
bool tar_ask(const char* action, const std::string& name);
// Text of the last DOS error, for "(with the system's reason)".
const char* tar_reason();

// ---- buffer
enum { AR_WRITE = 0, AR_READ = 1, AR_UPDATE = 2 };
void tar_open_archive(int mode);
unsigned char* tar_findrec();          // next block, null at the end of the archive data
void tar_userec(unsigned char* block); // everything up to and including block is used
unsigned char* tar_endofrecs();        // end of the current record
// Passes over up to `blocks` blocks of data that start at the next record,
// seeking where the archive allows it; the blocks passed (0 when nothing
// was sought, and then the caller reads on).
long long tar_seek_over(long long blocks);
void tar_flush(); // write the record (writing) / read the next one
void tar_close_archive();
// Closes the volume, asks for the next one and opens it.  -1 while the
// archive is being verified.
int tar_new_volume(int mode);
// Block number of a block of the current record, counted from the start of
// the archive ("rec %10d: ").
long long tar_block_number(const unsigned char* block);
// Clears the rest of the record from the next free block on: the end of an
// archive.
void tar_end_archive();

// Turns an archive read up to `block` (its end, or null at the end of the
// data) into one written from there on: the record is written again in place.
void tar_write_from(unsigned char* block);

// Registration of the file whose data the next piece carries (name, size,
// bytes still to come, the piece included).  Good for one piece: the blocks
// marked used next are that file's data.
void tar_register(const char* name, long long total, long long left);

// Reads the options and the name list of an argument vector as a run would,
// without running the command; for the diskette tool's checks and the tests.
TarResult tar_options_only(int argc, char** argv, TarHost& host, TarSettings& out);

// ---- the parts of a run (t_getop1, t_create, t_diffar, t_extrac, t_list)
void tar_read_options(int argc, char** argv);
// Reads a list file (options T and X): one entry per line, empty lines left
// out, "-" standard input.  false when the file cannot be opened.
bool tar_read_list(const std::string& file, std::vector<std::string>& out);
void tar_help(bool full);
void tar_create();
void tar_update(); // append, update and concatenate
void tar_delete();
void tar_diff_init();
void tar_extract_init();
void tar_list_archive(); // the reading loop with the list operation
void tar_diff_archive();
void tar_extract_archive();
// Name list (t_list).
bool tar_name_match(const std::string& name);
void tar_names_notfound();
bool tar_excluded(const std::string& name);
bool tar_wildmat(const char* pattern, const char* text);
// The verbose listing of the entry just read (t_list).
// block_no: the header's block number for "rec %10d: " (option R).
void tar_print_header(const TarEntry& e, long long block_no);
void tar_print_name(const char* prefix, const TarEntry& e, long long block_no);
