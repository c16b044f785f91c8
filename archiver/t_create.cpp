// The create operation: the name list, or ".", walked in
// the order of the DOS directory search.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "archiver/t_buffer.h"
#include "archiver/t_dir_os.h"
#include "archiver/t_list.h"

// Writes files and directories into an archive and changes archives that already exist. tar_create
// and the second half of tar_update turn the given names into their stored form and hand them to
// dump_file, which tests a name, then writes header and data or passes to dump_dir, which calls
// dump_file again for the names inside. tar_update first reads the archive to its end and fills
// g_archived, which tar_update_skips consults for both dump functions. concatenate and tar_delete
// copy existing blocks instead. Blocks are handled in a fixed order: tar_findrec gives one, it is
// filled or read, and tar_userec passes it on.
bool tar_update_skips(const std::string& stored, long long mtime);

namespace {

TarRun& R() { return *g_tar; }

// The stored form of a name: "/" separators, no drive spec, no leading "/"
// (unless option P).
std::string stored_name(const std::string& given)
{
    TarRun& r = R();
    std::string n = given;
    for (char& c : n)
        if (c == '\\') c = '/';
    if (!r.s.absolute) {
        if (n.size() >= 2 && n[1] == ':') {
            n.erase(0, 2);
            if (!r.said_removing) tar_msg("Removing drive spec from names in the archive");
            r.said_removing = true;
        }
        if (!n.empty() && n[0] == '/') {
            while (!n.empty() && n[0] == '/') n.erase(0, 1);
            if (!r.said_removing) tar_msg("Removing leading / from absolute path names in the archive.");
            r.said_removing = true;
        }
    }
    return n;
}

// Clears the next block and fills the fields of a file about to be stored;
// null (and an error counted) when the name cannot be stored.
unsigned char* start_header(const std::string& name, const dos::Stat& st, long long size)
{
    if (name.size() > TAR_NAME_MAX) {
        tar_msg("%s: name too long\n", name.c_str());
        tar_count_error();
        return nullptr;
    }
    unsigned char* b = tar_findrec();
    // A time before 1970 is negative and goes in as 0, since the cast to uint64_t would turn -1
    // into 2^64 - 1.
    tar_encode_header(b, name, st.mode, uint64_t(st.uid), uint64_t(st.gid), uint64_t(size),
                      uint64_t(st.mtime < 0 ? 0 : st.mtime));
    return b;
}

// The checksum covers the whole block, so a field set by hand, such as the type '5' of dump_dir,
// must be in place before this call. The listing line is made from the block decoded back, and so
// shows what was stored. The block number is taken before tar_userec passes the block on.
void finish_header(unsigned char* b)
{
    TarRun& r = R();
    tar_set_checksum(b);
    TarEntry e;
    tar_decode_header(b, e);
    long long at = tar_block_number(b);
    tar_userec(b);
    if (r.s.verbose) tar_print_header(e, at);
}

// Stores the data of an open file: record piece by record piece, zeros where
// the file gives less than its header promised.
void copy_data(TarFile& f, const std::string& stored, const std::string& given, long long size)
{
    // The header has promised size bytes, so that many, rounded up to whole blocks, must follow
    // whatever happens to the file meanwhile. What a growing file gains is not read. After a read
    // error or an early end, failed stops the reading and the loop goes on with zeros, so that the
    // next header still falls where a reader expects it.
    long long left = size;
    bool failed = false;
    while (left > 0) {
        tar_register(stored.c_str(), size, left);
        unsigned char* b = tar_findrec();
        unsigned char* end = tar_endofrecs();
        size_t room = size_t(end - b);
        size_t want = size_t(std::min<long long>(left, (long long)room));
        // With 512-byte blocks, 700 bytes give 1211 / 512 = 2 blocks; the memset below clears the
        // 324 bytes from 700 to 1024, and tar_userec gets the second block, the last one used.
        size_t blocks = (want + TAR_BLOCK - 1) / TAR_BLOCK;
        size_t got = 0;
        if (!failed) {
            while (got < want) {
                int n = dos::read(f.get(), b + got, unsigned(want - got));
                if (n < 0) {
                    tar_msg("read error at byte %lld, reading %d bytes, in file %s", size - left + (long long)got,
                            int(want - got), given.c_str());
                    tar_count_error();
                    failed = true;
                    break;
                }
                if (n == 0) {
                    tar_msg("file %s shrunk by %lld bytes, padding with zeros.\n", given.c_str(),
                            left - (long long)got);
                    tar_count_error();
                    failed = true;
                    break;
                }
                got += size_t(n);
            }
        }
        std::memset(b + got, 0, blocks * TAR_BLOCK - got);
        tar_userec(b + (blocks - 1) * TAR_BLOCK);
        left -= (long long)want;
    }
}

void dump_file(const std::string& path, const std::string& stored_in, int parent_dev, bool top);

// Stores the directory's own header with size 0, then its names through dump_file, so the two
// functions recurse into each other. st.dev goes down as parent_dev for the file system test. When
// the header cannot be made the whole directory is given up; when update finds the directory
// unchanged only its header is left out, as files below may still be newer.
void dump_dir(const std::string& path, const std::string& stored_in, const dos::Stat& st, bool top)
{
    TarRun& r = R();
    std::string stored = stored_in;
    while (!stored.empty() && stored.back() == '/') stored.pop_back();
    stored += "/";
    bool is_dot = path == "." || stored == "./";
    if (!tar_update_skips(stored, st.mtime)) {
        unsigned char* b = start_header(stored, st, 0);
        if (!b) return;
        b[tarh::TYPEFLAG] = '5';
        finish_header(b);
    }
    std::vector<std::string> names;
    if (!tar_read_dir(path, names)) {
        tar_msg("can't open directory %s: %s", path.c_str(), tar_reason());
        tar_count_error();
        return;
    }
    (void)top;
    // Names under "." are stored bare, as A.TXT and not ./A.TXT, though the directory itself is
    // stored as "./".
    std::string prefix = is_dot ? "" : stored;
    for (const std::string& n : names) {
        if (prefix.size() + n.size() > TAR_NAME_MAX) {
            tar_msg("file name %s%s too long\n", prefix.c_str(), n.c_str());
            tar_count_error();
            continue;
        }
        // path is what DOS opens and prefix + n what the archive stores; the two grow side by
        // side. No separator is added after a drive colon: C: and A.TXT must give C:A.TXT, in the
        // current directory of that drive, whereas C:\A.TXT lies in its root.
        std::string child = path == "."                                                         ? n
                            : (path.back() == '\\' || path.back() == '/' || path.back() == ':') ? path + n
                                                                                                : path + "\\" + n;
        dump_file(child, prefix + n, st.dev, false);
    }
    (void)r;
}

// Everything that can turn a file away comes before start_header, because a header once written
// must be followed by its data. A parent_dev of 0, as given for names from the list, turns the
// file system test off. top decides only whether an unchanged file is told.
void dump_file(const std::string& path, const std::string& stored_in, int parent_dev, bool top)
{
    TarRun& r = R();
    if (!tar_ask("add", path)) return;
    dos::Stat st;
    // A plain file is opened once and its status taken through the handle;
    // anything else (a directory) is looked at by its name.
    TarFile f(dos::open(tar_dos_path(path).c_str(), dos::OPEN_RDONLY | dos::OPEN_BINARY));
    if (f.ok() && dos::fstat(f.get(), st) != 0) f.close();
    if (!f.ok() && dos::stat(tar_dos_path(path).c_str(), st) != 0) {
        tar_msg("can't add file %s : %s", path.c_str(), tar_reason());
        tar_count_error();
        return;
    }
    if (st.link) {
        // A host link has no place on DOS: neither it nor what it leads to is stored.
        tar_msg("%s: Unknown file type; file ignored.\n", path.c_str());
        tar_count_error();
        return;
    }
    // Directories pass whatever their date, since a file inside may be newer than the directory.
    if (r.s.newer_set && st.mtime < r.s.newer_than && (st.mode & dos::ST_IFMT) != dos::ST_IFDIR) {
        if (top) tar_msg("%s: is unchanged; not dumped", path.c_str());
        return;
    }
    if (r.s.local_fs && parent_dev && st.dev != parent_dev) {
        if (r.s.verbose) tar_msg("%s: is on a different filesystem; not dumped", path.c_str());
        return;
    }
    // Tested before dump_dir is reached, so a directory left out here takes everything below it
    // along.
    if (tar_excluded(stored_in) || r.host->leave_out(stored_in.c_str())) return;
    if ((st.mode & dos::ST_IFMT) == dos::ST_IFDIR) {
        dump_dir(path, stored_in, st, top);
        return;
    }
    // Directories are tested in dump_dir instead, where the name has its closing "/" and can match
    // the one in the archive.
    if (tar_update_skips(stored_in, st.mtime)) return;
    if ((st.mode & dos::ST_IFMT) != dos::ST_IFREG) {
        tar_msg("%s: Unknown file type; file ignored.\n", path.c_str());
        tar_count_error();
        return;
    }
    std::string full;
    // Storing the archive in itself would feed its own output back in. Full paths are compared
    // because one file can be named in several ways.
    if (!r.archive_full.empty() && dos::full_path(tar_dos_path(path).c_str(), full) && full == r.archive_full) {
        tar_msg("%s: file is the archive; not dumped", path.c_str());
        tar_count_error();
        return;
    }
    // A regular file arrives here without a handle when the open or fstat above failed but stat by
    // name succeeded; one more open decides.
    if (!f.ok()) f.reset(dos::open(tar_dos_path(path).c_str(), dos::OPEN_RDONLY | dos::OPEN_BINARY));
    if (!f.ok()) {
        tar_msg("can't add file %s : %s", path.c_str(), tar_reason());
        tar_count_error();
        return;
    }
    unsigned char* b = start_header(stored_in, st, st.size);
    if (!b) return;
    finish_header(b);
    copy_data(f, stored_in, path, (long long)st.size);
    f.close();
}

} // namespace

