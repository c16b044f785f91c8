/*
 * Puts the packages of c:\_tempo_ in place at the targets they name, then has the indexes rebuilt.
 * apply_packages takes them in turn; apply_package reads trailer and header, finds the target,
 * decodes the member under a work name, checks it and puts it over the old file. Each trailer read
 * leaves type and target text in uk_pak, where the later steps look for them, so it has to come
 * first. The tables written are remembered and opened as a test once the last package is in.
 * root_clearing answers from the same packages whether the data root is to be cleared.
 */
#include "installer/uk_unpak.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db_layer.h"
#include "pak/pak_decode.h"
#include "installer/uk_stages.h"
#include "platform/dos/dos.h"
#include "ulib/mdebug.h"
#include "ulib/ul_find.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_path.h"
#include "ydb/ydoct.h"

// Holds one package at a time: each successful read_package_trailer overwrites type and
// target_text, so what is needed from one package must be used or copied before the next trailer
// is read. passed_over and refusals_excused gather over the run instead.
UkPak uk_pak;

namespace {

// kFirstPackage and the search pattern in root_clearing spell this directory out again, so the
// three must change together.
constexpr const char* kWorkDir = "c:\\_tempo_";
constexpr const char* kFirstPackage = "c:\\_tempo_\\001.pak";
// Drives are numbered from 1 = A:, so 3 is C:.
constexpr int kDriveC = 3;
// A member is decoded under the first name; once its CRC-16 has been checked
// and it is on the disk it takes the second, and then, in one step over the
// old file, the target's: a crash at any moment leaves the old table or the
// new one under the target's name, never none.
struct WorkNames {
    const char* decoding;
    const char* checked;
};
constexpr WorkNames kWorkNames = {"UKPAK$$$.TMP", "UKPAK$$$.NEW"};
// Used only when the target itself is called UKPAK$$$ with some extension; otherwise decoding or
// the clean-up in replace_target would hit the target's own old file.
constexpr WorkNames kOtherNames = {"UKPAK$$2.TMP", "UKPAK$$2.NEW"};

// The decoder work area, input and output buffers of one package, on the
// tracked heap for as long as the package is handled.
class UnpackBuffers {
public:
    UnpackBuffers()
    {
        unsigned work_size = std::max(pak_decoder_size(), pak_coder_size());
        work_ = MD_ALLOC(work_size);
        in_ = static_cast<unsigned char*>(MD_ALLOC(kUnpackInput));
        out_ = static_cast<unsigned char*>(MD_ALLOC(kUnpackOutput));
        // Only a complete set is made current, so unpack_member never picks up half-allocated
        // buffers. The former set is kept and comes back in the destructor; nested objects must
        // therefore end in the reverse order of their making, as locals do.
        if (ok()) {
            previous_ = current_;
            current_ = this;
        }
    }
    ~UnpackBuffers()
    {
        if (current_ == this) current_ = previous_;
        MD_FREE(out_);
        MD_FREE(in_);
        MD_FREE(work_);
    }
    UnpackBuffers(const UnpackBuffers&) = delete;
    UnpackBuffers& operator=(const UnpackBuffers&) = delete;

