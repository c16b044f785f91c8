// The station lock: one program at a time changes a station.  The lock is
// the kernel's (flock) on the directory (or image) that holds drive C:, so
// it goes with the process however that ends, and a killed run never blocks
// the next one.  A program started through system() while the lock is held
// inherits the locked descriptor; DOS_STATION_LOCK names it, and the child
// takes it over after checking that it is the lock of the same drive.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos/dos.h"

namespace dos {
namespace {

int g_fd = -1;
bool g_adopted = false; // the descriptor the parent handed down: its lock stays the parent's

bool same_file(int fd, const struct stat& want)
{
    struct stat sb;
    return ::fstat(fd, &sb) == 0 && sb.st_dev == want.st_dev && sb.st_ino == want.st_ino;
}

// The program and process that hold the lock of that file, from the kernel's
// list of locks; "" when it cannot be told.
std::string holder_of(const struct stat& sb)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, ":%llu", static_cast<unsigned long long>(sb.st_ino));
    while (std::getline(locks, line)) {
        std::istringstream in(line);
        std::string number, kind, mode, access, pid, where;
        in >> number >> kind >> mode >> access >> pid >> where;
        if (kind == "->") continue; // a waiter
        if (kind != "FLOCK" || where.size() < std::string(wanted).size() ||
            where.compare(where.size() - std::string(wanted).size(), std::string::npos, wanted) != 0)
            continue;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        std::getline(comm, name);
        return (name.empty() ? std::string("a program") : name) + " (process " + pid + ")";
    }
    return "";
}

} // namespace

int lock_station(std::string& holder)
{
    holder.clear();
    if (g_fd >= 0) return 0;
    const std::string host = drive_host_dir(3);
    struct stat want;
    if (host.empty() || ::stat(host.c_str(), &want) != 0) return -1;
    if (const char* handed = std::getenv("DOS_STATION_LOCK")) {
        char* end = nullptr;
        long fd = std::strtol(handed, &end, 10);
        if (end != handed && *end == '\0' && fd >= 0 && fd < 65536 && same_file(int(fd), want) &&
            ::flock(int(fd), LOCK_EX | LOCK_NB) == 0) {
            g_fd = int(fd);
            g_adopted = true;
            return 0;
        }
    }
    // Not closed on exec: the programs this one starts work under its lock.
    int fd = ::open(host.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        holder = holder_of(want);
        ::close(fd);
        if (err != EWOULDBLOCK) return -1;
        if (holder.empty()) holder = "another program";
        return 1;
    }
    g_fd = fd;
    return 0;
}

void unlock_station()
{
    if (g_fd < 0) return;
    if (!g_adopted) ::flock(g_fd, LOCK_UN);
    ::close(g_fd);
    g_fd = -1;
    g_adopted = false;
}

int station_lock_fd() { return g_fd; }

} // namespace dos
