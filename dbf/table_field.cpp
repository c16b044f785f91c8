// Field reads and writes in the record buffer, and the numbers of N fields.
#include "dbf/table_impl.h"

#include "dbf/ntx_key.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace dbf {

namespace {

// VAL() of dBASE: the number at the start of the text, 0 when there is none.
double val_of(std::string_view text)
{
    std::string t = trim(text);
    return std::strtod(t.c_str(), nullptr);
}

} // namespace

// True only when the whole number fits the width. A fraction needs room for at least one digit and
// the dot, so width 5 takes at most 3 decimals. On false, out is empty.
bool format_number(double v, int width, int dec, std::string& out)
{
    out.clear();
    if (width <= 0 || width > 255 || dec < 0 || dec > 15 || (dec > 0 && dec > width - 2) || !std::isfinite(v))
        return false;
    out = str_number(v, width, dec);
    // A text of another length or with a star in it means the number did not fit, and it must not
    // reach a record or a key.
    if (out.size() != size_t(width) || out.find('*') != std::string::npos) {
        out.clear();
        return false;
    }
    return true;
}

// Blank text is a valid zero, so a number field never filled in reads as 0. On false, out is 0.
bool parse_number(std::string_view text, double& out)
{
    out = 0;
    std::string t = trim(text);
    if (t.empty()) return true;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    // The number must reach the end of the trimmed text: "12 3" stops after "12" and is refused,
    // as is anything that overflows to infinity.
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return false;
    // strtod takes hex and exponents too; a stored number is digits, sign and dot
    for (char c : t)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.')) return false;
    out = v;
    return true;
}
// ---------------------------------------------------------------- field reads

int Table::get_raw(int f, std::string& out) const
{
    out.clear();
    const Field* fd = field(f);
    if (!fd) return p_->fail(E_FIELD_NAME);
    // The full field width is copied, padding included. With no current record the buffer holds
    // spaces (see set_eof), so reads then give blanks and no error.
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
    // A character field gives its leading number, so "12 Main" reads as 12; the same text in a
    // number field is E_FIELD_VALUE.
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
    // The fraction is dropped toward zero before the range check: -1.5 gives -1, and 2147483647.9
    // still fits.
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
    // Any other byte, a blank included, reads as false without an error.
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
    // The field holds a block number as text; blank or zero means there is no memo, which reads as
    // empty text.
    if (ptr.empty()) return 0;
    // strtoull would accept a sign and wrap a negative number round to a huge block, so only
    // digits get through.
    for (char c : ptr)
        if (!std::isdigit(static_cast<unsigned char>(c))) return p_->fail(E_MEMO_POINTER);
    unsigned long long block = std::strtoull(ptr.c_str(), nullptr, 10);
    if (block == 0) return 0;
    // Ten digits can exceed 32 bits: 4294967296 would become block 0 in the cast below.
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
    // Longer text is cut and shorter text padded with spaces, so exactly f.len bytes change and
    // the neighbouring fields stay as they are.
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
        // store would cut the last digits and so change the number; too long a text is refused
        // instead, with the buffer untouched.
        if (t.size() > size_t(fd->len)) return p.fail(E_FIELD_VALUE);
        // In a field of 5, " 42 " is trimmed to "42" and gets three spaces in front.
        std::string aligned(size_t(fd->len) - t.size(), ' ');
        aligned += t;
        store(p.rec, *fd, aligned);
    } else {
        store(p.rec, *fd, text);
    }
    // Only the buffer has changed so far. commit writes the record and its index keys, and the
    // moves call it before they leave the record.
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
    // The text is made before the buffer is touched, so a number that does not fit leaves the old
    // value in place.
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
    // A character field has the number formatted to its whole width without decimals; 12345 in a
    // field of 4 is refused, not cut.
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
    // put_char would take a character field as well, so the type is checked here; end of file and
    // read-only are left to it.
    if (fd->type != 'L') return p.fail(E_TYPE_MISMATCH);
    return put_char(f, v ? 'T' : 'F');
}

int Table::put_memo(int f, std::string_view text)
{
    Impl& p = *p_;
    const Field* fd = field(f);
    if (int e = check_write(p, fd, "M")) return e;
    if (text.empty()) {
        // A blank pointer is what get_memo reads as an empty memo, so no block is written for
        // empty text.
        store(p.rec, *fd, "");
        p.dirty = true;
        return 0;
    }
    uint32_t block = 0;
    try {
        // The text goes to the memo first and the pointer is set afterwards; if the write fails,
        // the record keeps its old pointer.
        if (int e = p.memo.write(text, block)) return p.fail(e);
    } catch (const std::bad_alloc&) {
        fatal_memory(E_MEMORY);
    }
    char buf[16];
    // The largest 32-bit block number has ten digits, so the text is always ten characters: block
    // 57 becomes eight spaces and "57".
    std::snprintf(buf, sizeof buf, "%10u", block);
    store(p.rec, *fd, buf);
    p.dirty = true;
    return 0;
}

} // namespace dbf
