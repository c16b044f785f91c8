// Directory reading through the DOS directory search.
#include "archiver/t_dir_os.h"

#include <cctype>

// Lists directories through the DOS search calls and turns archive names into DOS paths.
bool tar_read_dir(const std::string& dir, std::vector<std::string>& names)
{
    names.clear();
    std::string pattern = dir;
    // "c:" gets no backslash, as that would list the root instead of the drive's current
    // directory.
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' && pattern.back() != ':') pattern += '\\';
    pattern += "*.*";
    dos::FindData fd;
    int rc = dos::findfirst(pattern.c_str(), dos::A_HIDDEN | dos::A_SYSTEM | dos::A_SUBDIR, fd);
    // A search that matches nothing is an empty directory, hence true with no names.
    if (rc != 0) return dos::last_error() == dos::E_NO_MORE_FILES;
    do {
        std::string n = fd.name;
        if (n == "." || n == "..") continue;
        for (char& c : n) c = char(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(n);
    } while (dos::findnext(fd) == 0);
    return true;
}

std::string tar_dos_path(const std::string& name)
{
    std::string p = name;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}
