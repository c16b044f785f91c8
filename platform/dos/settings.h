// The settings file: the DOS machine's DOS_* variables written down once, as
// NAME=value lines, instead of exported for every run.  Variables set in the
// environment win over the file; the file fills in the rest of them.
#pragma once

#include <string>
#include <vector>

namespace dos::settings {

struct Setting {
    std::string name;
    std::string value;
    int line = 0;
};

// Parses the text of a settings file: one NAME=value a line (blanks around
// the name and the value do not count), blank lines and lines that start
// with # aside.  false with "line N: why" in error, and nothing in out, when
// any line is not a setting the file may hold.
bool parse(const std::string& text, std::vector<Setting>& out, std::string& error);

// Which file is read: the one DOS_CONFIG names (set but empty: none), else
// the first of $XDG_CONFIG_HOME/station/dos.conf (an absolute path; by
// default ~/.config/station/dos.conf) and /etc/station/dos.conf that exists; "" for
// none.
std::string file_to_read();

// Reads that file and sets each of its variables that the environment does
// not hold already; where the environment says what a drive is (DOS_DRIVE_X,
// DOS_DRIVE_X_IMAGE, DOS_DRIVE_A_CHANGER), the file's lines of that kind for
// the same drive are left aside too.  false with "FILE: line N: why" in error, and nothing
// set, for a malformed file or one that DOS_CONFIG names and that cannot be
// read.
bool load(std::string& error);

// load() the first time the machine starts in this process; what it refused
// ("" when all went well), every time.
const std::string& load_once();

} // namespace dos::settings