    bool ok() const { return work_ && in_ && out_; }
    void* work() const { return work_; }
    unsigned char* in() const { return in_; }
    unsigned char* out() const { return out_; }
    static UnpackBuffers* current() { return current_; }

private:
    void* work_ = nullptr;
    unsigned char* in_ = nullptr;
    unsigned char* out_ = nullptr;
    UnpackBuffers* previous_ = nullptr;
    static UnpackBuffers* current_;
};
UnpackBuffers* UnpackBuffers::current_ = nullptr;

// A DOS handle closed on every way out.
class Handle {
public:
    explicit Handle(int h = -1) : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    int get() const { return h_; }
    bool ok() const { return h_ >= 0; }
    // Closing twice is harmless: the handle becomes -1, and a further call, such as the
    // destructor's, does nothing and gives 0. An early explicit call lets the caller see a close
    // that failed.
    int close()
    {
        int r = h_ >= 0 ? dos::close(h_) : 0;
        h_ = -1;
        return r;
    }

private:
    int h_;
};

// The installer's modules name their texts message(n).
constexpr auto& message = msg_text;

void close_window(WindowCallback callback)
{
    if (callback) callback(WIN_CLOSE, 0, 0, 0, nullptr);
}

// A data root without a drive letter, for which drive_number gives 0, is taken to lie on C:.
int data_root_drive()
{
    int drive = drive_number(data_dir());
    return drive ? drive : kDriveC;
}

// Reads n bytes at offset; the count read, or -1.
int read_at(int h, long offset, void* buf, unsigned n)
{
    if (dos::lseek(h, offset, 0) != offset) return -1;
    unsigned got = 0;
    // One read may deliver less than asked, so reading goes on until n bytes are in or the file
    // ends. With 10 bytes left and n = 64 the result is 10, not an error; the caller decides
    // whether that is enough.
    while (got < n) {
        int r = dos::read(h, static_cast<char*>(buf) + got, n - got);
        if (r < 0) return -1;
        if (r == 0) break;
        got += unsigned(r);
    }
    return int(got);
}

bool is_directory(const char* name)
{
    unsigned attr = 0;
    return dos::get_attr(name, attr) == 0 && (attr & dos::A_SUBDIR);
}

// The checked member takes the target's name in one step over the old file.
int replace_target(const WorkNames& work, const char* name)
{
    // A DOS rename does not overwrite, so a leftover under the checked name would make the rename
    // below fail.
    dos::remove(work.checked); // left by a run that died
    if (dos::rename(work.decoding, work.checked) != 0) {
        UT_MSG(0, "apply_package() : cannot rename %s to %s (DOS error %d)", work.decoding, work.checked,
               dos::last_error());
        dos::remove(work.decoding);
        return 0;
    }
    if (dos::replace(work.checked, name) != 0) {
        UT_MSG(0, "apply_package() : cannot put %s in place of %s (DOS error %d)", work.checked, name,
               dos::last_error());
        dos::remove(work.checked);
        return 0;
    }
    return 1;
}

// The tables the packages of this run put in place (full DOS path of the
// .DBF, and the package), looked at once all packages are in.
std::vector<std::pair<std::string, std::string>> g_written_tables;

// Must run while the target's directory is still the current one, because name carries no path and
// the full one is built from the current drive and directory. The extension is compared exactly,
// in capitals.
void note_written(const std::string& name, const char* package)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.compare(dot, std::string::npos, ".DBF") != 0) return;
    std::string cwd;
    const int drive = dos::get_drive();
    if (dos::get_cwd(drive, cwd) != 0) cwd.clear();
    std::string dir = std::string(1, char('A' + drive - 1)) + ":\\" + cwd;
    if (dir.back() != '\\') dir += '\\';
    g_written_tables.emplace_back(dir + name, package ? package : "");
}

// A table that no longer opens would be found only by the next program
// that needs it: the first such one, or null.
const std::pair<std::string, std::string>* table_that_does_not_open()
{
    for (const auto& written : g_written_tables) {
        const std::string& path = written.first;
        const size_t slash = path.rfind('\\');
        std::string dir = path.substr(0, slash);
        if (dir.size() == 2) dir += '\\';
        // The 5 takes off the backslash and the four characters of .DBF: C:\FOO.DBF has 10
        // characters and its backslash at 2, which leaves 10 - 2 - 5 = 3, FOO. This relies on
        // note_written letting in only names that end in .DBF.
        const std::string base = path.substr(slash + 1, path.size() - slash - 5);
        DB_Table t;
        t.path = dir.data();
        t.name = base.c_str();
        // Opened without indexes, since these are rebuilt only after this test.
        t.n_index = 0;
        if (DB_Open(&t, 0) != 0) {
            UT_MSG(0, "apply_packages() : %s does not open as a table", path.c_str());
            return &written;
        }
        DB_Close(&t);
    }
    return nullptr;
}

// The operator chose to go on without this package.
void pass_over(const char* path)
{
    const char* name = path ? path : "";
    // Keeps what follows the last backslash or colon: c:\_tempo_\003.pak is recorded as 003.pak.
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == ':') name = p + 1;
    UT_MSG(0, "apply_package() : %s passed over", path ? path : "");
    uk_pak.passed_over.push_back(name);
}

} // namespace

