// The indexes of a table: opening, building and selecting them, seeks, and
// the bulk build's gathering of keys.
#include "dbf/table_impl.h"

#include "dbf/key_sort.h"
#include "dbf/ntx_key.h"
#include "dbf/workers.h"
#include "platform/dos/dos.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace dbf {

namespace {

// Tables from this many records on share their build among a few threads.
constexpr uint32_t kParallelRecords = 65536;
// The least records one thread makes keys for at a time.
constexpr size_t kMinKeyPart = 2048;
// Keys that take longer than this to make (a computed expression, not a
// field copied) are made by the helpers too; cheaper ones cost less than
// handing them out.
constexpr double kSharedKeyNs = 50;

std::string full_path_of(const std::string& dos_path)
{
    std::string full;
    return dos::full_path(dos_path.c_str(), full) ? full : dos_path;
}

} // namespace

// Keys of every record in natural order, made in place in the sorter's
// runs, from the records read in large blocks; each thread has its own
// copy of the expression (exprs[t]).  For a descending index the keys are
// complemented, so that the ascending build orders them from the greatest
// (the build turns them back as it writes the pages).
int Table::Impl::collect_keys(const std::vector<const Expr*>& exprs, KeySorter& keys, bool descending, Workers& workers)
{
    const size_t width = size_t(exprs[0]->width());
    // At most 1 MB of records at a time, and no more than the table
    // holds: most tables of a station are a few records long.
    const size_t per_chunk = std::min<size_t>(std::max<size_t>(1, (1u << 20) / rec_len), std::max<uint32_t>(count, 1));
    std::unique_ptr<unsigned char[]> buf(new unsigned char[per_chunk * rec_len]);
    // The second block is made on this thread alone and timed (the first
    // pays for fresh memory): it tells whether sharing the rest is worth it.
    bool share = false;
    for (uint32_t r = 1; r <= count;) {
        size_t n = std::min<size_t>(per_chunk, size_t(count - r + 1));
        if (file.read_at(rec_off(r), buf.get(), n * rec_len)) return fail(E_READ);
        const bool timed = r == 1 + per_chunk && exprs.size() > 1;
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < n;) {
            size_t got = 0;
            char* out = keys.space(n - i, got);
            if (!out) return fail(keys.error() ? keys.error() : E_WRITE);
            const unsigned char* base = buf.get() + i * rec_len;
            const size_t parts = share ? std::min(exprs.size(), std::max<size_t>(1, got / kMinKeyPart)) : 1;
            auto make = [&](size_t t) {
                const size_t b = got * t / parts, e = got * (t + 1) / parts;
                const Expr& x = *exprs[t];
                const unsigned char* at = base + b * rec_len;
                for (size_t j = b; j < e; ++j, at += rec_len) x.key_into(at, out + j * width);
                if (descending) Ntx::complement_keys(out + b * width, (e - b) * width);
            };
            if (parts > 1)
                workers.run(parts, make);
            else
                make(0);
            keys.added(got, r + uint32_t(i));
            i += got;
        }
        if (timed) {
            double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
            share = ns / double(n) > kSharedKeyNs;
        }
        r += uint32_t(n);
    }
    return 0;
}

// The index is built whole under its work name and closed there; only a
// complete file ever takes the index's name (put_in_place).  A build that
// fails removes its work file and leaves the index as it was.
int Table::Impl::build_work(const Expr& expr, const std::string& expression, bool unique, bool descending,
                            const std::string& index_path)
{
    const std::string work = work_path(index_path);
    Workers workers(count >= kParallelRecords ? Workers::helpers_for_build() : 0);
    // An expression keeps scratch of its own while it makes a key: every
    // thread gets a copy.
    std::vector<std::unique_ptr<Expr>> copies;
    std::vector<const Expr*> exprs{&expr};
    for (size_t t = 1; t < workers.width(); ++t) {
        std::string why;
        copies.push_back(Expr::compile(expression, fields, why));
        if (!copies.back()) break;
        exprs.push_back(copies.back().get());
    }
    KeySorter keys(expr.width(), run_path(index_path), KeySorter::kDefaultBudget, &workers, count);
    if (int e = collect_keys(exprs, keys, descending, workers)) return e;
    int err_code = 0;
    auto built = Ntx::build_sorted(work, expression, expr.type() == 'N' ? expr.decimals() : 0, unique, keys, err_code,
                                   descending);
    if (built && built->close() != 0 && !err_code) err_code = E_CLOSE;
    if (!built || err_code) {
        built.reset();
        dos::remove(work.c_str());
        return fail(err_code ? err_code : E_CREATE);
    }
    return 0;
}

// The finished work file takes the index's name in one step and is opened
// in the slot; the slot's old index must be closed by now.
int Table::Impl::put_in_place(IndexSlot& s)
{
    const std::string work = work_path(s.path);
    int err_code = 0;
    s.cursor_ok = false;
    if (dos::replace(work.c_str(), s.path.c_str()) != 0) {
        dos::remove(work.c_str());
        err_code = E_CREATE;
    }
    int open_err = 0;
    s.ntx = Ntx::open(s.path, open_err, ro);
    if (!s.ntx && !err_code) err_code = open_err ? open_err : E_OPEN;
    return err_code ? fail(err_code) : 0;
}

