// The extract operation.  Every name stays inside the directory the archive
// is extracted into: drive specs and leading slashes are dropped, a name
// with a ".." part is refused, links are never made on the host, and two
// archive names that come out as the same DOS name do not overwrite each
// other.
#include <cstdio>
#include <cstring>
#include <vector>

#include "archiver/t_buffer.h"
#include "archiver/t_claims.h"
#include "archiver/t_dir_os.h"
#include "archiver/t_dosnam.h"
#include "archiver/t_list.h"

namespace {

// Writes archive entries to disk. The archive reader calls extract_entry, which asks for
// confirmation, maps the name with tar_target_name, claims it and hands over to link, directory or
// file extraction; copy_out and copy_sparse then move data from the archive records to an open
// handle. Two tables last for the whole run: g_claimed keeps different archive names off one DOS
// name, and g_extracted lists the files a later link entry may copy, so a link works only after
// its target. tar_extract_init has to empty both before a run starts.
TarRun& R() { return *g_tar; }

// Every DOS path this run claimed for an archive name, and which of them are
// the regular files it extracted: the only sources a link entry may copy.
TarClaims g_claims;

// Checks that no earlier entry of this run took the DOS name of this one or
// of one of its directories under another archive name, and claims them.
bool claim(const std::string& shown, const std::string& arc, const std::string& dosname)
{
    std::string d, a;
    if (g_claims.claim(arc, dosname, d, a)) return true;
    tar_msg("%s: its DOS name %s is taken by %s; not extracted", shown.c_str(), d.c_str(), a.c_str());
    tar_count_error();
    return false;
}

// A member that could not be made: a link on its way (refused, whatever it
// leads to) or the archiver's own text for the failure.
void not_made(const char* fmt, const std::string& name)
{
    if (dos::last_error() == dos::E_LINK_REFUSED)
        tar_msg("%s: a link stands on its way; not extracted", name.c_str());
    else
        tar_msg(fmt, name.c_str());
    tar_count_error();
}

// Makes the missing directories of a path; true when at least one was made.
bool make_dirs(const std::string& path)
{
    TarRun& r = R();
    bool made = false;
    // Only text before a slash is made: "a/b/c.txt" gives "a" and then "a/b", parents first. A
    // caller that wants the last component made as well has to append a slash. Starting at 1 keeps
    // a leading slash from giving an empty name.
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        if (path[i - 1] == '/') continue;
        if (path[i - 1] == '.' && (i == 1 || path[i - 2] == '/')) continue;
        std::string dir = path.substr(0, i);
        if (dos::mkdir(tar_dos_path(dir).c_str()) == 0) {
            made = true;
            if (r.s.verbose >= 2) {
                TarEntry e;
                e.name = dir;
                e.typeflag = '5';
                e.mode = 0755;
                tar_print_name("Creating directory: ", e, -1);
            }
            continue;
        }
        dos::Stat st;
        // mkdir also fails on a directory that is already there, and that is no obstacle. Anything
        // else ends the loop, since deeper levels could not be made either.
        if (dos::stat(tar_dos_path(dir).c_str(), st) == 0 && (st.mode & dos::ST_IFMT) == dos::ST_IFDIR) continue;
        break;
    }
    return made;
}

// A file extracted has its time set through the handle still open and its
// mode only when that makes it read-only: a file just written is not.
void set_time_open(int h, const std::string& name, const TarEntry& e)
{
    if (R().s.no_mtime) return;
    uint16_t d, t;
    dos::unix_to_dos(e.mtime, d, t);
    if (dos::set_ftime(h, d, t) != 0) {
        tar_msg("couldn't change modification time of %s", name.c_str());
        tar_count_error();
    }
}

void set_times_and_mode(const std::string& name, const TarEntry& e, bool time_set = false)
{
    TarRun& r = R();
    std::string p = tar_dos_path(name);
    if (time_set && (e.mode & 0200)) return;
    if (!r.s.no_mtime && !time_set) {
        if (dos::utime(p.c_str(), e.mtime) != 0) {
            tar_msg("couldn't change modification time of %s", name.c_str());
            tar_count_error();
        }
    }
    if (!r.s.keep_old) {
        // The file-creation mask of DOS is empty: p changes nothing here.
        if (dos::chmod(p.c_str(), unsigned(e.mode & 07777)) != 0) {
            tar_msg("cannot change mode of file %s to %lld", name.c_str(), e.mode & 07777);
            tar_count_error();
        }
    }
}

