// A write cut short (power failure, full disk) must leave a table that the
// next run can open; a file cut short by anything else must be reported,
// never read as a shorter table: we cut copies of a table at every record
// boundary and inside records, and replay an append stopped between its
// two writes.
#include "test_table_env.h"

#include "dbf/errors.h"
#include "dbf/ntx.h"

using namespace dbftest;
using dbf::Table;

namespace {

class CutTable : public ScratchDrive {
protected:
    static constexpr int kRecords = 20;

    void SetUp() override
    {
        ScratchDrive::SetUp();
        ASSERT_EQ(Table::create("C:\\T.DBF", {fld("ID", 'N', 6), fld("NAME", 'C', 15), fld("NOTE", 'M', 10)}), 0);
        int err = 0;
        auto t = Table::open("C:\\T.DBF", err);
        ASSERT_TRUE(t);
        ASSERT_EQ(t->create_index("C:\\T.NTX", "NAME"), 0);
        for (int i = 1; i <= kRecords; ++i) {
            ASSERT_EQ(t->append_blank(), 0);
            ASSERT_EQ(t->put_long(0, i), 0);
            ASSERT_EQ(t->put_raw(1, "name " + std::to_string(kRecords - i)), 0);
            ASSERT_EQ(t->put_memo(2, std::string(size_t(i) * 40, char('a' + i))), 0);
        }
        hdr_ = 32 + 3 * 32 + 2;
        reclen_ = t->record_length();
        ASSERT_EQ(t->close(), 0);
        dbf_ = hostfs::read(host("T.DBF"));
        dbt_ = hostfs::read(host("T.DBT"));
        ASSERT_EQ(dbf_.size(), hdr_ + size_t(kRecords) * reclen_ + 1);
    }

    std::string record(int r) const { return dbf_.substr(hdr_ + size_t(r - 1) * reclen_, reclen_); }

    size_t hdr_ = 0, reclen_ = 0;
    std::string dbf_, dbt_;
};

TEST_F(CutTable, EveryCutOfTheRecordsReadsWhatIsWholeAndReportsTheRest)
{
    std::vector<size_t> cuts;
    for (int r = 0; r <= kRecords; ++r) {
        size_t boundary = hdr_ + size_t(r) * reclen_;
        cuts.push_back(boundary);
        if (r < kRecords) {
            cuts.push_back(boundary + 1);
            cuts.push_back(boundary + reclen_ / 2);
            cuts.push_back(boundary + reclen_ - 1);
        }
    }
    for (size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        hostfs::write(host("T.DBF"), dbf_.substr(0, cut));
        int err = 0;
        uint32_t whole = uint32_t((cut - hdr_) / reclen_);
        auto t = Table::open("C:\\T.DBF", err);
        if (whole < kRecords) { // records written before the count: only a cut file has fewer
            EXPECT_FALSE(t);
            EXPECT_EQ(err, dbf::E_HEADER);
            t = Table::open("C:\\T.DBF", err, true);
        }
        ASSERT_TRUE(t) << dbf::error_text(err);
        EXPECT_EQ(t->reccount(), uint32_t(kRecords));
        EXPECT_EQ(t->whole_records(), whole);
        for (uint32_t r = 1; r <= whole; ++r) {
            ASSERT_EQ(t->go(r), dbf::NAV_OK);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->record()), reclen_), record(int(r)));
            std::string memo;
            EXPECT_EQ(t->get_memo(2, memo), 0);
            EXPECT_EQ(memo.size(), size_t(r) * 40);
        }
        if (whole < kRecords) {
            EXPECT_EQ(t->go(whole + 1), dbf::E_HEADER); // never a part of a record
            continue;
        }
        // cut where the end mark was: the next append goes on as usual
        ASSERT_EQ(t->append_blank(), 0);
        ASSERT_EQ(t->put_raw(1, "after the cut"), 0);
        ASSERT_EQ(t->close(), 0);
        std::string now = hostfs::read(host("T.DBF"));
        EXPECT_EQ(now.size(), hdr_ + size_t(whole + 1) * reclen_ + 1);
        EXPECT_EQ(uint8_t(now[4]) | uint8_t(now[5]) << 8, int(whole + 1));
        EXPECT_EQ(now.substr(hdr_ + size_t(whole) * reclen_ + 1 + 6, 13), "after the cut");
    }
}

