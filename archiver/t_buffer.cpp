// The record buffer and the volume change.
#include "archiver/t_buffer.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/dos/dos.h"

namespace {

// In multi-volume mode these blocks lie just before the record, so fl_write can put headers in
// front of the data and write from there without moving the data first.
constexpr size_t RESERVE_BLOCKS = 2; // room for a volume header and a continuation header
// Counted within one call of fl_read, which starts again from 0: ten errors are retried and the
// eleventh ends the run.
constexpr int MAX_READ_ERRORS = 10;
constexpr size_t BULK_BYTES = 256 * 1024; // a read of several records

TarRun& R() { return *g_tar; }

unsigned char* block_at(size_t i) { return R().record + i * TAR_BLOCK; }

// The remembered name of a continued file: no drive letter, no leading "/".
std::string continued_name(const std::string& name)
{
    // "C:/dir/a" becomes "dir/a". The header writer and the check of a new volume both go through
    // here, so the two names are cut alike before they are compared.
    size_t b = 0;
    if (name.size() >= 2 && name[1] == ':') b = 2;
    while (b < name.size() && (name[b] == '/' || name[b] == '\\')) ++b;
    return name.substr(b);
}

void put_name(unsigned char* block, const std::string& name)
{
    // Copies no terminator: the callers zero the block first, and the last byte of the field is
    // left alone, so a longer name is cut and still ends in NUL.
    std::memcpy(block + tarh::NAME, name.data(), std::min(name.size(), size_t(tarh::NAME_LEN - 1)));
}

void build_volume_header(unsigned char* block, int volume)
{
    std::memset(block, 0, TAR_BLOCK);
    TarRun& r = R();
    std::string name = r.s.label;
    // Label "Backup" gives "Backup Volume 2" on the second volume of a set and plain "Backup"
    // otherwise. The readers build the same text to compare with, so the format must change in all
    // places together.
    if (r.s.multivol) {
        char num[32];
        std::snprintf(num, sizeof num, " Volume %d", volume);
        name += num;
    }
    put_name(block, name);
    block[tarh::TYPEFLAG] = 'V';
    long long now = dos::unix_now();
    tar_to_oct(uint64_t(now), 11, reinterpret_cast<char*>(block + tarh::MTIME));
    tar_set_checksum(block);
}

void build_continuation_header(unsigned char* block, const std::string& name, long long total, long long offset)
{
    std::memset(block, 0, TAR_BLOCK);
    put_name(block, continued_name(name));
    block[tarh::TYPEFLAG] = 'M';
    // Size is what is still to come and offset what is already stored. For a file of 1000000 bytes
    // cut at 300032, size is 699968; check_new_volume relies on the two adding up to the total.
    tar_to_oct(uint64_t(total - offset), 11, reinterpret_cast<char*>(block + tarh::SIZE));
    tar_to_oct(uint64_t(offset), 11, reinterpret_cast<char*>(block + tarh::OFFSET));
    // The checksum covers the other fields, so it has to be set after the last of them.
    tar_set_checksum(block);
}

// A failed or empty write that means "this volume is full".
bool volume_full(int written)
{
    if (written == 0) return true;
    // Reads the error left by the last DOS call, so this has to be asked right after the failed
    // write, before another call is made.
    int e = dos::last_error();
    return e == dos::E_DISK_FULL || e == dos::E_WRITE_FAULT || e == dos::E_READ_FAULT || e == dos::E_GENERAL_FAILURE ||
           e == dos::E_NOT_READY;
}

uint64_t fnv1a(const unsigned char* p, size_t n)
{
    uint64_t h = 14695981039346656037ULL;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ULL;
    return h;
}

int raw_write(const unsigned char* from, size_t n)
{
    TarRun& r = R();
    int w = dos::write(r.archive, from, unsigned(n));
    // Only a complete write counts towards the volume's mark. A volume that took nothing keeps
    // bytes at 0, and close_archive_file then does not remember it.
    if (w == int(n)) {
        if (r.writing.bytes == 0) r.writing.first = fnv1a(from, n);
        r.writing.bytes += w;
    }
    return w;
}

// The archive file in the drive is a volume this run wrote already (the
// operator put an earlier diskette back): writing over it would break the set.
bool holds_written_volume()
{
    TarRun& r = R();
    if (r.written.empty() || r.archive_is_std) return false;
    int h = dos::open(r.s.archive.c_str(), dos::OPEN_RDONLY | dos::OPEN_BINARY);
    // No file, or one that cannot be opened, means there is nothing to protect, and the volume may
    // be used.
    if (h < 0) return false;
    long len = dos::filelength(h);
    std::vector<unsigned char> first(r.s.record_size);
    size_t got = 0;
    // A read may deliver less than was asked for, so reading goes on until a whole record is there
    // or the file ends.
    while (got < first.size()) {
        int n = dos::read(h, first.data() + got, unsigned(first.size() - got));
        if (n <= 0) break;
        got += size_t(n);
    }
    dos::close(h);
    // A remembered volume holds at least one whole record, so a shorter file cannot be one of
    // them.
    if (got != first.size()) return false;
    uint64_t sum = fnv1a(first.data(), got);
    for (const TarRun::VolumeMark& m : r.written)
        if (m.bytes == len && m.first == sum) return true;
    return false;
}

void write_error(int written)
{
    TarRun& r = R();
    // Neither branch returns, since tar_fatal ends the run; callers rely on that and have no code
    // for the case after a call.
    if (written < 0) tar_fatal(TAR_EXIT_ARCHIVE, "can't write to %s", r.s.archive.c_str());
    tar_fatal(TAR_EXIT_ARCHIVE, "only wrote %u of %u bytes to %s", unsigned(written), unsigned(r.s.record_size),
              r.s.archive.c_str());
}

// The records in hand in one write.  A write that stops short goes on record
// by record from the first one not written, as a buffer of one record would
// have gone out, so that a full disk is told as it always was.
void fl_write_bulk()
{
    TarRun& r = R();
    const size_t per = size_t(r.s.blocking);
    const size_t size = r.s.record_size;
    // Rounds the used blocks up to whole records: with 20 blocks to a record and cur at 45, (45 +
    // 19) / 20 * 20 gives 60, and blocks 45 to 59 are zeroed so that no old data goes out.
    const size_t blocks = r.cur >= r.nblocks ? r.nblocks : (r.cur + per - 1) / per * per;
    if (blocks > r.cur) std::memset(block_at(r.cur), 0, (blocks - r.cur) * TAR_BLOCK);
    int n = raw_write(r.record, blocks * TAR_BLOCK);
    if (n != int(blocks * TAR_BLOCK)) {
        // A failed write counts as nothing written. With records of 10240 bytes, 20480 written
        // means going on at record 2, while 25600 leaves 5120 bytes of a torn record, which ends
        // the run.
        size_t done = n > 0 ? size_t(n) : 0;
        if (done % size) write_error(int(done % size));
        for (size_t k = done / size; k < blocks / per; ++k) {
            int m = raw_write(r.record + k * size, size);
            if (m == int(size)) continue;
            // Each way through here ends in write_error, so the counters below are reached only
            // when every record has gone out.
            if (!r.s.multivol || m > 0 || !volume_full(m)) write_error(m);
            tar_msg("%s: the volume is full and cannot be changed", r.s.archive.c_str());
            write_error(m < 0 ? -1 : m);
        }
    }
    r.blocks_done += static_cast<long long>(blocks);
    r.cur = 0;
    r.last = r.nblocks;
}

void fl_write()
{
    TarRun& r = R();
    if (r.bulk_write) return fl_write_bulk();
    size_t size = r.s.record_size;
    int n = raw_write(r.record, size);
    if (n == int(size)) {
        r.blocks_done += static_cast<long long>(r.nblocks);
        r.cur = 0;
        r.last = r.nblocks;
        return;
    }
    // A record written in part is fatal even in multi-volume mode: the change of volume below
    // starts from a record of which nothing was stored.
    if (!r.s.multivol || (n > 0)) write_error(n);
    if (!volume_full(n)) write_error(n);
    if (!r.removable) {
        tar_msg("%s: the volume is full and cannot be changed", r.s.archive.c_str());
        write_error(n < 0 ? -1 : n);
    }

    // The volume is full.  What the first block of the record holds decides
    // whether the next volume starts inside a file.
    TarPieceOwner first = r.owners[0];
    // The copied owner shares the file's description, so its name and total stay valid for the
    // header even if another file has been registered since.
    size_t headers = 0;
    while (true) {
        tar_new_volume(AR_WRITE);
        headers = 0;
        unsigned char* start = r.record;
        // The headers are built backwards from the data: first "M" directly before it, then "V"
        // before that, so the volume reads V, M, data.
        if (first.file) {
            start -= TAR_BLOCK;
            build_continuation_header(start, first.file->name, first.file->total, first.offset);
            ++headers;
        }
        if (!r.s.label.empty()) {
            start -= TAR_BLOCK;
            build_volume_header(start, r.volume);
            ++headers;
        }
        // Still exactly one record, but starting at the headers. With 20 blocks and two headers,
        // blocks 0 to 17 go out and blocks 18 and 19 are left over.
        n = raw_write(start, size);
        if (n == int(size)) break;
        if (n > 0 || !volume_full(n)) write_error(n);
        // This one takes nothing either: it is no volume of the set, and the
        // same number is asked for again.
        tar_msg("Volume #%d has no room for the archive", r.volume);
        // tar_new_volume counts up on entry, so this makes it ask for the same number again.
        --r.volume;
    }
    r.multivol_changed = true;
    // Headers are not counted, and the blocks left over are counted when they go out themselves,
    // so block numbers follow the archive's contents and not the added headers.
    r.blocks_done += static_cast<long long>(r.nblocks - headers);
    // The last blocks of the record did not go out: they begin the next one.
    if (headers) {
        // The ranges can overlap with small records: at 3 blocks and two headers, blocks 1 and 2
        // move to 0 and 1. Their owners move along, or the next volume change would name the wrong
        // file.
        std::memmove(r.record, block_at(r.nblocks - headers), headers * TAR_BLOCK);
        for (size_t i = 0; i < headers; ++i) r.owners[i] = r.owners[r.nblocks - headers + i];
    }
    // An owner left behind here could make a later volume begin with an "M" header although its
    // first block is not file data.
    for (size_t i = headers; i < r.nblocks; ++i) r.owners[i] = TarPieceOwner{};
    // After a volume change the buffer is not empty when fl_write returns; tar_close_archive looks
    // at cur to see whether another record is due.
    r.cur = headers;
    r.last = r.nblocks;
}

// Checks the first blocks of a volume just opened for reading.  false when
// the volume is refused.
bool check_new_volume()
{
    TarRun& r = R();
    size_t at = 0;
    TarEntry e;
    // With no valid block the header counts as bad without being decoded, as the buffer may still
    // hold the bytes of an earlier record.
    int st = r.last > at ? tar_decode_header(block_at(at), e) : TAR_HEADER_BAD;
    if (r.last == 0) {
        tar_msg("Volume #%d holds no archive data", r.volume);
        return false;
    }
    if (st == TAR_HEADER_OK && e.typeflag == 'V') {
        // The name of a volume header is checked only if a label was given; otherwise the header
        // is accepted and stepped over.
        if (!r.s.label.empty()) {
            char want[256];
            std::snprintf(want, sizeof want, "%s Volume %d", r.s.label.c_str(), r.volume);
            if (e.name != want) {
                tar_msg("Volume mismatch! %s!=%s\n", want, e.name.c_str());
                return false;
            }
        }
        if (r.s.verbose) {
            std::string text = "Reading " + e.name + "\n";
            r.host->output(text.c_str());
        }
        ++at;
        st = r.last > at ? tar_decode_header(block_at(at), e) : TAR_HEADER_BAD;
    } else if (!r.s.label.empty()) {
        tar_msg("Warning:  No volume header!");
    }
    if (r.expect.active) {
        std::string want = continued_name(r.expect.name);
        if (st != TAR_HEADER_OK || e.typeflag != 'M' || e.name != want) {
            tar_msg("%s is not continued on this volume!", want.c_str());
            return false;
        }
        if (e.offset + e.size != r.expect.total) {
            tar_msg("%s is the wrong size (%lld!=%lld+%lld)", want.c_str(), r.expect.total, e.size, e.offset);
            return false;
        }
        // The sum alone does not prove the order. With total 1000000 and 699968 bytes left, offset
        // 300032 is right; a later volume with offset 600064 and size 399936 also adds up but is
        // caught here.
        if (e.offset != r.expect.total - r.expect.left) {
            tar_msg("This volume is out of sequence");
            return false;
        }
        ++at;
    }
    // Reading goes on behind the headers checked. An "M" header met while no file was expected is
    // not stepped over and stays for the operation to see.
    r.cur = at;
    return true;
}

void fl_read()
{
    TarRun& r = R();
    size_t size = r.s.record_size;
    // The record just used up is counted before last is cleared, because tar_block_number adds the
    // place in the record to the blocks done before it.
    if (r.last) r.blocks_done += static_cast<long long>(r.last);
    r.cur = r.last = 0;
    bool changed = false;
    r.read_errors = 0;
    while (true) {
        int n = dos::read(r.archive, r.record, unsigned(r.bulk_read ? r.nblocks * TAR_BLOCK : size));
        if (r.bulk_read && n > int(size)) {
            // Whole records only; a piece of one more is read again alone,
            // so that a short last record is told as it always was.
            size_t whole = size_t(n) / size * size;
            // With records of 10240 bytes, a read of 25600 keeps 20480 and steps back 5120. The
            // next call reads those alone and takes the branch for short records.
            if (size_t(n) > whole && dos::lseek(r.archive, -long(size_t(n) - whole), 1) < 0)
                tar_fatal(TAR_EXIT_ARCHIVE, "read error on %s", r.s.archive.c_str());
            r.last = whole / TAR_BLOCK;
        } else if (n == int(size)) {
            r.last = size / TAR_BLOCK;
        } else if (n < 0 && !(r.s.multivol && dos::last_error() == dos::E_DISK_FULL)) {
            // A disk-full error in multi-volume mode does not come here; it counts as the end of
            // the volume below. Other errors are retried, except before the first successful read,
            // where the run ends at once.
            tar_msg("read error on %s", r.s.archive.c_str());
            if (r.first_read) tar_fatal(TAR_EXIT_ARCHIVE, "%s", "");
            if (++r.read_errors > MAX_READ_ERRORS) tar_fatal(TAR_EXIT_ARCHIVE, "Too many errors, quitting.");
            continue;
        } else if (n <= 0) {
            // Nothing more on this volume.
            if (!r.s.multivol) {
                r.eof = true;
                r.first_read = false;
                return;
            }
            if (changed) {
                // A fresh volume that holds nothing is not the one asked for.
                tar_msg("Volume #%d holds no archive data", r.volume);
                --r.volume;
            } else if (!r.removable) {
                tar_fatal(TAR_EXIT_ARCHIVE, "Unexpected EOF on archive file");
            }
            // These commands turn from reading to writing in the same file later, so the next
            // volume must be opened for both.
            int mode = (r.s.command == CMD_APPEND || r.s.command == CMD_CAT || r.s.command == CMD_UPDATE) ? AR_UPDATE
                                                                                                          : AR_READ;
            if (tar_new_volume(mode) < 0) {
                r.eof = true;
                return;
            }
            changed = true;
            // If a file's piece was registered and bytes are still due, the new volume has to
            // continue that file. Without such a registration nothing is expected and a volume may
            // begin with any header.
            r.expect = r.reg_valid && r.reg.left > 0 ? r.reg : TarContinuation{};
            continue;
        } else if (n % int(TAR_BLOCK) == 0) {
            // A short read made of whole blocks is accepted as a shorter record: 5120 bytes are 10
            // blocks, and last marks where the valid ones end.
            if (r.s.verbose && r.first_read) tar_msg("Blocksize = %d records", n / int(TAR_BLOCK));
            r.last = size_t(n) / TAR_BLOCK;
        } else if (r.s.reblock) {
            // Gathers one full record from several short reads, as a pipe delivers them. Less than
            // a record is accepted only at the end of the data and on a block boundary.
            size_t have = size_t(n);
            while (have < size) {
                int m = dos::read(r.archive, r.record + have, unsigned(size - have));
                if (m < 0) {
                    tar_msg("read error on %s", r.s.archive.c_str());
                    if (++r.read_errors > MAX_READ_ERRORS) tar_fatal(TAR_EXIT_ARCHIVE, "Too many errors, quitting.");
                    continue;
                }
                if (m == 0) break;
                have += size_t(m);
            }
            if (have % TAR_BLOCK)
                tar_fatal(TAR_EXIT_ARCHIVE, "archive %s EOF not on block boundary", r.s.archive.c_str());
            r.last = have / TAR_BLOCK;
        } else {
            tar_fatal(TAR_EXIT_ARCHIVE, "only read %d bytes from archive %s", n, r.s.archive.c_str());
        }
        r.first_read = false;
        if (changed) {
            if (!check_new_volume()) {
                --r.volume;
                // Drops the refused data, so that it is not taken for a record if no other volume
                // can be had. changed stays true, and the next volume is checked too.
                r.last = 0;
                if (tar_new_volume(AR_READ) < 0) {
                    r.eof = true;
                    return;
                }
                continue;
            }
            r.expect = TarContinuation{};
        }
        return;
    }
}

int open_flags(int mode)
{
    // Only this mode empties an existing file; update creates a missing one but keeps what is
    // there.
    if (mode == AR_WRITE) return dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC | dos::OPEN_BINARY;
    if (mode == AR_READ) return dos::OPEN_RDONLY | dos::OPEN_BINARY;
    return dos::OPEN_RDWR | dos::OPEN_CREAT | dos::OPEN_BINARY;
}

int open_archive_file(int mode)
{
    TarRun& r = R();
    if (r.s.archive == "-") {
        r.archive_is_std = true;
        return mode == AR_READ ? 0 : 1;
    }
    return dos::open(r.s.archive.c_str(), open_flags(mode));
}

void close_archive_file()
{
    TarRun& r = R();
    // A second call does nothing, which lets the ending of a run and a volume change both close
    // without asking first.
    if (r.archive < 0) return;
    if (!r.archive_is_std) {
        int h = r.archive;
        int rc = dos::close(h);
        if (rc != 0) tar_msg("Warning: can't close %s(%d,%d)", r.s.archive.c_str(), h, rc);
    }
    r.archive = -1;
    // Remembered before the next prompt, so that holds_written_volume already knows the volume
    // just finished.
    if (r.writing.bytes > 0) r.written.push_back(r.writing);
    r.writing = TarRun::VolumeMark{};
}

} // namespace

