// The dBASE III memo file (.DBT): 512-byte blocks, block 0 holds the next
// free block.  A memo starts at the block its field names and ends at 0x1A
// 0x1A.  New memos always go to the end of the file, so an interrupted write
// never damages a memo that a record already points at.
#pragma once

#include "dbf/io.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace dbf {

class Memo {
public:
    static constexpr uint32_t kBlock = 512;
    // The longest memo text: 65,535 bytes, the largest character value the
    // dBASE family of programs holds (its strings carry a 16-bit length),
    // and so the longest memo any of them writes.  A read never looks
    // further for the end mark: a memo without one within that many bytes
    // is damage, and a damaged or sparse file costs no more than this.
    static constexpr uint32_t kMaxText = 65535;

    // Creates an empty memo file (header block only), replacing any file of that name.
    static int create(const std::string& dos_path);

    int open(const std::string& dos_path, bool read_only);
    int close();
    int flush();
    bool is_open() const { return file_.is_open(); }

    // Reads the memo at block; E_MEMO_POINTER when block 0 or past the file,
    // E_MEMO (out empty) when no end mark comes within kMaxText bytes.  A
    // memo cut short by the end of the file gives what is there.
    int read(uint32_t block, std::string& out);
    // Writes text as a new memo; block receives where it starts.  Text may
    // not hold 0x1A (readers would cut it there): E_MEMO_TEXT; nor be longer
    // than kMaxText: E_MEMO_LONG.
    int write(std::string_view text, uint32_t& block);

private:
    File file_;
};

} // namespace dbf
