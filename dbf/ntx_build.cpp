// Bulk build of an index: keys sorted, then pages written bottom-up in the
// shape a Clipper-compatible writer gives them.
#include "dbf/key_sort.h"
#include "dbf/ntx_impl.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace dbf {

using namespace ntx_layout;

// ---------------------------------------------------------------- bulk build

namespace {

// The shape a Clipper-compatible writer gives a bulk-built tree: keys
// stream into full pages (m keys), each full page handing the next key up
// as a separator, pages numbered in the order they are finished; at the end
// the last page of each level, when it holds fewer than half, shares the
// keys of its left neighbour evenly (the left one keeps the odd key).
struct Shape {
    std::vector<std::vector<uint32_t>> number; // per level (0 = leaves): page numbers in key order
    std::vector<std::vector<int>> keys;        // per level: keys per page
    uint32_t pages = 0;
};

void shape_push(Shape& s, std::vector<int>& open, size_t lvl, int m)
{
    for (;;) {
        if (lvl == open.size()) {
            open.push_back(0);
            s.number.emplace_back();
            s.keys.emplace_back();
        }
        if (open[lvl] < m) {
            ++open[lvl];
            return;
        }
        s.number[lvl].push_back(++s.pages);
        s.keys[lvl].push_back(m);
        open[lvl] = 0;
        ++lvl;
    }
}

Shape make_shape(size_t n, int m)
{
    Shape s;
    std::vector<int> open;
    open.push_back(0);
    s.number.emplace_back();
    s.keys.emplace_back();
    // Whole runs of m + 1 keys fill a leaf and hand one key up: stepping by
    // runs keeps this cheap for millions of keys.
    size_t left = n;
    while (left > 0) {
        if (open[0] < m) {
            size_t take = std::min(left, size_t(m - open[0]));
            open[0] += int(take);
            left -= take;
            continue;
        }
        shape_push(s, open, 0, m);
        --left;
    }
    for (size_t lvl = 0; lvl < open.size(); ++lvl) {
        s.number[lvl].push_back(++s.pages);
        s.keys[lvl].push_back(open[lvl]);
    }
    int half = m / 2;
    for (auto& k : s.keys) {
        size_t c = k.size();
        if (c >= 2 && k[c - 1] < half) {
            int total = k[c - 2] + k[c - 1];
            k[c - 2] = (total + 1) / 2;
            k[c - 1] = total / 2;
        }
    }
    return s;
}

// Finished pages go to the file in page order, gathered into large writes;
// a page finished before those in front of it waits until they are written.
struct PageWriter {
    static constexpr size_t kBatch = 256; // pages a write at most: 256 KB
    File& f;
    const size_t batch_pages; // no more than the tree has: small indexes are the many
    std::vector<uint8_t> batch;
    size_t held = 0;   // pages in batch, from page next - held on
    uint32_t next = 1; // the page after the last one taken in order
    std::map<uint32_t, std::vector<uint8_t>> early;
    int err = 0;

    PageWriter(File& file, size_t pages)
        : f(file), batch_pages(std::clamp<size_t>(pages, 1, kBatch)), batch(batch_pages * PAGE)
    {
    }

    void take(const uint8_t* p)
    {
        std::memcpy(batch.data() + held * PAGE, p, PAGE);
        ++held;
        ++next;
        if (held == batch_pages) write_batch();
    }

    void write_batch()
    {
        if (held && !err && f.write_at(uint64_t(next - held) * PAGE, batch.data(), held * PAGE) != 0) err = E_WRITE;
        held = 0;
    }

    void emit(uint32_t num, const uint8_t* p)
    {
        if (num != next) {
            early.emplace(num, std::vector<uint8_t>(p, p + PAGE));
            return;
        }
        take(p);
        for (auto it = early.find(next); it != early.end(); it = early.find(next)) {
            take(it->second.data());
            early.erase(it);
        }
    }

