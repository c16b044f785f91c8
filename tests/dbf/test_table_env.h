// Shared by the engine's table tests: a scratch directory mapped as drive C:,
// the interop fixtures mapped read-only as drive F:, and small file helpers.
#pragma once

#include "dbf/table.h"
#include "platform/dos/dos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dbftest {

inline std::string fixtures_dir() { return std::string(STATION_FIXTURES_DIR) + "/dbf-ntx"; }

inline std::string read_host(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_host(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

class ScratchDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/dbftest-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        dos::reset();
        dos::map_drive('C', dir_);
        dos::map_drive('F', fixtures_dir());
    }
    void TearDown() override
    {
        dbf::engine_shutdown();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string host(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

inline std::vector<dbf::Field> fields(std::initializer_list<dbf::Field> list) { return list; }

inline dbf::Field fld(const char* name, char type, int len, int dec = 0)
{
    dbf::Field f;
    f.name = name;
    f.type = type;
    f.len = len;
    f.dec = dec;
    return f;
}

} // namespace dbftest
