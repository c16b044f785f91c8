// DOS names for extracted files.
#include "archiver/t_dosnam.h"
#include "platform/ascii.h"

#include <cstring>
#include <vector>

namespace {

// Rewrites archive member names one path component at a time. tar_target_name runs the steps in a
// fixed order: tar_safe_name takes off roots and drives and refuses "..", tar_dos_name fits each
// component to 8.3, and tar_rename_devices puts "_" before device names. The order matters,
// because tar_dos_name turns a ".." component into "_", after which it could no longer be refused.
// No state is kept between calls.
bool dos_char(unsigned char c)
{
    if (c >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating NUL, so a zero byte is ruled out first.
    return c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

std::string shorten(const std::string& comp)
{
    std::string c = comp;
    size_t last = std::string::npos;
    for (size_t i = 0; i < c.size(); ++i) {
        if (c[i] == '.') {
            c[i] = '_';
            last = i;
        } else if (!dos_char(static_cast<unsigned char>(c[i]))) {
            c[i] = '_';
        }
    }
    // The last dot starts an extension if at most 3 characters follow it, or if the name is over 8
    // long and more than 3 characters stand before the dot. "archive.tar.gz" gives "archive_.gz"
    // and "index.html" gives "index.htm", but "a.html" becomes "a_html". A leading dot does not
    // count: ".profile" becomes "_profile".
    if (last != std::string::npos && last != 0 && (c.size() - last - 1 <= 3 || (c.size() > 8 && last > 3))) {
        std::string base = c.substr(0, std::min<size_t>(last, 8));
        std::string ext = c.substr(last + 1, 3);
        // Nothing after the dot: DOS drops it, and so does every place
        // that shows the name.
        return ext.empty() ? base : base + "." + ext;
    }
    return c.substr(0, 8);
}

} // namespace

int tar_safe_name(const std::string& in, std::string& out, bool& stripped)
{
    stripped = false;
    size_t b = 0;
    // Drive specs and slashes in any order ("/c:/x", "c:c:\\x") all go: what
    // is left must not name a drive or a root.
    while (true) {
        if (in.size() >= b + 2 && in[b + 1] == ':' &&
            ((in[b] >= 'A' && in[b] <= 'Z') || (in[b] >= 'a' && in[b] <= 'z'))) {
            b += 2;
        } else if (b < in.size() && (in[b] == '/' || in[b] == '\\')) {
            ++b;
        } else {
            break;
        }
        stripped = true;
    }
    bool dir = !in.empty() && (in.back() == '/' || in.back() == '\\');
    std::vector<std::string> parts;
    size_t p = b;
    while (p <= in.size()) {
        size_t e = in.find_first_of("/\\", p);
        if (e == std::string::npos) e = in.size();
        std::string part = in.substr(p, e - p);
        // Refused even in "a/../b", which would stay inside; `out` is then left as the caller had
        // it.
        if (part == "..") return TAR_NAME_UPWARD;
        if (!part.empty() && part != ".") parts.push_back(part);
        p = e + 1;
    }
    // A drive spec can also come to the front once "." parts are gone ("./c:/x").
    auto drive_first = [](const std::string& part) {
        return part.size() >= 2 && part[1] == ':' &&
               ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
    };
    while (!parts.empty() && drive_first(parts[0])) {
        parts[0].erase(0, 2);
        if (parts[0].empty()) parts.erase(parts.begin());
        stripped = true;
    }
    out.clear();
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    // Tested before the trailing slash is put back, so "./" counts as empty and does not come out
    // as "/".
    if (out.empty()) return TAR_NAME_EMPTY;
    if (dir) out += "/";
    return TAR_NAME_OK;
}

bool tar_dos_device_name(const std::string& component)
{
    // Only the text before the first dot counts, so "nul.tar.gz" is a device name too.
    const std::string base = ascii::upper(component.substr(0, component.find('.')));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

bool tar_rename_devices(std::string& name)
{
    bool renamed = false;
    size_t p = 0;
    while (p < name.size()) {
        size_t e = name.find_first_of("/\\", p);
        if (e == std::string::npos) e = name.size();
        std::string part = name.substr(p, e - p);
        if (tar_dos_device_name(part)) {
            // "_" in front, the base kept within its 8 characters.
            size_t dot = part.find('.');
            std::string base = "_" + part.substr(0, dot);
            std::string renamed_part = base.substr(0, 8) + (dot == std::string::npos ? "" : part.substr(dot));
            name.replace(p, e - p, renamed_part);
            // The part has grown, so the scan must go on from its new end, not the old one.
            e = p + renamed_part.size();
            renamed = true;
        }
        p = e + 1;
    }
    return renamed;
}

void tar_dos_name(std::string& name)
{
    std::string out;
    size_t p = 0;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        // Copied before shorten can see it, which would turn the colon into "_".
        out = name.substr(0, 2);
        p = 2;
    }
    if (p < name.size() && (name[p] == '/' || name[p] == '\\')) out += name[p++];
    while (p < name.size()) {
        size_t e = name.find_first_of("/\\", p);
        if (e == std::string::npos) {
            out += shorten(name.substr(p));
            break;
        }
        out += shorten(name.substr(p, e - p));
        out += name[e];
        p = e + 1;
    }
    name = out;
}
