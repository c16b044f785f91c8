// The virtual diskette changer.  Which diskette is in the drive and which
// diskettes are write-protected lives in a small state file in the changer's
// folder, so that a child program and its parent see the same drive, and an
// operator can swap diskettes between runs.
#include "platform/dos/state.h"
#include "platform/dos/changer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace dos {
namespace detail {

namespace {

constexpr const char* STATE_FILE = ".changer"; // not an 8.3 name: never on a diskette
constexpr unsigned long DISKETTE_BYTES = 1457664;

struct ChangerState {
    int current = 0;
    std::set<int> protect;
    std::set<int> unformatted;
    std::map<int, unsigned long> capacity; // diskettes of a size of their own
};

std::string state_path() { return st().changer_folder + "/" + STATE_FILE; }

// Line 1 the diskette in the drive, line 2 the protected ones, line 3 the
// unformatted ones, line 4 "n:bytes" for diskettes of another size.
bool load(ChangerState& cs)
{
    std::ifstream in(state_path());
    if (!in) return false;
    std::string line;
    for (int no = 1; std::getline(in, line); ++no) {
        std::istringstream words(line);
        if (no == 1) {
            words >> cs.current;
        } else if (no == 4) {
            for (std::string w; words >> w;) {
                size_t colon = w.find(':');
                if (colon == std::string::npos) continue;
                cs.capacity[std::atoi(w.substr(0, colon).c_str())] = std::strtoul(w.c_str() + colon + 1, nullptr, 10);
            }
        } else {
            for (int n; words >> n;) (no == 2 ? cs.protect : cs.unformatted).insert(n);
        }
    }
    if (cs.current < 0 || cs.current > 99) cs.current = 0;
    return true;
}

void save(const ChangerState& cs)
{
    std::string path = state_path();
    std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << cs.current << "\n";
        for (int n : cs.protect) out << n << " ";
        out << "\n";
        for (int n : cs.unformatted) out << n << " ";
        out << "\n";
        for (auto& [n, bytes] : cs.capacity) out << n << ":" << bytes << " ";
        out << "\n";
    }
    std::rename(tmp.c_str(), path.c_str());
}

} // namespace

std::string changer_disk_dir(int n)
{
    char name[16];
    std::snprintf(name, sizeof name, "DISK%02d", n);
    return st().changer_folder + "/" + name;
}

std::string changer_disk_image(int n)
{
    char name[16];
    std::snprintf(name, sizeof name, "DISK%02d.IMG", n);
    std::string path = st().changer_folder + "/" + name;
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) ? path : std::string();
}

int changer_current()
{
    ChangerState cs;
    load(cs);
    // The drive takes the size of the diskette in it.
    State& s = st();
    auto own = cs.capacity.find(cs.current);
    s.drives[0].capacity = own != cs.capacity.end() && own->second ? own->second : s.changer_capacity;
    return cs.current;
}

bool changer_protected()
{
    ChangerState cs;
    load(cs);
    return cs.current && cs.protect.count(cs.current);
}

void changer_from_env()
{
    const char* folder = std::getenv("DOS_DRIVE_A_CHANGER");
    if (!folder || !*folder) return;
    uint64_t size = st().drives[0].capacity;
    changer::attach(folder, (unsigned long)size);
    if (const char* disk = std::getenv("DOS_DRIVE_A_DISK")) {
        int n = std::atoi(disk);
        if (n == 0)
            changer::eject();
        else
            changer::insert(n);
    }
    if (const char* prot = std::getenv("DOS_DRIVE_A_PROTECT")) changer::set_write_protect(std::atoi(prot) != 0);
}

} // namespace detail

namespace changer {

using namespace detail;

bool active() { return !st().changer_folder.empty(); }

std::string folder() { return st().changer_folder; }

bool present(int n)
{
    if (!active() || n < 1 || n > 99) return false;
    struct stat sb;
    return (::stat(changer_disk_dir(n).c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) || !changer_disk_image(n).empty();
}

int count()
{
    int n = 0;
    for (int i = 1; i <= 99; ++i)
        if (present(i)) ++n;
    return n;
}

int current() { return active() ? changer_current() : 0; }

int holding_working_directory()
{
    if (!active()) return 0;
    char here[PATH_MAX];
    if (!::getcwd(here, sizeof here)) return 0;
    const std::string h = std::string(here) + "/";
    for (int n = 1; n <= 99; ++n) {
        char dir[PATH_MAX];
        if (!::realpath(changer_disk_dir(n).c_str(), dir)) continue;
        const std::string d = std::string(dir) + "/";
        if (h.compare(0, d.size(), d) == 0) return n;
    }
    return 0;
}

int insert(int n)
{
    if (!active() || n < 1 || n > 99) return -1;
    // A new diskette comes formatted and blank; an image is one already.
    if (changer_disk_image(n).empty()) ::mkdir(changer_disk_dir(n).c_str(), 0777);
    ChangerState cs;
    load(cs);
    cs.current = n;
    save(cs);
    st().drives[0].cwd.clear(); // a diskette comes out of the drive at its root
    detail::forget_used(1);     // what is on it may have changed while it was out
    return 0;
}

void eject()
{
    if (!active()) return;
    ChangerState cs;
    load(cs);
    cs.current = 0;
    save(cs);
    st().drives[0].cwd.clear();
}

void set_write_protect(bool on)
{
    if (!active()) return;
    ChangerState cs;
    load(cs);
    if (!cs.current) return;
    if (on)
        cs.protect.insert(cs.current);
    else
        cs.protect.erase(cs.current);
    save(cs);
}

bool write_protected() { return active() && changer_protected(); }

void set_unformatted(int n, bool on)
{
    if (!active() || n < 1 || n > 99) return;
    ChangerState cs;
    load(cs);
    if (on)
        cs.unformatted.insert(n);
    else
        cs.unformatted.erase(n);
    save(cs);
}

bool unformatted()
{
    if (!active()) return false;
    ChangerState cs;
    load(cs);
    return cs.current && cs.unformatted.count(cs.current);
}

void set_capacity(int n, unsigned long bytes)
{
    if (!active() || n < 1 || n > 99) return;
    ChangerState cs;
    load(cs);
    if (bytes)
        cs.capacity[n] = bytes;
    else
        cs.capacity.erase(n);
    save(cs);
    changer_current();
}

void attach(const std::string& host_folder, unsigned long capacity)
{
    State& s = st();
    if (host_folder.empty()) {
        s.changer_folder.clear();
        return;
    }
    ::mkdir(host_folder.c_str(), 0777);
    s.changer_folder = host_folder;
    s.changer_capacity = capacity ? capacity : DISKETTE_BYTES;
    s.drives[0].host.clear();
    s.drives[0].capacity = s.changer_capacity;
    s.drives[0].cwd.clear();
    struct stat sb;
    if (::stat(state_path().c_str(), &sb) != 0) insert(1); // a fresh changer starts with diskette 1
}

} // namespace changer
} // namespace dos