    int finish()
    {
        write_batch();
        return err ? err : early.empty() ? 0 : E_WRITE;
    }
};

// Keys in order from the sorter; with unique, only the first record of
// each key.
struct Stream {
    KeySorter& src;
    bool unique;
    std::vector<char> last;
    bool have_last = false;
    bool short_of_keys = false;

    const char* next(uint32_t& rec)
    {
        for (;;) {
            const char* k = src.next(rec);
            if (!k) {
                short_of_keys = true;
                return nullptr;
            }
            if (!unique) return k;
            if (have_last && std::memcmp(last.data(), k, last.size()) == 0) continue;
            std::memcpy(last.data(), k, last.size());
            have_last = true;
            return k;
        }
    }
};

struct Filler {
    const Shape& s;
    PageWriter& out;
    Stream& keys;
    bool complemented; // the keys come complemented (a descending build)
    int ks, item, m;
    std::vector<size_t> next_page; // per level
    std::vector<uint8_t> open;     // the page being filled on each level

    void put(uint8_t* it)
    {
        uint32_t rec = 0;
        const char* k = keys.next(rec);
        if (!k) return; // short_of_keys fails the build
        put32(it + 4, rec);
        std::memcpy(it + 8, k, size_t(ks));
        if (complemented) Ntx::complement_keys(reinterpret_cast<char*>(it + 8), size_t(ks));
    }

    uint32_t fill(size_t lvl)
    {
        size_t idx = next_page[lvl]++;
        uint32_t num = s.number[lvl][idx];
        int n = s.keys[lvl][idx];
        uint8_t* p = open.data() + lvl * PAGE;
        std::memset(p, 0, PAGE);
        put16(p, uint16_t(n));
        int first = 2 + 2 * (m + 1);
        for (int i = 0; i <= m; ++i) put16(p + 2 + 2 * i, uint16_t(first + i * item));
        for (int i = 0; i <= n; ++i) {
            uint8_t* it = p + first + i * item;
            if (lvl > 0) put32(it, fill(lvl - 1) * uint32_t(PAGE));
            if (i < n) put(it);
        }
        out.emit(num, p);
        return num;
    }
};

} // namespace

std::unique_ptr<Ntx> Ntx::build_sorted(const std::string& dos_path, const std::string& expr_text, int decimals,
                                       bool unique, KeySorter& keys, int& err, bool descending)
{
    err = 0;
    const int key_size = keys.key_size();
    int m = ntx_max_keys(key_size);
    if (m < 2) {
        err = E_KEY_LENGTH;
        return nullptr;
    }
    if (expr_text.size() >= size_t(EXPR_SIZE) || expr_text.find('\0') != std::string::npos) {
        err = E_EXPRESSION;
        return nullptr;
    }
    if (decimals < 0 || decimals > 0xFFFF) {
        err = E_KEY_LENGTH;
        return nullptr;
    }
    if (keys.size() > 0xFFFFFFF0u) {
        err = E_MEMORY_BLOCK;
        return nullptr;
    }
    if (int e = keys.finish()) {
        err = e;
        return nullptr;
    }

    // The shape needs the number of entries: every key, or with unique the
    // distinct ones, counted in a walk of their own.
    Stream stream{keys, unique, std::vector<char>(size_t(key_size)), false, false};
    uint64_t n = keys.size();
    if (unique) {
        n = 0;
        uint32_t rec = 0;
        while (stream.next(rec)) ++n;
        if (keys.error() || keys.rewind() != 0) {
            err = keys.error() ? keys.error() : E_READ;
            return nullptr;
        }
        stream.have_last = false;
        stream.short_of_keys = false;
    }

    Shape shape = make_shape(size_t(n), m);
    size_t total = (size_t(shape.pages) + 1) * PAGE;
    if (total > 0xFFFFFFFFull) {
        err = E_MEMORY_BLOCK;
        return nullptr;
    }

    auto impl = std::make_unique<Impl>();
    impl->file_path = dos_path;
    impl->key_size = key_size;
    impl->item_size = key_size + 8;
    impl->dec = decimals;
    impl->m = m;
    impl->half = m / 2;
    impl->expr = expr_text;
    impl->unique = unique;
    impl->descending = descending;
    impl->version = 1;
    impl->root = shape.number.back().front() * uint32_t(PAGE);

    // The pages stream to the file as they are finished, the header last:
    // the tree is never held whole in memory.
    if (impl->f.open(dos_path, File::CREATE) != 0) {
        err = E_CREATE;
        return nullptr;
    }
    PageWriter writer(impl->f, shape.pages);
    Filler filler{shape,
                  writer,
                  stream,
                  descending,
                  key_size,
                  key_size + 8,
                  m,
                  std::vector<size_t>(shape.number.size(), 0),
                  std::vector<uint8_t>(shape.number.size() * PAGE)};
    filler.fill(shape.number.size() - 1);
    if (stream.short_of_keys && n > 0) {
        // The keys ended before the tree did: a run could not be read back.
        impl->f.close();
        err = keys.error() ? keys.error() : E_READ;
        return nullptr;
    }
    uint8_t header[PAGE];
    impl->encode_header(header);
    if (writer.finish() != 0 || impl->f.write_at(0, header, PAGE) != 0 || impl->f.flush() != 0) {
        impl->f.close();
        err = E_WRITE;
        return nullptr;
    }
    impl->file_size = total;
    return std::unique_ptr<Ntx>(new Ntx(std::move(impl)));
}

