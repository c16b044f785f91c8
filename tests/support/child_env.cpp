/*
 * Builds the two arrays a child program is started with: the process's own environment less the
 * names the filter matches, then the test's variables as NAME=value, and a null-terminated pointer
 * array over such strings.
 */
#include "support/child_env.h"

extern char** environ;

namespace childenv {

namespace {

bool programs_setting(const std::string& name)
{
    return name.rfind("DOS_", 0) == 0 || name.rfind("KALTAR1_STANDIN", 0) == 0 || name == "VARIC" || name == "MDEBUG" ||
           name == "MSGFILE" || name == "DBGRAF" || name == "COMSPEC" || name == "OPTION";
}

} // namespace

std::vector<std::string> environment(const std::map<std::string, std::string>& vars)
{
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!programs_setting(entry.substr(0, entry.find('=')))) entries.push_back(entry);
    }
    for (const auto& [k, v] : vars) entries.push_back(k + "=" + v);
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    // The pointers reach into texts, so it must outlive them and stay unchanged.
    std::vector<char*> p;
    for (std::string& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

} // namespace childenv
