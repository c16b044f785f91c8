// Stepping over data, the reading loop that compare, list and extract share,
// the name list and the verbose listing.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

#include "archiver/t_buffer.h"
#include "archiver/t_exthdr.h"
#include "archiver/t_list.h"

namespace {

// Walks an archive entry by entry for the operations that read it, and prints the verbose listing.
// tar_read_and fetches a block, decodes it as a header, folds in any extended headers before it,
// filters by name, exclusion and date, and hands the rest to a callback. Reading has a single
// position, so whoever takes an entry must use up its header, then its map blocks, then its data;
// otherwise the loop would decode leftover data as a header. The found marks, the starting-file
// flag and the column width are file-level state shared between calls.
TarRun& R() { return *g_tar; }

} // namespace

// For links, devices, folders, pipes and volume headers the size field is ignored, so a hard link
// whose header states a size does not make the reader swallow the headers after it. For 'S' the
// result is the stored size, not realsize.
long long tar_data_size(const TarEntry& e)
{
    switch (e.typeflag) {
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case 'V': return 0;
        default: return e.size;
    }
}

// Seeks where it can and reads the rest. The seek is asked for at most all blocks but the last, so
// the end of the data still goes through tar_findrec and a missing end is noticed. With 512-byte
// blocks, 1025 bytes fill three: up to two are sought over, leaving 1 byte to read. A size of zero
// touches nothing.
void tar_skip_data(const std::string& name, long long size, long long done)
{
    long long total = size + done;
    long long left = size;
    while (left > 0) {
        // Whole records past those read are sought over, not read.
        long long passed = tar_seek_over((left - 1) / TAR_BLOCK);
        left -= passed * (long long)TAR_BLOCK;
        // Registered before the next block is fetched, with left already lowered by what was
        // sought over, so the figures describe the block about to be read.
        tar_register(name.c_str(), total, left);
        unsigned char* b = tar_findrec();
        if (!b) tar_fatal(TAR_EXIT_ARCHIVE, "Unexpected EOF on archive file");
        long long room = (long long)(tar_endofrecs() - b);
        long long take = std::min(left, room);
        // Data is padded to whole blocks, so the count rounds up: 1000 bytes take 2 blocks.
        // tar_userec gets the last of them, here b + 512, which marks the earlier ones as used
        // too.
        size_t blocks = size_t((take + TAR_BLOCK - 1) / TAR_BLOCK);
        tar_userec(b + (blocks - 1) * TAR_BLOCK);
        left -= take;
    }
}

void tar_data_pieces(const TarEntry& e, long long size, long long done,
                     const std::function<void(const unsigned char* data, size_t n)>& piece)
{
    long long total = size + done;
    long long left = size;
    while (left > 0) {
        tar_register(e.name.c_str(), total, left);
        unsigned char* b = tar_findrec();
        if (!b) tar_fatal(TAR_EXIT_ARCHIVE, "Unexpected EOF on archive file");
        long long room = (long long)(tar_endofrecs() - b);
        // A piece ends at the end of the data or of the buffered records, whichever comes first,
        // so the last one need not be a multiple of the block size and its padding is not passed
        // on.
        long long take = std::min(left, room);
        piece(b, size_t(take));
        size_t blocks = size_t((take + TAR_BLOCK - 1) / TAR_BLOCK);
        tar_userec(b + (blocks - 1) * TAR_BLOCK);
        left -= take;
    }
}

void tar_skip_extended(const TarEntry& e)
{
    // Uses up the map blocks between a sparse header and its data. tar_sparse_map uses up the same
    // blocks, so call one or the other for an entry: a second pass would take file data for map
    // blocks.
    if (!e.isextended) return;
    while (true) {
        unsigned char* b = tar_findrec();
        if (!b) tar_fatal(TAR_EXIT_ARCHIVE, "Unexpected EOF on archive file");
        // The flag is copied out while the block is still current, before it is marked used.
        bool more = b[tarh::EXT_ISEXTENDED] != 0;
        tar_userec(b);
        if (!more) break;
    }
}

std::vector<std::pair<long long, long long>> tar_sparse_map(const TarEntry& e)
{
    std::vector<std::pair<long long, long long>> map;
    // The pieces held in the header come first, then those of the map blocks, which keeps the map
    // in the order of the stored data.
    for (auto& s : e.sparse)
        if (s[1] > 0) map.emplace_back(s[0], s[1]);
    bool more = e.isextended;
    while (more) {
        unsigned char* b = tar_findrec();
        if (!b) tar_fatal(TAR_EXIT_ARCHIVE, "Unexpected EOF on archive file");
        for (int i = 0; i < tarh::EXT_SPARSE_COUNT; ++i) {
            // Each slot is 24 bytes, an octal offset in the first 12 and an octal length in the
            // next 12, so slot 2 starts at byte 48. Slots without a positive length add nothing to
            // the map.
            long long off = tar_from_oct(reinterpret_cast<char*>(b + 24 * i), 12);
            long long len = tar_from_oct(reinterpret_cast<char*>(b + 24 * i + 12), 12);
            if (off >= 0 && len > 0) map.emplace_back(off, len);
        }
        more = b[tarh::EXT_ISEXTENDED] != 0;
        tar_userec(b);
    }
    return map;
}