void tar_open_archive(int mode)
{
    TarRun& r = R();
    if (r.s.blocking < 1 || r.s.blocking > TAR_MAX_BLOCKING) tar_fatal(TAR_EXIT_USAGE, "invalid value for blocksize");
    if (r.s.archive.empty()) tar_fatal(TAR_EXIT_ARCHIVE, "No archive name given, what should I do?");
    r.s.record_size = size_t(r.s.blocking) * TAR_BLOCK;
    r.nblocks = size_t(r.s.blocking);
    size_t reserve = r.s.multivol ? RESERVE_BLOCKS * TAR_BLOCK : 0;
    r.mem.clear();
    try {
        r.mem.assign(reserve + r.s.record_size, 0);
        r.owners.assign(r.nblocks, TarPieceOwner{});
    } catch (const std::bad_alloc&) {
        tar_fatal(TAR_EXIT_USAGE, "could not allocate memory for blocking factor %d", r.s.blocking);
    }
    // Points into mem, so it has to be set again after each assign below that enlarges the buffer.
    r.record = r.mem.data() + reserve;
    if (r.s.compress)
        tar_fatal(TAR_EXIT_USAGE, "MSDOS %s can't use compressed or remote archives\n", r.program.c_str());
    const std::string& name = r.s.archive;
    if (r.s.raw_drive >= 0 || (name.size() == 2 && name[1] == ':'))
        tar_fatal(TAR_EXIT_ARCHIVE, "can't open %s: raw diskette access is not supported", name.c_str());

    // Update starts as reading too; tar_write_from switches to writing once the place to go on
    // from is found.
    r.reading = mode != AR_WRITE;
    r.open_mode = mode;
    r.eof = false;
    r.first_read = true;
    r.volume = 1;
    r.blocks_done = 0;
    r.archive_is_std = false;
    r.bulk_read = r.bulk_write = false;
    r.archive = open_archive_file(mode);
    if (r.archive < 0) tar_fatal(TAR_EXIT_ARCHIVE, "can't open %s", name.c_str());
    std::string full;
    r.removable = false;
    r.archive_full.clear();
    if (!r.archive_is_std && dos::full_path(name.c_str(), full) && full.size() >= 2) {
        r.removable = full[0] == 'A' || full[0] == 'B';
        if (mode != AR_READ) r.archive_full = full;
    }
    if (r.reading) {
        r.cur = r.last = 0;
        // On a drive whose volumes cannot change (multi-volume mode there
        // ends at the archive's end) the archive is read from start to end.
        int cmd = r.s.command;
        if (mode == AR_READ && !r.archive_is_std && !r.removable && !r.s.reblock &&
            (cmd == CMD_LIST || cmd == CMD_EXTRACT || cmd == CMD_DIFF) && r.s.record_size < BULK_BYTES) {
            long len = dos::filelength(r.archive);
            if (len >= 0) {
                // At 20 blocks a record has 10240 bytes, so 25 records fit and nblocks becomes
                // 500. The condition on record_size ensures at least one record.
                size_t records = BULK_BYTES / r.s.record_size;
                r.mem.assign(reserve + records * r.s.record_size, 0);
                r.record = r.mem.data() + reserve;
                r.nblocks = records * size_t(r.s.blocking);
                r.owners.assign(r.nblocks, TarPieceOwner{});
                r.archive_len = len;
                r.bulk_read = true;
            }
        }
        if (!r.s.label.empty()) {
            // Only looks at the first block and does not mark it used, so the operation still
            // meets the volume header afterwards.
            unsigned char* b = tar_findrec();
            TarEntry e;
            char want[256];
            std::snprintf(want, sizeof want, r.s.multivol ? "%s Volume 1" : "%s", r.s.label.c_str());
            if (!b || tar_decode_header(b, e) != TAR_HEADER_OK || e.name != want)
                tar_fatal(TAR_EXIT_ARCHIVE, "Volume mismatch!  %s!=%s\n", want, b ? e.name.c_str() : "");
        }
    } else {
        if (mode == AR_WRITE && r.s.command == CMD_CREATE && !r.archive_is_std && !r.removable &&
            r.s.record_size < BULK_BYTES) {
            size_t records = BULK_BYTES / r.s.record_size;
            r.mem.assign(reserve + records * r.s.record_size, 0);
            r.record = r.mem.data() + reserve;
            r.nblocks = records * size_t(r.s.blocking);
            r.owners.assign(r.nblocks, TarPieceOwner{});
            r.bulk_write = true;
        }
        r.cur = 0;
        r.last = r.nblocks;
        if (!r.s.label.empty()) {
            build_volume_header(r.record, 1);
            r.cur = 1;
        }
    }
}

