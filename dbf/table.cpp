// The table file: opening, creating, closing and flushing, the header and
// the structure it describes.
#include "dbf/table_impl.h"

#include "dbf/dbf_layout.h"
#include "platform/bytes.h"
#include "platform/dos/dos.h"
#include "platform/machine/clock.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <set>

namespace dbf {

using namespace dbf_layout;

namespace {

// Opens, creates, flushes and closes a table file, and answers questions about its structure.
// Opening reads the header into an Impl, checks it against the file's size and builds the field
// list; creating goes the other way, laying out a header in memory and moving finished work files
// into place. While header_dirty says the header on disk lags behind the Impl, flush() and close()
// bring it up to date through write_header(). close() destroys the Impl, and flush(), the
// destructor and a second close() test for that.
std::string memo_path_of(const std::string& dbf_path)
{
    size_t slash = dbf_path.find_last_of("\\/:");
    size_t dot = dbf_path.rfind('.');
    // A dot before the last separator belongs to a directory: C:\DATA.90\CUST has no extension and
    // becomes C:\DATA.90\CUST.DBT.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return dbf_path + ".DBT";
    // The first letter of the extension decides the case, so cust.dbf gives cust.dbt, while a name
    // ending in a bare dot gets .DBT.
    bool lower = dot + 1 < dbf_path.size() && std::islower(static_cast<unsigned char>(dbf_path[dot + 1]));
    return dbf_path.substr(0, dot) + (lower ? ".dbt" : ".DBT");
}

} // namespace

// The Impl takes today's date before the write. When the write fails header_dirty stays as it was,
// so a later flush() or close() tries again.
int Table::Impl::write_header()
{
    int y = 0, m = 0, d = 0;
    machine::today(y, m, d);
    year = y;
    month = m;
    day = d;
    unsigned char h[STAMP];
    h[VERSION.off] = version;
    // One byte holds the years since 1900: 2024 is stored as 124, and open() adds the 1900 back.
    // Years after 2155 stay at 255.
    h[YEAR.off] = uint8_t(std::clamp(y - 1900, 0, 255));
    h[MONTH.off] = uint8_t(m);
    h[DAY.off] = uint8_t(d);
    put32(h + COUNT.off, count);
    // Counted before the bytes change, so that even a write that fails halfway is known to have
    // touched the file.
    about_to_write();
    if (file.write_at(0, h, sizeof h)) return fail(E_WRITE);
    header_dirty = false;
    return 0;
}

Table::Table(std::unique_ptr<Impl> impl) : p_(std::move(impl)) {}

Table::~Table()
{
    if (p_) close();
}

// Everything is checked in a bare Impl, and the Table is made only once all of it has passed. A
// failure therefore just drops the Impl and never runs the Table's destructor, which would commit
// and close.
std::unique_ptr<Table> Table::open(const std::string& dos_path, int& err, bool read_only)
{
    err = 0;
    try {
        auto p = std::make_unique<Impl>();
        auto fail = [&](int code) -> std::unique_ptr<Table> {
            err = report(code);
            return nullptr;
        };
        std::string full;
        p->path = dos::full_path(dos_path.c_str(), full) ? full : dos_path;
        p->ro = read_only;
        if (p->file.open(dos_path, read_only ? File::READ : File::READ_WRITE)) return fail(E_OPEN);
        // A read-only table gets no entry; kg stays null and close() reports nothing for it.
        if (!read_only) p->kg = known_good::entry(p->path, p->kg_writes_at_open);
        uint64_t size = 0;
        if (p->file.size(size)) return fail(E_READ);
        unsigned char head[HEAD];
        if (size < HEAD + 1 || p->file.read_at(0, head, HEAD)) return fail(E_NOT_DATA);
        p->version = head[VERSION.off];
        // Only the bits in VERSION_MASK are compared. The whole byte is kept in version, and
        // write_header() puts it back unchanged.
        if ((p->version & VERSION_MASK) != VERSION_PLAIN) return fail(E_NOT_DATA);
        p->year = 1900 + head[YEAR.off];
        p->month = head[MONTH.off];
        p->day = head[DAY.off];
        uint32_t hdr_count = get32(head + COUNT.off);
        p->hdr_len = get16(head + HEADER_SIZE.off);
        p->rec_len = get16(head + RECORD_SIZE.off);
        // The upper bound also keeps size - hdr_len, used below to count the records on disk, from
        // wrapping below zero.
        if (p->hdr_len < HEAD + 1 || p->hdr_len > size) return fail(E_HEADER);
        // The record length divides the file size below, so zero must be refused here.
        if (p->rec_len < 1) return fail(E_RECORD_LENGTH);

        std::vector<unsigned char> hdr(p->hdr_len);
        if (p->file.read_at(0, hdr.data(), hdr.size())) return fail(E_HEADER);
        size_t off = HEAD;
        int rec_off = FIRST_FIELD;
        bool terminated = false;
        while (off < hdr.size()) {
            if (hdr[off] == END_OF_FIELDS) {
                terminated = true;
                break;
            }
            // A descriptor cut off by the end of the header leaves terminated false, which is
            // refused after the loop.
            if (off + DESCRIPTOR > hdr.size()) break;
            const unsigned char* d = hdr.data() + off;
            Field f;
            size_t nlen = 0;
            while (nlen < size_t(NAME.size) && d[NAME.off + nlen] != 0) ++nlen;
            // A name that fills its place without a closing zero is cut to NAME.size - 1
            // characters. Upper case is what field_index() compares with.
            f.name = upper(
                std::string_view(reinterpret_cast<const char*>(d + NAME.off), std::min<size_t>(nlen, NAME.size - 1)));
            f.type = char(std::toupper(d[TYPE.off]));
            f.len = d[LENGTH.off];
            f.dec = d[DECIMALS.off];
            if (f.type == 'C') { // wide character fields keep the high byte of the length in "decimals"
                // A length byte of 44 with a decimals byte of 1 makes a width of 44 + 256 = 300.
                f.len += f.dec * 256;
                f.dec = 0;
            }
            // strchr also finds the zero that ends its string, so a type of 0 needs its own test.
            if (std::strchr("CNDLM", f.type) == nullptr || f.type == 0) return fail(E_FIELD_TYPE);
            if (f.name.empty() || f.len <= 0) return fail(E_HEADER);
            f.offset = rec_off;
            rec_off += f.len;
            if (rec_off > 0xFFFF) return fail(E_RECORD_LENGTH);
            if (f.type == 'M') p->has_memo = true;
            p->fields.push_back(std::move(f));
            off += DESCRIPTOR;
        }
        if (!terminated || p->fields.empty()) return fail(E_HEADER);
        // The widths must add up to the header's record length: fields of 20 and 8 need exactly
        // FIRST_FIELD + 28. Otherwise the field offsets would not fit the records.
        if (rec_off != p->rec_len) return fail(E_RECORD_LENGTH);

        // Records are written before the count, so a stopped append leaves
        // more records than counted, never fewer: a header that counts more
        // than the file holds tells of a file cut short.  Its records that
        // are there read; the others are errors, and it takes no writes.
        uint64_t on_disk = (size - p->hdr_len) / p->rec_len;
        p->count = hdr_count;
        // With 100 records counted and room for 97, whole is 97 and load() answers E_HEADER for 98
        // to 100. With 103 on disk whole stays 100, and the extra ones are not seen.
        p->whole = uint32_t(std::min<uint64_t>(hdr_count, on_disk));
        if (p->whole < p->count && !read_only) return fail(E_HEADER);
        // The buffer gets its full length before top(), because load() reads rec_len bytes
        // straight into it.
        p->rec.assign(p->rec_len, ' ');
        p->orig = p->rec;
        if (p->has_memo) {
            if (int e = p->memo.open(memo_path_of(dos_path), read_only)) return fail(e);
        }
        std::unique_ptr<Table> t(new Table(std::move(p)));
        t->top();
        // The result of top() is not looked at: a first record that cannot be read does not stop
        // the open. Clearing err matters to close(), which counts an error left there.
        t->p_->err = 0;
        return t;
    } catch (const std::bad_alloc&) {
        fatal_memory(E_MEMORY);
    }
}

// The list is checked and completed on a copy, the whole file image is built in memory, and only
// then is the disk touched. Any bad field returns before a work file exists.
int Table::create(const std::string& dos_path, const std::vector<Field>& fields_in)
{
    try {
        if (fields_in.empty() || fields_in.size() > 1024) return report(E_FIELD_NAME);
        std::vector<Field> fields;
        std::set<std::string> names;
        int rec_len = FIRST_FIELD;
        bool memo = false;
        for (const Field& in : fields_in) {
            Field f = in;
            f.name = upper(in.name);
            // Names are compared in upper case, so Name and NAME clash. The length limit leaves
            // room for the zero at which open() stops reading the name.
            if (f.name.empty() || f.name.size() > size_t(NAME.size - 1) || !names.insert(f.name).second)
                return report(E_FIELD_NAME);
            for (char c : f.name)
                if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return report(E_FIELD_NAME);
            f.type = char(std::toupper(static_cast<unsigned char>(in.type)));
            switch (f.type) {
                case 'C':
                    // Up to 254 the width fits the length byte alone, so the decimals byte stays 0
                    // and open() adds nothing to it.
                    if (f.len < 1 || f.len > 254) return report(E_FIELD_VALUE);
                    f.dec = 0;
                    break;
                case 'N':
                    // Decimals need room for the point and one digit before it: width 5 takes 3
                    // decimals, as in 9.999, but not 4.
                    if (f.len < 1 || f.len > 20 || f.dec < 0 || f.dec > 15 || (f.dec > 0 && f.dec > f.len - 2))
                        return report(E_FIELD_VALUE);
                    break;
                case 'D':
                    f.len = 8;
                    f.dec = 0;
                    break;
                case 'L':
                    f.len = 1;
                    f.dec = 0;
                    break;
                case 'M':
                    f.len = 10;
                    f.dec = 0;
                    memo = true;
                    break;
                default: return report(E_FIELD_TYPE);
            }
            f.offset = rec_len;
            rec_len += f.len;
            fields.push_back(f);
        }
        // One test after the loop is enough, as 1024 fields of at most 254 bytes stay far inside
        // an int. It must come before the length is cut to 16 bits below.
        if (rec_len > 0xFFFF) return report(E_RECORD_LENGTH);
        size_t hdr_len = HEAD + DESCRIPTOR * fields.size() + 2; // the end mark and a zero, as others write it
        // The zero fill ends each field name and supplies the zero after the end mark; the one
        // extra byte takes the end-of-file mark.
        std::vector<unsigned char> out(hdr_len + 1, 0);
        int y = 0, m = 0, d = 0;
        machine::today(y, m, d);
        out[VERSION.off] = memo ? VERSION_MEMO : VERSION_PLAIN;
        out[YEAR.off] = uint8_t(std::clamp(y - 1900, 0, 255));
        out[MONTH.off] = uint8_t(m);
        out[DAY.off] = uint8_t(d);
        put32(&out[COUNT.off], 0);
        put16(&out[HEADER_SIZE.off], uint16_t(hdr_len));
        put16(&out[RECORD_SIZE.off], uint16_t(rec_len));
        for (size_t i = 0; i < fields.size(); ++i) {
            unsigned char* p = &out[HEAD + i * DESCRIPTOR];
            std::memcpy(p + NAME.off, fields[i].name.data(), fields[i].name.size());
            p[TYPE.off] = uint8_t(fields[i].type);
            p[LENGTH.off] = uint8_t(fields[i].len);
            p[DECIMALS.off] = uint8_t(fields[i].dec);
        }
        out[hdr_len - 2] = END_OF_FIELDS;
        out[hdr_len] = END_OF_FILE;
        // Both files are written whole under their work names first: a
        // failure leaves the old table and memo as they were.
        const std::string table_work = work_path(dos_path);
        const std::string memo_path = memo_path_of(dos_path);
        const std::string memo_work = work_path(memo_path);
        // The results of the removals are ignored, since a work file may not have been made yet or
        // may already have taken its final name.
        auto give_up = [&](int code) {
            dos::remove(table_work.c_str());
            if (memo) dos::remove(memo_work.c_str());
            return report(code);
        };
        if (memo) {
            if (int e = Memo::create(memo_work)) return give_up(e);
        }
        {
            File f;
            if (f.open(table_work, File::CREATE)) return give_up(E_CREATE);
            if (f.write_at(0, out.data(), out.size())) {
                // Closed first, so that give_up() does not try to remove a file that is still
                // open.
                f.close();
                return give_up(E_WRITE);
            }
            if (f.close()) return give_up(E_CLOSE);
        }
        // Then into place, each in one step, in the order that never shows
        // a table with records pointing into a memo file that is not theirs:
        // a new memo file first when there is none yet, else the new table
        // (which has no records) first.
        const bool memo_first = memo && dos::access(memo_path.c_str(), 0) != 0;
        if (memo_first && dos::replace(memo_work.c_str(), memo_path.c_str()) != 0) return give_up(E_CREATE);
        if (dos::replace(table_work.c_str(), dos_path.c_str()) != 0) return give_up(E_CREATE);
        // If this step fails the new table is already in place, but it has no records and so
        // nothing that points into the old memo file.
        if (memo && !memo_first && dos::replace(memo_work.c_str(), memo_path.c_str()) != 0) return give_up(E_CREATE);
        return 0;
    } catch (const std::bad_alloc&) {
        fatal_memory(E_MEMORY);
    }
}

// Each step runs even when an earlier one failed, so that the files still get closed, and the
// first error is the one returned. The commit comes first because it can still change records,
// keys and the header.
int Table::close()
{
    if (!p_) return 0;
    int result = commit();
    if (!p_->ro && p_->header_dirty) {
        int e = p_->write_header();
        if (e && !result) result = e;
    }
    std::vector<std::string> indexes;
    // The paths are copied now because close_indexes() empties idx, and known_good needs them at
    // the end.
    for (const IndexSlot& s : p_->idx) indexes.push_back(s.full_path);
    int e = close_indexes();
    if (e && !result) result = e;
    // The close stands before the test of result, so it happens even after an error; the other way
    // round the memo file would be skipped.
    if (p_->memo.is_open() && p_->memo.close() && !result) result = E_CLOSE;
    if (p_->file.close() && !result) result = E_CLOSE;
    if (!p_->ro)
        known_good::closed(p_->kg, result == 0 && p_->err == 0, p_->kg_writes_at_open, p_->kg_own, p_->path, indexes);
    p_.reset();
    return result;
}

// Commit and header come before the flushes, so that what they write is pushed out too. The table
// file goes last, and an error does not stop the later steps.
int Table::flush()
{
    if (!p_) return E_CLOSED;
    int result = commit();
    if (p_->ro) return result;
    if (p_->header_dirty) {
        int e = p_->write_header();
        if (e && !result) result = e;
    }
    for (auto& s : p_->idx) {
        int e = s.ntx->flush();
        if (e && !result) result = p_->fail(e);
    }
    if (p_->memo.is_open() && p_->memo.flush() && !result) result = p_->fail(E_FLUSH);
    if (p_->file.flush() && !result) result = p_->fail(E_FLUSH);
    return result;
}

// These accessors use p_ without a test, so they need an open table, and the references they
// return end with close().
const std::string& Table::path() const { return p_->path; }
bool Table::read_only() const { return p_->ro; }
const std::vector<Field>& Table::fields() const { return p_->fields; }
int Table::field_count() const { return int(p_->fields.size()); }

// Blanks and zeros around the name are dropped before comparing. When a file holds the same name
// twice, the first field wins.
int Table::field_index(std::string_view name) const
{
    std::string n = upper(trim(name));
    for (size_t i = 0; i < p_->fields.size(); ++i)
        if (p_->fields[i].name == n) return int(i);
    return -1;
}

// The pointer leads into the table's own field list and is good only until close().
const Field* Table::field(int i) const
{
    if (i < 0 || size_t(i) >= p_->fields.size()) return nullptr;
    return &p_->fields[size_t(i)];
}

int Table::record_length() const { return p_->rec_len; }
uint32_t Table::reccount() const { return p_->count; }
uint32_t Table::whole_records() const { return p_->whole; }
// The date is the one read from the header until write_header() replaces it with today's.
int Table::update_year() const { return p_->year; }
int Table::update_month() const { return p_->month; }
int Table::update_day() const { return p_->day; }

} // namespace dbf
