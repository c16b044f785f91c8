// Fault points: every call that changes the disk (a write or a cut, a rename
// or replace, a flush, a removal) passes one, counted per kind and in all.
// The host variable DOS_FAULT chooses what happens there, so that a test can
// stop a program at exactly the N-th change instead of at some moment:
//   fail:KIND:N   the N-th point of KIND fails (the call returns -1 with the
//                 error a full or failing disk gives), the others go on
//   kill:KIND:N   the process ends at once at the N-th point of KIND, as a
//                 power cut would end it: nothing after it is written
//   count:FILE    nothing fails; at the end of the process the number of
//                 points reached of each kind is written to the host FILE
// KIND is write, rename, flush, remove or any (every kind counted together).
// The variable is no part of the DOS environment: a child program started by
// system() does not inherit it.
#include "platform/dos/state.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace dos {
namespace detail {

namespace {

constexpr int KINDS = 4;
constexpr int ANY = KINDS;
const char* const kKindNames[KINDS + 1] = {"write", "rename", "flush", "remove", "any"};

struct Faults {
    enum Mode { NONE, FAIL, KILL, COUNT } mode = NONE;
    int kind = ANY;
    unsigned long at = 0;
    std::string count_file;
    unsigned long reached[KINDS + 1] = {};
    bool exit_hook = false;
};

Faults& faults()
{
    static Faults f;
    return f;
}

void write_counts()
{
    Faults& f = faults();
    if (f.mode != Faults::COUNT || f.count_file.empty()) return;
    std::string text;
    for (int k = 0; k <= KINDS; ++k) text += std::string(kKindNames[k]) + " " + std::to_string(f.reached[k]) + "\n";
    int fd = ::open(f.count_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
}

int kind_of(const std::string& name)
{
    for (int k = 0; k <= KINDS; ++k)
        if (name == kKindNames[k]) return k;
    return -1;
}

int error_of(FaultKind kind)
{
    switch (kind) {
        case FAULT_WRITE: return E_DISK_FULL;
        case FAULT_FLUSH: return E_WRITE_FAULT;
        default: return E_ACCESS_DENIED;
    }
}

} // namespace

void faults_from_env()
{
    Faults& f = faults();
    f.mode = Faults::NONE;
    for (unsigned long& n : f.reached) n = 0;
    const char* v = std::getenv("DOS_FAULT");
    if (!v || !*v) return;
    std::string text = v;
    size_t c1 = text.find(':');
    std::string mode = text.substr(0, c1);
    if (mode == "count" && c1 != std::string::npos) {
        f.mode = Faults::COUNT;
        f.count_file = text.substr(c1 + 1);
        if (!f.exit_hook) {
            std::atexit(write_counts);
            f.exit_hook = true;
        }
        return;
    }
    size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
    if (c2 == std::string::npos || (mode != "fail" && mode != "kill")) {
        std::fprintf(stderr, "DOS_FAULT=%s not understood (fail:KIND:N, kill:KIND:N or count:FILE)\n", v);
        return;
    }
    int kind = kind_of(text.substr(c1 + 1, c2 - c1 - 1));
    char* end = nullptr;
    unsigned long at = std::strtoul(text.c_str() + c2 + 1, &end, 10);
    if (kind < 0 || at == 0 || !end || *end) {
        std::fprintf(stderr, "DOS_FAULT=%s not understood (fail:KIND:N, kill:KIND:N or count:FILE)\n", v);
        return;
    }
    f.mode = mode == "fail" ? Faults::FAIL : Faults::KILL;
    f.kind = kind;
    f.at = at;
}

bool fault_point(FaultKind kind)
{
    Faults& f = faults();
    if (f.mode == Faults::NONE) return false;
    unsigned long n = ++f.reached[kind];
    unsigned long all = ++f.reached[ANY];
    if (f.mode == Faults::COUNT) return false;
    if (f.kind != ANY && f.kind != kind) return false;
    if ((f.kind == ANY ? all : n) != f.at) return false;
    if (f.mode == Faults::KILL) {
        ::kill(::getpid(), SIGKILL);
        ::_exit(137); // not reached
    }
    count_refusal(error_of(kind));
    st().error = error_of(kind);
    return true;
}

} // namespace detail
} // namespace dos
