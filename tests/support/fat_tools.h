// The independent checks of diskette images: mkfs.fat and fsck.fat
// (dosfstools) and mtools, run as host programs.  A test that needs them
// skips with one line where they are not installed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fattools {

// Full path of a host program in PATH or the system folders, "" when absent.
inline std::string find(const std::string& name)
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t b = 0;
    while (b <= path.size()) {
        size_t e = path.find(':', b);
        if (e == std::string::npos) e = path.size();
        std::string p = path.substr(b, e - b) + "/" + name;
        if (e > b && ::access(p.c_str(), X_OK) == 0) return p;
        b = e + 1;
    }
    return "";
}

inline bool present() { return !find("mkfs.fat").empty() && !find("fsck.fat").empty() && !find("mcopy").empty(); }
inline const char* missing() { return "mkfs.fat, fsck.fat or mtools not installed (dosfstools, mtools)"; }

inline std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command line; its output (stdout and stderr) and exit code.
inline int run(const std::string& cmd, std::string* out = nullptr)
{
    std::string full = "MTOOLS_SKIP_CHECK=1 " + cmd + " 2>&1";
    FILE* p = ::popen(full.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int st = ::pclose(p);
    if (out) *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The mkfs.fat arguments of a diskette format, by its size in KB.
inline std::string format_args(unsigned kb)
{
    switch (kb) {
        case 160: return "-r 64 -s 1 -M 0xFE";
        case 180: return "-r 64 -s 1 -M 0xFC";
        case 320: return "-r 112 -s 2 -M 0xFF";
        default: return "";
    }
}

inline const std::vector<unsigned>& sizes()
{
    static const std::vector<unsigned> all = {160, 180, 320, 360, 720, 1200, 1440, 2880};
    return all;
}

// A blank image by mkfs.fat; false when it failed.
inline bool mkfs(const std::filesystem::path& img, unsigned kb, const std::string& label = "")
{
    std::filesystem::remove(img);
    std::string cmd = quote(find("mkfs.fat")) + " " + format_args(kb) + (label.empty() ? "" : " -n " + quote(label)) +
                      " -C " + quote(img.string()) + " " + std::to_string(kb);
    return run(cmd) == 0;
}

// fsck.fat -n: exit code 0 when the file system is clean; its report in out.
inline int fsck(const std::filesystem::path& img, std::string* out = nullptr)
{
    return run(quote(find("fsck.fat")) + " -n " + quote(img.string()), out);
}

// What fsck.fat -n says of an image stopped while it was written, when that
// is more than lost clusters; "" when the image is clean or only lost
// clusters are found.
inline std::string worse_than_lost_clusters(const std::filesystem::path& img)
{
    std::string report;
    if (fsck(img, &report) == 0) return "";
    size_t b = 0;
    while (b < report.size()) {
        size_t e = report.find('\n', b);
        if (e == std::string::npos) e = report.size();
        std::string line = report.substr(b, e - b);
        b = e + 1;
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.rfind("Reclaimed ", 0) == 0 ||
            line == "Leaving filesystem unchanged." || line.rfind(img.string() + ": ", 0) == 0)
            continue;
        return report;
    }
    return "";
}

} // namespace fattools
