// Any bytes given as an index file are opened, checked, walked, sought and
// changed without a crash or a read outside the file.
#include "dbf/ntx.h"
#include "platform/dos/dos.h"
#include "support/scratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string& scratch_dir()
{
    static std::string dir = [] {
        static const station::ScratchFolder folder("fuzz-ntx-"); // gone with the process
        const std::string made = folder.path().string();
        dos::reset();
        dos::map_drive('C', made);
        return made;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string host = scratch_dir() + "/FUZZ.NTX";
    if (FILE* f = std::fopen(host.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    int err = 0;
    // Read as a reader opens it (a writer is refused any damage at once).
    auto ntx = dbf::Ntx::open("C:\\FUZZ.NTX", err, true);
    if (!ntx) return 0;
    std::string why;
    ntx->check(why);
    int steps = 0;
    for (uint32_t r = ntx->first(); r && steps < 20000; r = ntx->next()) ++steps;
    steps = 0;
    for (uint32_t r = ntx->last(); r && steps < 20000; r = ntx->prev()) ++steps;
    const size_t ks = size_t(ntx->key_size());
    std::string key(ks, 'A');
    for (size_t i = 0; i < ks && i < size; ++i) key[i] = char(data[size - 1 - i]);
    bool found = false;
    ntx->seek(key.substr(0, ks / 2 + 1), found);
    ntx->locate(key, 1);
    ntx->close();
    ntx = dbf::Ntx::open("C:\\FUZZ.NTX", err);
    if (!ntx) return 0;
    for (uint32_t r = 1; r <= 40; ++r) {
        key[0] = char('0' + r % 64);
        if (ntx->insert(key, r) != 0) break;
    }
    for (uint32_t r = 1; r <= 40; r += 2) {
        key[0] = char('0' + r % 64);
        if (ntx->remove(key, r) != 0) break;
    }
    ntx->close();
    return 0;
}
