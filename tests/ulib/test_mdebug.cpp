// The tracked heap: its log records, guard, flag file and the two modes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"
#include "platform/dos/dos.h"
#include "ulib/mdebug.h"
#include "support/host_files.h"

namespace fs = std::filesystem;

namespace {

// Records of the log, each without its leading CR LF.
std::vector<std::string> records(const fs::path& p)
{
    // A CR LF opens a record here instead of closing it, so text before the first CR LF is dropped
    // from the result. For "\r\nA\r\nB" the first pass finds 0 and 3 and keeps "A"; the second
    // finds 3 and no further mark and keeps "B" up to the end of the file.
    std::string all = hostfs::read(p);
    std::vector<std::string> out;
    size_t pos = 0;
    while ((pos = all.find("\r\n", pos)) != std::string::npos) {
        size_t next = all.find("\r\n", pos + 2);
        out.push_back(all.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2));
        // Stepping over just the two mark bytes leaves the next search at the start of this
        // record's text, so an empty record between two marks is still counted.
        pos = pos + 2;
    }
    return out;
}

// A fresh C: drive in a temporary directory, with MDEBUG as given.
class TrackedHeap : public station::Scratch {
protected:
    fs::path c;
    void SetUp() override
    {
        station::Scratch::SetUp();
        c = folder('C');
    }
    // MDEBUG has to be set before the restart, because a run takes its mode from the variable as
    // it stands then. A null argument blanks the variable, which the tests use as tracking off.
    void start(const char* mdebug)
    {
        if (mdebug)
            dos::putenv((std::string("MDEBUG=") + mdebug).c_str());
        else
            dos::putenv("MDEBUG=");
        mdebug_restart();
    }
    fs::path host(const char* dos_path) { return dos::host_path(dos_path); }
    // The log name that goes with MDEBUG=1; another value can name a different file in the same
    // directory.
    fs::path log() { return c / "MDEBUG" / "MDEBUG.LOG"; }
};

// Pointer (segment:offset look, right-aligned in 10), serial, word, release
// number, six blanks or "(null)", module in 12, line in 5.
const std::regex kAnew(R"re( ([0-9A-F]{4}:[0-9A-F]{4}) (\d{5}) anew 00000        "(.{12})" \( *(\d+)\) )re");
// Groups: 1 pointer, 2 serial of the block, 3 number of the release, 4 module, 5 line, 6 whatever
// follows the closing blank. Group 6 is empty for an intact block and carries the damage mark
// otherwise.
const std::regex kFree(R"re( ([0-9A-F]{4}:[0-9A-F]{4}) (\d{5}) free (\d{5})        "(.{12})" \( *(\d+)\) (.*))re");

} // namespace

TEST_F(TrackedHeap, FirstAllocationCreatesTheLogAndPairsAnewWithFree)
{
    // Written before the run starts, so that the first allocation has old content to replace.
    hostfs::write(c / "MDEBUG" / "MDEBUG.LOG", "left from an earlier run");
    start("1");
    void* p = mdebug_alloc(10, "ul_str", 42);
    ASSERT_NE(p, nullptr);
    mdebug_free(p, "ul_str", 43);

    std::vector<std::string> r = records(log());
    ASSERT_EQ(r.size(), 2u) << hostfs::read(log());
    // rfind with position 0 is a starts-with test. It is needed besides the record count, since
    // records() skips whatever stands before the first CR LF and would not show leftover text.
    EXPECT_EQ(hostfs::read(log()).rfind("\r\n", 0), 0u) << "the earlier content must be gone";
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r[0], m, kAnew)) << r[0];
    EXPECT_EQ(m[2], "00001");
    EXPECT_EQ(m[3], "ul_str      ");
    EXPECT_EQ(r[0].substr(r[0].size() - 8), "(   42) ");
    ASSERT_TRUE(std::regex_match(r[1], m, kFree)) << r[1];
    EXPECT_EQ(m[2], "00001");
    EXPECT_EQ(m[3], "00001");
    EXPECT_EQ(m[6], "");
    // Copied out as a string because the next regex_match refills m with the groups of the other
    // record.
    std::string freed = m[1];
    ASSERT_TRUE(std::regex_match(r[0], m, kAnew));
    EXPECT_EQ(m[1], freed) << "both records name the same block";
}

