// Bulk build of an index: keys sorted, then pages written bottom-up in the
// shape a Clipper-compatible writer gives them.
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
    static constexpr size_t kBatch = 64;
    File& f;
    std::vector<uint8_t> batch = std::vector<uint8_t>(kBatch * PAGE);
    size_t held = 0;   // pages in batch, from page next - held on
    uint32_t next = 1; // the page after the last one taken in order
    std::map<uint32_t, std::vector<uint8_t>> early;
    int err = 0;

    explicit PageWriter(File& file) : f(file) {}

    void take(const uint8_t* p)
    {
        std::memcpy(batch.data() + held * PAGE, p, PAGE);
        ++held;
        ++next;
        if (held == kBatch) write_batch();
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

struct Filler {
    const Shape& s;
    PageWriter& out;
    int ks, item, m;
    const char* keys;       // flat, key i at keys + i * ks
    const uint32_t* order;  // key order: indexes into keys
    const uint32_t* recnos; // nullptr: record = index + 1
    size_t next_key = 0;
    std::vector<size_t> next_page; // per level
    std::vector<uint8_t> open;     // the page being filled on each level

    void put(uint8_t* it)
    {
        uint32_t k = order[next_key++];
        wr32(it + 4, recnos ? recnos[k] : k + 1);
        std::memcpy(it + 8, keys + size_t(k) * size_t(ks), size_t(ks));
    }

    uint32_t fill(size_t lvl)
    {
        size_t idx = next_page[lvl]++;
        uint32_t num = s.number[lvl][idx];
        int n = s.keys[lvl][idx];
        uint8_t* p = open.data() + lvl * PAGE;
        std::memset(p, 0, PAGE);
        wr16(p, uint16_t(n));
        int first = 2 + 2 * (m + 1);
        for (int i = 0; i <= m; ++i) wr16(p + 2 + 2 * i, uint16_t(first + i * item));
        for (int i = 0; i <= n; ++i) {
            uint8_t* it = p + first + i * item;
            if (lvl > 0) wr32(it, fill(lvl - 1) * uint32_t(PAGE));
            if (i < n) put(it);
        }
        out.emit(num, p);
        return num;
    }
};

} // namespace

std::unique_ptr<Ntx> Ntx::build_flat(const std::string& dos_path, const std::string& expr_text, int key_size,
                                     int decimals, bool unique, std::string&& flat_keys, std::vector<uint32_t>&& recnos,
                                     int& err)
{
    err = 0;
    int m = ntx_max_keys(key_size);
    if (m < 2) {
        err = E_KEY_LENGTH;
        return nullptr;
    }
    if (flat_keys.size() % size_t(key_size) != 0) {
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
    if (expr_text.size() >= size_t(EXPR_SIZE) || expr_text.find('\0') != std::string::npos) {
        err = E_EXPRESSION;
        return nullptr;
    }
    if (decimals < 0 || decimals > 0xFFFF) {
        err = E_KEY_LENGTH;
        return nullptr;
    }

    // Sort on 16 bytes of each key at a time, held big-endian in two words:
    // first the leading 16, then, within each run of keys equal so far, the
    // next 16, and the record number last.  No comparison ever reaches the
    // key bytes, however long the keys are or however much they share.
    struct Ent {
        uint64_t hi, lo;
        uint32_t idx, rec;
    };
    std::vector<Ent> ents(n);
    const char* kb = flat_keys.data();
    const size_t ks = size_t(key_size);
    auto load = [&](Ent& e, size_t at) {
        const uint8_t* k = reinterpret_cast<const uint8_t*>(kb + size_t(e.idx) * ks);
        uint64_t hi = 0, lo = 0;
        for (size_t b = at; b < at + 8; ++b) hi = (hi << 8) | (b < ks ? k[b] : 0);
        for (size_t b = at + 8; b < at + 16; ++b) lo = (lo << 8) | (b < ks ? k[b] : 0);
        e.hi = hi;
        e.lo = lo;
    };
    for (size_t i = 0; i < n; ++i) {
        ents[i].idx = uint32_t(i);
        ents[i].rec = recnos.empty() ? uint32_t(i + 1) : recnos[i];
        load(ents[i], 0);
    }
    auto sort_from = [&](auto& self, Ent* first, Ent* last, size_t at) -> void {
        if (at + 16 >= ks) {
            std::sort(first, last, [](const Ent& a, const Ent& b) {
                if (a.hi != b.hi) return a.hi < b.hi;
                if (a.lo != b.lo) return a.lo < b.lo;
                return a.rec < b.rec;
            });
            return;
        }
        std::sort(first, last, [](const Ent& a, const Ent& b) { return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo; });
        for (Ent* run = first; run != last;) {
            Ent* end = run + 1;
            while (end != last && end->hi == run->hi && end->lo == run->lo) ++end;
            if (end - run > 1) {
                for (Ent* e = run; e != end; ++e) load(*e, at + 16);
                self(self, run, end, at + 16);
            }
            run = end;
        }
    };
    sort_from(sort_from, ents.data(), ents.data() + n, 0);
    std::vector<uint32_t> order;
    order.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (unique && !order.empty() &&
            std::memcmp(kb + size_t(order.back()) * ks, kb + size_t(ents[i].idx) * ks, ks) == 0)
            continue;
        order.push_back(ents[i].idx);
    }
    std::vector<Ent>().swap(ents);

    Shape shape = make_shape(order.size(), m);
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
    impl->version = 1;
    impl->root = shape.number.back().front() * uint32_t(PAGE);

    // The pages stream to the file as they are finished, the header last:
    // the tree is never held whole in memory.
    if (impl->f.open(dos_path, File::CREATE) != 0) {
        err = E_CREATE;
        return nullptr;
    }
    PageWriter writer(impl->f);
    Filler filler{shape,
                  writer,
                  key_size,
                  key_size + 8,
                  m,
                  kb,
                  order.data(),
                  recnos.empty() ? nullptr : recnos.data(),
                  0,
                  std::vector<size_t>(shape.number.size(), 0),
                  std::vector<uint8_t>(shape.number.size() * PAGE)};
    filler.fill(shape.number.size() - 1);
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