// ---------------------------------------------------------------- name list
bool tar_wildmat(const char* p, const char* t)
{
    // The pattern must cover the whole text. A slash is an ordinary character here, so '*' and '?'
    // match it too: "src*" matches "src/a/b.c". There is no escape character.
    for (; *p; ++p, ++t) {
        if (*p == '*') {
            while (*p == '*') ++p;
            if (!*p) return true;
            // Tries the rest of the pattern at each remaining position, calling itself again for
            // every further star, so patterns with many stars can become slow on long names.
            for (; *t; ++t)
                if (tar_wildmat(p, t)) return true;
            return false;
        }
        if (!*t) return false;
        if (*p == '?') continue;
        if (*p == '[') {
            const char* q = p + 1;
            bool neg = *q == '!' || *q == '^';
            if (neg) ++q;
            bool hit = false;
            const char* start = q;
            // A ']' directly after the opening (or after the negation) is a member of the set, so
            // "[]a]" matches ']' or 'a'. A '-' just before the closing bracket is literal as well.
            while (*q && (*q != ']' || q == start)) {
                if (q[1] == '-' && q[2] && q[2] != ']') {
                    if (static_cast<unsigned char>(*t) >= static_cast<unsigned char>(*q) &&
                        static_cast<unsigned char>(*t) <= static_cast<unsigned char>(q[2]))
                        hit = true;
                    q += 3;
                } else {
                    if (*q == *t) hit = true;
                    ++q;
                }
            }
            if (!*q) return false; // no closing bracket
            if (hit == neg) return false;
            // q stands on the closing bracket; the loop's own step then moves past it and past the
            // one character matched.
            p = q;
            continue;
        }
        if (*p != *t) return false;
    }
    return *t == '\0';
}

namespace {
// Parallel to the name list, with the same indexes. It stays empty until a name first matches, so
// readers must check its size.
std::vector<bool> g_found;
bool g_started = false;
} // namespace

bool tar_name_match(const std::string& name)
{
    TarRun& r = R();
    const std::vector<std::string>& names = r.s.names;
    // Everything before the starting file is refused. Once that entry, or one beneath it, turns
    // up, the flag lets all later entries go on to the name list.
    if (!r.s.starting_file.empty() && !g_started) {
        if (name != r.s.starting_file && name.rfind(r.s.starting_file + "/", 0) != 0) return false;
        g_started = true;
    }
    bool any = false;
    for (size_t i = 0; i < names.size(); ++i) {
        // "-C" and the folder after it are a pair within the list, not names to look for.
        if (names[i] == "-C") {
            ++i;
            continue;
        }
        any = true;
        const std::string& n = names[i];
        bool hit;
        if (n.find_first_of("*?[") != std::string::npos) {
            hit = tar_wildmat(n.c_str(), name.c_str());
        } else {
            // A plain name also takes in what lies beneath it: "docs/" is cut to "docs" and
            // matches "docs", "docs/" and "docs/a.txt", but not "docs2".
            std::string bare = n;
            while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
            hit = name == bare || name == bare + "/" || name.rfind(bare + "/", 0) == 0;
        }
        if (hit) {
            if (g_found.size() < names.size()) g_found.resize(names.size());
            g_found[i] = true;
            return true;
        }
    }
    // A list without real names, empty or holding only -C pairs, lets every entry through.
    return !any;
}

void tar_names_notfound()
{
    TarRun& r = R();
    const std::vector<std::string>& names = r.s.names;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "-C") {
            ++i;
            continue;
        }
        // An index past the end of g_found was never marked, which covers the case where nothing
        // matched at all.
        if (i >= g_found.size() || !g_found[i]) {
            tar_msg("%s not found in archive", names[i].c_str());
            tar_count_error();
        }
    }
    // Both outlive the TarRun they served, so they are reset for the next pass over an archive.
    g_found.clear();
    g_started = false;
}

bool tar_excluded(const std::string& name)
{
    TarRun& r = R();
    // Patterns must match the whole name, while texts count wherever they occur in it.
    for (const std::string& p : r.s.exclude_patterns)
        if (tar_wildmat(p.c_str(), name.c_str())) return true;
    for (const std::string& t : r.s.exclude_texts)
        if (name.find(t) != std::string::npos) return true;
    return false;
}