// ---------------------------------------------------------------- indexes

int Table::open_index(const std::string& dos_path)
{
    if (int e = commit()) return e;
    Impl& p = *p_;
    try {
        IndexSlot s;
        s.path = dos_path;
        s.full_path = full_path_of(dos_path);
        // Left by this process in step with the table as both files still
        // are: the checks would only read what it wrote.
        const bool known = !p.ro && known_good::sound(p.kg, p.path, s.full_path);
        int err_code = 0;
        s.ntx = Ntx::open(dos_path, err_code, p.ro, p.count, known);
        if (!s.ntx) return p.fail(err_code ? err_code : E_OPEN);
        std::string why;
        s.expr = Expr::compile(s.ntx->expression(), p.fields, why);
        if (!s.expr) return p.fail(E_EXPRESSION);
        if (s.expr->width() != s.ntx->key_size()) return p.fail(E_KEY_LENGTH);
        // Every record has its key, deleted ones too: an index with another
        // number of entries was left behind by a write that did not reach it,
        // and using it would hide or invent records.  (A unique index keeps
        // one entry per key and cannot be judged this way.)
        if (!known && !s.ntx->unique() && s.ntx->count() != p.count) {
            int e = s.ntx->last_error();
            return p.fail(e ? e : E_OUT_OF_DATE);
        }
        if (!p.ro && !known)
            if (int e = p.verify_entries(s)) return p.fail(e);
        p.idx.push_back(std::move(s));
        return 0;
    } catch (const std::bad_alloc&) {
        fatal_memory(E_MEMORY);
    }
}

int Table::Impl::verify_entries(IndexSlot& s)
{
    // The key of every record, as a 64-bit hash, from one pass over the
    // file in large reads; then one walk of the index against them.
    const size_t width = size_t(s.expr->width());
    auto hash = [](const char* k, size_t n) {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(k[i])) * 1099511628211ull;
        return h;
    };
    std::vector<uint64_t> keys(size_t(count) + 1, 0);
    std::vector<bool> seen(size_t(count) + 1, false);
    std::vector<char> key(width);
    const uint32_t per_read = std::max<uint32_t>(1, uint32_t((64 * 1024) / rec_len));
    std::vector<unsigned char> buf(size_t(per_read) * rec_len);
    for (uint32_t r = 1; r <= whole; r += per_read) {
        uint32_t n = std::min(per_read, whole - r + 1);
        if (file.read_at(rec_off(r), buf.data(), size_t(n) * rec_len)) return E_READ;
        for (uint32_t i = 0; i < n; ++i) {
            s.expr->key_into(buf.data() + size_t(i) * rec_len, key.data());
            keys[r + i] = hash(key.data(), width);
        }
    }
    Ntx& x = *s.ntx;
    uint64_t entries = 0;
    for (uint32_t r = x.first(); r != 0; r = x.next()) {
        if (r > count || seen[r]) return E_INDEX;
        seen[r] = true;
        ++entries;
        const std::string k = x.current_key();
        if (k.size() != width || hash(k.data(), width) != keys[r]) return E_OUT_OF_DATE;
    }
    if (int e = x.last_error()) return e;
    if (!x.unique() && entries != count) return E_OUT_OF_DATE;
    s.cursor_ok = false;
    return 0;
}

int Table::create_index(const std::string& dos_path, const std::string& expression, bool unique, bool descending)
{
    if (int e = commit()) return e;
    Impl& p = *p_;
    try {
        IndexSlot s;
        s.path = dos_path;
        s.full_path = full_path_of(dos_path);
        std::string why;
        s.expr = Expr::compile(expression, p.fields, why);
        if (!s.expr) return p.fail(E_EXPRESSION);
        if (s.expr->width() <= 0 || s.expr->width() > 250) return p.fail(E_KEY_LENGTH);
        if (int e = p.build_work(*s.expr, expression, unique, descending, dos_path)) return e;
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
        if (int e = p.put_in_place(s)) return e;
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
        bool descending = s.ntx->descending();
        if (int e = p.build_work(*s.expr, expression, unique, descending, s.path)) return e;
        int result = s.ntx->close();
        s.ntx.reset();
        if (int e = p.put_in_place(s))
            result = e;
        else if (result)
            result = p.fail(result);
        if (!s.ntx) {
            // Neither the new index nor the old one opens: the table goes on
            // without it rather than with a slot that leads nowhere.
            p.idx.erase(p.idx.begin() + long(i));
            if (p.sel == i)
                p.sel = -1;
            else if (p.sel > i)
                --p.sel;
        }
        return result;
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
        if (int e = s.ntx->last_error()) return p.fail(e);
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