TEST_F(TrackedHeap, MacrosNameTheModuleAndLine)
{
    start("1");
    // The allocation must stay on the very next line; a line put between the two makes the
    // expected number wrong.
    int line = __LINE__ + 1;
    void* p = MD_ALLOC(4);
    MD_FREE(p);
    std::vector<std::string> r = records(log());
    ASSERT_EQ(r.size(), 2u);
    // The module is the file name without its extension, 11 characters, filled with one blank to
    // the 12 of the column.
    EXPECT_NE(r[0].find("\"test_mdebug \" ("), std::string::npos) << r[0];
    // Builds the line number right-aligned in five places, so a two-digit line gets three blanks
    // in front.
    EXPECT_NE(r[0].find("(" + std::string(5 - std::to_string(line).size(), ' ') + std::to_string(line) + ")"),
              std::string::npos)
        << r[0];
}

TEST_F(TrackedHeap, OverwriteBehindTheBlockIsFoundByCheckAndOnRelease)
{
    start("1");
    char* p = static_cast<char*>(mdebug_alloc(8, "uk_unpak", 10));
    ASSERT_NE(p, nullptr);
    // This capture spans a reporting check of an intact block and a silent check of a damaged one;
    // neither may print. The second argument of mdebug_check asks for the report, and the result
    // is 1 for intact and 0 for damaged.
    testing::internal::CaptureStdout();
    EXPECT_EQ(mdebug_check(p, 1, "uk_unpak", 11), 1);
    // Valid offsets are 0 to 7, so this hits the first guard byte. It depends on tracking being
    // on, which is what puts a guard behind the block.
    p[8] = 'X'; // one byte past the end
    EXPECT_EQ(mdebug_check(p, 0, "uk_unpak", 12), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    EXPECT_EQ(mdebug_check(p, 1, "uk_unpak", 13), 0);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said.rfind("\a\n\"uk_unpak\"(13) : object ", 0), 0u) << said;
    EXPECT_NE(said.find(" damaged ( 8 bytes allocated )"), std::string::npos) << said;

    // A damaged block is still released and gets its normal free record; the damage shows in the
    // text after the line number.
    mdebug_free(p, "uk_unpak", 14);
    std::vector<std::string> r = records(log());
    ASSERT_EQ(r.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r[1], m, kFree)) << r[1];
    EXPECT_EQ(m[6], "!!! DAMAGED OBJ");
}

TEST_F(TrackedHeap, CountersNumberBlocksAndReleasesSeparately)
{
    start("1");
    mdebug_free(nullptr, "x", 1); // no record, no number used
    void* a = mdebug_alloc(1, "x", 2);
    void* b = mdebug_alloc(1, "x", 3);
    // Released in the opposite order to the allocations, so that serial and release number differ:
    // b is serial 2 but release 1. In the same order a mix-up of the two columns would go
    // unnoticed.
    mdebug_free(b, "x", 4);
    mdebug_free(a, "x", 5);
    std::vector<std::string> r = records(log());
    ASSERT_EQ(r.size(), 4u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r[2], m, kFree));
    EXPECT_EQ(m[2], "00002");
    EXPECT_EQ(m[3], "00001");
    ASSERT_TRUE(std::regex_match(r[3], m, kFree));
    EXPECT_EQ(m[2], "00001");
    EXPECT_EQ(m[3], "00002");
}

