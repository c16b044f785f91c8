// The utility library's one state object: everything its modules keep from
// one call to the next, with the reset that returns all of it to the state
// of a fresh start.  The modules name their parts of it; nothing outside
// ulib reads the object itself, only ulib_reset().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "db/db_table.h"
#include "ulib/option.h"
#include "ulib/ul_date.h"
#include "ulib/ul_lang.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_natcase.h"
#include "ulib/ul_str.h"

// Gives back every text, table and list the library holds and forgets every
// setting it has looked up, the tracked heap's mode and counters last, as a
// new run starts.  Only for a process that holds no tracked block of its own
// any more (test programs that run several "runs" in one process).
void ulib_reset();

namespace ul_detail {

// The console sink of the trace, the default of the trace screen.
extern const TraceScreen kTraceConsole;

// ---- the tracked heap (mdebug.cpp)
enum class HeapMode { undecided, off, on };
struct HeapState {
    HeapMode mode = HeapMode::undecided;
    uint16_t alloc_count = 1;
    uint16_t release_count = 1;
    char log_path[261] = {};
    char source_file[16] = {};
    int source_line = 0;
    // Allocations still to be served before the refused ones, and how many
    // of those are left.
    unsigned fail_skip = 0;
    unsigned fail_left = 0;
};

// ---- the option table and its known keys (option.cpp, option_keys.cpp)
struct CachedInt {
    bool known = false;
    int value = 0;
    template <typename F>
    int get(F look_up)
    {
        if (!known) {
            value = look_up();
            known = true;
        }
        return value;
    }
};

struct CachedText {
    bool known = false;
    char value[OPTION_TEXT_SIZE] = {};
    const char* get(const char* key, const char* fallback)
    {
        if (!known) {
            const char* v = OptionGet(key);
            std::snprintf(value, sizeof value, "%s", v ? v : fallback);
            known = true;
        }
        return value;
    }
};

struct OptionState {
    static constexpr size_t kValue = 80; // characters of a value
    static constexpr size_t kDir = 260;  // characters of the table directory
    char value[kValue + 1] = {};
    int source = 0;
    char dir[kDir + 1] = {};
    DB_Table table{.path = dir, .name = "VARIC.DBF"};
    // The known keys, each looked up once.
    CachedInt debug, keyboard, lab, money, prnmode, rgbmode;
    CachedText language, datadir, localdir;
    // What the accessors hand back.
    char date_order[4] = {};
    char path_list[OPTION_TEXT_SIZE] = {};
    float gray_edge = 0;

    OptionState() = default;
    // The table names the directory of its own object: never copied.
    OptionState(const OptionState&) = delete;
    OptionState& operator=(const OptionState&) = delete;
};

// ---- dates (ul_date.cpp)
struct DateState {
    char today[DATE_BUFSIZE] = {};
    char from_dbf[DATE_BUFSIZE] = {};
    char to_dbf[DATE_BUFSIZE] = {};
};

// ---- file searches (ul_find.cpp)
struct FindNode {
    char* path;
    FindNode* prev;
    FindNode* next;
};

struct FindList {
    char* head = nullptr; // the pattern as searched
    FindNode* first = nullptr;
    FindNode* last = nullptr;
    long count = 0;
    FindNode* cursor = nullptr;
};

struct FindState {
    FindList lists[2];
};

// ---- the language (ul_lang.cpp)
struct LangState {
    int index = -1;
    char name[LANG_NAME_MAX + 1] = {};
    char yes_keys[3] = {};
    char no_keys[3] = {};
    const char* yes_no[3] = {};
    int position = 0;
};

// ---- messages and the trace (ul_msg.cpp)
struct MsgState {
    char** table = nullptr;
    int count = 0;
    bool evaluated = false;
    bool on = false;
    bool stop = false;
    const TraceScreen* screen = &kTraceConsole;
};

// ---- national upper and lower case (ul_natcase.cpp)
struct NatcaseState {
    struct Maps {
        unsigned char lower[256];
        unsigned char upper[256];
    };
    Maps maps = {};    // all zero until the first build
    int cached_cp = 0; // code page the maps were built for, 0 = none
    natcase_source source = nullptr;
};

// ---- paths (ul_path.cpp)
struct PathState {
    static constexpr size_t kSetting = 80;  // characters of the data root and the local directory
    static constexpr size_t kPath = 260;    // characters of a built path
    static constexpr size_t kDirPart = 127; // characters that dir_part looks at
    char data[kSetting + 1] = "C:\\VIDUZ";
    bool data_resolved = false;
    char local[kSetting + 2] = "C:\\LOCAL\\"; // room for the backslash after 80 characters
    bool local_resolved = false;
    char work[kPath + 1] = {};
    char tool[kPath + 1] = {};
    char search[kPath + 1] = {};
    char built[kPath + 1] = {};
    bool built_any = false;
    char found[kPath + 1] = {};
    char dir_part[kDirPart + 1] = {};
};

// ---- string results (ul_str.cpp)
struct StrState {
    char trim[UL_STR_BUFSIZE] = {};
    char ltrim[UL_STR_BUFSIZE] = {};
    char rtrim[UL_STR_BUFSIZE] = {};
    char substr[UL_STR_BUFSIZE] = {};
};

struct State {
    HeapState heap;
    OptionState option;
    DateState date;
    FindState find;
    LangState lang;
    MsgState msg;
    NatcaseState natcase;
    PathState path;
    StrState str;
};

// Constant-initialised, so that it is whole before any code of the program
// runs.
extern State g_state;

} // namespace ul_detail