// Writes the entry's data into an open file (or standard output); stops
// writing, but goes on reading the archive, at the first failure.
void copy_out(int h, const TarEntry& e, const std::string& shown)
{
    long long done = e.typeflag == 'M' ? e.offset : 0;
    bool failed = false;
    tar_data_pieces(e, e.size, done, [&](const unsigned char* b, size_t take) {
        if (failed) return;
        int n = dos::write(h, b, unsigned(take));
        if (n < 0) {
            tar_msg("couldn't write to file %s", shown.c_str());
            tar_count_error();
            failed = true;
        } else if (n != int(take)) {
            tar_msg("could only write %d of %d bytes to file %s", n, int(take), shown.c_str());
            tar_count_error();
            failed = true;
        }
    });
}

// The stored pieces of a sparse entry at their offsets.
void copy_sparse(int h, const TarEntry& e, const std::string& shown)
{
    const std::vector<std::pair<long long, long long>> map = tar_sparse_map(e);
    bool failed = false;
    size_t piece = 0;
    long long in_piece = 0;
    tar_data_pieces(e, e.size, 0, [&](const unsigned char* b, size_t piece_size) {
        const long long take = (long long)piece_size;
        long long used = 0;
        while (!failed && used < take && piece < map.size()) {
            long long n = std::min(take - used, map[piece].second - in_piece);
            if (dos::lseek(h, long(map[piece].first + in_piece), 0) < 0 ||
                dos::write(h, b + used, unsigned(n)) != int(n)) {
                tar_msg("couldn't write to file %s", shown.c_str());
                tar_count_error();
                failed = true;
                break;
            }
            used += n;
            in_piece += n;
            if (in_piece == map[piece].second) {
                ++piece;
                in_piece = 0;
            }
        }
    });
    if (!failed && e.realsize > 0 && dos::filelength(h) < e.realsize) dos::chsize(h, long(e.realsize));
}

// true when the directory stands.
bool extract_dir(const std::string& name)
{
    TarRun& r = R();
    std::string dir = name;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    if (dir.empty()) return true;
    std::string p = tar_dos_path(dir);
    if (dos::mkdir(p.c_str()) == 0) return true;
    make_dirs(dir + "/");
    dos::Stat st;
    if (dos::stat(p.c_str(), st) == 0 && (st.mode & dos::ST_IFMT) == dos::ST_IFDIR) return true;
    not_made("Could not make directory %s", dir);
    (void)r;
    return false;
}

void extract_file(const TarEntry& e, const std::string& name)
{
    TarRun& r = R();
    std::string p = tar_dos_path(name);
    long long dsize = e.size;
    if (r.s.to_stdout) {
        if (e.typeflag == 'S')
            copy_sparse(1, e, name);
        else
            copy_out(1, e, name);
        return;
    }
    int flags =
        dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_BINARY | (r.s.keep_old ? dos::OPEN_EXCL : dos::OPEN_TRUNC);
    TarFile f(dos::open(p.c_str(), flags));
    if (!f.ok() && r.s.keep_old && dos::last_error() == dos::E_FILE_EXISTS) {
        tar_skip_extended(e);
        tar_skip_data(e.name, dsize, e.typeflag == 'M' ? e.offset : 0);
        return;
    }
    if (!f.ok() && dos::last_error() == dos::E_PATH_NOT_FOUND && make_dirs(name)) f.reset(dos::open(p.c_str(), flags));
    if (!f.ok()) {
        not_made("Could not create file %s", name);
        tar_skip_extended(e);
        tar_skip_data(e.name, dsize, 0);
        return;
    }
    r.cut_file = p;
    if (e.typeflag == 'S')
        copy_sparse(f.get(), e, name);
    else
        copy_out(f.get(), e, name);
    r.cut_file.clear();
    set_time_open(f.get(), name, e);
    if (f.close() != 0) {
        tar_msg("Error while closing %s", name.c_str());
        tar_count_error();
    }
    g_claims.mark_extracted(name);
    set_times_and_mode(name, e, true);
}

// A hard link becomes a copy of a file extracted earlier in this run.
void extract_link(const TarEntry& e, const std::string& name)
{
    std::string target;
    bool ok = false;
    if (!e.linkname.empty()) {
        std::string safe;
        bool stripped = false;
        if (tar_safe_name(e.linkname, safe, stripped) == TAR_NAME_OK) {
            tar_dos_name(safe);
            target = safe;
            ok = g_claims.extracted(target);
        }
    }
    if (!ok) {
        tar_msg("Could not link %s to %s", name.c_str(), e.linkname.c_str());
        tar_count_error();
        return;
    }
    TarFile in(dos::open(tar_dos_path(target).c_str(), dos::OPEN_RDONLY | dos::OPEN_BINARY));
    TarFile out(
        dos::open(tar_dos_path(name).c_str(), dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC | dos::OPEN_BINARY));
    if (!out.ok() && dos::last_error() == dos::E_PATH_NOT_FOUND && make_dirs(name))
        out.reset(dos::open(tar_dos_path(name).c_str(),
                            dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC | dos::OPEN_BINARY));
    if (!out.ok() && dos::last_error() == dos::E_LINK_REFUSED) {
        not_made("", name);
        return;
    }
    bool good = in.ok() && out.ok();
    char buf[8192];
    int n;
    while (good && (n = dos::read(in.get(), buf, sizeof buf)) > 0)
        if (dos::write(out.get(), buf, unsigned(n)) != n) good = false;
    if (good && out.close() != 0) good = false;
    if (!good) {
        tar_msg("Could not link %s to %s", name.c_str(), e.linkname.c_str());
        tar_count_error();
        return;
    }
    g_claims.mark_extracted(name);
    set_times_and_mode(name, e);
}

