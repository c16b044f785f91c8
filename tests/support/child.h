// The one way tests and benchmarks start a program: argument words (no shell
// between), an environment made of the host's without the settings of the DOS
// machine and of the programs, plus the caller's own; standard input from a
// text or from /dev/null; standard output and error caught (or discarded).
// A child may be killed after a time or when a condition turns true, to see
// what a crash leaves behind.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace station {

// True for a host variable through which the DOS machine or the programs
// take a setting (drives, clock, options, traces, search paths, stand-in
// switches).  No child inherits them from the shell that runs it.
bool programs_setting(const std::string& name);

struct Child {
    std::vector<std::string> argv;          // argv[0]: a path, or a name looked up in PATH
    std::map<std::string, std::string> env; // over the cleaned host environment
    std::filesystem::path cwd;              // empty: this process's
    bool has_input = false;                 // else standard input is /dev/null
    std::string input;
    bool merge_err = true;   // standard error into out (as a terminal shows them), else into err
    bool keep_output = true; // false: standard output (and a merged error) goes to /dev/null
    // kill_after_us > 0 kills the child with SIGKILL after that many
    // microseconds unless it ended before; kill_when, when given, is polled
    // instead and kills the child once it answers true.
    long kill_after_us = 0;
    std::function<bool()> kill_when;
    int kill_signal = 9; // what the kill sends (SIGKILL, or a polite SIGTERM ...)
};

struct ChildResult {
    bool started = false;
    int exit_code = -1; // -100 - signal when a signal ended it
    bool killed = false;
    std::string out, err;
    double seconds = 0;
};

ChildResult run_child(const Child& child);

// Runs a program with its arguments, defaults otherwise.
ChildResult run_child(const std::vector<std::string>& argv);

// The environment run_child gives a child, for the few tests that must start
// one themselves (on a terminal of their own): the cleaned host environment
// with vars over it, and the pointers exec takes (ending in a null pointer).
std::vector<std::string> child_environment(const std::map<std::string, std::string>& vars);
std::vector<char*> exec_pointers(std::vector<std::string>& texts);

// True when the program is found in PATH.
bool on_path(const std::string& program);

// Path of a program of this build (tools/kdbf, unkalder, tests/programs/...).
std::string built(const std::string& relative);

} // namespace station
