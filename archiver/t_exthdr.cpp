// Extended header records of other writers.
#include "archiver/t_exthdr.h"

#include <cstdlib>
#include <cstring>

// Reads the data of extended headers into a TarExtended, which gathers what is to override the
// next ordinary header. tar_parse_pax and tar_parse_gnu_name fill the same path and linkpath
// fields, so the later call wins. Path, link path, size and time each have a have_ flag, and
// tar_apply_extended copies only the flagged ones into the TarEntry. Nothing here resets a
// TarExtended, so its values stay until its owner clears them.
bool tar_is_extension(char typeflag)
{
    return typeflag == 'x' || typeflag == 'g' || typeflag == 'L' || typeflag == 'K';
}

namespace {

// A decimal number that is all digits (an optional fraction of seconds
// ignored when `fraction`); false on anything else or an overflow.
bool decimal(const std::string& s, bool fraction, long long& out)
{
    size_t i = 0;
    bool neg = false;
    if (fraction && i < s.size() && s[i] == '-') {
        neg = true;
        ++i;
    }
    if (i >= s.size()) return false;
    long long v = 0;
    size_t digits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) {
        // Keeps v * 10 + 9 within 63 bits: v may be at most 922337203685477579 here, so the few
        // values from 9223372036854775800 up are refused as well.
        if (v > (0x7FFFFFFFFFFFFFFFLL - 9) / 10) return false;
        v = v * 10 + (s[i] - '0');
    }
    if (!digits) return false;
    if (i < s.size()) {
        if (!fraction || s[i] != '.') return false;
        for (++i; i < s.size(); ++i)
            if (s[i] < '0' || s[i] > '9') return false;
    }
    out = neg ? -v : v;
    return true;
}

} // namespace

// A later record with the same key replaces the earlier one. On false, records read before the bad
// one stay in `into`, so it must not be taken for a complete set.
bool tar_parse_pax(const std::string& data, TarExtended& into)
{
    size_t at = 0;
    while (at < data.size()) {
        // Writers pad the data with NULs to the block; nothing else may follow.
        if (data[at] == '\0') {
            for (size_t k = at; k < data.size(); ++k)
                if (data[k] != '\0') return false;
            break;
        }
        size_t sp = data.find(' ', at);
        if (sp == std::string::npos) return false;
        long long len = 0;
        if (!decimal(data.substr(at, sp - at), false, len)) return false;
        // LENGTH counts the whole record, its own digits included: "18 path=some/file\n" is 18
        // bytes, so from 0 the next record starts at 18. The least possible is the digits plus
        // three: the space, one character and the newline.
        if (len <= 0 || size_t(len) > data.size() - at || size_t(len) < sp - at + 3) return false;
        size_t end = at + size_t(len); // one past the record's "\n"
        if (data[end - 1] != '\n') return false;
        std::string rec = data.substr(sp + 1, end - 1 - (sp + 1));
        size_t eq = rec.find('=');
        if (eq == std::string::npos || eq == 0) return false;
        std::string key = rec.substr(0, eq), value = rec.substr(eq + 1);
        if (key == "path") {
            if (value.empty() || value.find('\0') != std::string::npos) return false;
            into.path = value;
            into.have_path = true;
        } else if (key == "linkpath") {
            if (value.find('\0') != std::string::npos) return false;
            into.linkpath = value;
            into.have_linkpath = true;
        } else if (key == "size") {
            long long v = 0;
            if (!decimal(value, false, v)) return false;
            into.size = v;
            into.have_size = true;
        } else if (key == "mtime") {
            long long v = 0;
            if (!decimal(value, true, v)) return false;
            // A time before 1970 is taken as 0.
            into.mtime = v < 0 ? 0 : v;
            into.have_mtime = true;
        } else if (key.rfind("GNU.sparse.", 0) == 0) {
            into.gnu_sparse = true;
            if (key == "GNU.sparse.name") into.sparse_name = value;
        }
        // Other keys (owners, access times, character sets) mean nothing on DOS.
        at = end;
    }
    into.any = true;
    return true;
}

bool tar_parse_gnu_name(const std::string& data, char typeflag, TarExtended& into)
{
    std::string name(data.c_str(), strnlen(data.c_str(), data.size()));
    if (name.empty()) return false;
    if (typeflag == 'L') {
        into.path = name;
        into.have_path = true;
    } else {
        into.linkpath = name;
        into.have_linkpath = true;
    }
    into.any = true;
    return true;
}

void tar_apply_extended(const TarExtended& x, TarEntry& e)
{
    if (x.have_path) e.name = x.path;
    if (x.have_linkpath) e.linkname = x.linkpath;
    // A hard link keeps the size of its own header; extract_link copies an earlier file and steps
    // over no data for the entry.
    if (x.have_size && e.typeflag != '1') e.size = x.size;
    if (x.have_mtime) e.mtime = x.mtime;
}