// Returns 1 only when every package was handled, the written tables open and no reindexing failed.
// The first package that gives 0 ends the run, leaving it and those after it in the work
// directory; files already replaced are not put back here. With no package at all the maintenance
// and reindexing still run.
int apply_packages(WindowCallback callback)
{
    UT_MSG(0, "apply_packages()");
    uk_pak.passed_over.clear();
    g_written_tables.clear();
    dos::set_drive(kDriveC);
    if (dos::chdir(kWorkDir) != 0) {
        show_message(callback, WIN_ERROR, MSG_NO_WORK_DIR, 1, 0, " %s !!!\n", kWorkDir);
        return 0;
    }
    // A package that cannot even be listed (a pipe of that name) is one
    // that cannot be read.
    std::vector<std::string> foreign;
    if (dos::foreign_entries(kWorkDir, "*.PAK", &foreign) > 0) {
        show_message(callback, WIN_ERROR, MSG_PACKAGE_OPEN, 1, 0, " %s\\%s\n", kWorkDir, foreign.front().c_str());
        return 0;
    }
    show_message(callback, WIN_LOG, MSG_LOG, 0, 0, nullptr);

    // Taken once, before the loop, so all packages start from the same drive.
    const int drive = data_root_drive();
    ul_find_first("*.pak", 0);
    while (const char* found = ul_find_next()) {
        std::string path = found;
        dos::set_drive(drive);
        // A relative target lies below the root of the drive, whichever
        // package came before.
        dos::chdir("\\");
        if (apply_package(callback, path.c_str()) == 0) {
            ul_find_free();
            close_window(callback);
            return 0;
        }
        dos::set_drive(kDriveC);
        // A package that cannot be deleted is only logged, its content being in place already.
        // Refusals counted during the delete go to refusals_excused, so that they can be told from
        // those met while changing the station.
        const unsigned long refused = dos::disk_refusals();
        const int removed = dos::remove(path.c_str());
        uk_pak.refusals_excused += dos::disk_refusals() - refused;
        if (removed != 0)
            UT_MSG(0, "apply_packages() : cannot delete %s (DOS error %d)", path.c_str(), dos::last_error());
    }
    close_window(callback);
    if (const auto* bad = table_that_does_not_open()) {
        show_message(callback, WIN_ERROR, MSG_DAMAGED, 1, 0, " %s (%s)\n", bad->first.c_str(), bad->second.c_str());
        return 0;
    }

    uk_window.event_lines = 0;
    ydoct_maintain(maint_event_line);

    tui_colour_scheme(TUI_BLACK_ON_LIGHT_BLUE, 1);
    draw_title_bar(message(MSG_REINDEX_TITLE), nullptr);
    show_message(callback, WIN_LOG, MSG_LOG, 0, 0, nullptr);
    tui_colour_scheme(TUI_MENU_SLATE_BLUE, 1);
    uk_window.event_lines = 0;
    ydoct_reindex_all(reindex_line);

    close_window(callback);
    tui_colour_scheme(TUI_BLACK_ON_LIGHT_BLUE, 1);
    draw_title_bar(message(MSG_TITLE), nullptr);
    dos::chdir("\\");
    // A table whose index files could not be made anew keeps the old ones,
    // which describe the table before the update: the update is not
    // installed.
    const std::vector<std::string>& unindexed = ydoct_reindex_failed();
    if (!unindexed.empty()) {
        for (const std::string& t : unindexed) UT_MSG(0, "apply_packages() : %s not reindexed", t.c_str());
        show_message(callback, WIN_ERROR, MSG_TARGET_FILE, 1, 0, " %s (index files)\n", unindexed.front().c_str());
        return 0;
    }
    return 1;
}

