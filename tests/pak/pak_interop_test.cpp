// Packages from our coder, read by an independent ARC/PAK unarchiver.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "pak_process.h"
#include "pak_test_util.h"
#include "pak/pak_writer.h"

using paktest::Bytes;

namespace {

TEST(PakInterop, IndependentUnarchiverReadsOurPackagesBitExactly)
{
    if (!paktest::on_path("unar")) GTEST_SKIP() << "unar is not installed (Debian package unar); interop not checked";

    std::vector<std::pair<std::string, Bytes>> inputs;
    for (const auto& n : paktest::dbf_fixtures()) inputs.emplace_back(n, paktest::read_file(paktest::fixture(n)));
    inputs.emplace_back("SWITCH.DAT", paktest::switching_data());
    inputs.emplace_back("RUNS.DAT", Bytes(70000, 0x90));
    Bytes mixed(200000, ' ');
    const Bytes noise = paktest::random_bytes(150000, 5);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    inputs.emplace_back("MIXED.DAT", mixed);
    // The unarchiver does not recognise an archive whose member data is only a
    // couple of dozen bytes long, so the shortest input here is three records.
    const std::string record = " 0001 WHITE BASE  \r\n 0002 WHITE BASE  \r\n 0003 BLACK BASE  \r\n";
    inputs.emplace_back("SHORT.DAT", Bytes(record.begin(), record.end()));

    paktest::ScratchDir dir;
    for (const auto& [name, data] : inputs) {
        pak_package_spec spec;
        spec.name = name;
        spec.date = static_cast<uint16_t>((44 << 9) | (3 << 5) | 17);
        spec.type = 1;
        spec.target = "<DATADIR>\\" + name;
        Bytes pak;
        std::string error;
        ASSERT_EQ(pak_build_package(data.data(), data.size(), spec, &pak, &error), 1) << error;
        const std::string path = dir / "member.pak";
        {
            std::ofstream f(path, std::ios::binary);
            f.write(reinterpret_cast<const char*>(pak.data()), static_cast<std::streamsize>(pak.size()));
        }
        // One member to standard output.
        ASSERT_EQ(paktest::run({"unar", "-q", "-o", "-", path}, dir / "out.bin"), 0) << name;
        EXPECT_TRUE(paktest::read_file(dir / "out.bin") == data) << name;
    }
}

} // namespace