TEST_F(CutTable, ACutInsideTheHeaderIsAnErrorNotACrash)
{
    for (size_t cut = 0; cut < hdr_; cut += 7) {
        hostfs::write(host("T.DBF"), dbf_.substr(0, cut));
        int err = 0;
        auto t = Table::open("C:\\T.DBF", err);
        EXPECT_FALSE(t) << cut;
        EXPECT_NE(err, 0) << cut;
    }
}

TEST_F(CutTable, AnAppendStoppedBeforeItsCountKeepsTheOldCount)
{
    // the new record reached the file, the header's count did not
    // (two such appends: two orphans after the counted records)
    std::string f = dbf_;
    f[4] = char(kRecords - 2);
    hostfs::write(host("T.DBF"), f);
    int err = 0;
    auto t = Table::open("C:\\T.DBF", err);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->reccount(), uint32_t(kRecords - 2));
    ASSERT_EQ(t->append_blank(), 0);
    EXPECT_EQ(t->recno(), uint32_t(kRecords - 1));
    std::string name;
    t->get_raw(1, name);
    EXPECT_EQ(name, std::string(15, ' ')); // a blank record, not the orphan's data
    ASSERT_EQ(t->append_blank(), 0);
    ASSERT_EQ(t->append_blank(), 0);
    ASSERT_EQ(t->close(), 0);
    // each append wrote a whole blank record over an orphan
    t = Table::open("C:\\T.DBF", err);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->reccount(), uint32_t(kRecords + 1));
    for (uint32_t r = kRecords - 1; r <= kRecords + 1; ++r) {
        ASSERT_EQ(t->go(r), dbf::NAV_OK);
        t->get_raw(1, name);
        EXPECT_EQ(name, std::string(15, ' ')) << r;
    }
    EXPECT_EQ(hostfs::read(host("T.DBF")).size(), hdr_ + size_t(kRecords + 1) * reclen_ + 1);
}

TEST_F(CutTable, CutMemosAndIndexesGiveErrorsAndRebuild)
{
    // memo file cut at every block: readable memos read, the others report
    for (size_t cut = 512; cut <= dbt_.size(); cut += 512) {
        hostfs::write(host("T.DBT"), dbt_.substr(0, cut));
        int err = 0;
        auto t = Table::open("C:\\T.DBF", err);
        ASSERT_TRUE(t) << cut;
        for (uint32_t r = 1; r <= kRecords; ++r) {
            t->go(r);
            std::string memo;
            int e = t->get_memo(2, memo);
            EXPECT_TRUE(e == 0 || e == dbf::E_MEMO_POINTER || e == dbf::E_MEMO) << cut << " " << r;
            if (e == 0) {
                EXPECT_EQ(memo.size(), size_t(r) * 40); // whole, or an error
            } else {
                EXPECT_EQ(memo, "");
            }
        }
    }
    hostfs::write(host("T.DBT"), dbt_);

    // an index cut short is refused or fails its check, and a rebuild makes it whole
    std::string ntx = hostfs::read(host("T.NTX"));
    for (size_t cut : {size_t(0), size_t(100), size_t(1024), ntx.size() - 1}) {
        SCOPED_TRACE("index cut at " + std::to_string(cut));
        hostfs::write(host("T.NTX"), ntx.substr(0, cut));
        int err = 0;
        auto t = Table::open("C:\\T.DBF", err);
        ASSERT_TRUE(t);
        int e = t->open_index("C:\\T.NTX");
        if (e == 0) {
            std::string why;
            EXPECT_TRUE(t->index(0)->check(why) != 0 || t->index(0)->count() == uint64_t(kRecords));
            t->close_indexes();
        }
        ASSERT_EQ(t->create_index("C:\\T.NTX", "NAME"), 0);
        ASSERT_EQ(t->select_index(0), 0);
        int n = 0;
        for (int r = t->top(); r == dbf::NAV_OK; r = t->skip(1)) ++n;
        EXPECT_EQ(n, kRecords);
    }
}

} // namespace
