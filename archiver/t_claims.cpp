// The names an extraction run has made, as a tree of small fixed nodes: a
// node is one DOS name under its directory's node, found through one
// open-addressing table of node numbers.  The archive name a node was
// claimed for is most often the DOS name in another case, kept as which of
// its letters are in lower case; other names (cut to 8.3, characters
// replaced) are kept whole beside the nodes, so every comparison is exact.
#include "archiver/t_claims.h"

#include <cstring>

#include "platform/ascii.h"

namespace {

constexpr uint32_t kChunkBits = 10; // nodes are allocated 1024 at a time
constexpr uint32_t kChunk = 1u << kChunkBits;

enum : uint8_t {
    kFile = 1,       // a regular file the run extracted
    kArcStored = 2,  // the archive name is in the arena, at arc
    kNameStored = 4, // the DOS name is in the arena, at the offset in name
    kUnclaimed = 8,  // made by mark_extracted alone: no archive name yet
};

constexpr size_t kInline = 12; // 8 + "." + 3

// Where the table lies in a run's memory varies from run to run: names
// chosen to crowd one part of the table cannot be chosen ahead.
uint64_t seed()
{
    static const uint64_t s = uint64_t(reinterpret_cast<uintptr_t>(&seed)) * 0xFF51AFD7ED558CCDull;
    return s;
}

// Splits off the next "/"-separated part of s at pos; false at the end.
bool next_part(const std::string& s, size_t& pos, std::string& part)
{
    if (pos >= s.size()) return false;
    size_t e = s.find('/', pos);
    if (e == std::string::npos) e = s.size();
    part.assign(s, pos, e - pos);
    pos = e + 1;
    return true;
}

} // namespace

struct TarClaims::Node {
    uint32_t parent;    // 0: the directory extracted into
    uint32_t arc;       // the archive name's place in the arena (kArcStored)
    char name[kInline]; // the DOS name in upper case, NUL padded
    uint8_t len;        // its length when it is inline
    uint8_t flags;
    uint16_t lower; // without kArcStored: the archive name's lower-case letters
};
TarClaims::TarClaims() = default;
TarClaims::~TarClaims() = default;

TarClaims::Node& TarClaims::node(uint32_t id) const { return chunks_[(id - 1) >> kChunkBits][(id - 1) & (kChunk - 1)]; }

uint32_t TarClaims::store(const std::string& s)
{
    uint32_t at = uint32_t(arena_.size());
    uint32_t n = uint32_t(s.size());
    arena_.append(reinterpret_cast<const char*>(&n), sizeof n);
    arena_ += s;
    return at;
}

std::string TarClaims::stored(uint32_t at) const
{
    uint32_t n = 0;
    std::memcpy(&n, arena_.data() + at, sizeof n);
    return arena_.substr(at + sizeof n, n);
}

std::string TarClaims::name_of(const Node& n) const
{
    if (n.flags & kNameStored) {
        uint32_t at = 0;
        std::memcpy(&at, n.name, sizeof at);
        return stored(at);
    }
    return std::string(n.name, n.len);
}

size_t TarClaims::home(uint32_t parent, const std::string& up) const
{
    uint64_t h = seed() ^ (uint64_t(parent) * 0x9E3779B97F4A7C15ull);
    for (unsigned char c : up) h = (h ^ c) * 0x100000001B3ull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return size_t(h) & (cap_ - 1);
}

uint32_t TarClaims::find(uint32_t parent, const std::string& up) const
{
    if (!cap_) return 0;
    for (size_t i = home(parent, up);; i = (i + 1) & (cap_ - 1)) {
        uint32_t id = slots_[i];
        if (!id) return 0;
        const Node& n = node(id);
        if (n.parent != parent) continue;
        if (n.flags & kNameStored) {
            if (name_of(n) == up) return id;
        } else if (n.len == up.size() && std::memcmp(n.name, up.data(), up.size()) == 0) {
            return id;
        }
    }
}

void TarClaims::grow()
{
    size_t cap = cap_ ? cap_ * 2 : 64;
    std::unique_ptr<uint32_t[]> old = std::move(slots_);
    size_t old_cap = cap_;
    slots_.reset(new uint32_t[cap]());
    cap_ = cap;
    for (size_t j = 0; j < old_cap; ++j) {
        uint32_t id = old[j];
        if (!id) continue;
        const Node& n = node(id);
        size_t i = home(n.parent, name_of(n));
        while (slots_[i]) i = (i + 1) & (cap_ - 1);
        slots_[i] = id;
    }
}