std::unique_ptr<Ntx> Ntx::build_flat(const std::string& dos_path, const std::string& expr_text, int key_size,
                                     int decimals, bool unique, std::string&& flat_keys, std::vector<uint32_t>&& recnos,
                                     int& err)
{
    err = 0;
    if (key_size < 1 || key_size > MAX_KEY_SIZE || flat_keys.size() % size_t(key_size) != 0) {
        err = E_KEY_LENGTH;
        return nullptr;
    }
    size_t n = flat_keys.size() / size_t(key_size);
    if (!recnos.empty() && recnos.size() != n) {
        err = E_KEY_LENGTH;
        return nullptr;
    }
    if (n > 0xFFFFFFF0u) {
        err = E_MEMORY_BLOCK;
        return nullptr;
    }
    // The keys are in memory already: one run, no run file.
    KeySorter sorter(key_size, std::string(), 0);
    if (n) {
        size_t got = 0;
        char* at = sorter.space(n, got);
        std::memcpy(at, flat_keys.data(), flat_keys.size());
        std::string().swap(flat_keys);
        if (recnos.empty())
            sorter.added(n, 1);
        else
            sorter.added(n, recnos.data());
        std::vector<uint32_t>().swap(recnos);
    }
    return build_sorted(dos_path, expr_text, decimals, unique, sorter, err);
}

std::unique_ptr<Ntx> Ntx::build(const std::string& dos_path, const std::string& expr_text, int key_size, int decimals,
                                bool unique, std::vector<std::pair<std::string, uint32_t>>&& keys, int& err)
{
    err = 0;
    if (key_size < 1 || key_size > MAX_KEY_SIZE) {
        err = E_KEY_LENGTH;
        return nullptr;
    }
    std::string flat;
    flat.reserve(keys.size() * size_t(key_size));
    std::vector<uint32_t> recnos;
    recnos.reserve(keys.size());
    for (auto& [k, r] : keys) {
        if (k.size() != size_t(key_size)) {
            err = E_KEY_LENGTH;
            return nullptr;
        }
        flat += k;
        recnos.push_back(r);
    }
    std::vector<std::pair<std::string, uint32_t>>().swap(keys);
    return build_flat(dos_path, expr_text, key_size, decimals, unique, std::move(flat), std::move(recnos), err);
}

} // namespace dbf
