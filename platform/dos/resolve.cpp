// From DOS paths to host paths, inside the sandbox of each drive's host
// directory.  Names are looked up ignoring case among the host names DOS can
// show; a directory's names are kept while its times say it is unchanged
// (name_index.cpp), so the host may change under the programs.  A
// link is followed only when it leads to a place inside the same drive.
#include "platform/dos/state.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "platform/dos/changer.h"
#include "platform/dos/image.h"

namespace dos {
namespace detail {

std::string real(const std::string& host)
{
    char buf[PATH_MAX];
    if (!::realpath(host.c_str(), buf)) return "";
    return buf;
}

std::string real_root_of(const std::string& root)
{
    std::map<std::string, std::string>& known = st().real_roots;
    auto it = known.find(root);
    if (it != known.end()) return it->second;
    std::string r = real(root);
    if (!r.empty()) known[root] = r;
    return r;
}

bool inside(const std::string& real_path, const std::string& real_root)
{
    if (real_path.empty() || real_root.empty()) return false;
    if (real_path == real_root) return true;
    if (real_root == "/") return real_path[0] == '/';
    return real_path.size() > real_root.size() && real_path.compare(0, real_root.size(), real_root) == 0 &&
           real_path[real_root.size()] == '/';
}

std::string drive_root(int drive)
{
    if (drive < 1 || drive > 26) return "";
    State& s = st();
    if (drive == 1 && !s.changer_folder.empty()) {
        int n = changer_current();
        return n ? changer_disk_dir(n) : std::string();
    }
    return s.drives[drive - 1].host;
}

namespace {

// The entry of an open directory whose DOS name is name83, the first in byte
// order where several host names give the same one; "" when there is none.
// Closes the directory.
std::string scan_for(DIR* d, const std::string& name83)
{
    std::string best;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (dos_name_of(n) == name83 && (best.empty() || n < best)) best = n;
    }
    ::closedir(d);
    return best;
}

} // namespace

std::string lookup(const std::string& host_dir, const std::string& name83)
{
    struct stat sb;
    // New names are stored in upper case, so the exact name is the usual hit.
    if (::lstat((host_dir + "/" + name83).c_str(), &sb) == 0) return name83;
    DIR* d = ::opendir(host_dir.c_str());
    if (!d) return "";
    return scan_for(d, name83);
}

void HostFd::reset(int fd)
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int open_dir_at(int dir, const char* name)
{
    return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

namespace {

ResolveHook g_hook = nullptr;

// Opens the place a link inside the drive leads to: its canonical path is
// walked from the drive's root one directory at a time, none of them a link,
// so that what is reached lies below the root whatever changes meanwhile.
// dir and name receive the directory that holds it and its name there.
bool open_below(int root, const std::string& real_root, const std::string& real_path, HostFd& dir, std::string& name)
{
    std::string rest = real_path == real_root ? "" : real_path.substr(real_root == "/" ? 1 : real_root.size() + 1);
    HostFd cur(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!cur.ok()) return false;
    if (rest.empty()) {
        dir = std::move(cur);
        name = ".";
        return true;
    }
    size_t b = 0;
    while (true) {
        size_t e = rest.find('/', b);
        std::string part = rest.substr(b, e == std::string::npos ? std::string::npos : e - b);
        if (e == std::string::npos) {
            struct stat sb;
            if (::fstatat(cur.get(), part.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(sb.st_mode)) return false;
            dir = std::move(cur);
            name = part;
            return true;
        }
        HostFd next(open_dir_at(cur.get(), part.c_str()));
        if (!next.ok()) return false;
        cur = std::move(next);
        b = e + 1;
    }
}

} // namespace

namespace {

int g_fences = 0; // LinkFences alive

// Index of the first part of p below the current directory of its drive
// (0 when p does not lie below it).
size_t below_current(const DosPath& p)
{
    const std::string& cwd = st().drives[p.drive - 1].cwd;
    std::vector<std::string> cur;
    for (size_t b = 0; b < cwd.size();) {
        size_t e = cwd.find('\\', b);
        if (e == std::string::npos) e = cwd.size();
        if (e > b) cur.push_back(upcase_ascii(cwd.substr(b, e - b)));
        b = e + 1;
    }
    if (cur.size() > p.parts.size()) return 0;
    for (size_t i = 0; i < cur.size(); ++i)
        if (cur[i] != p.parts[i]) return 0;
    return cur.size();
}

int resolve_here(const DosPath& p, Resolved& out)
{
    out = Resolved{};
    out.drive = p.drive;
    if (check_drive(p.drive, false) != 0) return -1;
    std::string root = drive_root(p.drive);
    std::string real_root = real_root_of(root);
    if (real_root.empty()) return fail(p.drive <= 2 ? E_NOT_READY : E_PATH_NOT_FOUND);
    HostFd root_fd(::open(real_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd.ok()) return fail(p.drive <= 2 ? E_NOT_READY : E_PATH_NOT_FOUND);
    std::string cur = real_root;
    // The directory being walked: the root itself until the first step down.
    HostFd below;
    auto cur_fd = [&] { return below.ok() ? below.get() : root_fd.get(); };
    // What is handed out owns its directory; the root goes with it when the
    // entry lies at the top.
    auto take_dir = [&] { return below.ok() ? std::move(below) : std::move(root_fd); };
    out.host = out.target = cur;
    out.exists = out.is_dir = true;
    out.name = ".";
    if (p.parts.empty()) {
        out.dir = take_dir();
        return 0;
    }
    for (size_t i = 0; i < p.parts.size(); ++i) {
        bool last = i + 1 == p.parts.size();
        struct stat sb;
        bool have_stat = false;
        std::string name = indexed_lookup(cur_fd(), p.parts[i], sb, have_stat, last);
        if (name.empty()) {
            if (!last) return fail(E_PATH_NOT_FOUND);
            out.host = out.target = cur + "/" + p.parts[i];
            out.exists = out.is_dir = false;
            out.dir = take_dir();
            out.name = p.parts[i];
            return 0;
        }
        std::string here = cur + "/" + name;
        if (!have_stat && ::fstatat(cur_fd(), name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(last ? E_FILE_NOT_FOUND : E_PATH_NOT_FOUND);
        std::string target = here;
        bool link = S_ISLNK(sb.st_mode);
        if (link && g_fences > 0 && i >= below_current(p)) return fail(E_LINK_REFUSED);
        HostFd tdir;
        std::string tname;
        if (link) {
            target = real(here);
            if (!inside(target, real_root)) {
                // Shown as a plain entry that can only be removed.
                if (!last) return fail(E_PATH_NOT_FOUND);
                out.host = out.target = here;
                out.exists = out.is_link = out.escapes = true;
                out.is_dir = false;
                out.dir = take_dir();
                out.name = name;
                return 0;
            }
            if (!open_below(root_fd.get(), real_root, target, tdir, tname) ||
                ::fstatat(tdir.get(), tname.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0)
                return fail(E_PATH_NOT_FOUND);
        }
        if (!last) {
            if (!S_ISDIR(sb.st_mode)) return fail(E_PATH_NOT_FOUND);
            HostFd next(link ? open_dir_at(tdir.get(), tname.c_str()) : open_dir_at(cur_fd(), name.c_str()));
            if (!next.ok()) return fail(E_PATH_NOT_FOUND);
            below = std::move(next);
            cur = target;
            continue;
        }
        out.host = here;
        out.target = target;
        out.exists = true;
        out.is_dir = S_ISDIR(sb.st_mode);
        out.is_link = link;
        out.dir = take_dir();
        out.name = name;
        out.tdir = std::move(tdir);
        out.tname = tname;
    }
    return 0;
}

} // namespace

int resolve(const DosPath& p, Resolved& out)
{
    if (resolve_here(p, out) != 0) return -1;
    if (g_hook) g_hook(p.text().c_str());
    return 0;
}

int resolve(const char* dos_path, Resolved& out)
{
    DosPath p;
    if (!parse_path(dos_path, false, p)) return -1;
    return resolve(p, out);
}

std::string dos_dir_of_host(const std::string& host_dir)
{
    std::string r = real(host_dir);
    if (r.empty()) return "";
    State& s = st();
    int best = 0;
    size_t best_len = 0;
    std::string best_root;
    for (int d = 1; d <= 26; ++d) {
        if (!drive_mapped(d)) continue;
        if (d == 1 && !s.changer_folder.empty() && changer_current() == 0) continue;
        std::string root = real(drive_root(d));
        if (inside(r, root) && (best == 0 || root.size() > best_len)) {
            best = d;
            best_len = root.size();
            best_root = root;
        }
    }
    if (!best) return "";
    std::string dos = std::string(1, char('A' + best - 1)) + ":";
    std::string rest = r.substr(best_root.size() == 1 ? 0 : best_root.size());
    size_t b = 0;
    while (b < rest.size()) {
        if (rest[b] == '/') {
            ++b;
            continue;
        }
        size_t e = rest.find('/', b);
        if (e == std::string::npos) e = rest.size();
        std::string name = dos_name_of(rest.substr(b, e - b));
        if (name.empty()) return "";
        dos += "\\" + name;
        b = e;
    }
    return dos.size() == 2 ? dos + "\\" : dos;
}

} // namespace detail

void set_resolve_hook(ResolveHook hook) { detail::g_hook = hook; }

LinkFence::LinkFence() { ++detail::g_fences; }
LinkFence::~LinkFence() { --detail::g_fences; }

std::string host_path(const char* dos_path)
{
    using namespace detail;
    DosPath p;
    if (!parse_path(dos_path, false, p)) return "";
    if (image::on(p.drive)) return ""; // inside an image: no host file
    // Missing directories are named as they would be created, so that tests
    // can look for what a program should have made.
    DosPath have = p;
    std::vector<std::string> missing;
    Resolved r;
    while (true) {
        if (resolve(have, r) == 0) break;
        if (have.parts.empty() || last_error() != E_PATH_NOT_FOUND) return "";
        missing.insert(missing.begin(), have.parts.back());
        have.parts.pop_back();
    }
    if (r.escapes) return "";
    std::string h = r.target;
    if (r.is_link && !r.exists) return "";
    if (!missing.empty() && r.exists && !r.is_dir) return "";
    for (const std::string& m : missing) h += "/" + m;
    return h;
}

} // namespace dos
