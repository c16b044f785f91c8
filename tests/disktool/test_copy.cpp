// Copies and wipes the tool relies on: a copy either complete or gone and
// its source never harmed; a work directory wiped with its hidden files.
#include <gtest/gtest.h>

#include <string>

#include "kt_fixture.h"
#include "ulib/ul_copy.h"
#include "ulib/ul_wipe.h"

using namespace kttest;

class Copies : public Station {
protected:
    void SetUp() override
    {
        Station::SetUp();
        env.erase("DOS_DRIVE_A_CHANGER");
        fs::create_directories(base / "a");
        env["DOS_DRIVE_A"] = (base / "a").string();
        env["DOS_DRIVE_A_SIZE"] = "10240";
        hostfs::write(c / "W" / "BIG.DAT", bytes_of(20000, 7));
        hostfs::write(c / "W" / "SMALL.DAT", bytes_of(3000, 8));
        hostfs::write(c / "W" / "EMPTY.DAT", "");
        in_process(KT_CREATE);
    }
};

TEST_F(Copies, ACopyIsWholeOrGoneAndTheSourceStays)
{
    struct Case {
        const char* from;
        const char* to;
        int result;
        const char* host_to; // relative to the base
        const char* same_as; // what it holds afterwards, null: it is not there
    } cases[] = {
        {"C:\\W\\BIG.DAT", "C:\\W\\COPY.DAT", 0, "c/W/COPY.DAT", "c/W/BIG.DAT"},
        {"C:\\W\\EMPTY.DAT", "A:\\EMPTY.DAT", 0, "a/EMPTY.DAT", "c/W/EMPTY.DAT"},
        {"C:\\W\\SMALL.DAT", "A:\\SMALL.DAT", 0, "a/SMALL.DAT", "c/W/SMALL.DAT"},
        // 20000 bytes on a diskette of 10240: the short copy is removed.
        {"C:\\W\\BIG.DAT", "A:\\BIG.DAT", 1, "a/BIG.DAT", nullptr},
        // Onto itself, however spelled: refused before anything is truncated.
        {"C:\\W\\BIG.DAT", "c:\\w\\..\\W\\big.dat", 1, "c/W/BIG.DAT", "c/W/BIG.DAT"},
        {"C:\\W\\NONE.DAT", "C:\\W\\NONE2.DAT", 1, "c/W/NONE2.DAT", nullptr},
        {"C:\\W\\SMALL.DAT", "C:\\NODIR\\SMALL.DAT", 1, "c/NODIR", nullptr},
    };
    auto sources = tree_of(c / "W");
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.from) + " -> " + k.to);
        std::error_code ec;
        fs::remove(base / "a" / "SMALL.DAT", ec);
        EXPECT_EQ(ul_copy(k.from, k.to), k.result);
        if (k.same_as)
            EXPECT_EQ(hostfs::read(base / k.host_to), hostfs::read(base / k.same_as));
        else
            EXPECT_FALSE(fs::exists(base / k.host_to));
        fs::remove(c / "W" / "COPY.DAT", ec);
        EXPECT_EQ(tree_of(c / "W"), sources) << "the sources are as they were";
    }
}

TEST_F(Copies, AReadOnlyDestinationIsLeftAsItIs)
{
    hostfs::write(c / "W" / "RO.DAT", "keep me");
    ASSERT_EQ(dos::set_attr("C:\\W\\RO.DAT", dos::A_RDONLY), 0);
    EXPECT_EQ(ul_copy("C:\\W\\SMALL.DAT", "C:\\W\\RO.DAT"), 1);
    EXPECT_EQ(hostfs::read(c / "W" / "RO.DAT"), "keep me");
}

