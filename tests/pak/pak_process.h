// Running host programs from the package tests, and scratch directories.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace paktest {

// Runs argv[0] (looked up in PATH) with stdout into out_path; returns the
// exit status, or -1 when the program could not be started.
inline int run(const std::vector<std::string>& argv, const std::string& out_path = "/dev/null")
{
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_WRONLY);
        if (out < 0 || null < 0) _exit(126);
        dup2(out, 1);
        dup2(null, 2);
        std::vector<char*> args;
        // The pointers borrow the strings of argv, which stay alive up to the exec, and execvp
        // needs a null pointer after the last one.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    // A child ended by a signal has no exit status, so it gives -1 and can't pass for a 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p = path;
    size_t start = 0;
    // For "/usr/bin:/bin" the first pass takes characters 0 to 7, the second starts at 9, finds no
    // further colon and is the last. Empty entries are skipped.
    while (start <= p.size()) {
        const size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

class ScratchDir {
public:
    ScratchDir()
    {
        std::string t = (std::filesystem::temp_directory_path() / "pak-test-XXXXXX").string();
        // mkdtemp writes the unique name over the X's in t itself, so t is kept only once that has
        // worked. After a failure path_ stays empty and the destructor removes nothing.
        if (::mkdtemp(t.data())) path_ = t;
    }
    ~ScratchDir()
    {
        // With an error code remove_all reports a failed removal here instead of throwing out of
        // the destructor.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // The destructor deletes the directory, so a copy would delete it while the other object still
    // used it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    std::vector<std::string> names() const
    {
        std::vector<std::string> v;
        // Lists one level only and in no fixed order; sort the result before comparing more than
        // one name.
        for (const auto& e : std::filesystem::directory_iterator(path_)) v.push_back(e.path().filename().string());
        return v;
    }

private:
    std::string path_;
};

inline std::string kpak_path() { return std::string(STATION_BINARY_DIR) + "/tools/kpak"; }

} // namespace paktest
