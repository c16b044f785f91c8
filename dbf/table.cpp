#include "dbf/table.h"

#include "dbf/errors.h"
#include "dbf/expr.h"
#include "dbf/io.h"
#include "dbf/memo.h"
#include "dbf/ntx.h"
#include "dbf/ntx_key.h"
#include "platform/dos/dos.h"
#include "platform/machine/clock.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

namespace dbf {

namespace {

constexpr size_t kHeadSize = 32;
constexpr size_t kDescSize = 32;

uint32_t get32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t get16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
void put32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void put16(unsigned char* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

std::string upper(std::string_view s)
{
    std::string r(s);
    for (char& c : r) c = char(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::string trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\0')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
    return std::string(s.substr(b, e - b));
}

std::string memo_path_of(const std::string& dbf_path)
{
    size_t slash = dbf_path.find_last_of("\\/:");
    size_t dot = dbf_path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return dbf_path + ".DBT";
    bool lower = dot + 1 < dbf_path.size() && std::islower(static_cast<unsigned char>(dbf_path[dot + 1]));
    return dbf_path.substr(0, dot) + (lower ? ".dbt" : ".DBT");
}

// VAL() of dBASE: the number at the start of the text, 0 when there is none.
double val_of(std::string_view text)
{
    std::string t = trim(text);
    return std::strtod(t.c_str(), nullptr);
}

} // namespace

bool format_number(double v, int width, int dec, std::string& out)
{
    out.clear();
    if (width <= 0 || width > 255 || dec < 0 || dec > 15 || (dec > 0 && dec > width - 2) || !std::isfinite(v))
        return false;
    out = str_number(v, width, dec);
    if (out.size() != size_t(width) || out.find('*') != std::string::npos) {
        out.clear();
        return false;
    }
    return true;
}

bool parse_number(std::string_view text, double& out)
{
    out = 0;
    std::string t = trim(text);
    if (t.empty()) return true;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return false;
    // strtod takes hex and exponents too; a stored number is digits, sign and dot
    for (char c : t)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.')) return false;
    out = v;
    return true;
}

struct IndexSlot {
    std::string path;
    std::unique_ptr<Ntx> ntx;
    std::unique_ptr<Expr> expr;
    bool cursor_ok = false; // the Ntx cursor stands on the table's current record
};

struct Table::Impl {
    File file;
    Memo memo;
    bool has_memo = false;
    bool ro = false;
    std::string path;
    unsigned char version = 0x03;
    int year = 0, month = 0, day = 0;
    uint32_t count = 0;
    uint16_t hdr_len = 0, rec_len = 0;
    std::vector<Field> fields;
    std::vector<unsigned char> rec, orig; // current buffer, and the record as the file holds it
    uint32_t recno = 1;
    bool at_eof = true, at_bof = false;
    bool dirty = false, header_dirty = false;
    std::vector<IndexSlot> idx;
    int sel = -1;
    bool found = false;
    bool flock = false;
    std::set<uint32_t> rlocks;
    int err = 0;

    int fail(int code)
    {
        err = code;
        return report(code);
    }
    uint64_t rec_off(uint32_t r) const { return uint64_t(hdr_len) + uint64_t(r - 1) * rec_len; }

    void set_eof()
    {
        recno = count + 1;
        at_eof = true;
        std::fill(rec.begin(), rec.end(), ' ');
        orig = rec;
        dirty = false;
    }

    int load(uint32_t r)
    {
        if (r < 1 || r > count) {
            set_eof();
            return fail(E_OUT_OF_DATE);
        }
        if (file.read_at(rec_off(r), rec.data(), rec_len)) {
            set_eof();
            return fail(E_READ);
        }
        orig = rec;
        recno = r;
        at_eof = false;
        at_bof = false;
        dirty = false;
        return 0;
    }

    void invalidate_cursors()
    {
        for (auto& s : idx) s.cursor_ok = false;
    }

    // The header's first 12 bytes: version, date of last update, count.
    int write_header()
    {
        int y = 0, m = 0, d = 0;
        machine::today(y, m, d);
        year = y;
        month = m;
        day = d;
        unsigned char h[8];
        h[0] = version;
        h[1] = uint8_t(std::clamp(y - 1900, 0, 255));
        h[2] = uint8_t(m);
        h[3] = uint8_t(d);
        put32(h + 4, count);
        if (file.write_at(0, h, sizeof h)) return fail(E_WRITE);
        header_dirty = false;
        return 0;
    }

    int commit()
    {
        if (!dirty || at_eof) {
            dirty = false;
            return 0;
        }
        if (ro) return fail(E_READ_ONLY);
        if (file.write_at(rec_off(recno), rec.data(), rec_len)) return fail(E_WRITE);
        header_dirty = true;
        int result = 0;
        for (auto& s : idx) {
            // Most writes leave most keys as they were: compare them in
            // place before making the strings the index takes.
            const size_t width = size_t(s.expr->width());
            std::string old_key, new_key;
            char old_buf[Ntx::MAX_KEY_SIZE], new_buf[Ntx::MAX_KEY_SIZE];
            if (width <= sizeof old_buf) {
                s.expr->key_into(orig.data(), old_buf);
                s.expr->key_into(rec.data(), new_buf);
                if (std::memcmp(old_buf, new_buf, width) == 0) continue;
                old_key.assign(old_buf, width);
                new_key.assign(new_buf, width);
            } else {
                old_key = s.expr->key(orig.data());
                new_key = s.expr->key(rec.data());
                if (old_key == new_key) continue;
            }
            s.cursor_ok = false;
            if (s.ntx->remove(old_key, recno) != 0 && !result) result = E_OUT_OF_DATE;
            int e = s.ntx->insert(new_key, recno);
            if (e && !result) result = e;
        }
        orig = rec;
        dirty = false;
        return result ? fail(result) : 0;
    }

    // Puts the selected index's cursor on the current record.
    int sync(IndexSlot& s)
    {
        if (s.cursor_ok) return 0;
        if (!s.ntx->locate(s.expr->key(rec.data()), recno)) return fail(E_OUT_OF_DATE);
        s.cursor_ok = true;
        return 0;
    }

    int land(IndexSlot& s, uint32_t r)
    {
        if (r == 0) {
            set_eof();
            s.cursor_ok = false;
            return NAV_EOF;
        }
        int e = load(r);
        if (e) return e;
        s.cursor_ok = true;
        return NAV_OK;
    }

    int step_forward()
    {
        if (at_eof) return NAV_EOF;
        if (sel < 0) {
            if (recno < count) return load(recno + 1);
            set_eof();
            return NAV_EOF;
        }
        IndexSlot& s = idx[size_t(sel)];
        if (int e = sync(s)) return e;
        return land(s, s.ntx->next());
    }

    int step_backward()
    {
        if (sel < 0) {
            if (at_eof) {
                if (count == 0) {
                    at_bof = true;
                    return NAV_BOF;
                }
                return load(count);
            }
            if (recno > 1) return load(recno - 1);
            at_bof = true;
            return NAV_BOF;
        }
        IndexSlot& s = idx[size_t(sel)];
        if (at_eof) {
            uint32_t r = s.ntx->last();
            if (r == 0) {
                at_bof = true;
                return NAV_BOF;
            }
            return land(s, r);
        }
        if (int e = sync(s)) return e;
        uint32_t r = s.ntx->prev();
        if (r != 0) return land(s, r);
        // Off the front: dBASE stays on the first record with bof set.
        s.cursor_ok = false;
        int e = land(s, s.ntx->first());
        if (e > NAV_EOF) return e;
        at_bof = true;
        return NAV_BOF;
    }

    // Keys of every record in natural order, side by side, for a bulk build:
    // one buffer instead of a string per record keeps a million keys cheap.
    int collect_keys(const Expr& expr, std::string& flat)
    {
        const size_t width = size_t(expr.width());
        flat.assign(size_t(count) * width, ' ');
        // At most 1 MB of records at a time, and no more than the table
        // holds: most tables of a station are a few records long, and
        // clearing a full chunk for each of them cost more than their keys.
        const size_t per_chunk =
            std::min<size_t>(std::max<size_t>(1, (1u << 20) / rec_len), std::max<uint32_t>(count, 1));
        std::unique_ptr<unsigned char[]> buf(new unsigned char[per_chunk * rec_len]);
        char* out = flat.data();
        for (uint32_t r = 1; r <= count;) {
            size_t n = std::min<size_t>(per_chunk, size_t(count - r + 1));
            if (file.read_at(rec_off(r), buf.get(), n * rec_len)) return fail(E_READ);
            for (size_t i = 0; i < n; ++i, out += width) expr.key_into(buf.get() + i * rec_len, out);
            r += uint32_t(n);
        }
        return 0;
    }

    int build(IndexSlot& s, const std::string& expression, bool unique)
    {
        std::string flat;
        if (int e = collect_keys(*s.expr, flat)) return e;
        if (s.ntx) {
            s.ntx->close();
            s.ntx.reset();
        }
        int err_code = 0;
        char type = s.expr->type();
        s.ntx = Ntx::build_flat(s.path, expression, s.expr->width(), type == 'N' ? s.expr->decimals() : 0, unique,
                                std::move(flat), {}, err_code);
        s.cursor_ok = false;
        if (!s.ntx) return fail(err_code ? err_code : E_CREATE);
        return 0;
    }
};

Table::Table(std::unique_ptr<Impl> impl) : p_(std::move(impl)) {}

Table::~Table()
{
    if (p_) close();
}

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
        uint64_t size = 0;
        if (p->file.size(size)) return fail(E_READ);
        unsigned char head[kHeadSize];
        if (size < kHeadSize + 1 || p->file.read_at(0, head, kHeadSize)) return fail(E_NOT_DATA);
        p->version = head[0];
        if ((p->version & 0x07) != 0x03) return fail(E_NOT_DATA);
        p->year = 1900 + head[1];
        p->month = head[2];
        p->day = head[3];
        uint32_t hdr_count = get32(head + 4);
        p->hdr_len = get16(head + 8);
        p->rec_len = get16(head + 10);
        if (p->hdr_len < kHeadSize + 1 || p->hdr_len > size) return fail(E_HEADER);
        if (p->rec_len < 1) return fail(E_RECORD_LENGTH);

        std::vector<unsigned char> hdr(p->hdr_len);
        if (p->file.read_at(0, hdr.data(), hdr.size())) return fail(E_HEADER);
        size_t off = kHeadSize;
        int rec_off = 1;
        bool terminated = false;
        while (off < hdr.size()) {
            if (hdr[off] == 0x0D) {
                terminated = true;
                break;
            }
            if (off + kDescSize > hdr.size()) break;
            const unsigned char* d = hdr.data() + off;
            Field f;
            size_t nlen = 0;
            while (nlen < 11 && d[nlen] != 0) ++nlen;
            f.name = upper(std::string_view(reinterpret_cast<const char*>(d), std::min<size_t>(nlen, 10)));
            f.type = char(std::toupper(d[11]));
            f.len = d[16];
            f.dec = d[17];
            if (f.type == 'C') { // wide character fields keep the high byte of the length in "decimals"
                f.len += f.dec * 256;
                f.dec = 0;
            }
            if (std::strchr("CNDLM", f.type) == nullptr || f.type == 0) return fail(E_FIELD_TYPE);
            if (f.name.empty() || f.len <= 0) return fail(E_HEADER);
            f.offset = rec_off;
            rec_off += f.len;
            if (rec_off > 0xFFFF) return fail(E_RECORD_LENGTH);
            if (f.type == 'M') p->has_memo = true;
            p->fields.push_back(std::move(f));
            off += kDescSize;
        }
        if (!terminated || p->fields.empty()) return fail(E_HEADER);
        if (rec_off != p->rec_len) return fail(E_RECORD_LENGTH);

        // The count the file can hold wins over a header that is ahead of it:
        // records are written before the count, so a cut file says less.
        uint64_t on_disk = (size - p->hdr_len) / p->rec_len;
        p->count = uint32_t(std::min<uint64_t>(hdr_count, on_disk));
        p->rec.assign(p->rec_len, ' ');
        p->orig = p->rec;
        if (p->has_memo) {
            if (int e = p->memo.open(memo_path_of(dos_path), read_only)) return fail(e);
        }
        std::unique_ptr<Table> t(new Table(std::move(p)));
        t->top();
        t->p_->err = 0;
        return t;
    } catch (const std::bad_alloc&) {
        fatal_memory(E_MEMORY);
    }
}

int Table::create(const std::string& dos_path, const std::vector<Field>& fields_in)
{
    try {
        if (fields_in.empty() || fields_in.size() > 1024) return report(E_FIELD_NAME);
        std::vector<Field> fields;
        std::set<std::string> names;
        int rec_len = 1;
        bool memo = false;
        for (const Field& in : fields_in) {
            Field f = in;
            f.name = upper(in.name);
            if (f.name.empty() || f.name.size() > 10 || !names.insert(f.name).second) return report(E_FIELD_NAME);
            for (char c : f.name)
                if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return report(E_FIELD_NAME);
            f.type = char(std::toupper(static_cast<unsigned char>(in.type)));
            switch (f.type) {
                case 'C':
                    if (f.len < 1 || f.len > 254) return report(E_FIELD_VALUE);
                    f.dec = 0;
                    break;
                case 'N':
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
        if (rec_len > 0xFFFF) return report(E_RECORD_LENGTH);
        size_t hdr_len = kHeadSize + kDescSize * fields.size() + 2; // terminator 0x0D and a zero, as others write it
        std::vector<unsigned char> out(hdr_len + 1, 0);
        int y = 0, m = 0, d = 0;
        machine::today(y, m, d);
        out[0] = memo ? 0x83 : 0x03;
        out[1] = uint8_t(std::clamp(y - 1900, 0, 255));
        out[2] = uint8_t(m);
        out[3] = uint8_t(d);
        put32(&out[4], 0);
        put16(&out[8], uint16_t(hdr_len));
        put16(&out[10], uint16_t(rec_len));
        for (size_t i = 0; i < fields.size(); ++i) {
            unsigned char* p = &out[kHeadSize + i * kDescSize];
            std::memcpy(p, fields[i].name.data(), fields[i].name.size());
            p[11] = uint8_t(fields[i].type);
            p[16] = uint8_t(fields[i].len);
            p[17] = uint8_t(fields[i].dec);
        }
        out[hdr_len - 2] = 0x0D;
        out[hdr_len] = 0x1A;
        if (memo) {
            if (int e = Memo::create(memo_path_of(dos_path))) return report(e);
        }
        File f;
        if (f.open(dos_path, File::CREATE)) return report(E_CREATE);
        if (f.write_at(0, out.data(), out.size())) return report(E_WRITE);
        if (f.close()) return report(E_CLOSE);
        return 0;
    } catch (const std::bad_alloc&) {
        fatal_memory(E_MEMORY);
    }
}

int Table::close()
{
    if (!p_) return 0;
    int result = commit();
    if (!p_->ro && p_->header_dirty) {
        int e = p_->write_header();
        if (e && !result) result = e;
    }
    int e = close_indexes();
    if (e && !result) result = e;
    if (p_->memo.is_open() && p_->memo.close() && !result) result = E_CLOSE;
    if (p_->file.close() && !result) result = E_CLOSE;
    p_.reset();
    return result;
}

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

const std::string& Table::path() const { return p_->path; }
bool Table::read_only() const { return p_->ro; }
const std::vector<Field>& Table::fields() const { return p_->fields; }
int Table::field_count() const { return int(p_->fields.size()); }

int Table::field_index(std::string_view name) const
{
    std::string n = upper(trim(name));
    for (size_t i = 0; i < p_->fields.size(); ++i)
        if (p_->fields[i].name == n) return int(i);
    return -1;
}

const Field* Table::field(int i) const
{
    if (i < 0 || size_t(i) >= p_->fields.size()) return nullptr;
    return &p_->fields[size_t(i)];
}

int Table::record_length() const { return p_->rec_len; }
uint32_t Table::reccount() const { return p_->count; }
int Table::update_year() const { return p_->year; }
int Table::update_month() const { return p_->month; }
int Table::update_day() const { return p_->day; }
uint32_t Table::recno() const { return p_->recno; }
bool Table::eof() const { return p_->at_eof; }
bool Table::bof() const { return p_->at_bof; }

int Table::top()
{
    if (int e = commit()) return e;
    Impl& p = *p_;
    p.at_bof = false;
    if (p.sel < 0) {
        if (p.count == 0) {
            p.set_eof();
            p.at_bof = true;
            return NAV_EOF;
        }
        p.invalidate_cursors();
        return p.load(1);
    }
    IndexSlot& s = p.idx[size_t(p.sel)];
    int r = p.land(s, s.ntx->first());
    if (r == NAV_EOF) p.at_bof = true;
    return r;
}

int Table::bottom()
{
    if (int e = commit()) return e;
    Impl& p = *p_;
    p.at_bof = false;
    if (p.sel < 0) {
        if (p.count == 0) {
            p.set_eof();
            p.at_bof = true;
            return NAV_EOF;
        }
        p.invalidate_cursors();
        return p.load(p.count);
    }
    IndexSlot& s = p.idx[size_t(p.sel)];
    int r = p.land(s, s.ntx->last());
    if (r == NAV_EOF) p.at_bof = true;
    return r;
}

int Table::skip(long n)
{
    if (int e = commit()) return e;
    Impl& p = *p_;
    if (n == 0) {
        if (p.at_eof) return NAV_EOF;
        return p.load(p.recno);
    }
    if (p.sel < 0) p.invalidate_cursors();
    p.at_bof = false;
    int r = NAV_OK;
    for (long i = 0; i < (n < 0 ? -n : n); ++i) {
        r = n > 0 ? p.step_forward() : p.step_backward();
        if (r != NAV_OK) break;
    }
    return r;
}

int Table::go(uint32_t r)
{
    if (int e = commit()) return e;
    Impl& p = *p_;
    p.invalidate_cursors();
    p.at_bof = false;
    if (r < 1 || r > p.count) {
        p.set_eof();
        return NAV_EOF;
    }
    return p.load(r);
}

bool Table::deleted() const { return !p_->at_eof && p_->rec[0] == '*'; }

int Table::del()
{
    Impl& p = *p_;
    if (p.at_eof) return p.fail(E_NO_RECORD);
    if (p.ro) return p.fail(E_READ_ONLY);
    p.rec[0] = '*';
    p.dirty = true;
    return commit();
}

int Table::recall()
{
    Impl& p = *p_;
    if (p.at_eof) return p.fail(E_NO_RECORD);
    if (p.ro) return p.fail(E_READ_ONLY);
    p.rec[0] = ' ';
    p.dirty = true;
    return commit();
}

int Table::append_blank()
{
    if (int e = commit()) return e;
    Impl& p = *p_;
    if (p.ro) return p.fail(E_READ_ONLY);
    if (p.count == 0xFFFFFFFEu) return p.fail(E_RECORD_NUMBER);
    try {
        std::vector<unsigned char> out(size_t(p.rec_len) + 1, ' ');
        out[p.rec_len] = 0x1A;
        // The record first, then the count: a cut here leaves the old count,
        // which the file still holds completely.
        if (p.file.write_at(p.rec_off(p.count + 1), out.data(), out.size())) return p.fail(E_WRITE);
        ++p.count;
        if (int e = p.write_header()) {
            --p.count;
            return e;
        }
        std::copy(out.begin(), out.end() - 1, p.rec.begin());
        p.orig = p.rec;
        p.recno = p.count;
        p.at_eof = false;
        p.at_bof = false;
        p.dirty = false;
        int result = 0;
        for (auto& s : p.idx) {
            s.cursor_ok = false;
            int e = s.ntx->insert(s.expr->key(p.rec.data()), p.recno);
            if (e && !result) result = e;
        }
        return result ? p.fail(result) : 0;
    } catch (const std::bad_alloc&) {
        fatal_memory(E_MEMORY);
    }
}

const unsigned char* Table::record() const { return p_->rec.data(); }

// ---------------------------------------------------------------- field reads

int Table::get_raw(int f, std::string& out) const
{
    out.clear();
    const Field* fd = field(f);
    if (!fd) return p_->fail(E_FIELD_NAME);
    out.assign(reinterpret_cast<const char*>(p_->rec.data() + fd->offset), size_t(fd->len));
    return 0;
}

int Table::get_char(int f, char& out) const
{
    out = ' ';
    const Field* fd = field(f);
    if (!fd) return p_->fail(E_FIELD_NAME);
    out = char(p_->rec[size_t(fd->offset)]);
    return 0;
}

int Table::get_double(int f, double& out) const
{
    out = 0;
    const Field* fd = field(f);
    if (!fd) return p_->fail(E_FIELD_NAME);
    std::string_view text(reinterpret_cast<const char*>(p_->rec.data() + fd->offset), size_t(fd->len));
    if (fd->type == 'C') {
        out = val_of(text);
        return 0;
    }
    if (fd->type != 'N') return p_->fail(E_TYPE_MISMATCH);
    if (!parse_number(text, out)) {
        out = 0;
        return p_->fail(E_FIELD_VALUE);
    }
    return 0;
}

int Table::get_int32(int f, int32_t& out) const
{
    out = 0;
    double v = 0;
    if (int e = get_double(f, v)) return e;
    v = std::trunc(v);
    if (v < -2147483648.0 || v > 2147483647.0) return p_->fail(E_FIELD_VALUE);
    out = int32_t(v);
    return 0;
}

int Table::get_int16(int f, int16_t& out) const
{
    out = 0;
    int32_t v = 0;
    if (int e = get_int32(f, v)) return e;
    if (v < -32768 || v > 32767) return p_->fail(E_FIELD_VALUE);
    out = int16_t(v);
    return 0;
}

int Table::get_logical(int f, bool& out) const
{
    out = false;
    const Field* fd = field(f);
    if (!fd) return p_->fail(E_FIELD_NAME);
    if (fd->type != 'L') return p_->fail(E_TYPE_MISMATCH);
    char c = char(p_->rec[size_t(fd->offset)]);
    out = c == 'T' || c == 't' || c == 'Y' || c == 'y';
    return 0;
}

int Table::get_memo(int f, std::string& out)
{
    out.clear();
    const Field* fd = field(f);
    if (!fd) return p_->fail(E_FIELD_NAME);
    if (fd->type != 'M') return p_->fail(E_TYPE_MISMATCH);
    std::string ptr =
        trim(std::string_view(reinterpret_cast<const char*>(p_->rec.data() + fd->offset), size_t(fd->len)));
    if (ptr.empty()) return 0;
    for (char c : ptr)
        if (!std::isdigit(static_cast<unsigned char>(c))) return p_->fail(E_MEMO_POINTER);
    unsigned long long block = std::strtoull(ptr.c_str(), nullptr, 10);
    if (block == 0) return 0;
    if (block > 0xFFFFFFFFull) return p_->fail(E_MEMO_POINTER);
    try {
        if (int e = p_->memo.read(uint32_t(block), out)) return p_->fail(e);
    } catch (const std::bad_alloc&) {
        fatal_memory(E_MEMORY);
    }
    return 0;
}

// ---------------------------------------------------------------- field writes

namespace {

void store(std::vector<unsigned char>& rec, const Field& f, std::string_view text)
{
    size_t n = std::min(text.size(), size_t(f.len));
    std::memcpy(rec.data() + f.offset, text.data(), n);
    std::memset(rec.data() + f.offset + n, ' ', size_t(f.len) - n);
}

// A write goes to an existing field of one of the given types (null: any)
// in the current record of a table open for writing.  0, or the error.
int check_write(Table::Impl& p, const Field* fd, const char* types)
{
    if (!fd) return p.fail(E_FIELD_NAME);
    if (types && !std::strchr(types, fd->type)) return p.fail(E_TYPE_MISMATCH);
    if (p.at_eof) return p.fail(E_NO_RECORD);
    if (p.ro) return p.fail(E_READ_ONLY);
    return 0;
}

} // namespace

int Table::put_raw(int f, std::string_view text)
{
    Impl& p = *p_;
    const Field* fd = field(f);
    if (int e = check_write(p, fd, nullptr)) return e;
    if (fd->type == 'N') {
        // A number given as text is stored right-aligned, where every reader
        // of the field (and the index keys) expects its digits.
        std::string t = trim(text);
        if (t.size() > size_t(fd->len)) return p.fail(E_FIELD_VALUE);
        std::string aligned(size_t(fd->len) - t.size(), ' ');
        aligned += t;
        store(p.rec, *fd, aligned);
    } else {
        store(p.rec, *fd, text);
    }
    p.dirty = true;
    return 0;
}

int Table::put_char(int f, char c)
{
    Impl& p = *p_;
    const Field* fd = field(f);
    if (int e = check_write(p, fd, "CL")) return e;
    store(p.rec, *fd, std::string_view(&c, 1));
    p.dirty = true;
    return 0;
}

int Table::put_double(int f, double v)
{
    Impl& p = *p_;
    const Field* fd = field(f);
    if (int e = check_write(p, fd, "N")) return e;
    std::string text;
    if (!format_number(v, fd->len, fd->dec, text)) return p.fail(E_FIELD_VALUE);
    store(p.rec, *fd, text);
    p.dirty = true;
    return 0;
}

int Table::put_long(int f, long v)
{
    Impl& p = *p_;
    const Field* fd = field(f);
    if (int e = check_write(p, fd, "NC")) return e;
    std::string text;
    if (!format_number(double(v), fd->len, fd->type == 'N' ? fd->dec : 0, text)) return p.fail(E_FIELD_VALUE);
    store(p.rec, *fd, text);
    p.dirty = true;
    return 0;
}

int Table::put_logical(int f, bool v)
{
    Impl& p = *p_;
    const Field* fd = field(f);
    if (!fd) return p.fail(E_FIELD_NAME);
    if (fd->type != 'L') return p.fail(E_TYPE_MISMATCH);
    return put_char(f, v ? 'T' : 'F');
}

int Table::put_memo(int f, std::string_view text)
{
    Impl& p = *p_;
    const Field* fd = field(f);
    if (int e = check_write(p, fd, "M")) return e;
    if (text.empty()) {
        store(p.rec, *fd, "");
        p.dirty = true;
        return 0;
    }
    uint32_t block = 0;
    try {
        if (int e = p.memo.write(text, block)) return p.fail(e);
    } catch (const std::bad_alloc&) {
        fatal_memory(E_MEMORY);
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%10u", block);
    store(p.rec, *fd, buf);
    p.dirty = true;
    return 0;
}

int Table::commit()
{
    if (!p_) return E_CLOSED;
    return p_->commit();
}

// ---------------------------------------------------------------- indexes

int Table::open_index(const std::string& dos_path)
{
    if (int e = commit()) return e;
    Impl& p = *p_;
    try {
        IndexSlot s;
        s.path = dos_path;
        int err_code = 0;
        s.ntx = Ntx::open(dos_path, err_code, p.ro);
        if (!s.ntx) return p.fail(err_code ? err_code : E_OPEN);
        std::string why;
        s.expr = Expr::compile(s.ntx->expression(), p.fields, why);
        if (!s.expr) return p.fail(E_EXPRESSION);
        if (s.expr->width() != s.ntx->key_size()) return p.fail(E_KEY_LENGTH);
        // Every record has its key, deleted ones too: an index with another
        // number of entries was left behind by a write that did not reach it,
        // and using it would hide or invent records.  (A unique index keeps
        // one entry per key and cannot be judged this way.)
        if (!s.ntx->unique() && s.ntx->count() != p.count) {
            int e = s.ntx->last_error();
            return p.fail(e ? e : E_OUT_OF_DATE);
        }
        p.idx.push_back(std::move(s));
        return 0;
    } catch (const std::bad_alloc&) {
        fatal_memory(E_MEMORY);
    }
}

int Table::create_index(const std::string& dos_path, const std::string& expression, bool unique)
{
    if (int e = commit()) return e;
    Impl& p = *p_;
    try {
        IndexSlot s;
        s.path = dos_path;
        std::string why;
        s.expr = Expr::compile(expression, p.fields, why);
        if (!s.expr) return p.fail(E_EXPRESSION);
        if (s.expr->width() <= 0 || s.expr->width() > 250) return p.fail(E_KEY_LENGTH);
        // An index of that file that is already open is replaced, not doubled.
        for (size_t i = 0; i < p.idx.size(); ++i) {
            if (upper(p.idx[i].path) == upper(dos_path)) {
                p.idx[i].ntx->close();
                p.idx.erase(p.idx.begin() + long(i));
                if (p.sel == int(i))
                    p.sel = -1;
                else if (p.sel > int(i))
                    --p.sel;
                break;
            }
        }
        if (int e = p.build(s, expression, unique)) return e;
        p.idx.push_back(std::move(s));
        return 0;
    } catch (const std::bad_alloc&) {
        fatal_memory(E_MEMORY);
    }
}

int Table::index_count() const { return int(p_->idx.size()); }

Ntx* Table::index(int i)
{
    if (i < 0 || size_t(i) >= p_->idx.size()) return nullptr;
    return p_->idx[size_t(i)].ntx.get();
}

const std::string& Table::index_path(int i) const
{
    static const std::string none;
    if (i < 0 || size_t(i) >= p_->idx.size()) return none;
    return p_->idx[size_t(i)].path;
}

std::string Table::index_expression(int i) const
{
    if (i < 0 || size_t(i) >= p_->idx.size()) return {};
    return p_->idx[size_t(i)].ntx->expression();
}

char Table::index_key_type(int i) const
{
    if (i < 0 || size_t(i) >= p_->idx.size()) return 0;
    return p_->idx[size_t(i)].expr->type();
}

int Table::select_index(int i)
{
    if (int e = commit()) return e;
    Impl& p = *p_;
    if (i < -1 || i >= int(p.idx.size())) return p.fail(E_INDEX_NUMBER);
    p.sel = i;
    p.invalidate_cursors();
    return 0;
}

int Table::selected_index() const { return p_->sel; }

int Table::reindex(int i)
{
    if (int e = commit()) return e;
    Impl& p = *p_;
    if (i < 0 || i >= int(p.idx.size())) return p.fail(E_INDEX_NUMBER);
    if (p.ro) return p.fail(E_READ_ONLY);
    try {
        IndexSlot& s = p.idx[size_t(i)];
        std::string expression = s.ntx->expression();
        bool unique = s.ntx->unique();
        return p.build(s, expression, unique);
    } catch (const std::bad_alloc&) {
        fatal_memory(E_MEMORY);
    }
}

int Table::reindex_all()
{
    for (int i = 0; i < index_count(); ++i)
        if (int e = reindex(i)) return e;
    return 0;
}

int Table::close_indexes()
{
    Impl& p = *p_;
    int result = p.commit();
    for (auto& s : p.idx) {
        int e = s.ntx->close();
        if (e && !result) result = p.fail(e);
    }
    p.idx.clear();
    p.sel = -1;
    return result;
}

int Table::seek(std::string_view key, bool soft)
{
    if (int e = commit()) return e;
    Impl& p = *p_;
    p.found = false;
    if (p.sel < 0) return p.fail(E_NO_INDEX);
    IndexSlot& s = p.idx[size_t(p.sel)];
    std::string k(key.substr(0, size_t(s.ntx->key_size())));
    bool f = false;
    uint32_t r = s.ntx->seek(k, f);
    p.at_bof = false;
    if (r == 0) {
        p.set_eof();
        s.cursor_ok = false;
        return NAV_EOF;
    }
    if (!f && !soft) {
        p.set_eof();
        s.cursor_ok = false;
        return NAV_EOF;
    }
    int e = p.land(s, r);
    if (e) return e;
    p.found = f;
    return f ? NAV_OK : NAV_AFTER;
}

int Table::seek_number(double key, bool soft)
{
    Impl& p = *p_;
    if (p.sel < 0) return p.fail(E_NO_INDEX);
    IndexSlot& s = p.idx[size_t(p.sel)];
    if (s.expr->type() != 'N') return p.fail(E_TYPE_MISMATCH);
    std::string k;
    if (!format_number(key, s.ntx->key_size(), s.ntx->decimals(), k)) return p.fail(E_FIELD_VALUE);
    k = numeric_key(key, s.ntx->key_size(), s.ntx->decimals());
    return seek(k, soft);
}

bool Table::found() const { return p_->found; }

int Table::current_key(int i, std::string& out) const
{
    out.clear();
    if (i < 0 || size_t(i) >= p_->idx.size()) return p_->fail(E_INDEX_NUMBER);
    out = p_->idx[size_t(i)].expr->key(p_->rec.data());
    return 0;
}

// ---------------------------------------------------------------- locking

int Table::lock()
{
    p_->flock = true;
    return 0;
}

int Table::lock_record(uint32_t r)
{
    if (r == 0) r = p_->recno;
    if (r < 1 || r > p_->count) return p_->fail(E_RECORD_NUMBER);
    p_->rlocks.insert(r);
    return 0;
}

int Table::unlock()
{
    p_->flock = false;
    p_->rlocks.clear();
    return 0;
}

bool Table::locked() const { return p_->flock || !p_->rlocks.empty(); }
bool Table::file_locked() const { return p_->flock; }
int Table::last_error() const { return p_->err; }

// ---------------------------------------------------------------- the table set

namespace {
std::vector<std::unique_ptr<Table>>& table_set()
{
    static std::vector<std::unique_ptr<Table>> set;
    return set;
}
} // namespace

int engine_find(const std::string& dos_path)
{
    std::string full;
    if (!dos::full_path(dos_path.c_str(), full)) full = dos_path;
    full = upper(full);
    auto& set = table_set();
    for (size_t i = 0; i < set.size(); ++i)
        if (set[i] && upper(set[i]->path()) == full) return int(i);
    return -1;
}

int engine_open(const std::string& dos_path, int& err, bool read_only)
{
    err = 0;
    if (engine_find(dos_path) >= 0) {
        err = report(E_ALREADY_OPEN);
        return -1;
    }
    auto t = Table::open(dos_path, err, read_only);
    if (!t) return -1;
    auto& set = table_set();
    for (size_t i = 0; i < set.size(); ++i) {
        if (!set[i]) {
            set[i] = std::move(t);
            return int(i);
        }
    }
    if (set.size() >= 0x7FFF) {
        err = report(E_OPEN);
        return -1;
    }
    set.push_back(std::move(t));
    return int(set.size() - 1);
}

Table* engine_table(int ref)
{
    auto& set = table_set();
    if (ref < 0 || size_t(ref) >= set.size()) return nullptr;
    return set[size_t(ref)].get();
}

int engine_close(int ref)
{
    auto& set = table_set();
    if (ref < 0 || size_t(ref) >= set.size() || !set[size_t(ref)]) return E_CLOSED;
    int e = set[size_t(ref)]->close();
    set[size_t(ref)].reset();
    return e;
}

void engine_shutdown()
{
    auto& set = table_set();
    for (auto& t : set)
        if (t) t->close();
    set.clear();
}

} // namespace dbf
