// The compare operation: each entry of the archive against the file it was
// made from (under the name extraction would give it).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "archiver/t_buffer.h"
#include "archiver/t_dir_os.h"
#include "archiver/t_list.h"

namespace {

// Compares archive entries with the files on disk, telling and counting the differences.
// tar_diff_init sizes the shared g_diff_buf; tar_diff_archive then hands diff_entry to
// tar_read_and and frees the buffer afterwards. diff_entry settles directories, links and special
// types itself and passes file entries to diff_file, which checks the status and then calls
// compare_data or compare_sparse. An entry's extension headers and data have to be used up even
// when its comparison ends early, or the next header would be looked for in the wrong place.
TarRun& R() { return *g_tar; }

// One buffer serves all the comparisons, so its content lasts only until the next read. It must
// not be empty while comparing: with size 0, compare_data would take pieces of 0 bytes and its
// loop would not advance.
std::vector<unsigned char> g_diff_buf;

void differs(const std::string& name, const char* what)
{
    tar_msg("%s: %s differs\n", name.c_str(), what);
    tar_count_error();
}

// fmt must hold exactly one %s, which a fills.
void report(const char* fmt, const std::string& a)
{
    tar_msg(fmt, a.c_str());
    tar_count_error();
}

// Compares `size` bytes of the archive with the open file; after the first
// difference or failure the rest is only stepped over.
void compare_data(int h, const TarEntry& e, const std::string& shown, long long done)
{
    // Once stop is set the callback does nothing more, but tar_data_pieces still runs through the
    // rest, so that the archive moves past this entry. Reading starts where the handle stands; for
    // a continued entry diff_file has sought to the offset first.
    bool stop = false;
    tar_data_pieces(e, e.size, done, [&](const unsigned char* b, size_t take) {
        // The archive may hand over more than a record at a time; the file
        // is read against it a buffer at a time.
        for (size_t at = 0; !stop && at < take;) {
            // With a buffer of 10240 bytes, a take of 25000 is compared as 10240, 10240 and 4520.
            const size_t piece = std::min(take - at, g_diff_buf.size());
            size_t got = 0;
            bool failed = false;
            while (got < piece) {
                int n = dos::read(h, g_diff_buf.data() + got, unsigned(piece - got));
                if (n < 0) failed = true;
                if (n <= 0) break;
                got += size_t(n);
            }
            if (failed) {
                report("can't read %s", shown);
                stop = true;
            } else if (got != piece) {
                tar_msg("%s: could only read %d of %d bytes\n", shown.c_str(), int(at + got), int(take));
                tar_count_error();
                stop = true;
            } else if (std::memcmp(g_diff_buf.data(), b + at, piece) != 0) {
                tar_msg("%s: data differs\n", shown.c_str());
                tar_count_error();
                stop = true;
            }
            at += piece;
        }
    });
}

// Reads n bytes of the file at `at` into the compare buffer; false (told and
// counted) when it cannot.
bool read_at(int h, long long at, size_t n, const std::string& shown)
{
    size_t got = 0;
    // n must not exceed the size of g_diff_buf; both callers cap it. Each call seeks for itself,
    // so checks of holes and of stored pieces can alternate on one handle.
    bool failed = dos::lseek(h, long(at), 0) < 0;
    while (!failed && got < n) {
        int k = dos::read(h, g_diff_buf.data() + got, unsigned(n - got));
        if (k < 0) failed = true;
        if (k <= 0) break;
        got += size_t(k);
    }
    if (failed) {
        report("can't read %s", shown);
        return false;
    }
    if (got != n) {
        tar_msg("%s: could only read %d of %d bytes\n", shown.c_str(), int(got), int(n));
        tar_count_error();
        return false;
    }
    return true;
}

// The file holds zeros from `from` to `to` (a hole of a sparse entry).
bool zeros(int h, long long from, long long to, const std::string& shown)
{
    // An empty range holds nothing but zeros and gives true, as for a file that starts with data
    // (0 to 0).
    while (from < to) {
        size_t n = size_t(std::min<long long>(to - from, (long long)g_diff_buf.size()));
        if (!read_at(h, from, n, shown)) return false;
        for (size_t i = 0; i < n; ++i)
            if (g_diff_buf[i]) {
                tar_msg("%s: data differs\n", shown.c_str());
                tar_count_error();
                return false;
            }
        from += (long long)n;
    }
    return true;
}

// A sparse entry against the file: each stored piece at its offset, the
// holes between them as zeros.
void compare_sparse(int h, const TarEntry& e, const std::string& shown)
{
    const std::vector<std::pair<long long, long long>> map = tar_sparse_map(e);
    // The archive packs the stored pieces together without the holes. piece and in_piece mark the
    // place in the map, and done_to the file offset checked so far; they outlive a round of the
    // loop because a piece may run on into the next record. With pieces (0, 1024) and (4096, 512)
    // and a real size of 8192, the 1536 stored bytes are matched at 0 and 4096, while 1024 to 4096
    // and 4608 to 8192 must be zeros.
    long long left = e.size, done_to = 0;
    bool stop = false;
    size_t piece = 0;
    long long in_piece = 0;
    while (left > 0) {
        tar_register(e.name.c_str(), e.size, left);
        unsigned char* b = tar_findrec();
        if (!b) tar_fatal(TAR_EXIT_ARCHIVE, "Unexpected EOF on archive file");
        long long room = (long long)(tar_endofrecs() - b);
        long long take = std::min(left, room);
        for (long long used = 0; !stop && used < take && piece < map.size();) {
            const long long at = map[piece].first + in_piece;
            // The hole before a piece is checked only at the piece's start; its later parts join
            // on directly.
            if (in_piece == 0 && !zeros(h, done_to, map[piece].first, shown)) {
                stop = true;
                break;
            }
            // Limited by what is left of this stretch of archive, of the piece and of the buffer,
            // so one memcmp stays inside all three.
            size_t n = size_t(std::min({take - used, map[piece].second - in_piece, (long long)g_diff_buf.size()}));
            if (!read_at(h, at, n, shown)) {
                stop = true;
            } else if (std::memcmp(g_diff_buf.data(), b + used, n) != 0) {
                tar_msg("%s: data differs\n", shown.c_str());
                tar_count_error();
                stop = true;
            }
            used += (long long)n;
            in_piece += (long long)n;
            done_to = at + (long long)n;
            if (in_piece == map[piece].second) {
                ++piece;
                in_piece = 0;
            }
        }
        size_t blocks = size_t((take + TAR_BLOCK - 1) / TAR_BLOCK);
        // Done after a difference too, so that the whole entry is consumed.
        tar_userec(b + (blocks - 1) * TAR_BLOCK);
        left -= take;
    }
    if (!stop) zeros(h, done_to, e.realsize, shown);
}

// The time a DOS file can hold of the header's (even seconds, 1980 to 2107):
// the one extraction gives it, so that the time of an odd second in another
// writer's archive is not told as a difference.
long long as_dos_time(long long t)
{
    uint16_t date = 0, time = 0;
    dos::unix_to_dos(t, date, time);
    return dos::dos_to_unix(date, time);
}

void diff_file(const TarEntry& e, const std::string& name)
{
    TarRun& r = R();
    long long done = e.typeflag == 'M' ? e.offset : 0;
    dos::Stat st;
    std::string p = tar_dos_path(name);
    if (dos::stat(p.c_str(), st) != 0) {
        if (dos::last_error() == dos::E_FILE_NOT_FOUND || dos::last_error() == dos::E_PATH_NOT_FOUND)
            report("%s: does not exist\n", name);
        else
            report("can't stat file %s", name);
        // The order counts: extension headers stand before the data. Each early return of this
        // function has to step over what the entry still holds.
        tar_skip_extended(e);
        tar_skip_data(e.name, e.size, done);
        return;
    }
    if ((st.mode & dos::ST_IFMT) != dos::ST_IFREG || st.link) {
        report("%s: not a regular file\n", name);
        tar_skip_extended(e);
        tar_skip_data(e.name, e.size, done);
        return;
    }
    // A continued entry holds only the rest of a file: with offset 2000000 and size 1000000, the
    // file on disk must have 3000000 bytes, and its last 1000000 are compared. Mode, owner and
    // time are not looked at.
    if (e.typeflag == 'M') {
        if ((long long)st.size != e.offset + e.size) {
            differs(name, "size");
            tar_skip_data(e.name, e.size, done);
            return;
        }
        TarFile f(dos::open(p.c_str(), dos::OPEN_RDONLY | dos::OPEN_BINARY));
        if (!f.ok()) {
            report("cannot open file %s", name);
            tar_skip_data(e.name, e.size, done);
            return;
        }
        if (dos::lseek(f.get(), long(e.offset), 0) != long(e.offset)) {
            tar_msg("cannot seek to %lld in file %s", e.offset, name.c_str());
            tar_count_error();
            tar_skip_data(e.name, e.size, done);
            return;
        }
        compare_data(f.get(), e, name, done);
        if (f.close() != 0) report("Error while closing %s", name);
        return;
    }
    // A differing attribute is told and counted but does not end the comparison; a differing size
    // does, as the data cannot then agree.
    if ((st.mode & 07777) != (e.mode & 07777)) differs(name, "mode");
    if (st.uid != e.uid) differs(name, "uid");
    if (st.gid != e.gid) differs(name, "gid");
    if (st.mtime != as_dos_time(e.mtime)) differs(name, "mod time");
    // For a sparse entry e.size counts just the stored bytes, so the file is measured against
    // realsize, holes included.
    if ((long long)st.size != (e.typeflag == 'S' ? e.realsize : e.size)) {
        differs(name, "size");
        tar_skip_extended(e);
        tar_skip_data(e.name, e.size, 0);
        return;
    }
    TarFile f(dos::open(p.c_str(), dos::OPEN_RDONLY | dos::OPEN_BINARY));
    if (!f.ok()) {
        report("cannot open %s", name);
        tar_skip_extended(e);
        tar_skip_data(e.name, e.size, 0);
        return;
    }
    if (e.typeflag == 'S')
        compare_sparse(f.get(), e, name);
    else
        compare_data(f.get(), e, name, 0);
    if (f.close() != 0) report("Error while closing %s", name);
    (void)r;
}

// Called with the header block still held: its number is taken first, then the block is passed on,
// and from there each case must use up the rest of the entry.
void diff_entry(const TarEntry& e, unsigned char* b)
{
    TarRun& r = R();
    long long at = tar_block_number(b);
    tar_userec(b);
    if (r.s.verbose) {
        if (r.verifying) tar_msg("Verify ");
        tar_print_header(e, at);
    }
    long long dsize = tar_data_size(e);
    long long done = e.typeflag == 'M' ? e.offset : 0;
    std::string name;
    if (!tar_target_name(e.name, name)) {
        tar_skip_extended(e);
        tar_skip_data(e.name, dsize, done);
        return;
    }
    std::string bare = name;
    while (!bare.empty() && bare.back() == '/') bare.pop_back();
    bool dir_name = !e.name.empty() && e.name.back() == '/';
    switch (e.typeflag) {
        case '5':
        case 'D': {
            // A 'D' entry carries data of its own, which is stepped over and not compared; for '5'
            // nothing is skipped.
            tar_skip_data(e.name, e.typeflag == 'D' ? dsize : 0, 0);
            if (bare.empty()) return;
            dos::Stat st;
            if (dos::stat(tar_dos_path(bare).c_str(), st) != 0) {
                report("%s: does not exist\n", bare);
                return;
            }
            if ((st.mode & dos::ST_IFMT) != dos::ST_IFDIR) {
                report("%s is no longer a directory\n", bare);
                return;
            }
            if ((st.mode & 07777) != (e.mode & 07777)) differs(bare, "mode");
            return;
        }
        case 'V': return;
        case '1': {
            std::string target;
            dos::Stat a, t;
            // The link counts as present when both names exist with the same size; the contents
            // are not compared.
            bool ok = tar_target_name(e.linkname, target) && !target.empty() &&
                      dos::stat(tar_dos_path(bare).c_str(), a) == 0 &&
                      dos::stat(tar_dos_path(target).c_str(), t) == 0 && a.size == t.size;
            if (!ok) {
                tar_msg("%s not linked to %s\n", bare.c_str(), e.linkname.c_str());
                tar_count_error();
            }
            return;
        }
        case '2':
        case '3':
        case '4':
        case '6':
            // DOS holds none of these: what was archived cannot be there.
            report("%s: does not exist\n", bare);
            return;
        case '0':
        case '7':
        case 'S':
        case 'M': break;
        default: tar_msg("Unknown file type '%c' for %s, diffed as normal file\n", e.typeflag, bare.c_str()); break;
    }
    // Older archives mark a directory only by a "/" at the end of a plain file's name, so such an
    // entry is checked as a directory here.
    if (dir_name && e.typeflag != 'M') {
        tar_skip_data(e.name, dsize, 0);
        dos::Stat st;
        if (bare.empty()) return;
        if (dos::stat(tar_dos_path(bare).c_str(), st) != 0)
            report("%s: does not exist\n", bare);
        else if ((st.mode & dos::ST_IFMT) != dos::ST_IFDIR)
            report("%s is no longer a directory\n", bare);
        return;
    }
    // A name of nothing but slashes leaves no file to look at.
    if (bare.empty()) {
        tar_skip_data(e.name, dsize, done);
        return;
    }
    diff_file(e, bare);
}

} // namespace

void tar_diff_init()
{
    TarRun& r = R();
    // A blocking factor out of range gives one block, so the buffer is not empty. 20 blocks of 512
    // bytes make 10240; the size sets only how many steps a comparison takes, not its result.
    size_t n = size_t(r.s.blocking > 0 && r.s.blocking <= TAR_MAX_BLOCKING ? r.s.blocking : 1) * TAR_BLOCK;
    try {
        g_diff_buf.assign(n, 0);
    } catch (const std::bad_alloc&) {
        tar_fatal(TAR_EXIT_USAGE, "could not allocate memory for diff buffer of %d bytes", int(n));
    }
}

void tar_diff_archive()
{
    tar_read_and(diff_entry);
    g_diff_buf.clear();
    // clear alone would keep the memory allocated; after this, another run needs tar_diff_init
    // again.
    g_diff_buf.shrink_to_fit();
}