unsigned char* tar_findrec()
{
    TarRun& r = R();
    // Does not consume the block: the same one is returned until tar_userec is called. The pointer
    // is good until the next flush, which refills or reorders the buffer.
    if (r.cur >= r.last) {
        if (r.eof) return nullptr;
        tar_flush();
        if (r.eof || r.cur >= r.last) return nullptr;
    }
    return block_at(r.cur);
}

void tar_userec(unsigned char* block)
{
    TarRun& r = R();
    size_t upto = size_t(block - r.record) / TAR_BLOCK;
    // The end of the record is accepted as well and is taken as its last block.
    if (upto >= r.last) upto = r.last - 1;
    if (!r.reading && r.s.multivol) {
        for (size_t i = r.cur; i <= upto; ++i) {
            if (r.reg_valid) {
                r.owners[i].file = r.reg_file;
                // The first block starts at what is already stored. With total 5000 and 3976 left,
                // the blocks marked get offsets 1024, 1536, 2048 and so on.
                r.owners[i].offset =
                    r.reg.total - r.reg.left + static_cast<long long>(i - r.cur) * static_cast<long long>(TAR_BLOCK);
            } else {
                r.owners[i] = TarPieceOwner{};
            }
        }
    }
    r.cur = upto + 1;
    // A registration is good for one call. Blocks marked without a new one, such as headers, get
    // no owner.
    r.reg_valid = false;
}