void tar_create()
{
    TarRun& r = R();
    tar_open_archive(AR_WRITE);
    std::vector<std::string> names = r.s.names;
    if (names.empty()) names.push_back(".");
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "-C") {
            const std::string& dir = names[++i];
            r.dir_changed = true;
            // On DOS, chdir sets the directory of the drive named in dir but not the current
            // drive, so a drive spec needs set_drive as well: "d:\x" gives 'D' - 'A' + 1 = 4. When
            // either fails, the run goes on with the names that follow.
            if (dos::chdir(tar_dos_path(dir).c_str()) != 0 ||
                (dir.size() >= 2 && dir[1] == ':' &&
                 dos::set_drive(std::toupper((unsigned char)dir[0]) - 'A' + 1) != 0))
                tar_msg("Can't chdir to %s", dir.c_str());
            continue;
        }
        std::string stored = stored_name(names[i]);
        if (stored.empty()) stored = "./";
        dump_file(names[i], names[i] == "." ? "./" : stored, 0, true);
    }
    tar_end_archive();
    tar_close_archive();
    if (r.s.verify) {
        if (r.multivol_changed) {
            tar_msg("%s: the archive went over several volumes and is not verified", r.s.archive.c_str());
            return;
        }
        r.verifying = true;
        // Needed before each compare run, as tar_diff_archive frees the compare buffer at its end.
        tar_diff_init();
        tar_diff_archive();
        r.verifying = false;
    }
}

