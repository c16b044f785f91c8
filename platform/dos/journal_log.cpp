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
        // Entry i is what the byte i leaves after eight shifts, low bit first, with the polynomial
        // folded in whenever a 1 falls out. The table is built on the first call and kept.
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        made = true;
    }
    // The final inversion of the previous call is taken back here and applied again at the end. So
    // calls chain: starting from 0, the CRC of "AB" equals that of "A" handed on with "B", which
    // lets crc_range go through a file in pieces.
    uint32_t c = crc ^ 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ uint8_t(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t crc32(const std::string& s) { return crc32_update(0, s.data(), s.size()); }

void put(std::string& out, uint64_t v, int bytes)
{
    // Lowest byte first: 0x1234 in 2 bytes is appended as 0x34, 0x12. Bits above the given width
    // are dropped.
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
}

uint64_t get(const std::string& in, size_t at, int bytes)
{
    uint64_t v = 0;
    // The cast through uint8_t matters where char is signed: a byte of 0x80 or more would
    // otherwise extend its sign over all the higher bytes of v. There is no bounds check, so in
    // must reach to at + bytes.
    for (int i = 0; i < bytes; ++i) v |= uint64_t(uint8_t(in[at + size_t(i)])) << (8 * i);
    return v;
}

namespace {

// Overwrites bytes in place and never grows the string, so out must already cover the field;
// encode starts from strings of FIXED and FRAME zero bytes for this.
void put_at(std::string& out, layout::At f, uint64_t v)
{
    for (int i = 0; i < f.size; ++i) out[f.off + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

uint64_t get_at(const std::string& in, layout::At f) { return get(in, f.off, f.size); }

} // namespace

// The payload is built first because the frame carries its length and CRC. A path of 10 bytes with
// an empty second name gives 38 + 2 + 10 + 2 = 52 bytes of payload and a record of 60. log_at and
// undone are not written: parse_log works them out from the log itself.
std::string encode(const Entry& e)
{
    using namespace layout;
    std::string p(FIXED, '\0');
    put_at(p, TYPE, uint8_t(e.type));
    put_at(p, SEQ, e.seq);
    put_at(p, FLAGS, (e.is_dir ? IS_DIR : 0) | (e.attr_present ? ATTR_PRESENT : 0) | (e.in_log ? IN_LOG : 0));
    put_at(p, SIZE, e.size);
    put_at(p, MODE, e.mode);
    put_at(p, ATTR, e.attr);
    // A time before 1970 is negative; it goes through as its 64-bit pattern and decode casts it
    // back unchanged.
    put_at(p, MTIME_S, uint64_t(e.mtime_s));
    put_at(p, MTIME_NS, e.mtime_ns);
    put_at(p, KEPT_CRC, e.crc);
    put(p, e.path.size(), NAME_LEN);
    p += e.path;
    put(p, e.other.size(), NAME_LEN);
    p += e.other;
    std::string rec(FRAME, '\0');
    put_at(rec, LENGTH, p.size());
    put_at(rec, CRC, crc32(p));
    return rec + p;
}

bool decode(const std::string& p, Entry& e)
{
    using namespace layout;
    // 42 bytes is the least: the fixed fields and two empty names. Past this test the fixed fields
    // and the first length can be read without running off the end.
    if (p.size() < FIXED + 2 * NAME_LEN) return false;
    e = Entry{};
    e.type = char(get_at(p, TYPE));
    e.seq = uint32_t(get_at(p, SEQ));
    unsigned flags = unsigned(get_at(p, FLAGS));
    e.is_dir = flags & IS_DIR;
    e.attr_present = flags & ATTR_PRESENT;
    e.in_log = flags & IN_LOG;
    e.size = get_at(p, SIZE);
    e.mode = uint32_t(get_at(p, MODE));
    e.attr = uint32_t(get_at(p, ATTR));
    e.mtime_s = int64_t(get_at(p, MTIME_S));
    e.mtime_ns = uint32_t(get_at(p, MTIME_NS));
    e.crc = uint32_t(get_at(p, KEPT_CRC));
    size_t at = FIXED;
    size_t n = size_t(get(p, at, NAME_LEN));
    at += NAME_LEN;
    // Counts the second name's length field too, so that the read of it below stays inside p.
    if (at + n + NAME_LEN > p.size()) return false;
    e.path = p.substr(at, n);
    at += n;
    size_t m = size_t(get(p, at, NAME_LEN));
    at += NAME_LEN;
    // The second name must end exactly at the payload's end; bytes left over are refused like
    // missing ones.
    if (at + m != p.size()) return false;
    e.other = p.substr(at, m);
    return true;
}

std::string save_name(uint32_t seq)
{
    char b[16];
    // Eight hex digits hold any 32-bit number, so names are of one length and never collide: entry
    // 26 is 0000001A.SAV.
    std::snprintf(b, sizeof b, "%08X.SAV", unsigned(seq));
    return b;
}

// ---------------------------------------------------------------- paths

bool below(const std::string& path, const std::string& root)
{
    // The backslash after the prefix keeps C:\DATA2 from counting as below C:\DATA. The comparison
    // is byte by byte, so both paths must be in the normal form of DosPath::text().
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
    // Tested both ways: a root may neither lie in one of the two directories nor contain one. norm
    // is already set when this test refuses the root.
    return !reserved(norm) && !below(undo::DIR, norm) && !below("C:\\_TEMPO_", norm);
}

bool in_roots(const std::vector<std::string>& roots, const std::string& path)
{
    // Comes before the roots, so no root can open up the reserved directories.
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
    // Cut to what the file has; a start at or past the end gives an empty string instead of a
    // wrapped subtraction.
    std::string out(size_t(std::min<uint64_t>(n, at < length ? length - at : 0)), '\0');
    size_t done = 0;
    while (done < out.size()) {
        ssize_t r = ::pread(fd, out.data() + done, out.size() - done, off_t(at + done));
        if (r < 0 && errno == EINTR) continue;
        // A failed or early-ending read gives a shorter string, not an error, so callers must look
        // at the size or a checksum.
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

// Reads records in order until the log ends or one is cut short. On any status but OK, why holds
// the reason and j may be partly filled.
undo::Status parse_log(const LogFile& log, undo::Journal& j, std::string& why)
{
    j = undo::Journal{};
    const std::string header = log.substr(0, layout::HEADER);
    if (header.size() < layout::HEADER ||
        std::memcmp(header.data() + layout::MAGIC.off, kMagic, size_t(layout::MAGIC.size)) != 0) {
        why = "C:\\_UNDO_\\UNDO.LOG is not an undo journal";
        return undo::FOREIGN;
    }
    if (get_at(header, layout::VERSION) != kVersion) {
        why = "the undo journal has version " + std::to_string(get_at(header, layout::VERSION)) +
              ", this program reads version " + std::to_string(kVersion);
        return undo::FOREIGN;
    }
    // From entry number to index in j.entries; an index stays good while the vector grows.
    std::map<uint32_t, size_t> by_seq;
    uint64_t at = layout::HEADER;
    uint32_t last = 0;
    while (at < log.size()) {
        bool tail = false;
        Entry e;
        if (log.size() - at < layout::FRAME) {
            tail = true;
        } else {
            const std::string lc = log.substr(at, layout::FRAME);
            uint32_t len = uint32_t(get_at(lc, layout::LENGTH)), crc = uint32_t(get_at(lc, layout::CRC));
            if (len > kMaxPayload) {
                // Longer than any record written: not one cut short.
                why = "record at byte " + std::to_string(at) + " of the undo journal is damaged";
                return undo::DAMAGED;
            }
            if (log.size() - at - layout::FRAME < len) {
                tail = true;
            } else {
                std::string p = log.substr(at + layout::FRAME, len);
                // Whole but wrong is damage, even at the end: a record
                // that was being written when the run stopped ends short.
                if (crc32(p) != crc || !decode(p, e)) {
                    why = "record at byte " + std::to_string(at) + " of the undo journal is damaged";
                    return undo::DAMAGED;
                }
                at += layout::FRAME + len;
                if (e.type == Entry::NAMES && !e.in_log) {
                    why = "the names of " + e.path + " in the undo journal are missing";
                    return undo::DAMAGED;
                }
                if ((e.type == Entry::SAVED || e.type == Entry::NAMES) && e.in_log) {
                    // The file's bytes (or the names) and their CRC follow the entry.
                    if (e.size > kMaxCopy) {
                        why = "the saved " + e.path + " in the undo journal is damaged";
                        return undo::DAMAGED;
                    }
                    // The limit above also keeps this sum from wrapping: a size near 2^64 plus 4
                    // would come out tiny and pass.
                    if (log.size() - at < e.size + layout::COPY_CRC) {
                        tail = true;
                    } else if (log.crc(at, e.size) !=
                               uint32_t(get(log.substr(at + e.size, layout::COPY_CRC), 0, layout::COPY_CRC))) {
                        why = "the saved " + e.path + " in the undo journal is damaged";
                        return undo::DAMAGED;
                    }
                    // The position of the bytes comes from where the record stands; undo_one reads
                    // the copy or the list of names from there.
                    e.log_at = at;
                    at += e.size + layout::COPY_CRC;
                }
            }
        }
        if (tail) break; // written only partly: what it would undo never happened
        // Roots must precede the entries they cover, since each entry is checked against the roots
        // read so far.
        if (e.type == ROOT) {
            std::string norm;
            if (!sound_root(e.path, norm) || norm != e.path) {
                why = "the undo journal names " + e.path + " as a root, where no journal may act";
                return undo::OUTSIDE;
            }
            j.roots.push_back(norm);
            continue;
        }
        // A mark repeats the number of an earlier entry, so it is handled before the order test
        // below, which would refuse it.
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
            e.type != Entry::MOVED && e.type != Entry::NAMES) {
            why = "the undo journal holds an entry of unknown type " + std::to_string(int(e.type));
            return undo::DAMAGED;
        }
        // Numbers must rise strictly, though gaps are allowed; with last starting at 0, entry 0 is
        // refused. This keeps each number, and so each save name, to one entry.
        if (e.seq <= last) {
            why = "the undo journal's entries are out of order at " + std::to_string(e.seq);
            return undo::DAMAGED;
        }
        last = e.seq;
        DosPath dp;
        bool named = parse_path(e.path.c_str(), false, dp) && dp.text() == e.path;
        bool allowed = named && in_roots(j.roots, e.path);
        // Undoing a move renames other back to path, so both ends must lie below a root. For a
        // link, other is its target and is not held to the roots.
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
    // Also reached by a log of only a header, or one cut short inside its first root record.
    if (j.roots.empty()) {
        why = "the undo journal names no root";
        return undo::DAMAGED;
    }
    return undo::OK;
}

} // namespace dos::detail::journal