unsigned char* tar_endofrecs() { return block_at(R().last); }

long long tar_seek_over(long long blocks)
{
    TarRun& r = R();
    // Only with the buffer used up does the file's position stand at the next block wanted;
    // seeking earlier would lose blocks still in hand.
    if (!r.bulk_read || r.cur < r.last || r.eof) return 0;
    const long long per_record = r.s.blocking;
    // Whole records only, so that later reads stay aligned: of 1050 blocks at 20 to a record 1040
    // are passed, and the caller reads the other 10.
    const long long skip = blocks / per_record * per_record;
    if (skip == 0) return 0;
    long pos = dos::lseek(r.archive, 0, 1);
    // A seek beyond the end would succeed and hide that the archive is cut short. Returning 0
    // makes the caller read on and meet the end itself.
    if (pos < 0 || pos + skip * (long long)TAR_BLOCK > r.archive_len) return 0;
    if (dos::lseek(r.archive, long(pos + skip * (long long)TAR_BLOCK), 0) < 0) return 0;
    // Counts the used buffer together with the blocks passed, then clears last so that fl_read
    // does not count that buffer again.
    r.blocks_done += static_cast<long long>(r.last) + skip;
    r.cur = r.last = 0;
    return skip;
}

void tar_flush()
{
    if (R().reading)
        fl_read();
    else
        fl_write();
}