// ---------------------------------------------------------------- append, update, concatenate
namespace {

// Modification times of the entries already in the archive (update).
std::map<std::string, long long> g_archived;

// Copies the entries of another archive file, up to its end, into this one.
void concatenate(const std::string& name)
{
    TarFile f(dos::open(tar_dos_path(name).c_str(), dos::OPEN_RDONLY | dos::OPEN_BINARY));
    if (!f.ok()) {
        tar_msg("can't open %s", name.c_str());
        tar_count_error();
        return;
    }
    unsigned char block[TAR_BLOCK];
    // Asks again when a read gives less than a block. False at the end, on a read error, or when
    // the last block is cut short.
    auto next = [&]() {
        size_t got = 0;
        while (got < TAR_BLOCK) {
            int n = dos::read(f.get(), block + got, unsigned(TAR_BLOCK - got));
            if (n <= 0) break;
            got += size_t(n);
        }
        return got == TAR_BLOCK;
    };
    auto put = [&]() {
        unsigned char* b = tar_findrec();
        std::memcpy(b, block, TAR_BLOCK);
        tar_userec(b);
    };
    bool said = false;
    while (next()) {
        TarEntry e;
        int st = tar_decode_header(block, e);
        // The zero block that ends the source is not copied: entries of a further source must
        // follow directly, and tar_end_archive ends the archive once the names are done.
        if (st == TAR_HEADER_ZERO) break;
        if (st == TAR_HEADER_BAD) {
            if (!said) tar_msg("%s: Skipping to next file header...\n", name.c_str());
            said = true;
            continue;
        }
        said = false;
        put();
        bool ext = e.isextended;
        while (ext && next()) {
            ext = block[tarh::EXT_ISEXTENDED] != 0;
            put();
        }
        long long blocks = (tar_data_size(e) + TAR_BLOCK - 1) / TAR_BLOCK;
        for (long long i = 0; i < blocks; ++i) {
            if (!next()) {
                tar_msg("%s: Unexpected EOF", name.c_str());
                tar_count_error();
                // The header already copied promised this block, so zeros take its place and later
                // entries keep theirs.
                std::memset(block, 0, TAR_BLOCK);
            }
            put();
        }
    }
}

} // namespace