void extract_entry(const TarEntry& e, unsigned char* b)
{
    TarRun& r = R();
    // Nothing of a member goes through a link below the current directory.
    dos::LinkFence fence;
    long long at = tar_block_number(b);
    tar_userec(b);
    long long dsize = tar_data_size(e);
    long long done = e.typeflag == 'M' ? e.offset : 0;
    if (!tar_ask("extract", e.name)) {
        tar_skip_extended(e);
        tar_skip_data(e.name, dsize, done);
        return;
    }
    if (e.typeflag == 'V') {
        if (r.s.verbose) r.host->output(("Reading " + e.name + "\n").c_str());
        return;
    }
    if (r.s.verbose) tar_print_header(e, at);
    if (e.typeflag == 'M') {
        tar_msg("Can't extract '%s'--file is continued from another volume\n", e.name.c_str());
        tar_count_error();
        tar_skip_data(e.name, dsize, done);
        return;
    }
    std::string name;
    if (!tar_target_name(e.name, name)) {
        tar_skip_extended(e);
        tar_skip_data(e.name, dsize, done);
        return;
    }
    if (name.empty()) return; // the top directory itself
    bool is_dir = e.typeflag == '5' || e.typeflag == 'D' || (!name.empty() && name.back() == '/');
    std::string bare = name;
    while (!bare.empty() && bare.back() == '/') bare.pop_back();
    std::string arc;
    bool stripped = false;
    tar_safe_name(e.name, arc, stripped);
    while (!arc.empty() && arc.back() == '/') arc.pop_back();
    if (!claim(e.name, arc, bare)) {
        tar_skip_extended(e);
        tar_skip_data(e.name, dsize, done);
        return;
    }
    switch (e.typeflag) {
        case '1': extract_link(e, bare); return;
        case '2':
            tar_msg("%s: symbolic link to %s not extracted", e.name.c_str(), e.linkname.c_str());
            tar_count_error();
            return;
        case '3':
        case '4':
        case '6':
            tar_msg("Could not make %s", e.name.c_str());
            tar_count_error();
            return;
        case 'x':
        case 'g':
        case 'L':
        case 'K':
            // Extension records of other writers; their meaning is not carried here.
            tar_msg("Unknown file type '%c' for %s, skipped", e.typeflag, e.name.c_str());
            tar_count_error();
            tar_skip_data(e.name, dsize, 0);
            return;
        default: break;
    }
    if (is_dir) {
        if (extract_dir(bare) && (e.mode & 0300) != 0300)
            tar_msg("Added write and execute permission to directory %s", bare.c_str());
        tar_skip_data(e.name, e.typeflag == '5' ? 0 : dsize, 0);
        return;
    }
    switch (e.typeflag) {
        case '0':
        case '7':
        case 'S': break;
        default: tar_msg("Unknown file type '%c' for %s, extracted as normal file", e.typeflag, e.name.c_str());
    }
    extract_file(e, bare);
}

} // namespace

bool tar_target_name(const std::string& in, std::string& out)
{
    TarRun& r = R();
    std::string safe;
    bool stripped = false;
    int v = tar_safe_name(in, safe, stripped);
    if (stripped && !r.said_removing) {
        tar_msg("Removing leading / from absolute path names in the archive.");
        r.said_removing = true;
    }
    if (v == TAR_NAME_UPWARD) {
        tar_msg("%s: name leads out of the directory; not extracted", in.c_str());
        tar_count_error();
        return false;
    }
    if (v == TAR_NAME_EMPTY) {
        out.clear();
        return true;
    }
    tar_dos_name(safe);
    std::string plain = safe;
    if (tar_rename_devices(safe)) {
        while (!plain.empty() && plain.back() == '/') plain.pop_back();
        std::string shown = safe;
        while (!shown.empty() && shown.back() == '/') shown.pop_back();
        tar_msg("%s: %s is a DOS device name; taken as %s", in.c_str(), plain.c_str(), shown.c_str());
    }
    out = safe;
    return true;
}

void tar_extract_init() { g_claims.clear(); }

void tar_extract_archive()
{
    tar_read_and(extract_entry);
    g_claims.clear();
}
