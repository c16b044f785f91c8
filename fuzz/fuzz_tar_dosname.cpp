// The names extraction makes: whatever the archive says, the result stays
// below the target directory and is made of parts DOS can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "archiver/t_dosnam.h"

// Takes the input as a name through tar_safe_name and then tar_dos_name, which rewrites it in
// place, and checks the result part by part between slashes. A refused name ends the run, provided
// the refusal is one of two known kinds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::string in(reinterpret_cast<const char*>(data), size);
    std::string safe;
    bool stripped = false;
    int v = tar_safe_name(in, safe, stripped);
    if (v != TAR_NAME_OK) {
        if (v != TAR_NAME_EMPTY && v != TAR_NAME_UPWARD) std::abort();
        return 0;
    }
    tar_dos_name(safe);
    if (safe.empty() || safe[0] == '/' || safe[0] == '\\') std::abort();
    size_t b = 0;
    while (b < safe.size()) {
        size_t e = safe.find('/', b);
        if (e == std::string::npos) e = safe.size();
        std::string part = safe.substr(b, e - b);
        // A single slash at the very end passes, since b then equals the size and the loop stops;
        // "a//b" gives an empty part and aborts.
        if (part.empty() && e != safe.size()) std::abort();
        if (part == "." || part == "..") std::abort();
        if (part.size() > 12) std::abort();
        if (part.find_first_of(":\\*?<>|\" +,;=[]") != std::string::npos) std::abort();
        size_t dot = part.find('.');
        // ABCDEFGH.TXT just fits: dot is 8, and 12 - 8 - 1 leaves 3.
        if (dot != std::string::npos &&
            (dot > 8 || part.size() - dot - 1 > 3 || part.find('.', dot + 1) != std::string::npos))
            std::abort();
        if (dot == std::string::npos && part.size() > 8) std::abort();
        b = e + 1;
    }
    return 0;
}