// Returns 1 when the package is dealt with, which includes an old file kept and a package passed
// over by the operator, and 0 when the update must stop. The checks run before the work file is
// made, so a package stopped by one of them has decoded nothing.
int apply_package(WindowCallback callback, const char* path)
{
    Handle package(path ? dos::open(path, dos::OPEN_RDONLY | dos::OPEN_BINARY) : -1);
    if (!package.ok()) {
        show_message(callback, WIN_ERROR, MSG_PACKAGE_OPEN, 1, 0, " %s\n", path ? path : "");
        return 0;
    }
    // Stays alive to the end of the function, so unpack_member finds these buffers through
    // current() and allocates none of its own.
    UnpackBuffers buffers;
    if (!buffers.ok()) {
        show_message(callback, WIN_ERROR, MSG_NO_MEMORY, 1, 0, nullptr);
        return 0;
    }
    // A package that cannot be read whole is no part of the update that
    // could be left out: the update is not installed.
    if (!read_package_trailer(package.get())) {
        show_message(callback, WIN_ERROR, MSG_NO_TRAILER, 1, 0, " %s\n", path);
        return 0;
    }
    pak_member_header header;
    if (read_member_header(package.get(), &header) != 0) {
        show_message(callback, WIN_ERROR, MSG_DAMAGED, 1, 0, " %s\n", path);
        return 0;
    }

    // A refused target is an error without a question; only a directory that package_target cannot
    // supply may be passed over, below.
    if (target_location(uk_pak.target_text, nullptr, nullptr) == TARGET_REFUSED) {
        show_message(callback, WIN_ERROR, MSG_TARGET_FILE, 1, 0, " %s !!!\n", uk_pak.target_text);
        return 0;
    }
    const char* target = package_target();
    if (!target) {
        // Only the operator's explicit word passes the package over.
        if (show_message(callback, WIN_ERROR, MSG_TARGET_DIR, 0, 1, " %s", uk_pak.target_text) != 0) return 0;
        pass_over(path);
        return 1;
    }
    std::string name = target;

    // Access mode 0 asks whether the name exists, mode 2 further down whether it may be written.
    const bool exists = !name.empty() && dos::access(name.c_str(), 0) == 0;
    if (exists) {
        // Type 0 never replaces an existing file and type 2 does so only if ask_replace agrees;
        // other types replace it unasked. Keeping the old file counts as success, so
        // apply_packages goes on and deletes the package.
        if (uk_pak.type == 0) return 1;
        if (uk_pak.type == 2 && !ask_replace(callback, name.c_str())) return 1;
    }
    // The old file's space is not counted as free, because old and new exist side by side until
    // replace_target. Exactly header.size bytes free is still too little, and free_space gives 0
    // when the drive cannot be asked, which also ends here.
    if (free_space() <= header.size) {
        show_message(callback, WIN_ERROR, MSG_DISK_FULL, 1, 0, nullptr);
        return 0;
    }
    if (header.method != 10 && header.method != 11) {
        if (show_message(callback, WIN_ERROR, MSG_METHOD, 0, 1, " %s", name.c_str()) != 0) return 0;
        pass_over(path);
        return 1;
    }
    // What would stop the target from being created stops the package
    // before anything is decoded.
    if (!dos::valid_83_name(name.c_str()) ||
        (exists && (is_directory(name.c_str()) || dos::access(name.c_str(), 2) != 0))) {
        show_message(callback, WIN_ERROR, MSG_TARGET_FILE, 1, 0, " %s !!!\n", name.c_str());
        return 0;
    }
    const WorkNames& work = name.rfind("UKPAK$$$.", 0) == 0 ? kOtherNames : kWorkNames;
    const char* temp = work.decoding;
    Handle out(dos::open(temp, dos::OPEN_RDWR | dos::OPEN_CREAT | dos::OPEN_TRUNC | dos::OPEN_BINARY));
    if (!out.ok()) {
        show_message(callback, WIN_ERROR, MSG_TARGET_FILE, 1, 0, " %s !!!\n", name.c_str());
        return 0;
    }
    show_message(callback, WIN_LOG, MSG_WRITING, 0, 0, " %s", name.c_str());

    UnpackResult result;
    // The size the header promises is also the most that unpack_member may write.
    result.limit = header.size;
    uint16_t crc = 0;
    if (dos::lseek(package.get(), long(PAK_HEADER_SIZE), 0) != long(PAK_HEADER_SIZE))
        result.status = UNPACK_TRUNCATED;
    else
        crc = unpack_member(package.get(), out.get(), header.compressed_size, header.method, &result);

    // A member can decode without complaint and still be wrong, so both the CRC of the output and
    // its length must match the header.
    if (result.status == UNPACK_OK && (crc != header.crc || result.written != header.size))
        result.status = UNPACK_DAMAGED;
    if (result.status == UNPACK_OK) {
        // Set after the last write, since a later write would give the file the current time
        // again.
        dos::set_ftime(out.get(), header.date, header.time);
        // On the disk before the old file goes.
        if (dos::commit(out.get()) != 0) result.status = UNPACK_WRITE_FAILED;
    }
    // The file must be closed before it can be renamed. An error that shows only at the close
    // counts as a failed write, but does not hide an earlier status.
    if (out.close() != 0 && result.status == UNPACK_OK) result.status = UNPACK_WRITE_FAILED;
    if (result.status != UNPACK_OK) {
        dos::remove(temp);
        UT_MSG(0, "apply_package() : %s not written (status %d, CRC %04X of %04X, %lu of %lu bytes)", name.c_str(),
               result.status, crc, header.crc, (unsigned long)result.written, (unsigned long)header.size);
        if (result.status == UNPACK_WRITE_FAILED) {
            show_message(callback, WIN_ERROR, MSG_DISK_FULL, 1, 0, nullptr);
            return 0;
        }
        if (result.status == UNPACK_NO_MEMORY) {
            show_message(callback, WIN_ERROR, MSG_NO_MEMORY, 1, 0, nullptr);
            return 0;
        }
        show_message(callback, WIN_ERROR, MSG_DAMAGED, 1, 0, " %s (%s)\n", name.c_str(), path);
        return 0;
    }
    if (!replace_target(work, name.c_str())) {
        show_message(callback, WIN_ERROR, MSG_TARGET_FILE, 1, 0, " %s !!!\n", name.c_str());
        return 0;
    }
    note_written(name, path);
    return 1;
}

