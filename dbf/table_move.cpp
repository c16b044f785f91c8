// Moving through a table (natural order or an index's) and the records:
// the current record, deleting, recalling, appending and committing.
#include "dbf/table_impl.h"

#include "dbf/dbf_layout.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dbf {

using namespace dbf_layout;

int Table::Impl::commit()
{
    if (!dirty || at_eof) {
        dirty = false;
        return 0;
    }
    if (ro) return fail(E_READ_ONLY);
    about_to_write();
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
        // A record whose entry is in no place of the index is damage
        // (E_INDEX), reported as such.
        if (int e = s.ntx->remove(old_key, recno); e && !result) result = e;
        int e = s.ntx->insert(new_key, recno);
        if (e && !result) result = e;
    }
    orig = rec;
    dirty = false;
    return result ? fail(result) : 0;
}

// Puts the selected index's cursor on the current record.
int Table::Impl::sync(IndexSlot& s)
{
    if (s.cursor_ok) return 0;
    // Records may share a key, so the record number picks the right entry. The buffer must be
    // committed by now, or its key would not be the one in the index.
    if (!s.ntx->locate(s.expr->key(rec.data()), recno)) return fail(E_OUT_OF_DATE);
    s.cursor_ok = true;
    return 0;
}

int Table::Impl::land(IndexSlot& s, uint32_t r)
{
    if (r == 0) {
        set_eof();
        s.cursor_ok = false;
        // No entry, or none that could be read: damage is not the end.
        if (int e = s.ntx->last_error()) return fail(e);
        return NAV_EOF;
    }
    if (r > count) { // an entry naming a record the table does not have
        set_eof();
        s.cursor_ok = false;
        return fail(E_INDEX);
    }
    int e = load(r);
    if (e) return e;
    s.cursor_ok = true;
    return NAV_OK;
}

int Table::Impl::step_forward()
{
    if (at_eof) return NAV_EOF;
    if (sel < 0) {
        if (recno < count) return load(recno + 1);
        // Past the last record, recno becomes count + 1 and the buffer blank.
        set_eof();
        return NAV_EOF;
    }
    IndexSlot& s = idx[size_t(sel)];
    if (int e = sync(s)) return e;
    return land(s, s.ntx->next());
}

int Table::Impl::step_backward()
{
    if (sel < 0) {
        if (at_eof) {
            if (count == 0) {
                at_bof = true;
                return NAV_BOF;
            }
            // A step back from end of file lands on the last record.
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
    // load clears at_bof, so the flag can be set only after landing.
    at_bof = true;
    return NAV_BOF;
}

uint32_t Table::recno() const { return p_->recno; }
bool Table::eof() const { return p_->at_eof; }
bool Table::bof() const { return p_->at_bof; }

namespace {

// The first or the last record of the order in effect.
int go_to_end(Table::Impl& p, bool last)
{
    p.at_bof = false;
    if (p.sel < 0) {
        if (p.count == 0) {
            p.set_eof();
            p.at_bof = true;
            return NAV_EOF;
        }
        p.invalidate_cursors();
        return p.load(last ? p.count : 1);
    }
    IndexSlot& s = p.idx[size_t(p.sel)];
    int r = p.land(s, last ? s.ntx->last() : s.ntx->first());
    if (r == NAV_EOF) p.at_bof = true;
    return r;
}

} // namespace

int Table::top()
{
    if (int e = commit()) return e;
    return go_to_end(*p_, false);
}

int Table::bottom()
{
    if (int e = commit()) return e;
    return go_to_end(*p_, true);
}

int Table::skip(long n)
{
    if (int e = commit()) return e;
    Impl& p = *p_;
    if (n == 0) {
        if (p.at_eof) return NAV_EOF;
        // Skipping 0 reads the current record again from the file; the commit above has already
        // saved its changes.
        return p.load(p.recno);
    }
    if (p.sel < 0) p.invalidate_cursors();
    p.at_bof = false;
    int r = NAV_OK;
    // In natural order, skip(5) from record 8 of 10 loads 9 and 10, then reaches end of file on
    // the third step and stops with NAV_EOF.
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
    // A number out of range is not an error: the table goes to end of file.
    if (r < 1 || r > p.count) {
        p.set_eof();
        return NAV_EOF;
    }
    return p.load(r);
}

bool Table::deleted() const { return !p_->at_eof && p_->rec[DELETION.off] == DELETED; }

int Table::del()
{
    Impl& p = *p_;
    if (p.at_eof) return p.fail(E_NO_RECORD);
    if (p.ro) return p.fail(E_READ_ONLY);
    p.rec[DELETION.off] = DELETED;
    p.dirty = true;
    return commit();
}

int Table::recall()
{
    Impl& p = *p_;
    if (p.at_eof) return p.fail(E_NO_RECORD);
    if (p.ro) return p.fail(E_READ_ONLY);
    p.rec[DELETION.off] = KEPT;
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
        std::vector<unsigned char> out(size_t(p.rec_len) + 1, KEPT);
        out[p.rec_len] = END_OF_FILE;
        p.about_to_write();
        // The record first, then the count: a cut here leaves the old count,
        // which the file still holds completely.
        if (p.file.write_at(p.rec_off(p.count + 1), out.data(), out.size())) return p.fail(E_WRITE);
        ++p.count;
        if (int e = p.write_header()) {
            --p.count;
            return e;
        }
        p.whole = p.count;
        for (auto& s : p.idx) s.ntx->set_records(p.count);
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

int Table::commit()
{
    // Without an Impl there is nowhere to record the error, so the code is returned directly.
    if (!p_) return E_CLOSED;
    return p_->commit();
}

} // namespace dbf
