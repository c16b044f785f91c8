// Entries of a directory that are no DOS files (pipes, sockets, devices):
// find first / find next pass over them, so a program that must take every
// file of a directory asks here whether any such one lies among them.
#include "platform/dos/state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace dos {

using namespace detail;

int foreign_entries(const char* dir, const char* pattern, std::vector<std::string>* names)
{
    Resolved r;
    if (!dir || resolve(dir, r) != 0) return -1;
    if (!r.exists || !r.is_dir) return fail(E_PATH_NOT_FOUND);
    HostFd fd(::open(r.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.ok()) return fail(host_error(E_PATH_NOT_FOUND));
    DIR* d = ::fdopendir(::dup(fd.get()));
    if (!d) return fail(host_error(E_PATH_NOT_FOUND));
    int found = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string host_name = e->d_name;
        const std::string name = dos_name_of(host_name);
        if (name.empty() || !wild_match(pattern ? pattern : "*.*", name.c_str())) continue;
        struct stat sb;
        if (::fstatat(fd.get(), host_name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(sb.st_mode) || S_ISDIR(sb.st_mode) || S_ISLNK(sb.st_mode)) continue;
        ++found;
        if (names) names->push_back(name);
    }
    ::closedir(d);
    return found;
}

} // namespace dos