void tar_end_archive()
{
    TarRun& r = R();
    unsigned char* b = tar_findrec();
    if (!b) return;
    size_t at = size_t(b - r.record) / TAR_BLOCK;
    // The rest of the record that holds the next free block.
    const size_t end = r.bulk_write ? (at / size_t(r.s.blocking) + 1) * size_t(r.s.blocking) : r.nblocks;
    // In bulk mode at 20 blocks to a record, a free block 45 gives end 60, and only 45 to 59 are
    // cleared. Nothing is written yet; that is left to the next flush or the closing.
    std::memset(b, 0, (end - at) * TAR_BLOCK);
    for (size_t i = at; i < end; ++i) r.owners[i] = TarPieceOwner{};
    r.cur = end;
}

void tar_close_archive()
{
    TarRun& r = R();
    if (r.archive < 0) return;
    if (!r.reading && r.cur > 0) {
        fl_write();
        if (r.cur > 0) {
            // The last record went to a new volume behind its headers: the
            // blocks it moved on (the end of the archive) go out as one more
            // record, with nothing stale behind them.
            std::memset(block_at(r.cur), 0, (r.nblocks - r.cur) * TAR_BLOCK);
            fl_write();
        }
    }
    if (r.s.command == CMD_DELETE && !r.archive_is_std) {
        // The shortened archive ends where the last write stopped, so the old rest behind it is
        // cut off. This needs the handle and has to come before the closing.
        long pos = dos::lseek(r.archive, 0, 1);
        if (pos >= 0) dos::chsize(r.archive, pos);
    }
    close_archive_file();
}