TEST_F(TrackedHeap, ReallocLogsBothBlocksAndKeepsTheData)
{
    start("1");
    char* p = static_cast<char*>(mdebug_alloc(4, "str_ar", 1));
    std::memcpy(p, "abcd", 4);
    // The new size is above 65535 on purpose: held in 16 bits it would come back as 34464.
    p = static_cast<char*>(mdebug_realloc(p, 100000, "str_ar", 2));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
    EXPECT_EQ(mdebug_size(p), 100000u) << "a large block keeps its full size";
    EXPECT_EQ(mdebug_check(p, 0, "str_ar", 3), 1);
    // Resizing a null pointer is a plain allocation: it logs one anew record and no free.
    void* q = mdebug_realloc(nullptr, 3, "str_ar", 4);
    mdebug_free(p, "str_ar", 5);
    mdebug_free(q, "str_ar", 6);

    std::vector<std::string> r = records(log());
    // The six records in order: anew 1, free 1 and anew 2 from the resize, anew 3 from the null
    // resize, then the releases of blocks 2 and 3. The release inside the resize takes release
    // number 1, so p is released as number 2.
    ASSERT_EQ(r.size(), 6u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r[1], m, kFree)) << r[1];
    EXPECT_EQ(m[2], "00001");
    ASSERT_TRUE(std::regex_match(r[2], m, kAnew)) << r[2];
    EXPECT_EQ(m[2], "00002");
    ASSERT_TRUE(std::regex_match(r[3], m, kAnew)) << r[3];
    EXPECT_EQ(m[2], "00003");
    ASSERT_TRUE(std::regex_match(r[4], m, kFree)) << r[4];
    EXPECT_EQ(m[2], "00002");
    EXPECT_EQ(m[3], "00002");
}

TEST_F(TrackedHeap, FailedAllocationIsLoggedAndUsesASerial)
{
    start("1");
    EXPECT_EQ(mdebug_calloc(SIZE_MAX / 2, 4, "ytmp", 7), nullptr) << "the product must not wrap round";
    void* p = mdebug_alloc(1, "ytmp", 8);
    mdebug_free(p, "ytmp", 9);
    std::vector<std::string> r = records(log());
    ASSERT_EQ(r.size(), 3u);
    // Compared as literal text because kAnew expects blanks where a failed allocation has
    // "(null)". The pointer column shows zeros, yet serial 1 is used up, so the next block is
    // number 2.
    EXPECT_EQ(r[0].rfind(" 0000:0000 00001 anew 00000 (null) \"ytmp        \" (    7) ", 0), 0u) << r[0];
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r[1], m, kAnew));
    EXPECT_EQ(m[2], "00002");
}

TEST_F(TrackedHeap, RefusedAllocationsAreTheOnesAskedForInEitherMode)
{
    // The cast gives both list elements the type const char*; a bare nullptr beside a string
    // literal would not compile here.
    for (const char* mode : {"1", static_cast<const char*>(nullptr)}) {
        start(mode);
        SCOPED_TRACE(mode ? "tracking on" : "tracking off");
        char* keep = static_cast<char*>(mdebug_alloc(4, "t", 1));
        ASSERT_NE(keep, nullptr);
        std::memcpy(keep, "abcd", 4);
        // Counting begins with the next request, whichever function makes it: the alloc is the 1st
        // and is served, calloc, strdup and realloc are the 2nd to 4th and are refused, and the
        // later strdup is the 5th.
        mdebug_fail_allocations(2, 3); // the 2nd, 3rd and 4th from here
        void* first = mdebug_alloc(8, "t", 2);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(mdebug_calloc(2, 8, "t", 3), nullptr);
        EXPECT_EQ(mdebug_strdup("x", "t", 4), nullptr);
        // The result is not assigned to keep, since the old block stays allocated and is still
        // released below.
        EXPECT_EQ(mdebug_realloc(keep, 64, "t", 5), nullptr);
        EXPECT_EQ(std::memcmp(keep, "abcd", 4), 0) << "a refused resize keeps the block";
        char* after = mdebug_strdup("served again", "t", 6);
        ASSERT_NE(after, nullptr);
        EXPECT_STREQ(after, "served again");
        if (mode) {
            std::string all = hostfs::read(log());
            size_t nulls = 0;
            for (size_t at = 0; (at = all.find("(null)", at)) != std::string::npos; ++at) ++nulls;
            EXPECT_EQ(nulls, 3u) << all;
        }
        mdebug_free(after, "t", 7);
        mdebug_free(first, "t", 8);
        mdebug_free(keep, "t", 9);
        // Arms a refusal of the very next request, which the restart has to cancel; otherwise
        // fresh would be null.
        mdebug_fail_allocations(1, 1);
        start(mode); // a new run refuses nothing
        void* fresh = mdebug_alloc(1, "t", 10);
        EXPECT_NE(fresh, nullptr);
        mdebug_free(fresh, "t", 11);
    }
}