bool tar_update_skips(const std::string& stored, long long mtime)
{
    // Only update skips anything here. With 100 in the map, a file of time 100 is skipped and one
    // of 101 stored; an unknown name is stored too. The lookup is exact, so callers pass the
    // stored form of the name.
    TarRun& r = R();
    if (r.s.command != CMD_UPDATE) return false;
    auto it = g_archived.find(stored);
    return it != g_archived.end() && it->second >= mtime;
}

void tar_update()
{
    TarRun& r = R();
    g_archived.clear();
    tar_open_archive(AR_UPDATE);
    unsigned char* at = nullptr;
    bool bad = false;
    while (true) {
        unsigned char* b = tar_findrec();
        if (!b) break;
        TarEntry e;
        int st = tar_decode_header(b, e);
        if (st == TAR_HEADER_ZERO) {
            // This block is not passed on with tar_userec, so that writing can begin on the end
            // mark itself and new entries follow the old ones directly.
            at = b;
            break;
        }
        if (st == TAR_HEADER_BAD) {
            if (!bad) tar_msg("Skipping to next file header...\n");
            bad = true;
            tar_userec(b);
            continue;
        }
        bad = false;
        // An 'M' entry is the rest of a file begun on an earlier volume, so its time is not noted.
        // A name can occur several times, since an update appends a further copy; the newest time
        // counts.
        if (e.typeflag != 'M') {
            long long& t = g_archived[e.name];
            t = std::max(t, e.mtime);
        }
        tar_userec(b);
        tar_skip_extended(e);
        tar_skip_data(e.name, tar_data_size(e), e.typeflag == 'M' ? e.offset : 0);
    }
    tar_write_from(at);
    std::vector<std::string> names = r.s.names;
    // Append and update fall back to the current directory; concatenation without names adds
    // nothing.
    if (names.empty() && r.s.command != CMD_CAT) names.push_back(".");
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "-C") {
            const std::string& dir = names[++i];
            r.dir_changed = true;
            if (dos::chdir(tar_dos_path(dir).c_str()) != 0) tar_msg("Can't chdir to %s", dir.c_str());
            continue;
        }
        if (r.s.command == CMD_CAT) {
            concatenate(names[i]);
            continue;
        }
        std::string stored = stored_name(names[i]);
        dump_file(names[i], names[i] == "." || stored.empty() ? "./" : stored, 0, true);
    }
    tar_end_archive();
    tar_close_archive();
    g_archived.clear();
}

