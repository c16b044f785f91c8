#include "test_table_env.h"

#include "dbf/errors.h"
#include "dbf/memo.h"

using namespace dbftest;
using dbf::Table;

namespace {

class MemoTest : public ScratchDrive {
protected:
    std::unique_ptr<Table> notes()
    {
        EXPECT_EQ(Table::create("C:\\N.DBF", {fld("ID", 'N', 3), fld("NOTE", 'M', 10)}), 0);
        int err = 0;
        auto t = Table::open("C:\\N.DBF", err);
        EXPECT_TRUE(t) << err;
        return t;
    }
    std::string pointer(Table& t)
    {
        std::string s;
        t.get_raw(1, s);
        return s;
    }
    std::string memo(Table& t)
    {
        std::string s;
        EXPECT_EQ(t.get_memo(1, s), 0);
        return s;
    }
};

TEST_F(MemoTest, MemosTakeWholeBlocksAndEndWithTwoMarks)
{
    auto t = notes();
    // 510 bytes and the two end marks fill one block exactly; 511 need two
    struct Case {
        size_t len;
        const char* pointer;
    };
    const Case cases[] = {
        {1, "         1"}, {510, "         2"}, {511, "         3"}, {2000, "         5"}, {5, "         9"}};
    for (const Case& c : cases) {
        ASSERT_EQ(t->append_blank(), 0);
        std::string text(c.len, 'a' + char(c.len % 26));
        ASSERT_EQ(t->put_memo(1, text), 0) << c.len;
        EXPECT_EQ(pointer(*t), c.pointer) << c.len;
        EXPECT_EQ(memo(*t), text) << c.len;
    }
    ASSERT_EQ(t->close(), 0);
    std::string dbt = hostfs::read(host("N.DBT"));
    EXPECT_EQ(dbt.substr(0, 4), std::string("\x0a\0\0\0", 4)); // next free block
    EXPECT_EQ(dbt.substr(512 + 1, 2), "\x1a\x1a");
    EXPECT_EQ(dbt.size(), 10u * 512);

    int err = 0;
    t = Table::open("C:\\N.DBF", err);
    ASSERT_TRUE(t);
    for (uint32_t r = 1; r <= 5; ++r) {
        t->go(r);
        EXPECT_EQ(memo(*t).size(), cases[r - 1].len);
    }
}

TEST_F(MemoTest, ANewTextLeavesTheOldMemoWhole)
{
    auto t = notes();
    ASSERT_EQ(t->append_blank(), 0);
    ASSERT_EQ(t->put_memo(1, "first text"), 0);
    std::string old_pointer = pointer(*t);
    ASSERT_EQ(t->put_memo(1, "second, longer text"), 0);
    EXPECT_NE(pointer(*t), old_pointer);
    EXPECT_EQ(memo(*t), "second, longer text");
    // a record still pointing at the old block reads the old text
    ASSERT_EQ(t->append_blank(), 0);
    ASSERT_EQ(t->put_raw(1, old_pointer), 0);
    EXPECT_EQ(memo(*t), "first text");
    // an empty text drops the pointer
    ASSERT_EQ(t->put_memo(1, ""), 0);
    EXPECT_EQ(pointer(*t), std::string(10, ' '));
    EXPECT_EQ(memo(*t), "");
}

TEST_F(MemoTest, TextWithAnEndMarkIsRefused)
{
    auto t = notes();
    ASSERT_EQ(t->append_blank(), 0);
    ASSERT_EQ(t->put_memo(1, "kept"), 0);
    EXPECT_EQ(t->put_memo(1, std::string("cut\x1ahere")), dbf::E_MEMO_TEXT);
    EXPECT_EQ(memo(*t), "kept");
}

// The longest memo reads back whole; a longer one is refused, and a memo
// without an end mark within that length (a damaged or a sparse file) is
// damage, found by reading no more than that length: a 2 GiB memo file of
// nothing but zeros costs no more than a memo.
TEST_F(MemoTest, MemosAreBoundedByTheLongestText)
{
    auto t = notes();
    ASSERT_EQ(t->append_blank(), 0);
    std::string longest(dbf::Memo::kMaxText, 'x');
    ASSERT_EQ(t->put_memo(1, longest), 0);
    EXPECT_EQ(memo(*t), longest);
    EXPECT_EQ(t->put_memo(1, longest + "y"), dbf::E_MEMO_LONG);
    EXPECT_EQ(memo(*t), longest); // the field still points at the old text
    ASSERT_EQ(t->close(), 0);

    struct Case {
        const char* what;
        std::string body; // from block 1 on
        uint64_t size;    // the file made this long (sparse), 0: as written
        int err;
        size_t len;
    };
    const std::string unmarked(3 * dbf::Memo::kMaxText, 'z');
    const Case cases[] = {
        {"end mark just in reach", longest + "\x1a\x1a", 0, 0, dbf::Memo::kMaxText},
        {"one byte too far", longest + "z\x1a\x1a", 0, dbf::E_MEMO, 0},
        {"no end mark at all", unmarked, 0, dbf::E_MEMO, 0},
        {"a sparse 2 GiB file", "", uint64_t(2) << 30, dbf::E_MEMO, 0},
        {"cut short within reach", "abc", 0, dbf::E_MEMO, 0}, // never a shorter text as if whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dbt(512, '\0');
        dbt[0] = 2;
        hostfs::write(host("N.DBT"), dbt + c.body);
        if (c.size) std::filesystem::resize_file(host("N.DBT"), c.size);
        int err = 0;
        t = Table::open("C:\\N.DBF", err);
        ASSERT_TRUE(t) << err;
        ASSERT_EQ(t->go(1), dbf::NAV_OK);
        std::string s = "junk";
        EXPECT_EQ(t->get_memo(1, s), c.err);
        EXPECT_EQ(s.size(), c.len);
        ASSERT_EQ(t->close(), 0);
    }
}

TEST_F(MemoTest, DamagedPointersAndFilesAreErrors)
{
    auto t = notes();
    ASSERT_EQ(t->append_blank(), 0);
    ASSERT_EQ(t->put_memo(1, "text"), 0);
    struct Case {
        const char* pointer;
        int err;
    };
    const Case cases[] = {
        {"       999", dbf::E_MEMO_POINTER}, // past the end of the .DBT
        {"4294967296", dbf::E_MEMO_POINTER}, // more than a block number holds
        {"     12ab ", dbf::E_MEMO_POINTER},
        {"         0", 0}, // block 0 is the header: no memo
    };
    for (const Case& c : cases) {
        ASSERT_EQ(t->put_raw(1, c.pointer), 0);
        std::string s = "junk";
        EXPECT_EQ(t->get_memo(1, s), c.err) << c.pointer;
        EXPECT_EQ(s, "") << c.pointer;
    }
    std::string s;
    EXPECT_EQ(t->get_memo(0, s), dbf::E_TYPE_MISMATCH);
    ASSERT_EQ(t->close(), 0);

    // a memo cut inside its text is damage, not the part that is left
    std::string dbt = hostfs::read(host("N.DBT"));
    hostfs::write(host("N.DBT"), dbt.substr(0, 512 + 3));
    int err = 0;
    t = Table::open("C:\\N.DBF", err);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->put_raw(1, "         1"), 0);
    s = "junk";
    EXPECT_EQ(t->get_memo(1, s), dbf::E_MEMO);
    EXPECT_EQ(s, "");
    // a header pointing back into the memos must not make a write overwrite them
    std::string cut = hostfs::read(host("N.DBT"));
    cut[0] = 1;
    hostfs::write(host("N.DBT"), cut);
    ASSERT_EQ(t->append_blank(), 0);
    ASSERT_EQ(t->put_memo(1, "new"), 0);
    EXPECT_EQ(pointer(*t), "         2");
    ASSERT_EQ(t->go(1), dbf::NAV_OK);
    ASSERT_EQ(t->put_raw(1, "         1"), 0);
    EXPECT_EQ(memo(*t).substr(0, 3), "tex"); // still unterminated, so it runs on into the new one
    ASSERT_EQ(t->close(), 0);

    std::remove(host("N.DBT").c_str());
    t = Table::open("C:\\N.DBF", err);
    EXPECT_FALSE(t);
    EXPECT_EQ(err, dbf::E_MEMO_MISSING);
}

} // namespace
