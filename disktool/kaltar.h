// The diskette tool: it writes a prepared update onto a numbered set of
// diskettes (or into a set directory below C:\DISKINST), checks a set against
// the files it was made from, and brings a set back into the work directory,
// which is what the installer has it do on the station.  All file data
// travels in one multi-volume archive; the tool's part is the command line,
// the screen, the diskette prompts and checks, the label file of every
// diskette and the few files that travel beside the archive.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "archiver/t_tar.h"

// ---------------------------------------------------------------- fixed names
inline constexpr const char* KT_WORK_DIR = "c:\\_tempo_";
inline constexpr const char* KT_SET_ROOT = "c:\\diskinst";
inline constexpr const char* KT_END_MARKER = "c:\\end.tar";
inline constexpr const char* KT_VERSION = "@(#)Kalderan ver. 4.7";
inline constexpr const char* KT_LABEL_FILE = "a:\\disk.dat";
inline constexpr const char* KT_TEST_DIR = "a:\\test";

enum KtMode : int { KT_NONE = -1, KT_CREATE = 0, KT_VERIFY = 1, KT_EXTRACT = 2 };

// ---------------------------------------------------------------- the run
struct KtState {
    int mode = KT_NONE;
    int full_set = 1;
    int dir_mode = 0;
    char set_name[81] = "";
    char work_dir[81] = "c:\\_tempo_";
    int abort_flag = 0;  // ESC in the critical-error box, or a fixed file not copied
    int disk_number = 0; // the diskette last asked for
    int msg_kind = -1;
    int log_lines = 0;
    int start_drive = 3;
    char start_dir[128] = "";
    // Beyond the bare state: what makes an interrupted or broken run visible.
    int crit_boxes = 0;  // critical-error boxes shown so far (the write test looks)
    int user_stop = 0;   // ESC at a diskette prompt: the run ends as interrupted
    int fatal_exit = -1; // exit code of an archiver that ended the run, -1 none
    // Labels written in this run: a diskette of the set being made that comes
    // back into the drive is recognised and not wiped.
    struct Written {
        int number;
        unsigned date, time;
    };
    std::vector<Written> written;
    // Name substitution tables of the work directory that travel beside the
    // archive ("CLRSTA.DBF"): kept out of it, and kept in the work directory
    // until the whole set is made, so that a run that fails or is cut off
    // leaves them for the next one.
    std::vector<std::string> tables;
    // What a set directory run made, so that a run ending without a set
    // takes away that and nothing that was there before.
    int made_set_root = 0; // C:\DISKINST did not exist
    int made_set_dir = 0;
    int archive_begun = 0; // C:\DISKINST\VARIC.TAR is being written
};
extern KtState kt;
void kt_reset(); // a fresh run (tests run several in one process)

// ---------------------------------------------------------------- command line
struct KtArgs {
    int mode = KT_NONE;
    int full_set = 1;
    int dir_mode = 0;
    std::string set_name; // create in directory mode, upper case
};
enum KtArgsResult : int {
    KT_ARGS_OK = 1,
    KT_ARGS_USAGE = 0,   // the usage box only
    KT_ARGS_UNKNOWN = -1 // "Unknown option" with `unknown`, then the usage box
};
int kt_parse_args(int argc, char** argv, KtArgs& out, std::string& unknown);
// The usage box as printed, code page 437 bytes.
const char* kt_usage_text();
// One 8.3 name with no path, drive, dot part or wildcard in it.
bool kt_valid_set_name(const char* name);

// ---------------------------------------------------------------- dialogs
enum : int { DLG_CLOSE = -1, DLG_ERROR = 0, DLG_INFO = 1, DLG_LOG = 2, DLG_WARNING = 3 };
enum : int { KEY_NONE = 0, KEY_WAIT = 1, KEY_ESC_HINT = 3 };
constexpr int KT_TEXTS = 24;
const char* kt_text(int number, int line); // line 0 or 1; "" when the entry has no such line
int disk_dialog(int mode, int text, int key_line, const char* format = nullptr, ...)
    __attribute__((format(printf, 4, 5)));
// Rows of the log area and the widest text a log line or a box line holds.
constexpr int KT_LOG_TOP = 4, KT_LOG_ROWS = 20, KT_LOG_COL = 2, KT_LOG_WIDTH = 77;
constexpr int KT_BOX_TEXT_MAX = 76;

// Title bar and log area for the tool mode.
void kt_draw_screen();
// The usage box (and the unknown option before it) on the text screen,
// for a terminal, until a key is pressed.
void kt_usage_screen(const std::string& unknown);

// ---------------------------------------------------------------- diskettes
enum : int { SIDE_NONE = 0, SIDE_ARCHIVE_DBF = 1, SIDE_HISTORY_PAK = 2 };
int hard_error_box(int code, int drive, unsigned device_word);
// wanted: the number the archiver asks for, 0 = the next one.
int volume_prompt(int first_prompt, int* side_kind, int wanted = 0);
int check_diskette(int number, int* side_kind);
int archiver_message(const char* text);
// Label file: its text for diskette n, and the number a label file carries
// (-1 when no line holds one).
std::string kt_label_text(int number);
int kt_label_number(const char* path, bool& opened);

// The archiver, run with its messages in the tool's dialogs and its volume
// prompts answered by the tool's diskette prompt.  Returns 1 when it went
// through without a fault, else 0 (after saying why, and with kt.fatal_exit
// set when the archiver ended with a fatal error).
int kt_run_archiver(const char* key, const char* archive);

// ---------------------------------------------------------------- operations
// Name under which a name substitution table travels: the base name of a
// found path (up to its first dot, at most 8 characters) and ".DBF", taken
// from the last part only, since a directory may have a dot in its name.
std::string kt_table_name(const char* path);

// A set about to be written over (a set directory, a diskette) may hold
// the only copy of a name substitution table: the one a whole set took out
// of the work directory.  1 when every table it holds is also in the work
// directory; else 0, after a box that names the table (`where` says "in
// C:\DISKINST\SET1" or "on this diskette").
int kt_tables_kept(const char* dir, const char* where);

int create();
// After a set was made and the end marker removed: the tables that went
// beside the archive leave the work directory.
void kt_create_done();
// After a set directory could not be made: what the run made of it goes.
void kt_create_failed();
int verify();
int extract(char** argv);

// The whole program: command line, screen, end marker, operation.
int kt_main(int argc, char** argv);