// Gives -1 when 001.pak is absent, cannot be opened or has no readable trailer. A successful call
// also leaves that package's type and target in uk_pak.
int first_package_type()
{
    int type = -1;
    if (dos::access(kFirstPackage, 0) == 0) {
        Handle package(dos::open(kFirstPackage, dos::OPEN_RDONLY | dos::OPEN_BINARY));
        if (package.ok()) {
            UnpackBuffers buffers;
            if (buffers.ok() && read_package_trailer(package.get())) type = uk_pak.type;
        }
    }
    UT_MSG(0, "first_package_type() = %d", type);
    return type;
}

int root_clearing()
{
    const int type = first_package_type();
    dos::FindData fd;
    bool any = false;
    for (int r = dos::findfirst("c:\\_tempo_\\*.pak", 0, fd); r == 0 && !any; r = dos::findnext(fd))
        any = !(fd.attrib & dos::A_SUBDIR);
    if (!any) return ROOT_KEEP;
    if (dos::access(kFirstPackage, 0) != 0) return ROOT_CLEAR;
    if (type < 0) return ROOT_UNREADABLE;
    return type == 3 ? ROOT_KEEP : ROOT_CLEAR;
}

int read_package_trailer(int package)
{
    // Emptied first, so after a failure no target of an earlier package is left to be used; type
    // keeps its old value then.
    uk_pak.target_text[0] = '\0';
    long length = dos::filelength(package);
    if (length <= 0) return 0;
    unsigned char tail[PAK_TRAILER_SEARCH];
    // A package shorter than the search range is read whole, from offset 0.
    unsigned want = unsigned(std::min<long>(length, long(PAK_TRAILER_SEARCH)));
    if (read_at(package, length - long(want), tail, want) != int(want)) return 0;
    pak_trailer trailer;
    if (!pak_find_trailer(tail, want, uint64_t(length), &trailer)) return 0;
    uk_pak.type = trailer.type;
    std::snprintf(uk_pak.target_text, sizeof uk_pak.target_text, "%s", trailer.target);
    return 1;
}

