// Clearing the data root before a replacing update.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installer/uk_clear.h"
#include "platform/dos/dos.h"
#include "support/station_fixture.h"
#include "ulib/option.h"
#include "ulib/ul_path.h"

using station::EventLog;
using station::Station;

namespace {

// The tests build their DOS paths by appending to this data root. The fixture also writes to the
// same place by its host path, as /VIDUZ.
const std::string R = "C:\\VIDUZ";

// gtest makes a new fixture object for each test, so a clearing in one test cannot empty the root
// of the next. The callback handed to ydoct_clear_root is EventLog::record, and the tests read
// what it recorded through log.
class Clear : public ::testing::Test {
protected:
    Station st;
    EventLog log;

    void SetUp() override
    {
        st.mkdir("C:\\USER");
        // Puts PRODUCTS.DBF into the root. Without that table ydoct_clear_root returns -1 and
        // deletes nothing.
        st.products({{{"ID", "1"}, {"PATH", "PROD1"}, {"DESCR", "One"}}});
        st.mkdir(R + "\\PROD1\\SUB");
        st.file(R + "\\PROD1\\SUB\\FRM.DBF");
        // made behind the machine's back, in lower case, as a copy from
        // elsewhere might be
        std::filesystem::create_directories(st.host_dir() + "/VIDUZ/custom/KEEP");
        st.file(R + "\\CUSTOM\\KEEP\\CUS.DBF");
        st.file(R + "\\TANKS.DBF");
        st.file(R + "\\DISPS.DBF");
    }
};

TEST_F(Clear, KeepsTheCustomerBranchAndTheStationTables)
{
    EXPECT_EQ(ydoct_clear_root(EventLog::record), 0);
    // A listing marks directories with a trailing backslash. CUSTOM appears in upper case here
    // although the host directory was made in lower case.
    EXPECT_EQ(st.listing(R), (std::vector<std::string>{"CUSTOM\\", "DISPS.DBF", "TANKS.DBF"}));
    EXPECT_TRUE(st.exists(R + "\\CUSTOM\\KEEP\\CUS.DBF"));
    EXPECT_EQ(log.count(YDOCT_EV_DELETE, R + "\\PROD1"), 1);
    EXPECT_EQ(log.count(YDOCT_EV_DELETE, R + "\\PRODUCTS.DBF"), 1);
    EXPECT_EQ(log.count(YDOCT_EV_KEEP, R + "\\CUSTOM"), 1);
    EXPECT_EQ(log.count(YDOCT_EV_KEEP, R + "\\TANKS.DBF"), 1);
    EXPECT_EQ(log.count(YDOCT_EV_KEEP, R + "\\DISPS.DBF"), 1);
    for (const auto& e : log.events) EXPECT_TRUE(e.first == YDOCT_EV_DELETE || e.first == YDOCT_EV_KEEP);
    EXPECT_STREQ(OptionGetIn("CODEPAGECHECK", "C:\\USER"), "1");
}

TEST_F(Clear, SetsTheCodePageCheckWheneverItRuns)
{
    ASSERT_EQ(ydoct_clear_root(nullptr), 0);
    // The first clearing stored the option in this table. Removing it means the value read at the
    // end must have been written by the last call.
    ASSERT_EQ(dos::remove("C:\\USER\\VARIC.DBF"), 0);
    EXPECT_EQ(ydoct_clear_root(nullptr), -1); // PRODUCTS went with the first clearing
    st.products({});
    EXPECT_EQ(ydoct_clear_root(EventLog::record), 0);
    EXPECT_STREQ(OptionGetIn("CODEPAGECHECK", "C:\\USER"), "1");
}

TEST_F(Clear, WithoutProductsNothingIsCleared)
{
    st.remove(R + "\\PRODUCTS.DBF");
    EXPECT_EQ(ydoct_clear_root(EventLog::record), -1);
    EXPECT_TRUE(log.events.empty());
    EXPECT_TRUE(st.exists(R + "\\PROD1\\SUB\\FRM.DBF"));
    set_data_dir("");
    // With PRODUCTS.DBF present, the missing table can no longer be the reason for the -1.
    st.file("C:\\PRODUCTS.DBF");
    EXPECT_EQ(ydoct_clear_root(EventLog::record), -1); // a blank root is the drive's root
    EXPECT_TRUE(st.is_dir("C:\\LOCAL"));
}

TEST_F(Clear, ADirectoryThatWillNotGoIsReportedOnceAndPassedOver)
{
    st.mkdir(R + "\\PROD2");
    st.file(R + "\\NOTES.TXT");
    ASSERT_EQ(dos::chdir((R + "\\PROD1").c_str()), 0); // a current directory cannot be removed
    EXPECT_EQ(ydoct_clear_root(EventLog::record), 0);
    dos::chdir("C:\\");
    // The DELETE event comes even though the directory stays, so it does not prove that the
    // removal succeeded.
    EXPECT_EQ(log.count(YDOCT_EV_DELETE, R + "\\PROD1"), 1);
    EXPECT_EQ(log.count(YDOCT_EV_KEEP, R + "\\CUSTOM"), 1);
    EXPECT_TRUE(st.is_dir(R + "\\PROD1"));
    EXPECT_FALSE(st.exists(R + "\\PROD1\\SUB"));
    // PROD2 and NOTES.TXT are gone, which shows that the clearing went on after PROD1 failed.
    EXPECT_FALSE(st.exists(R + "\\PROD2"));
    EXPECT_FALSE(st.exists(R + "\\NOTES.TXT"));
}

TEST_F(Clear, AStopAnswerEndsTheClearing)
{
    // The recorder returns this value to the clearing, which stops at the first event and passes
    // the 1 on as its own result.
    log.answer = 1;
    EXPECT_EQ(ydoct_clear_root(EventLog::record), 1);
    EXPECT_EQ(log.events.size(), 1u);
    EXPECT_TRUE(st.exists(R + "\\PRODUCTS.DBF")); // the files were not reached
    EXPECT_STREQ(OptionGetIn("CODEPAGECHECK", "C:\\USER"), "1");
}

} // namespace

TEST_F(Clear, LinksGoAsThemselvesAndWhatTheyLeadToStays)
{
    namespace fs = std::filesystem;
    st.mkdir("C:\\LOCAL");
    st.file("C:\\LOCAL\\TANKS.DBF", "tanks");
    st.file("C:\\LOCAL\\KEEP.TXT", "keep");
    // One link lies at the top of the root, the next lies two levels down inside PROD1, and the
    // third points to a file. This covers both the top-level pass and the descent into a product.
    fs::create_directory_symlink(st.host_dir() + "/LOCAL", st.host_dir() + "/VIDUZ/OLDPROD");
    fs::create_directory_symlink(st.host_dir() + "/LOCAL", st.host_dir() + "/VIDUZ/PROD1/SUB/DEEP");
    fs::create_symlink(st.host_dir() + "/LOCAL/KEEP.TXT", st.host_dir() + "/VIDUZ/FILE.LNK");
    EXPECT_EQ(ydoct_clear_root(EventLog::record), 0);
    EXPECT_EQ(st.listing(R), (std::vector<std::string>{"CUSTOM\\", "DISPS.DBF", "TANKS.DBF"}));
    EXPECT_EQ(st.listing("C:\\LOCAL"), (std::vector<std::string>{"KEEP.TXT", "TANKS.DBF"}));
}
