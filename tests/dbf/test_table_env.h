// Shared by the engine's table tests: the harness's scratch drive C:, the
// interop fixtures mapped read-only as drive F: when the checkout has them,
// and field helpers.
#pragma once

#include "dbf/table.h"
#include "platform/dos/dos.h"
#include "support/harness.h"
#include "support/host_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dbftest {

inline std::string fixtures_dir() { return station::fixtures_dir() + "/dbf-ntx"; }

class ScratchDrive : public station::Scratch {
protected:
    void SetUp() override
    {
        station::Scratch::SetUp();
        dir_ = folder('C').string();
        if (!station::fixtures_dir().empty()) dos::map_drive('F', fixtures_dir());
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
