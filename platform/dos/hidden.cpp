#include "platform/dos/state.h"
#include "platform/dos/hidden.h"
#include "platform/dos/image.h"

#include <dirent.h>

#include <algorithm>

namespace dos {

using namespace detail;

int hidden_host_names(const char* dos_dir, std::vector<std::string>& out)
{
    out.clear();
    if (image::path_on(dos_dir)) {
        // An image holds DOS names only.
        Stat s;
        if (image::stat(dos_dir, s) != 0) return -1;
        return (s.mode & ST_IFMT) == ST_IFDIR ? 0 : fail(E_PATH_NOT_FOUND);
    }
    Resolved r;
    if (resolve(dos_dir, r) != 0) return -1;
    if (!r.exists || !r.is_dir) return fail(E_PATH_NOT_FOUND);
    DIR* d = ::opendir(r.target.c_str());
    if (!d) return fail(host_error(E_PATH_NOT_FOUND));
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == ".." || n == ".changer" || n == ".changer.new") continue;
        std::string dos = dos_name_of(n);
        // Of names differing only in case DOS shows the one its lookup finds.
        if (dos.empty() || lookup(r.target, dos) != n) out.push_back(n);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return 0;
}

} // namespace dos
