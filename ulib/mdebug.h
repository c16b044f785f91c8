// The tracked heap.  Every dynamic block of the programs' own code comes from
// here and names the source module and line that asked for it.  With the
// environment variable MDEBUG set (and no flag file C:\MDEBUG\MDEBUG.FLG),
// every block carries a serial number, its size and a guard word behind the
// data, and every allocation and release is written as one record to the log
// in C:\MDEBUG, so that leaks, double releases and overwrites can be read
// from the log afterwards.  Without it the calls go straight to the heap.
//
// The mode is decided by the first call of a run and kept until the end, so
// a block is always released in the mode it was made in.
//
// Callers normally use the macros at the end, which fill in the module name
// (the source file's name without directory and extension) and the line.
#pragma once

#include <cstddef>

// Allocation entry points.  Sizes are host sizes: a tracked block records its
// full size, so a large request is never cut down to a smaller block.
void* mdebug_alloc(size_t size, const char* file, int line);
// count * size zero bytes; null when the product does not fit in a size_t.
void* mdebug_calloc(size_t count, size_t size, const char* file, int line);
// A null pointer allocates.  When the resize fails, null is returned and the
// old block stays allocated and unchanged (its release record has already
// been written by then, as the log shows the attempt).
void* mdebug_realloc(void* p, size_t size, const char* file, int line);
void mdebug_free(void* p, const char* file, int line);             // null is ignored
char* mdebug_strdup(const char* text, const char* file, int line); // null text gives null

// 1 when the guard behind the block is intact (also with tracking off or a
// null pointer), 0 when it was overwritten; with report set, a damaged block
// is announced on standard output.
int mdebug_check(const void* p, int report, const char* file, int line);
// User size of a tracked block; 0 with tracking off or a null pointer.
size_t mdebug_size(const void* p);

// Hooks for the text UI's objects: mdebug_new allocates like mdebug_alloc;
// mdebug_delete releases with the current source position, which the caller
// sets beforehand with mdebug_set_source (the name keeps 15 characters).
void* mdebug_new(size_t size, const char* file, int line);
void mdebug_delete(void* p);
void mdebug_set_source(const char* file, int line);

// An ordinary untracked block (release it with std::free).  Does not decide
// the mode.
void* mdebug_plain_alloc(size_t size);

// Station-wide switch through the flag file, effective at the next start of a
// program.  mdebug_off creates the flag file (C:\MDEBUG must exist) and
// mdebug_on deletes it; both return 1 when the flag file existed before.
int mdebug_off();
int mdebug_on();

// 1 when this run tracks its blocks (decides the mode on the first call).
int mdebug_tracking();
// Full DOS name of the log of this run ("" with tracking off).
const char* mdebug_log_path();

// Forgets the mode and the counters so that the next call decides again, as
// at the start of a new run.  Only for a process that holds no tracked block
// any more (test programs that run several "runs" in one process).  Also
// ends mdebug_fail_allocations.
void mdebug_restart();

// For tests of the code that has to live with a heap that says no: from the
// nth allocation after this call on (1 = the next one), count allocations
// fail as if the heap were exhausted (null; a realloc keeps its old block),
// in either mode; the ones before and after are served.  nth 0 turns it off.
void mdebug_fail_allocations(unsigned nth, unsigned count = 1);

// ---------------------------------------------------------------- macros
namespace mdebug_src {
struct Module {
    char name[16];
};
// "ulib/ul_str.cpp" -> "ul_str", worked out while compiling.
consteval Module module_of(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    Module m{};
    int n = 0;
    for (const char* p = base; *p && *p != '.' && n < 15; ++p) m.name[n++] = *p;
    m.name[n] = '\0';
    return m;
}
} // namespace mdebug_src

// The module name of the file that expands it.
#define MDEBUG_MODULE                                                                                                  \
    ([]() -> const char* {                                                                                             \
        static constexpr ::mdebug_src::Module m_ = ::mdebug_src::module_of(__FILE__);                                  \
        return m_.name;                                                                                                \
    }())

#define MD_ALLOC(size) mdebug_alloc((size), MDEBUG_MODULE, __LINE__)
#define MD_CALLOC(count, size) mdebug_calloc((count), (size), MDEBUG_MODULE, __LINE__)
#define MD_REALLOC(p, size) mdebug_realloc((p), (size), MDEBUG_MODULE, __LINE__)
#define MD_FREE(p) mdebug_free((p), MDEBUG_MODULE, __LINE__)
#define MD_STRDUP(text) mdebug_strdup((text), MDEBUG_MODULE, __LINE__)
#define MD_CHECK(p, report) mdebug_check((p), (report), MDEBUG_MODULE, __LINE__)
#define MD_NEW(size) mdebug_new((size), MDEBUG_MODULE, __LINE__)
#define MD_SET_SOURCE() mdebug_set_source(MDEBUG_MODULE, __LINE__)
// Zeroed array of n elements of T; release it with MD_FREE.
#define MD_ALLOC_ARRAY(T, n) static_cast<T*>(mdebug_calloc((n), sizeof(T), MDEBUG_MODULE, __LINE__))
