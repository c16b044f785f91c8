// A scratch DOS machine for the platform tests: a fresh host directory
// mapped as C: (and more drives on request), current drive C: at its root.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos/dos.h"

namespace plat {

namespace fs = std::filesystem;

inline std::string make_temp_dir(const char* tag)
{
    std::string tmpl = std::string("/tmp/plat-") + tag + "-XXXXXX";
    char* made = ::mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    return made;
}

inline void write_host(const fs::path& p, const std::string& content)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_host(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Machine : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (char l = 'A'; l <= 'Z'; ++l) {
            std::string v = std::string("DOS_DRIVE_") + l;
            ::unsetenv(v.c_str());
            ::unsetenv((v + "_SIZE").c_str());
        }
        ::unsetenv("DOS_DRIVE_A_CHANGER");
        ::unsetenv("DOS_CWD");
        ::unsetenv("DOS_PROGRAM_PATH");
        base = make_temp_dir("m");
        c = base / "c";
        outside = base / "outside";
        fs::create_directories(c);
        fs::create_directories(outside);
        write_host(outside / "SECRET.TXT", "secret");
        dos::reset();
        dos::map_drive('C', c.string());
        ASSERT_EQ(dos::set_drive(3), 0);
    }
    void TearDown() override
    {
        dos::reset();
        std::error_code ec;
        fs::permissions(base, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(base, ec);
    }
    // Whole content of a DOS file read through a binary handle.
    std::string slurp(const char* path)
    {
        int h = dos::open(path, dos::OPEN_RDONLY | dos::OPEN_BINARY);
        if (h < 0) return "<cannot open>";
        std::string out;
        char buf[512];
        int n;
        while ((n = dos::read(h, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
        dos::close(h);
        return out;
    }
    bool put(const char* path, const std::string& data)
    {
        int h = dos::open(path, dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC);
        if (h < 0) return false;
        bool ok = data.empty() || dos::write(h, data.data(), unsigned(data.size())) == int(data.size());
        return dos::close(h) == 0 && ok;
    }
    fs::path base, c, outside;
};

} // namespace plat