int tar_new_volume(int mode)
{
    TarRun& r = R();
    if (r.verifying) return -1;
    // Closed before the operator is asked, so that the diskette is no longer in use when it is
    // changed.
    close_archive_file();
    // Counted once, outside the loop: a refused diskette or a failed open asks for the same number
    // again.
    ++r.volume;
    while (true) {
        if (!r.s.info_script.empty()) {
            dos::system(r.s.info_script.c_str());
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "Prepare volume #%d and hit return: ", r.volume);
            r.msg_kind = TAR_MSG_PROMPT;
            r.prompt_writes = mode == AR_WRITE;
            int go = r.host->volume_prompt(r.volume, text);
            r.msg_kind = TAR_MSG_OTHER;
            if (!go) {
                // Whatever was under way stops short of its end: say what.
                std::string cut;
                // When writing, the owner of block 0 tells which file the full volume broke off
                // in; when reading, it is the registered file with bytes still due.
                if (!r.reading && !r.owners.empty() && r.owners[0].file)
                    cut = r.owners[0].file->name;
                else if (r.reading && r.reg_valid && r.reg.left > 0)
                    cut = r.reg.name;
                if (cut.empty()) tar_fatal(TAR_EXIT_ARCHIVE, "Stopped at the prompt for volume #%d", r.volume);
                tar_fatal(TAR_EXIT_ARCHIVE, "Stopped at the prompt for volume #%d; %s is cut short", r.volume,
                          cut.c_str());
            }
        }
        if (mode == AR_WRITE && holds_written_volume()) {
            tar_msg("The diskette in the drive holds a volume of this archive; it is not written over");
            continue;
        }
        r.archive = open_archive_file(mode);
        if (r.archive >= 0) return 0;
        tar_msg("can't open %s", r.s.archive.c_str());
    }
}

