// The platform tests' DOS machine: the harness's scratch drives (C: at its
// root) and, beside C:, a folder outside every drive holding a file that no
// DOS path may reach.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/dos/dos.h"
#include "support/harness.h"
#include "support/host_files.h"

namespace plat {

namespace fs = std::filesystem;

class Machine : public station::Scratch {
protected:
    void SetUp() override
    {
        station::Scratch::SetUp();
        base = station::Scratch::base();
        c = folder('C');
        outside = base / "outside";
        hostfs::write(outside / "SECRET.TXT", "secret");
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
