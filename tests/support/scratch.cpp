/*
 * Makes uniquely named host folders and deletes them with their owner; a failed creation throws, a
 * failed removal is silent.
 */
#include "support/scratch.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace station {

namespace fs = std::filesystem;

fs::path make_scratch_folder(const std::string& stem, const fs::path& under)
{
    std::string tmpl = ((under.empty() ? fs::temp_directory_path() : under) / ("station-" + stem + "XXXXXX")).string();
    // mkdtemp overwrites the six trailing X in place, so tmpl then holds the real folder name.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a scratch folder " + tmpl);
    return tmpl;
}

fs::path memory_temp_folder()
{
    std::error_code ec;
    return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

ScratchFolder::~ScratchFolder()
{
    // With an error code, remove_all does not throw filesystem errors out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

} // namespace station