uint32_t TarClaims::add(uint32_t parent, const std::string& up, const std::string& arc)
{
    static_assert(sizeof(Node) == 24, "nodes stay small");
    if ((size_t(count_) + 1) * 4 > cap_ * 3) grow();
    if ((count_ & (kChunk - 1)) == 0) chunks_.emplace_back(new Node[kChunk]);
    uint32_t id = ++count_;
    Node& n = node(id);
    n = Node{};
    n.parent = parent;
    if (up.size() <= kInline) {
        std::memcpy(n.name, up.data(), up.size());
        n.len = uint8_t(up.size());
    } else {
        uint32_t at = store(up);
        std::memcpy(n.name, &at, sizeof at);
        n.flags |= kNameStored;
    }
    set_arc(n, arc, up);
    size_t i = home(parent, up);
    while (slots_[i]) i = (i + 1) & (cap_ - 1);
    slots_[i] = id;
    return id;
}

void TarClaims::set_arc(Node& n, const std::string& arc, const std::string& up)
{
    n.flags = uint8_t(n.flags & ~kArcStored);
    n.lower = 0;
    if (arc.size() == up.size() && arc.size() <= 16 && ascii::upper(arc) == up) {
        for (size_t i = 0; i < arc.size(); ++i)
            if (arc[i] != up[i]) n.lower = uint16_t(n.lower | 1u << i);
    } else {
        n.arc = store(arc);
        n.flags |= kArcStored;
    }
}

bool TarClaims::same_arc(const Node& n, const std::string& arc) const
{
    if (n.flags & kArcStored) return stored(n.arc) == arc;
    std::string up = name_of(n);
    if (arc.size() != up.size()) return false;
    for (size_t i = 0; i < arc.size(); ++i) {
        char c = (n.lower >> i & 1) ? char(up[i] - 'A' + 'a') : up[i];
        if (arc[i] != c) return false;
    }
    return true;
}

std::string TarClaims::arc_path(uint32_t id) const
{
    std::string path;
    for (; id; id = node(id).parent) {
        const Node& n = node(id);
        std::string part;
        if (n.flags & kArcStored) {
            part = stored(n.arc);
        } else {
            part = name_of(n);
            for (size_t i = 0; i < part.size(); ++i)
                if (n.lower >> i & 1) part[i] = char(part[i] - 'A' + 'a');
        }
        path = path.empty() ? part : part + "/" + path;
    }
    return path;
}

bool TarClaims::claim(const std::string& arc, const std::string& dos, std::string& taken_dos, std::string& taken_by)
{
    taken_dos.clear();
    taken_by.clear();
    uint32_t parent = 0;
    size_t pa = 0, pd = 0;
    std::string a, d, up;
    // Below the first name not claimed yet nothing is claimed either: from
    // there on every name is new and taken.
    bool fresh = false;
    while (next_part(arc, pa, a) && next_part(dos, pd, d)) {
        up = ascii::upper(d);
        taken_dos += (taken_dos.empty() ? "" : "/") + up;
        uint32_t id = fresh ? 0 : find(parent, up);
        if (id) {
            Node& n = node(id);
            if (n.flags & kUnclaimed) {
                // Extracted before any archive name claimed it: this one does.
                n.flags = uint8_t(n.flags & ~kUnclaimed);
                set_arc(n, a, up);
            } else if (!same_arc(n, a)) {
                taken_by = arc_path(id);
                return false;
            }
            parent = id;
            continue;
        }
        fresh = true;
        parent = add(parent, up, a);
    }
    taken_dos.clear();
    return true;
}

void TarClaims::mark_extracted(const std::string& dos)
{
    uint32_t parent = 0;
    size_t pd = 0;
    std::string d, up;
    while (next_part(dos, pd, d)) {
        up = ascii::upper(d);
        uint32_t id = find(parent, up);
        if (!id) {
            id = add(parent, up, up);
            node(id).flags |= kUnclaimed;
        }
        parent = id;
    }
    if (parent) node(parent).flags |= kFile;
}

bool TarClaims::extracted(const std::string& dos) const
{
    uint32_t parent = 0;
    size_t pd = 0;
    std::string d, up;
    while (next_part(dos, pd, d)) {
        up = ascii::upper(d);
        parent = find(parent, up);
        if (!parent) return false;
    }
    // A name that ends in "/" names a directory, never a file extracted.
    if (!dos.empty() && dos.back() == '/') return false;
    return parent && (node(parent).flags & kFile);
}

void TarClaims::clear()
{
    chunks_.clear();
    chunks_.shrink_to_fit();
    count_ = 0;
    slots_.reset();
    cap_ = 0;
    std::string().swap(arena_);
}
