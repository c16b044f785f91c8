// An open index file: the calls of Ntx, over the tree and page cache of
// ntx_impl.h.
#include "dbf/ntx.h"

#include "dbf/ntx_impl.h"

namespace dbf {

using namespace ntx_layout;

// A key size outside 1 to 256 gives 0. For 10-byte keys an item takes 18 bytes and its offset 2,
// so 1022 / 20 = 51 pairs fit, one is set aside and the result is 50. For 1-byte keys 91 is
// rounded down to 90, and for 256-byte keys 2 are left.
int ntx_max_keys(int key_size)
{
    if (key_size < 1 || key_size > Ntx::MAX_KEY_SIZE) return 0;
    int item = key_size + 8;
    int m = (PAGE - 2) / (item + 2) - 1; // m + 1 offsets and items after the count
    return m & ~1;
}

// ---------------------------------------------------------------- Ntx

Ntx::Ntx(std::unique_ptr<Impl> impl) : p_(std::move(impl)) {}

// An earlier close() does no harm: the second one finds the file closed and returns at once.
Ntx::~Ntx() { close(); }

std::unique_ptr<Ntx> Ntx::open(const std::string& dos_path, int& err, bool read_only, uint32_t records,
                               bool known_sound)
{
    err = 0;
    auto impl = std::make_unique<Impl>();
    impl->file_path = dos_path;
    impl->read_only = read_only;
    impl->records = records;
    if (impl->f.open(dos_path, read_only ? File::READ : File::READ_WRITE) != 0) {
        err = E_OPEN;
        return nullptr;
    }
    if (impl->f.size(impl->file_size) != 0) {
        err = E_READ;
        return nullptr;
    }
    uint8_t h[PAGE];
    if (impl->file_size < uint64_t(PAGE) || impl->f.read_at(0, h, PAGE) != 0) {
        err = E_INDEX;
        return nullptr;
    }
    // Only whole pages count: a torn last page is not part of the file.
    impl->file_size -= impl->file_size % PAGE;
    // Caps the size at 4294966272, the largest multiple of 1024 that fits in 32 bits, so it still
    // counts whole pages.
    if (impl->file_size > 0xFFFFFFFFull) impl->file_size = 0xFFFFFFFFull - (0xFFFFFFFFull % PAGE);
    if ((err = impl->parse_header(h)) != 0) return nullptr;
    int e = 0;
    // A root page that can't be had fails the open even when no error number came with it: then it
    // counts as damage.
    if (!impl->page(impl->root, e)) {
        err = e ? e : E_INDEX;
        return nullptr;
    }
    if (!read_only) {
        // Every page a write may touch, the free list included, is checked
        // before the first change: a write through damage spreads it.
        std::string why;
        // Tested even with known_sound, which leaves out only the walk below.
        if (impl->free_head_bad) {
            err = E_INDEX;
            return nullptr;
        }
        impl->begin_op();
        // A failed read keeps its own number; every other fault found by the walk is reported as
        // E_INDEX.
        if (int c = known_sound ? 0 : impl->check(why)) {
            err = c == E_READ ? E_READ : E_INDEX;
            return nullptr;
        }
    }
    return std::unique_ptr<Ntx>(new Ntx(std::move(impl)));
}

// A larger count needs no reread, since an entry within the old count is within the new one too.
// After a smaller one the cursor is at eof, because its path led through pages that have been
// dropped.
void Ntx::set_records(uint32_t records)
{
    // Pages in memory were checked against the count before: with fewer
    // records now they are read again.
    if (records < p_->records && p_->f.is_open()) {
        p_->flush();
        p_->drop_all();
        p_->cur.clear();
        p_->eof = true;
    }
    p_->records = records;
}

const std::string& Ntx::path() const { return p_->file_path; }
const std::string& Ntx::expression() const { return p_->expr; }
int Ntx::key_size() const { return p_->key_size; }
int Ntx::decimals() const { return p_->dec; }
bool Ntx::unique() const { return p_->unique; }
bool Ntx::descending() const { return p_->descending; }
int Ntx::max_keys() const { return p_->m; }

int Ntx::insert(const std::string& key, uint32_t recno)
{
    if (!p_->f.is_open()) return E_CLOSED;
    if (p_->read_only) return E_READ_ONLY;
    if (key.size() != size_t(p_->key_size)) return E_KEY_LENGTH;
    p_->begin_op();
    p_->cur.clear();
    p_->eof = true;
    // The key has the full key size here, so found means an equal key and not just a shared
    // beginning. The error is tested before found, since a seek that failed can't tell whether the
    // key is there.
    if (p_->unique) {
        bool found = false;
        p_->seek(key, found);
        p_->cur.clear();
        p_->eof = true;
        if (p_->last_err) return p_->last_err;
        if (found) return 0;
    }
    return p_->insert(key, recno);
}

int Ntx::remove(const std::string& key, uint32_t recno)
{
    if (!p_->f.is_open()) return E_CLOSED;
    if (p_->read_only) return E_READ_ONLY;
    if (key.size() != size_t(p_->key_size)) return E_KEY_LENGTH;
    p_->begin_op();
    return p_->remove(key, recno);
}

uint32_t Ntx::seek(const std::string& key, bool& found)
{
    found = false;
    if (!p_->f.is_open()) return 0;
    p_->begin_op();
    const size_t ks = size_t(p_->key_size);
    // With 3-byte keys, "AB" is sought as it is and "ABC  " as "ABC"; "ABCD" goes on to the code
    // below.
    if (key.size() <= ks || key.find_first_not_of(' ', ks) == std::string::npos)
        return p_->seek(key.size() > ks ? key.substr(0, ks) : key, found);
    // Longer than any stored key and not just by blanks: no key equals it,
    // and it sorts after every key equal to its first key_size bytes (in a
    // descending index: before them).
    const std::string head = key.substr(0, ks);
    uint32_t r = p_->seek(head, found);
    // The first entry equal to head, or the one after its place, already follows the longer key in
    // this order, so it is the answer, but not a match.
    if (p_->descending) {
        found = false;
        return r;
    }
    // Steps over the entries equal to head. With ABC (record 1), ABC (record 4) and ABD (record
    // 2), seeking "ABCD" passes 1 and 4 and returns 2; with no ABD it returns 0. When head itself
    // was not found, r is already the first greater entry and the loop doesn't run.
    while (r && found && current_key() == head) {
        p_->begin_op();
        r = p_->next();
    }
    found = false;
    return r;
}

uint32_t Ntx::first()
{
    if (!p_->f.is_open()) return 0;
    p_->begin_op();
    return p_->first();
}

uint32_t Ntx::last()
{
    if (!p_->f.is_open()) return 0;
    p_->begin_op();
    return p_->last();
}

uint32_t Ntx::next()
{
    if (!p_->f.is_open()) return 0;
    p_->begin_op();
    return p_->next();
}

uint32_t Ntx::prev()
{
    if (!p_->f.is_open()) return 0;
    p_->begin_op();
    return p_->prev();
}

// A closed file or a key of the wrong size leaves last_error() as it was; a real search replaces
// it, so an older error doesn't linger.
bool Ntx::locate(const std::string& key, uint32_t recno)
{
    if (!p_->f.is_open() || key.size() != size_t(p_->key_size)) {
        p_->cur.clear();
        p_->eof = true;
        return false;
    }
    int err = 0;
    p_->bof = false;
    p_->begin_op();
    bool ok = p_->locate(key, recno, err);
    p_->last_err = err;
    return ok;
}

bool Ntx::eof() const { return p_->eof; }
bool Ntx::bof() const { return p_->bof; }
uint32_t Ntx::recno() const { return p_->here(); }

// The last step of the cursor's path gives the entry's place in its page. The bytes are copied, so
// the result outlives the page in memory.
std::string Ntx::current_key() const
{
    const uint8_t* p = p_->cursor_page();
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p_->key(p, p_->cur.back().second)), size_t(p_->key_size));
}