// ---------------------------------------------------------------- delete
// The entries that stay are written again, in place, behind the ones that
// go; the file is cut after the new end.
void tar_delete()
{
    TarRun& r = R();
    if (r.s.multivol) tar_fatal(TAR_EXIT_USAGE, "%s: can't delete from a multi-volume archive", r.program.c_str());
    tar_open_archive(AR_UPDATE);
    std::vector<unsigned char> out(r.s.record_size, 0);
    size_t used = 0;
    long out_pos = 0;
    auto flush_out = [&]() {
        // Reading and rewriting share one handle, so the read position is saved and set again
        // around the write. Kept blocks cannot outnumber the blocks read, so a record filled by
        // keep lands on input that has already been read.
        long back = dos::lseek(r.archive, 0, 1);
        if (back < 0 || dos::lseek(r.archive, out_pos, 0) < 0 ||
            dos::write(r.archive, out.data(), unsigned(out.size())) != int(out.size()) ||
            dos::lseek(r.archive, back, 0) < 0)
            tar_fatal(TAR_EXIT_ARCHIVE, "can't write to %s", r.s.archive.c_str());
        out_pos += long(out.size());
        used = 0;
        // Clearing the buffer makes the end mark: if the last record of 20 blocks receives 3, the
        // other 17 go out as zeros.
        std::memset(out.data(), 0, out.size());
    };
    auto keep = [&](const unsigned char* b) {
        std::memcpy(out.data() + used * TAR_BLOCK, b, TAR_BLOCK);
        if (++used * TAR_BLOCK == out.size()) flush_out();
    };
    bool bad = false;
    while (true) {
        unsigned char* b = tar_findrec();
        if (!b) break;
        TarEntry e;
        int st = tar_decode_header(b, e);
        if (st == TAR_HEADER_ZERO) break;
        if (st == TAR_HEADER_BAD) {
            if (!bad) {
                tar_msg("Skipping to next file header...\n");
                tar_count_error();
            }
            bad = true;
            tar_userec(b);
            continue;
        }
        bad = false;
        // With no names given, every entry stays.
        bool stays = !tar_name_match(e.name) || r.s.names.empty();
        if (!stays && r.s.verbose) tar_print_header(e, tar_block_number(b));
        if (stays) keep(b);
        tar_userec(b);
        bool ext = e.isextended;
        // Extension headers and data share the fate of their header; keeping one without the
        // others would leave blocks that a reader takes for headers.
        while (ext) {
            unsigned char* x = tar_findrec();
            if (!x) tar_fatal(TAR_EXIT_ARCHIVE, "Unexpected EOF on archive file");
            ext = x[tarh::EXT_ISEXTENDED] != 0;
            if (stays) keep(x);
            tar_userec(x);
        }
        long long blocks = (tar_data_size(e) + TAR_BLOCK - 1) / TAR_BLOCK;
        for (long long i = 0; i < blocks; ++i) {
            unsigned char* d = tar_findrec();
            if (!d) tar_fatal(TAR_EXIT_ARCHIVE, "Unexpected EOF on archive file");
            if (stays) keep(d);
            tar_userec(d);
        }
    }
    // The end: at least one zero block, the last record whole.
    if (used == r.nblocks) flush_out();
    flush_out();
    if (dos::chsize(r.archive, out_pos) != 0) tar_fatal(TAR_EXIT_ARCHIVE, "can't write to %s", r.s.archive.c_str());
    r.s.command = CMD_NONE; // nothing more to cut at closing
    tar_close_archive();
    tar_names_notfound();
}
