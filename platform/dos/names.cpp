// DOS names and paths: 8.3 components, wildcards as the FCB form compares
// them, and full paths with "." and ".." applied.
#include <cstring>

#include "platform/dos/state.h"
#include "platform/ascii.h"

namespace dos {
namespace detail {

namespace {

// Turns the text of a DOS path into a drive number and a list of upper-case components, and
// compares 8.3 names with wildcard patterns. parse_path does the main work: it picks the drive,
// starts from the root or that drive's current directory, then applies the components one by one.
// It works on the text, so ".." removes a component without asking whether it exists. A refusal
// returns false and leaves its reason in the shared State.
constexpr size_t MAX_PATH_TEXT = 255; // longer paths are refused, never cut

bool name_char(unsigned char c)
{
    // Needs the unsigned parameter: as a signed char, a byte from 0x80 up would be negative and
    // fail this test.
    if (c >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating zero, so a zero byte has to be ruled out separately.
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

// 8.3 check of one component; wildcards allowed when wild is set.
bool valid_component(const std::string& s, bool wild)
{
    size_t dot = s.find('.');
    std::string base = s.substr(0, dot);
    // The split is at the first dot, so a second one lands in ext: "A.B.C" gives "B.C", which
    // passes the length test but fails name_char.
    std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (const std::string* part : {&base, &ext})
        for (unsigned char c : *part)
            if (!name_char(c) && !(wild && (c == '?' || c == '*'))) return false;
    return true;
}

// FCB form: 8 + 3 characters, blank padded; '*' fills its field with '?'.
void to_fcb(const std::string& s, char out[11], bool pattern)
{
    std::memset(out, ' ', 11);
    // Split at the dot like other names, "." would come out all blanks and ".." as a lone dot in
    // the extension.
    if (s == "." || s == "..") {
        std::memcpy(out, s.data(), s.size());
        return;
    }
    size_t dot = s.find('.');
    std::string base = s.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
    auto fill = [pattern](const std::string& part, char* dst, size_t width) {
        for (size_t i = 0; i < part.size() && i < width; ++i) {
            char c = part[i];
            if (pattern && c == '*') {
                for (size_t j = i; j < width; ++j) dst[j] = '?';
                return;
            }
            dst[i] = char(ascii::upper(static_cast<unsigned char>(c)));
        }
    };
    fill(base, out, 8);
    fill(ext, out + 8, 3);
}

} // namespace

bool has_wild(const std::string& s) { return s.find_first_of("?*") != std::string::npos; }

std::string upcase_ascii(std::string s) { return ascii::upper(std::move(s)); }

// Empty when the host name has no 8.3 form, as with "a.b.c"; "readme.txt" gives "README.TXT".
std::string dos_name_of(const std::string& host_name)
{
    std::string up = upcase_ascii(host_name);
    return valid_component(up, false) ? up : std::string();
}

std::string DosPath::text() const
{
    std::string t = std::string(1, char('A' + drive - 1)) + ":";
    if (parts.empty()) return t + "\\";
    for (const std::string& p : parts) t += "\\" + p;
    return t;
}

// out is cleared first and may be partly filled after a failure, so use it only when the result is
// true.
bool parse_path(const char* path, bool wild_last, DosPath& out)
{
    State& s = st();
    out = DosPath{};
    if (!path || !*path) {
        s.error = E_PATH_NOT_FOUND;
        return false;
    }
    std::string text(path);
    if (text.size() > MAX_PATH_TEXT) {
        s.error = E_PATH_NOT_FOUND;
        return false;
    }
    for (char& c : text)
        if (c == '/') c = '\\';
    size_t pos = 0;
    int drive = s.cur_drive;
    if (text.size() >= 2 && text[1] == ':') {
        const char l = char(ascii::upper(static_cast<unsigned char>(text[0])));
        if (l < 'A' || l > 'Z') {
            s.error = E_INVALID_DRIVE;
            return false;
        }
        drive = l - 'A' + 1;
        pos = 2;
    }
    if (!drive_mapped(drive)) {
        s.error = E_INVALID_DRIVE;
        return false;
    }
    out.drive = drive;
    if (pos < text.size() && text[pos] == '\\') {
        ++pos;
    } else {
        // Without a leading backslash the path is relative, even after a drive letter: with A\B
        // current on C:, "C:X" becomes C:\A\B\X.
        const std::string& cwd = s.drives[drive - 1].cwd;
        size_t b = 0;
        while (b < cwd.size()) {
            size_t e = cwd.find('\\', b);
            if (e == std::string::npos) e = cwd.size();
            if (e > b) out.parts.push_back(cwd.substr(b, e - b));
            b = e + 1;
        }
    }
    std::vector<std::string> comps;
    // With <=, a trailing backslash still yields a last, empty component, which the loop below
    // accepts; "C:\" yields just that one.
    while (pos <= text.size()) {
        size_t e = text.find('\\', pos);
        if (e == std::string::npos) e = text.size();
        comps.push_back(text.substr(pos, e - pos));
        pos = e + 1;
    }
    for (size_t i = 0; i < comps.size(); ++i) {
        std::string c = comps[i];
        bool last = (i + 1 == comps.size());
        if (c.empty()) {
            // "C:\DIR\" names DIR; an empty component inside is an error
            if (last) break;
            s.error = E_PATH_NOT_FOUND;
            return false;
        }
        if (c == ".") continue;
        if (c == "..") {
            if (!out.parts.empty()) out.parts.pop_back(); // at the root ".." stays there
            continue;
        }
        if (c.size() > 1 && c.back() == '.' && c.find('.') + 1 == c.size()) c.pop_back(); // "NAME." = "NAME"
        // In "A*\" the empty component is the last, so the wildcard before it is refused.
        bool wild = wild_last && last;
        if (!valid_component(c, wild)) {
            s.error = (has_wild(c) && !wild) ? E_PATH_NOT_FOUND : (last ? E_FILE_NOT_FOUND : E_PATH_NOT_FOUND);
            return false;
        }
        out.parts.push_back(upcase_ascii(c));
    }
    // Checked again because the current directory may have lengthened a relative path.
    if (out.text().size() > MAX_PATH_TEXT) {
        s.error = E_PATH_NOT_FOUND;
        return false;
    }
    return true;
}

} // namespace detail

using namespace detail;

bool valid_83_name(const char* component) { return component && valid_component(component, false); }

// '?' also matches the blank padding, so "A?" matches "A", and "*.*" matches names without an
// extension; "*" alone matches only those, as its extension stays blank.
bool wild_match(const char* pattern83, const char* name83)
{
    if (!pattern83 || !name83) return false;
    char p[11], n[11];
    to_fcb(pattern83, p, true);
    to_fcb(name83, n, false);
    for (int i = 0; i < 11; ++i)
        if (p[i] != '?' && p[i] != n[i]) return false;
    return true;
}

bool full_path(const char* path, std::string& out)
{
    DosPath p;
    if (!parse_path(path, true, p)) return false;
    out = p.text();
    return true;
}

} // namespace dos