int read_member_header(int package, pak_member_header* header)
{
    unsigned char bytes[PAK_HEADER_SIZE];
    int got = read_at(package, 0, bytes, sizeof bytes);
    pak_member_header local;
    // A failed read is handed on as 0 bytes and a short one with its true count, which leaves the
    // verdict to the parser. A null header only tests the package; 0 means a valid header.
    return pak_parse_member_header(bytes, got > 0 ? size_t(got) : 0, header ? header : &local);
}

// The package must stand at the first compressed byte and the target at the place to write. The
// CRC returned covers only what was decoded so far, so it means something only when the status is
// UNPACK_OK.
uint16_t unpack_member(int package, int target, uint32_t compressed_size, int method, UnpackResult* result)
{
    UnpackResult local;
    UnpackResult& r = result ? *result : local;
    // The caller passes the limit in through result, so it is saved across the reset of the other
    // fields.
    const uint32_t limit = r.limit;
    r = UnpackResult{};
    r.limit = limit;
    if (method != PAK_METHOD_CRUSHED) {
        // Only method 10 is decoded; anything else would be read as noise.
        r.status = UNPACK_DAMAGED;
        return 0;
    }
    UnpackBuffers* buffers = UnpackBuffers::current();
    std::optional<UnpackBuffers> own;
    if (!buffers) {
        own.emplace();
        if (!own->ok()) {
            r.status = UNPACK_NO_MEMORY;
            return 0;
        }
        buffers = &*own;
    }
    pak_start(buffers->work());
    uint16_t crc = 0;
    uint32_t total = 0;
    for (;;) {
        // Never asks for more than is left of the member, so the bytes behind it, the trailer
        // among them, do not reach the decoder.
        unsigned want = unsigned(std::min<uint32_t>(kUnpackInput, compressed_size - total));
        int got = want ? dos::read(package, buffers->in(), want) : 0;
        if (got < 0 || (want && got == 0)) {
            r.status = UNPACK_TRUNCATED;
            return crc;
        }
        total += unsigned(got);
        // Tells the decoder that no input follows. A compressed size of 0 gets here at once,
        // without a read.
        const int last = total == compressed_size;
        unsigned pos = 0;
        // On the last block the loop goes on after the input is used up, because the decoder may
        // still hold output; it then ends only through one of the returns.
        while (pos < unsigned(got) || last) {
            // Both lengths work two ways: room or bytes offered going in, bytes used or produced
            // coming out. They are 16 bits wide, so neither buffer size may exceed 65535.
            uint16_t inlen = uint16_t(unsigned(got) - pos);
            uint16_t outlen = uint16_t(kUnpackOutput);
            int done = pak_decode(buffers->in() + pos, &inlen, buffers->out(), &outlen, buffers->work(), last);
            // Tested before writing, so nothing beyond the limit reaches the disk: with a limit of
            // 1000, 900 written and 200 decoded, the 200 are dropped and written stays 900. The
            // sum is made in 64 bits so that it cannot wrap.
            if (outlen && uint64_t(r.written) + outlen > limit) {
                r.status = UNPACK_DAMAGED;
                return crc;
            }
            if (outlen) {
                crc = crc16_update(crc, outlen, buffers->out());
                int w = dos::write(target, buffers->out(), outlen);
                r.written += w > 0 ? unsigned(w) : 0;
                if (w != int(outlen)) {
                    r.status = UNPACK_WRITE_FAILED;
                    return crc;
                }
            }
            pos += inlen;
            if (done) return crc;
            // Neither input used nor output made means that the decoder is stuck; without this
            // test a damaged last block would loop forever.
            if (inlen == 0 && outlen == 0) {
                r.status = UNPACK_DAMAGED;
                return crc;
            }
        }
    }
}

uint32_t free_space()
{
    dos::DiskFree df{};
    if (dos::get_disk_free(data_root_drive(), df) != 0) return 0;
    uint64_t bytes = df.avail_bytes();
    // More than 32 bits can hold is reported as the largest value; a plain cast would turn exactly
    // 4 GB free into 0.
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bytes);
}
