// Reading and writing host files behind the DOS machine's back, to set up a
// test's drives and to look at what the programs left there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hostfs {

inline std::string read(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes the bytes, making the folders on the way.
inline void write(const std::filesystem::path& p, const std::string& bytes)
{
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The same for byte buffers.
inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p)
{
    const std::string s = read(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}

inline void write(const std::filesystem::path& p, const std::vector<uint8_t>& bytes)
{
    write(p, std::string(bytes.begin(), bytes.end()));
}

} // namespace hostfs