TEST_F(Copies, TheWorkDirectoryGoesWithItsHiddenAndSystemFiles)
{
    hostfs::write(c / "_TEMPO_" / "H.DAT", "hidden");
    hostfs::write(c / "_TEMPO_" / "SUB" / "S.DAT", "system");
    hostfs::write(c / "_TEMPO_" / "RO.DAT", "read-only");
    ASSERT_EQ(dos::set_attr("C:\\_TEMPO_\\H.DAT", dos::A_HIDDEN), 0);
    ASSERT_EQ(dos::set_attr("C:\\_TEMPO_\\SUB\\S.DAT", dos::A_SYSTEM | dos::A_HIDDEN), 0);
    ASSERT_EQ(dos::set_attr("C:\\_TEMPO_\\RO.DAT", dos::A_RDONLY), 0);
    dos::set_drive(1);
    EXPECT_EQ(wipe_tree_all("c:\\_tempo_"), 0);
    EXPECT_FALSE(fs::exists(c / "_TEMPO_"));
    EXPECT_EQ(dos::get_drive(), 1) << "drive and directory as they were";
    EXPECT_EQ(dos::mkdir("C:\\_TEMPO_"), 0) << "made afresh";
}

TEST_F(Copies, ASmallBufferCopiesAsExactlyAndNoBufferCopiesNothing)
{
    // Allocations the heap refuses before the copy has its buffer: after
    // three it is down to 1024 bytes, after four it has none.
    hostfs::write(c / "W" / "ODD.DAT", bytes_of(1025, 9));
    hostfs::write(c / "W" / "KB.DAT", bytes_of(1024, 10));
    struct Case {
        unsigned refused;
        const char* from;
        const char* to;
        int result;
        const char* host_to; // relative to the base
        const char* same_as; // what it holds afterwards, null: it is not there
    } cases[] = {
        {1, "C:\\W\\BIG.DAT", "C:\\W\\COPY.DAT", 0, "c/W/COPY.DAT", "c/W/BIG.DAT"},
        {3, "C:\\W\\BIG.DAT", "C:\\W\\COPY.DAT", 0, "c/W/COPY.DAT", "c/W/BIG.DAT"},
        {3, "C:\\W\\ODD.DAT", "C:\\W\\COPY.DAT", 0, "c/W/COPY.DAT", "c/W/ODD.DAT"},
        {3, "C:\\W\\KB.DAT", "C:\\W\\COPY.DAT", 0, "c/W/COPY.DAT", "c/W/KB.DAT"},
        {3, "C:\\W\\EMPTY.DAT", "C:\\W\\COPY.DAT", 0, "c/W/COPY.DAT", "c/W/EMPTY.DAT"},
        {3, "C:\\W\\SMALL.DAT", "A:\\SMALL.DAT", 0, "a/SMALL.DAT", "c/W/SMALL.DAT"},
        // A kilobyte at a time onto a diskette of 10240: the pieces that
        // went out before it was full are removed again.
        {3, "C:\\W\\BIG.DAT", "A:\\BIG.DAT", 1, "a/BIG.DAT", nullptr},
        {4, "C:\\W\\BIG.DAT", "C:\\W\\COPY.DAT", 1, "c/W/COPY.DAT", nullptr},
        {4, "C:\\W\\SMALL.DAT", "A:\\SMALL.DAT", 1, "a/SMALL.DAT", nullptr},
    };
    auto sources = tree_of(c / "W");
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.refused) + " refused, " + k.from + " -> " + k.to);
        std::error_code ec;
        fs::remove(base / "a" / "SMALL.DAT", ec);
        mdebug_fail_allocations(1, k.refused);
        EXPECT_EQ(ul_copy(k.from, k.to), k.result);
        mdebug_fail_allocations(0);
        if (k.same_as)
            EXPECT_TRUE(hostfs::read(base / k.host_to) == hostfs::read(base / k.same_as)) << "byte for byte";
        else
            EXPECT_FALSE(fs::exists(base / k.host_to));
        if (k.refused == 4) {
            EXPECT_EQ(dos::last_error(), dos::E_NO_MEMORY);
        }
        fs::remove(c / "W" / "COPY.DAT", ec);
        EXPECT_EQ(tree_of(c / "W"), sources) << "the sources are as they were";
    }

    // With no buffer a destination that was there is not touched.
    hostfs::write(c / "W" / "OLD.DAT", "the old copy");
    mdebug_fail_allocations(1, 4);
    EXPECT_EQ(ul_copy("C:\\W\\BIG.DAT", "C:\\W\\OLD.DAT"), 1);
    mdebug_fail_allocations(0);
    EXPECT_EQ(hostfs::read(c / "W" / "OLD.DAT"), "the old copy");
}