bool tar_volume_written() { return g_tar && g_tar->prompt_writes; }

void tar_write_from(unsigned char* block)
{
    TarRun& r = R();
    if (block) {
        // Back to the start of the record in hand, which goes out again
        // with the new entries from `block` on.
        if (!r.archive_is_std && dos::lseek(r.archive, -long(r.last * TAR_BLOCK), 1) < 0)
            tar_fatal(TAR_EXIT_ARCHIVE, "can't write to %s", r.s.archive.c_str());
        // The blocks before this one go out again unchanged. If a record of 20 blocks is cut at
        // block 7, the file steps back 10240 bytes and new entries start at index 7.
        r.cur = size_t(block - r.record) / TAR_BLOCK;
    } else {
        r.blocks_done += static_cast<long long>(r.last);
        r.cur = 0;
    }
    r.last = r.nblocks;
    r.reading = false;
    r.eof = false;
    // The blocks in hand were read, not registered, so they must not pass for data of a file when
    // a volume fills up.
    for (TarPieceOwner& o : r.owners) o = TarPieceOwner{};
}

long long tar_block_number(const unsigned char* block)
{
    TarRun& r = R();
    return r.blocks_done + static_cast<long long>(size_t(block - r.record) / TAR_BLOCK);
}

void tar_register(const char* name, long long total, long long left)
{
    TarRun& r = R();
    // Pieces of one file share one description. For another file a new one is made instead of
    // changing the old, because blocks still in the buffer may point to it.
    if (!r.reg_file || r.reg_file->name != name || r.reg_file->total != total) {
        auto f = std::make_shared<TarContinuation>();
        f->name = name;
        f->total = total;
        f->active = true;
        r.reg_file = f;
    }
    r.reg.name = name;
    r.reg.total = total;
    r.reg.left = left;
    r.reg.active = true;
    r.reg_valid = true;
}
