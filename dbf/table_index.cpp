// The indexes of a table: opening, building and selecting them, seeks, and
// the bulk build's gathering of keys.
#include "dbf/table_impl.h"

#include "dbf/ntx_key.h"

#include <algorithm>
#include <new>

namespace dbf {

// Keys of every record in natural order, side by side, for a bulk build:
// one buffer instead of a string per record keeps a million keys cheap.
int Table::Impl::collect_keys(const Expr& expr, std::string& flat)
{
    const size_t width = size_t(expr.width());
    flat.assign(size_t(count) * width, ' ');
    // At most 1 MB of records at a time, and no more than the table
    // holds: most tables of a station are a few records long, and
    // clearing a full chunk for each of them cost more than their keys.
    const size_t per_chunk = std::min<size_t>(std::max<size_t>(1, (1u << 20) / rec_len), std::max<uint32_t>(count, 1));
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

int Table::Impl::build(IndexSlot& s, const std::string& expression, bool unique)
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

} // namespace dbf
