// The log of the undo journal: how an entry is written as a record, the
// rules for the paths a log may name, and the reading of a whole log.
#include "platform/dos/journal_impl.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>

namespace dos::detail::journal {

// ---------------------------------------------------------------- encoding

uint32_t crc32_update(uint32_t crc, const char* data, size_t n)
{
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        made = true;
    }
    uint32_t c = crc ^ 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ uint8_t(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t crc32(const std::string& s) { return crc32_update(0, s.data(), s.size()); }

void put(std::string& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
}

uint64_t get(const std::string& in, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(uint8_t(in[at + size_t(i)])) << (8 * i);
    return v;
}

std::string encode(const Entry& e)
{
    std::string p;
    p += e.type;
    put(p, e.seq, 4);
    p += char((e.is_dir ? 1 : 0) | (e.attr_present ? 2 : 0) | (e.in_log ? 4 : 0));
    put(p, e.size, 8);
    put(p, e.mode, 4);
    put(p, e.attr, 4);
    put(p, uint64_t(e.mtime_s), 8);
    put(p, e.mtime_ns, 4);
    put(p, e.crc, 4);
    put(p, e.path.size(), 2);
    p += e.path;
    put(p, e.other.size(), 2);
    p += e.other;
    std::string rec;
    put(rec, p.size(), 4);
    put(rec, crc32(p), 4);
    return rec + p;
}

constexpr size_t kFixed = 1 + 4 + 1 + 8 + 4 + 4 + 8 + 4 + 4;

bool decode(const std::string& p, Entry& e)
{
    if (p.size() < kFixed + 4) return false;
    e = Entry{};
    e.type = p[0];
    e.seq = uint32_t(get(p, 1, 4));
    unsigned flags = uint8_t(p[5]);
    e.is_dir = flags & 1;
    e.attr_present = flags & 2;
    e.in_log = flags & 4;
    e.size = get(p, 6, 8);
    e.mode = uint32_t(get(p, 14, 4));
    e.attr = uint32_t(get(p, 18, 4));
    e.mtime_s = int64_t(get(p, 22, 8));
    e.mtime_ns = uint32_t(get(p, 30, 4));
    e.crc = uint32_t(get(p, 34, 4));
    size_t at = kFixed;
    size_t n = size_t(get(p, at, 2));
    at += 2;
    if (at + n + 2 > p.size()) return false;
    e.path = p.substr(at, n);
    at += n;
    size_t m = size_t(get(p, at, 2));
    at += 2;
    if (at + m != p.size()) return false;
    e.other = p.substr(at, m);
    return true;
}

std::string save_name(uint32_t seq)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X.SAV", unsigned(seq));
    return b;
}

// ---------------------------------------------------------------- paths

bool below(const std::string& path, const std::string& root)
{
    return path == root ||
           (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '\\');
}

bool reserved(const std::string& path) { return below(path, undo::DIR) || below(path, "C:\\_TEMPO_"); }

// A root the journal may act below: a directory, not a drive's root, clear
// of the journal and the work directory.
bool sound_root(const std::string& root, std::string& norm)
{
    DosPath p;
    if (!parse_path(root.c_str(), false, p) || p.parts.empty()) return false;
    norm = p.text();
    return !reserved(norm) && !below(undo::DIR, norm) && !below("C:\\_TEMPO_", norm);
}

bool in_roots(const std::vector<std::string>& roots, const std::string& path)
{
    if (reserved(path)) return false;
    for (const std::string& r : roots)
        if (below(path, r)) return true;
    return false;
}

// A directory at the top of a drive: where a new data root is made.
bool top_level(const std::string& path)
{
    size_t first = path.find('\\');
    return first != std::string::npos && path.find('\\', first + 1) == std::string::npos && first + 1 < path.size();
}

// ---------------------------------------------------------------- reading

std::string LogFile::substr(uint64_t at, uint64_t n) const
{
    std::string out(size_t(std::min<uint64_t>(n, at < length ? length - at : 0)), '\0');
    size_t done = 0;
    while (done < out.size()) {
        ssize_t r = ::pread(fd, out.data() + done, out.size() - done, off_t(at + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += size_t(r);
    }
    out.resize(done);
    return out;
}

uint32_t LogFile::crc(uint64_t at, uint64_t n) const
{
    uint32_t c = 0;
    // Bytes that cannot be read are not the bytes that were kept.
    return crc_range(fd, at, n, c) ? c : ~c;
}

undo::Status parse_log(const LogFile& log, undo::Journal& j, std::string& why)
{
    j = undo::Journal{};
    const std::string header = log.substr(0, kHeader);
    if (header.size() < kHeader || std::memcmp(header.data(), kMagic, 8) != 0) {
        why = "C:\\_UNDO_\\UNDO.LOG is not an undo journal";
        return undo::FOREIGN;
    }
    if (get(header, 8, 4) != kVersion) {
        why = "the undo journal has version " + std::to_string(get(header, 8, 4)) + ", this program reads version " +
              std::to_string(kVersion);
        return undo::FOREIGN;
    }
    std::map<uint32_t, size_t> by_seq;
    uint64_t at = kHeader;
    uint32_t last = 0;
    while (at < log.size()) {
        bool tail = false;
        Entry e;
        if (log.size() - at < 8) {
            tail = true;
        } else {
            const std::string lc = log.substr(at, 8);
            uint32_t len = uint32_t(get(lc, 0, 4)), crc = uint32_t(get(lc, 4, 4));
            if (len > kMaxPayload) {
                // Longer than any record written: not one cut short.
                why = "record at byte " + std::to_string(at) + " of the undo journal is damaged";
                return undo::DAMAGED;
            }
            if (log.size() - at - 8 < len) {
                tail = true;
            } else {
                std::string p = log.substr(at + 8, len);
                // Whole but wrong is damage, even at the end: a record
                // that was being written when the run stopped ends short.
                if (crc32(p) != crc || !decode(p, e)) {
                    why = "record at byte " + std::to_string(at) + " of the undo journal is damaged";
                    return undo::DAMAGED;
                }
                at += 8 + len;
                if (e.type == Entry::SAVED && e.in_log) {
                    // The file's bytes and their CRC follow the entry.
                    if (e.size > kMaxCopy) {
                        why = "the saved " + e.path + " in the undo journal is damaged";
                        return undo::DAMAGED;
                    }
                    if (log.size() - at < e.size + 4) {
                        tail = true;
                    } else if (log.crc(at, e.size) != uint32_t(get(log.substr(at + e.size, 4), 0, 4))) {
                        why = "the saved " + e.path + " in the undo journal is damaged";
                        return undo::DAMAGED;
                    }
                    e.log_at = at;
                    at += e.size + 4;
                }
            }
        }
        if (tail) break; // written only partly: what it would undo never happened
        if (e.type == ROOT) {
            std::string norm;
            if (!sound_root(e.path, norm) || norm != e.path) {
                why = "the undo journal names " + e.path + " as a root, where no journal may act";
                return undo::OUTSIDE;
            }
            j.roots.push_back(norm);
            continue;
        }
        if (e.type == UNDONE) {
            auto it = by_seq.find(e.seq);
            if (it == by_seq.end()) {
                why = "the undo journal marks entry " + std::to_string(e.seq) + " done, which it does not hold";
                return undo::DAMAGED;
            }
            j.entries[it->second].undone = true;
            continue;
        }
        if (e.type != Entry::MADE && e.type != Entry::SAVED && e.type != Entry::FOLDER && e.type != Entry::LINK &&
            e.type != Entry::MOVED) {
            why = "the undo journal holds an entry of unknown type " + std::to_string(int(e.type));
            return undo::DAMAGED;
        }
        if (e.seq <= last) {
            why = "the undo journal's entries are out of order at " + std::to_string(e.seq);
            return undo::DAMAGED;
        }
        last = e.seq;
        DosPath dp;
        bool named = parse_path(e.path.c_str(), false, dp) && dp.text() == e.path;
        bool allowed = named && in_roots(j.roots, e.path);
        if (allowed && e.type == Entry::MOVED) {
            DosPath dq;
            allowed = parse_path(e.other.c_str(), false, dq) && dq.text() == e.other && in_roots(j.roots, e.other);
        }
        if (!allowed) {
            why = "the undo journal names " + e.path + (e.type == Entry::MOVED ? " and " + e.other : "") +
                  ", outside the directories it was kept for";
            return undo::OUTSIDE;
        }
        by_seq[e.seq] = j.entries.size();
        j.entries.push_back(e);
    }
    if (j.roots.empty()) {
        why = "the undo journal names no root";
        return undo::DAMAGED;
    }
    return undo::OK;
}

} // namespace dos::detail::journal
