// Packages from our coder, read by an independent ARC/PAK unarchiver.
#include <gtest/gtest.h>

#include <string>

#include "support/child.h"
#include "support/harness.h"
#include "support/host_files.h"
#include "test_pak_support.h"
#include "pak/pak_writer.h"

using namespace paktest;

namespace {

TEST(PakInterop, IndependentUnarchiverReadsOurPackagesBitExactly)
{
    if (!station::on_path("unar")) GTEST_SKIP() << "unar is not installed (Debian package unar); interop not checked";
    STATION_NEEDS_FIXTURES();

    std::vector<std::pair<std::string, Bytes>> inputs;
    for (const auto& n : dbf_fixtures()) inputs.emplace_back(n, hostfs::read_bytes(station::fixture(n)));
    inputs.emplace_back("SWITCH.DAT", switching_data());
    inputs.emplace_back("RUNS.DAT", Bytes(70000, 0x90));
    Bytes mixed(200000, ' ');
    const Bytes noise = random_bytes(150000, 5);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    inputs.emplace_back("MIXED.DAT", mixed);
    // The unarchiver does not recognise an archive whose member data is only a
    // couple of dozen bytes long, so the shortest input here is three records.
    const std::string record = " 0001 WHITE BASE  \r\n 0002 WHITE BASE  \r\n 0003 BLACK BASE  \r\n";
    inputs.emplace_back("SHORT.DAT", Bytes(record.begin(), record.end()));

    station::ScratchDir dir;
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
        hostfs::write(path, pak);
        // One member to standard output.
        station::Child unar;
        unar.argv = {"unar", "-q", "-o", "-", path};
        unar.merge_err = false;
        const station::ChildResult r = station::run_child(unar);
        ASSERT_EQ(r.exit_code, 0) << name;
        EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == data) << name;
    }
}

} // namespace
