// The settings file; see settings.h.
#include "platform/dos/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace dos::settings {

namespace {

constexpr off_t MAX_FILE = 64 * 1024; // a settings file is a few lines; anything larger was named by mistake

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool machine_name(const std::string& name)
{
    if (name.size() <= 4 || name.compare(0, 4, "DOS_") != 0) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Names a file may not set: what a program hands to the programs it starts,
// the file's own name, and the switches of a test run, which must never
// hold for every run of a station (DOS_UNDO=0 would install without the undo
// journal for good; a key script would answer every question of every run,
// Replace and "install without the journal" among them).
const char* not_for_the_file(const std::string& name)
{
    if (name == "DOS_CONFIG") return "a settings file cannot name another";
    if (name.rfind("DOS_CWD", 0) == 0 || name == "DOS_PROGRAM_PATH" || name == "DOS_MACHINE_STATE" ||
        name == "DOS_SCREEN_CHILD")
        return "it is handed over by the program that starts another, never set by hand";
    if (name == "DOS_FAULT" || name == "DOS_UNDO" || name == "DOS_KEYS" || name == "DOS_CLOCK_SPEED")
        return "it is for a test run: set it in the environment of that run";
    return nullptr;
}

bool quoted(const std::string& v)
{
    if (v.size() < 2 || (v[0] != '"' && v[0] != '\'') || v.back() != v[0]) return false;
    return v.find(v[0], 1) == v.size() - 1;
}

// The letter of a drive whose kind the name sets (a folder, an image, the
// diskette changer of A:), 0 for any other name.  These are alternatives:
// a drive that the environment makes one of them must not be made another
// by the file, or a folder named for one run would lose to the file's changer.
char drive_kind_letter(const std::string& name)
{
    const std::string p = "DOS_DRIVE_";
    if (name.size() < p.size() + 1 || name.compare(0, p.size(), p) != 0) return 0;
    const char l = name[p.size()];
    if (l < 'A' || l > 'Z') return 0;
    const std::string rest = name.substr(p.size() + 1);
    if (rest.empty() || rest == "_IMAGE" || (l == 'A' && rest == "_CHANGER")) return l;
    return 0;
}

bool env_sets_drive_kind(char l)
{
    const std::string var = std::string("DOS_DRIVE_") + l;
    return std::getenv(var.c_str()) || std::getenv((var + "_IMAGE").c_str()) ||
           (l == 'A' && std::getenv("DOS_DRIVE_A_CHANGER"));
}

bool exists(const std::string& path)
{
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0;
}

} // namespace

bool parse(const std::string& text, std::vector<Setting>& out, std::string& error)
{
    out.clear();
    std::vector<Setting> got;
    std::map<std::string, int> seen;
    std::istringstream in(text);
    std::string raw;
    int line = 0;
    auto refuse = [&](const std::string& why) {
        error = "line " + std::to_string(line) + ": " + why;
        return false;
    };
    while (std::getline(in, raw)) {
        ++line;
        std::string l = trim(raw);
        if (l.empty() || l[0] == '#') continue;
        if (l.find('\0') != std::string::npos) return refuse("not a line of text");
        size_t eq = l.find('=');
        if (eq == std::string::npos) return refuse("no '=' (a setting is NAME=value)");
        std::string name = trim(l.substr(0, eq));
        std::string value = trim(l.substr(eq + 1));
        if (name.empty()) return refuse("no name before '='");
        if (name.rfind("export ", 0) == 0) return refuse("write NAME=value without 'export'");
        if (!machine_name(name)) return refuse("'" + name + "' is not the name of a DOS_ variable");
        if (const char* why = not_for_the_file(name)) return refuse(name + " cannot be set here: " + why);
        if (quoted(value)) return refuse("write the value of " + name + " without quotes");
        auto [it, fresh] = seen.emplace(name, line);
        if (!fresh) return refuse(name + " is set again (first on line " + std::to_string(it->second) + ")");
        got.push_back({name, value, line});
    }
    out = std::move(got);
    return true;
}

std::string file_to_read()
{
    if (const char* named = std::getenv("DOS_CONFIG")) return named;
    std::string user;
    // A relative XDG_CONFIG_HOME is no configuration folder (it would name a
    // different file in every working directory).
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        user = std::string(xdg) + "/station/dos.conf";
    else if (const char* home = std::getenv("HOME"); home && *home)
        user = std::string(home) + "/.config/station/dos.conf";
    if (!user.empty() && exists(user)) return user;
    if (exists("/etc/station/dos.conf")) return "/etc/station/dos.conf";
    return "";
}

bool load(std::string& error)
{
    error.clear();
    const std::string file = file_to_read();
    if (file.empty()) return true;
    auto refuse = [&](const std::string& why) {
        error = file + ": " + why;
        return false;
    };
    // Only a plain file: a pipe or a device named by mistake would never end.
    struct stat sb;
    if (::stat(file.c_str(), &sb) != 0) {
        if (errno == ENOENT && std::getenv("DOS_CONFIG")) return refuse("no such file (named by DOS_CONFIG)");
        return refuse(std::strerror(errno));
    }
    if (!S_ISREG(sb.st_mode)) return refuse("not a plain file");
    if (sb.st_size > MAX_FILE) return refuse("too large for a settings file");
    std::ifstream in(file, std::ios::binary);
    if (!in) return refuse(std::strerror(errno ? errno : EACCES));
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<Setting> settings;
    std::string why;
    if (!parse(text.str(), settings, why)) return refuse(why);
    bool env_kind[26];
    for (int i = 0; i < 26; ++i) env_kind[i] = env_sets_drive_kind(char('A' + i));
    for (const Setting& s : settings) {
        if (char l = drive_kind_letter(s.name); l && env_kind[l - 'A']) continue;
        ::setenv(s.name.c_str(), s.value.c_str(), 0);
    }
    return true;
}

const std::string& load_once()
{
    static bool done = false;
    static std::string refused;
    if (!done) {
        done = true;
        load(refused);
    }
    return refused;
}

} // namespace dos::settings