TEST_F(TrackedHeap, BlocksAreZeroedAlignedAndSized)
{
    for (const char* mode : {"1", static_cast<const char*>(nullptr)}) {
        start(mode);
        SCOPED_TRACE(mode ? "tracking on" : "tracking off");
        unsigned char* z = static_cast<unsigned char*>(mdebug_calloc(7, 3, "t", 1));
        ASSERT_NE(z, nullptr);
        for (int i = 0; i < 21; ++i) EXPECT_EQ(z[i], 0);
        // With tracking on a header lies in front of the block, and its size must not spoil the
        // alignment of the data.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(z) % alignof(std::max_align_t), 0u);
        // Sizes are known through the header, so with tracking off the answer is 0 for a block of
        // 7 * 3 = 21 bytes too.
        EXPECT_EQ(mdebug_size(z), mode ? 21u : 0u);
        char* e = mdebug_strdup("", "t", 2);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e[0], '\0');
        EXPECT_EQ(mdebug_size(e), mode ? 1u : 0u);
        EXPECT_EQ(mdebug_strdup(nullptr, "t", 3), nullptr);
        mdebug_free(e, "t", 4);
        mdebug_free(z, "t", 5);
    }
}

TEST_F(TrackedHeap, NamedLogFile)
{
    start("RUN2.LOG");
    void* p = mdebug_alloc(2, "t", 1);
    mdebug_free(p, "t", 2);
    EXPECT_EQ(std::string(mdebug_log_path()), "C:\\MDEBUG\\RUN2.LOG");
    EXPECT_EQ(records(c / "MDEBUG" / "RUN2.LOG").size(), 2u);
    EXPECT_FALSE(fs::exists(log()));
}

TEST_F(TrackedHeap, DeleteHookUsesTheCurrentSourcePosition)
{
    start("1");
    void* p = mdebug_new(5, "tui_list", 20);
    // mdebug_delete receives nothing but the pointer, so module and line come from this call,
    // which must come before it.
    mdebug_set_source("tui_list_with_a_long_name", 103);
    mdebug_delete(p);
    std::vector<std::string> r = records(log());
    ASSERT_EQ(r.size(), 2u);
    // The name is cut at 15 characters, though short names are filled to 12. kFree wants exactly
    // 12 and would not match, hence the plain search.
    EXPECT_NE(r[1].find("\"tui_list_with_a\" (  103)"), std::string::npos) << r[1];
}

TEST_F(TrackedHeap, OffWithoutMdebugOrWithTheFlagFile)
{
    start(nullptr);
    EXPECT_EQ(mdebug_tracking(), 0);
    EXPECT_FALSE(fs::exists(c / "MDEBUG")) << "no log directory without MDEBUG";

    fs::create_directory(c / "MDEBUG");
    // The result tells whether the flag file was already there: 0 when this call made it, 1 when
    // it found it.
    EXPECT_EQ(mdebug_off(), 0);
    EXPECT_EQ(hostfs::read(c / "MDEBUG" / "MDEBUG.FLG"), "This file disable mdebug operations !!!\r\n");
    EXPECT_EQ(mdebug_off(), 1);
    // The flag file outranks MDEBUG=1: the block is served without header or log.
    start("1");
    void* p = mdebug_alloc(3, "t", 1);
    EXPECT_EQ(mdebug_size(p), 0u) << "no header while the flag file stands";
    mdebug_free(p, "t", 2);
    EXPECT_FALSE(fs::exists(log()));

    // Mirrors mdebug_off: 1 when a flag file was there to remove, 0 when there was none.
    EXPECT_EQ(mdebug_on(), 1);
    EXPECT_EQ(mdebug_on(), 0);
    EXPECT_FALSE(fs::exists(c / "MDEBUG" / "MDEBUG.FLG"));
    start("1");
    EXPECT_EQ(mdebug_tracking(), 1);
}
