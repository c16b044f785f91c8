#include "dbf/memo.h"

#include "dbf/dbf_layout.h"
#include "dbf/errors.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace dbf {

using namespace dbf_layout;

int Memo::create(const std::string& dos_path)
{
    File f;
    if (f.open(dos_path, File::CREATE)) return E_CREATE;
    unsigned char block[BLOCK] = {};
    put32(block + NEXT_FREE.off, 1);
    if (f.write_at(0, block, BLOCK)) return E_WRITE;
    return f.close() ? E_CLOSE : 0;
}

int Memo::open(const std::string& dos_path, bool read_only)
{
    if (file_.open(dos_path, read_only ? File::READ : File::READ_WRITE)) return E_MEMO_MISSING;
    unsigned char head[NEXT_FREE.size];
    if (file_.read_at(NEXT_FREE.off, head, sizeof head)) {
        file_.close();
        return E_MEMO;
    }
    return 0;
}

int Memo::close() { return file_.close() ? E_CLOSE : 0; }

int Memo::flush() { return file_.flush() ? E_FLUSH : 0; }

int Memo::read(uint32_t block, std::string& out)
{
    out.clear();
    if (!file_.is_open()) return E_MEMO_MISSING;
    uint64_t size = file_.size();
    uint64_t start = uint64_t(block) * BLOCK;
    if (block == 0 || start >= size) return E_MEMO_POINTER;
    // Read in blocks until the end mark, never past the longest memo and its
    // mark; a memo cut short by the end of the file is damage, never a
    // shorter text passed off as the whole one.
    unsigned char buf[8 * BLOCK];
    const uint64_t stop = std::min<uint64_t>(size, start + kMaxText + 1);
    uint64_t off = start;
    while (off < stop) {
        size_t got = 0;
        if (file_.read_some(off, buf, size_t(std::min<uint64_t>(sizeof buf, stop - off)), got)) return E_READ;
        if (got == 0) break;
        const unsigned char* end = static_cast<const unsigned char*>(std::memchr(buf, END_OF_MEMO, got));
        if (end) {
            out.append(reinterpret_cast<const char*>(buf), size_t(end - buf));
            return 0;
        }
        out.append(reinterpret_cast<const char*>(buf), got);
        off += got;
    }
    out.clear(); // no end mark before the end of the file or where one must be
    return E_MEMO;
}

int Memo::write(std::string_view text, uint32_t& block)
{
    block = 0;
    if (!file_.is_open()) return E_MEMO_MISSING;
    if (!file_.writable()) return E_READ_ONLY;
    if (text.find(char(END_OF_MEMO)) != std::string_view::npos) return E_MEMO_TEXT;
    if (text.size() > kMaxText) return E_MEMO_LONG;
    unsigned char head[NEXT_FREE.size];
    if (file_.read_at(NEXT_FREE.off, head, sizeof head)) return E_MEMO;
    uint32_t next = get32(head);
    // A header that points inside the file (another writer, or damage) must
    // not make us overwrite memos: start after whatever is there.
    uint64_t size = file_.size();
    uint64_t end_block = (size + BLOCK - 1) / BLOCK;
    if (next == 0 || next < end_block) next = uint32_t(end_block ? end_block : 1);
    uint64_t total = uint64_t(text.size()) + 2;
    uint64_t blocks = (total + BLOCK - 1) / BLOCK;
    if (uint64_t(next) + blocks > 0xFFFFFFFFull) return E_WRITE;
    std::vector<unsigned char> data(size_t(blocks * BLOCK), 0);
    std::memcpy(data.data(), text.data(), text.size());
    data[text.size()] = END_OF_MEMO;
    data[text.size() + 1] = END_OF_MEMO;
    // Data first, then the header: cut anywhere, the old memos stay whole.
    if (file_.write_at(uint64_t(next) * BLOCK, data.data(), data.size())) return E_WRITE;
    put32(head, next + uint32_t(blocks));
    if (file_.write_at(NEXT_FREE.off, head, sizeof head)) return E_WRITE;
    block = next;
    return 0;
}

} // namespace dbf