// ---------------------------------------------------------------- listing
namespace {
// Widest user, group and size seen so far, plus one. It only grows during a pass, so columns shift
// when a wider entry appears, and lines already printed stay as they are.
int g_size_width = 0;
}

static std::string mode_text(const TarEntry& e)
{
    char type;
    switch (e.typeflag) {
        // A trailing slash marks a folder even when the type says plain file.
        case '0':
        case '1':
        case 'S': type = (!e.name.empty() && e.name.back() == '/') ? 'd' : '-'; break;
        case '2': type = 'l'; break;
        case '3': type = 'c'; break;
        case '4': type = 'b'; break;
        case '5':
        case 'D': type = 'd'; break;
        case '6': type = 'p'; break;
        case '7': type = 'C'; break;
        case 'M': type = 'M'; break;
        case 'V': type = 'V'; break;
        default: type = '?'; break;
    }
    std::string m(1, type);
    const char* rwx = "rwxrwxrwx";
    // The mask moves from owner read down to others' execute, so mode 0644 gives "rw-r--r--".
    for (int i = 0; i < 9; ++i) m += (e.mode & (0400 >> i)) ? rwx[i] : '-';
    return m;
}

void tar_print_name(const char* prefix, const TarEntry& e, long long block_no)
{
    TarRun& r = R();
    std::string text;
    if (r.s.record_numbers) {
        char rec[32];
        std::snprintf(rec, sizeof rec, "rec %10lld: ", block_no < 0 ? 0LL : block_no);
        text += rec;
    }
    if (prefix) text += prefix;
    if (r.s.verbose <= 1) {
        text += e.name + "\n";
        tar_msg_kind(TAR_MSG_NAME, "%s", text.c_str());
        return;
    }
    // Names are used only from a standard header that fills them in; otherwise the numeric ids are
    // shown.
    std::string user = e.standard && !e.uname.empty() ? e.uname : std::to_string(e.uid);
    std::string group = e.standard && !e.gname.empty() ? e.gname : std::to_string(e.gid);
    std::string size;
    if (e.typeflag == '3' || e.typeflag == '4')
        size = std::to_string(e.devmajor) + "," + std::to_string(e.devminor);
    else
        size = std::to_string(e.typeflag == 'S' ? e.realsize : e.size);
    // "bob", "staff" and "1234" give 3 + 5 + 4 + 1 = 13, and the size field below is then 13 - 3 -
    // 5 - 1 = 4 wide. As g_size_width is at least pad, that field is never narrower than the size
    // text.
    int pad = int(user.size() + group.size() + size.size()) + 1;
    if (pad > g_size_width) g_size_width = pad;
    std::string when = "--- --- -- --:--:-- ----";
    time_t t = time_t(e.mtime);
    struct tm tmv;
    if (::localtime_r(&t, &tmv)) {
        char buf[64];
        if (std::strftime(buf, sizeof buf, "%b %e %H:%M %Y", &tmv)) when = buf;
    }
    char line[1024];
    // The text is cut at 1023 characters if it is longer. Link target and line end are added
    // afterwards, so they survive the cut.
    std::snprintf(line, sizeof line, "%s %s/%s %*s %s %s", mode_text(e).c_str(), user.c_str(), group.c_str(),
                  int(g_size_width - user.size() - group.size() - 1), size.c_str(), when.c_str(), e.name.c_str());
    text += line;
    switch (e.typeflag) {
        case '1': text += " link to " + e.linkname + "\n"; break;
        case '2': text += " -> " + e.linkname + "\n"; break;
        case 'M': text += "  (Continued at byte " + std::to_string(e.offset) + ")\n"; break;
        case 'V': text += "  (Volume Header)\n"; break;
        case '0':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case 'D':
        case 'S': text += "\n"; break;
        default: text += std::string(" unknown file type '") + e.typeflag + "'\n"; break;
    }
    tar_msg_kind(TAR_MSG_NAME, "%s", text.c_str());
}

void tar_print_header(const TarEntry& e, long long block_no) { tar_print_name(nullptr, e, block_no); }