// The cursor is reset before the test for a closed file, so it ends at eof in either case.
uint64_t Ntx::count()
{
    p_->cur.clear();
    p_->eof = true;
    p_->bof = false;
    if (!p_->f.is_open()) return 0;
    p_->begin_op();
    int err = 0;
    uint64_t n = p_->count_entries(err);
    p_->last_err = err;
    return n;
}

int Ntx::flush()
{
    if (!p_->f.is_open()) return 0;
    return p_->flush();
}

// The file is closed even when the flush fails, and the flush error is the one returned. The pages
// are dropped in either case, so a change that could not be written can't be flushed again later.
int Ntx::close()
{
    if (!p_->f.is_open()) return 0;
    int err = p_->flush();
    if (p_->f.close() != 0 && !err) err = E_CLOSE;
    p_->drop_all();
    p_->cur.clear();
    p_->eof = true;
    return err;
}

// Reverses the byte order of keys and is its own inverse: 0x41 becomes 0xBE, and a second pass
// gives 0x41 again.
void Ntx::complement_keys(char* keys, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i) keys[i] = char(~static_cast<unsigned char>(keys[i]));
}

int Ntx::finish_descending()
{
    if (!p_->f.is_open()) return E_CLOSED;
    if (p_->read_only) return E_READ_ONLY;
    // A second call must not reach complement_tree(), which would turn the keys over once more.
    if (p_->descending) return 0;
    p_->cur.clear();
    p_->eof = true;
    int err = p_->complement_tree();
    if (err) return err;
    // Set only after every key has been turned back, and before the flush, which writes the header
    // that carries the mark.
    p_->descending = true;
    p_->header_dirty = true;
    return p_->flush();
}

int Ntx::check(std::string& why) const
{
    why.clear();
    if (!p_->f.is_open()) {
        why = "index is closed";
        return E_CLOSED;
    }
    p_->begin_op();
    return p_->check(why);
}

int Ntx::last_error() const { return p_->last_err; }

} // namespace dbf
