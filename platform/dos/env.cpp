// The DOS environment of the process: a copy of the host environment taken
// at reset(), without the variables that wire up the machine itself (drive
// mapping, handed-over current directories and program path), which belong
// to the host side and are rebuilt for every child.
#include "platform/dos/state.h"

#include <strings.h>

#include <cstring>

extern char** environ;

namespace dos {
namespace detail {

namespace {

bool same_name(const std::string& entry, const char* name, size_t len)
{
    return entry.size() > len && entry[len] == '=' && ::strncasecmp(entry.c_str(), name, len) == 0;
}

} // namespace

bool platform_variable(const std::string& entry)
{
    return entry.rfind("DOS_DRIVE_", 0) == 0 || entry.rfind("DOS_CWD", 0) == 0 ||
           entry.rfind("DOS_PROGRAM_PATH=", 0) == 0 || entry.rfind("DOS_FAULT=", 0) == 0 ||
           entry.rfind("DOS_UNDO=", 0) == 0;
}

void env_from_host()
{
    State& s = st();
    s.env.clear();
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        if (entry.find('=') == std::string::npos || platform_variable(entry)) continue;
        s.env.push_back(entry);
    }
}

} // namespace detail

using namespace detail;

const char* getenv(const char* name)
{
    if (!name || !*name) return nullptr;
    size_t len = std::strlen(name);
    for (const std::string& e : st().env)
        if (same_name(e, name, len)) return e.c_str() + len + 1;
    return nullptr;
}

int putenv(const char* entry)
{
    if (!entry) return fail(E_INVALID_DATA);
    const char* eq = std::strchr(entry, '=');
    if (!eq || eq == entry) return fail(E_INVALID_DATA);
    size_t len = size_t(eq - entry);
    State& s = st();
    for (auto it = s.env.begin(); it != s.env.end(); ++it)
        if (same_name(*it, entry, len)) {
            s.env.erase(it);
            break;
        }
    if (eq[1] != '\0') s.env.push_back(entry);
    return 0;
}

std::vector<std::string> environment() { return {st().env.begin(), st().env.end()}; }

} // namespace dos