// ---------------------------------------------------------------- the reading loop
namespace {

constexpr long long EXTENDED_MAX = 1 << 20; // bytes of extended header data taken

// Reads the data of an extended header (the header block is used) and
// gathers what it says for the next member.
void read_extended(const TarEntry& e, TarExtended& x, bool& said_global)
{
    // The data is read through even when it is too large to keep, because the next header follows
    // it. Oversized data then counts as unreadable.
    std::string data;
    bool keep = e.size <= EXTENDED_MAX;
    tar_data_pieces(e, e.size, 0, [&](const unsigned char* b, size_t take) {
        if (keep) data.append(reinterpret_cast<const char*>(b), take);
    });
    if (e.typeflag == 'g') {
        if (!said_global) tar_msg("%s: global extended header skipped", e.name.c_str());
        said_global = true;
        return;
    }
    bool ok = keep && (e.typeflag == 'x' ? tar_parse_pax(data, x) : tar_parse_gnu_name(data, e.typeflag, x));
    if (!ok) {
        // Setting any as well as bad makes tar_read_and look at ext for the next member and refuse
        // it.
        x.any = x.bad = true;
        tar_msg("%s: extended header '%c' cannot be read", e.name.c_str(), e.typeflag);
    }
}

} // namespace

void tar_read_and(const std::function<void(const TarEntry&, unsigned char*)>& op)
{
    TarRun& r = R();
    tar_open_archive(AR_READ);
    g_size_width = 0;
    // Kind of the previous header. A run of bad blocks is reported and counted as one error, and
    // the remark about not being a tar archive appears only if the very first block is bad.
    enum { BEGIN, GOOD, BAD, ZERO } prev = BEGIN;
    TarExtended ext;
    bool said_global = false;
    while (true) {
        unsigned char* b = tar_findrec();
        if (!b) break;
        TarEntry e;
        int st = tar_decode_header(b, e);
        if (st == TAR_HEADER_BAD) {
            tar_userec(b);
            ext = TarExtended{}; // what it announced is lost with it, not passed to the next one
            if (prev == BEGIN) tar_msg("Hmm, this doesn't look like a tar archive.");
            if (prev != BAD) {
                tar_msg("Skipping to next file header...\n");
                tar_count_error();
            }
            prev = BAD;
            continue;
        }
        if (st == TAR_HEADER_ZERO) {
            // A zero block ends the archive unless option handling set ignore_zeros, in which case
            // reading goes on behind it.
            tar_userec(b);
            if (r.s.ignore_zeros) {
                prev = ZERO;
                continue;
            }
            break;
        }
        prev = GOOD;
        // Extension headers are gathered in ext, several in a row if need be, until an ordinary
        // member takes them up.
        if (tar_is_extension(e.typeflag)) {
            tar_userec(b);
            read_extended(e, ext, said_global);
            continue;
        }
        if (ext.any) {
            // Applied before any filtering, so names and exclusions are compared with the full
            // name and not the shortened one in the header.
            tar_apply_extended(ext, e);
            bool bad = ext.bad, sparse = ext.gnu_sparse && !bad;
            std::string real = ext.sparse_name.empty() ? e.name : ext.sparse_name;
            ext = TarExtended{};
            if (sparse) {
                // Taken as it stands it would be a file of map and pieces
                // under a made-up folder name.
                tar_msg("%s: a sparse file in GNU's extended form, which is not read here; not taken", real.c_str());
                tar_count_error();
                tar_userec(b);
                tar_skip_data(e.name, tar_data_size(e), 0);
                continue;
            }
            if (bad) {
                // Under its plain header name the member would land under a
                // name cut short: it is not taken at all.
                tar_msg("%s: its extended header is damaged; not taken", e.name.c_str());
                tar_count_error();
                tar_userec(b);
                tar_skip_extended(e);
                if (e.typeflag != '5') tar_skip_data(e.name, tar_data_size(e), e.typeflag == 'M' ? e.offset : 0);
                continue;
            }
        }
        // The name is matched first, which marks it as found even if exclusion or date then drops
        // the entry; such a name is not reported as missing.
        bool wanted = tar_name_match(e.name) && !tar_excluded(e.name);
        if (wanted && r.s.newer_set && e.mtime < r.s.newer_than) wanted = false;
        if (!wanted) {
            tar_userec(b);
            tar_skip_extended(e);
            // A continued entry passes its offset as the bytes already done: 3000 bytes at offset
            // 7000 register a total of 10000.
            if (e.typeflag != '5') tar_skip_data(e.name, tar_data_size(e), e.typeflag == 'M' ? e.offset : 0);
            continue;
        }
        op(e, b);
    }
    tar_close_archive();
    tar_names_notfound();
}

void tar_list_archive()
{
    tar_read_and([](const TarEntry& e, unsigned char* b) {
        TarRun& r = R();
        // The block number is taken while b is still unused, and printed after the block has been
        // given up.
        long long at = tar_block_number(b);
        tar_userec(b);
        if (r.s.verbose) tar_print_header(e, at);
        tar_skip_extended(e);
        tar_skip_data(e.name, tar_data_size(e), e.typeflag == 'M' ? e.offset : 0);
    });
}
