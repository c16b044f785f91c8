// Clipper index files: reading what another engine wrote, writing what it
// writes, and keeping the tree right through inserts and removals.
#include "dbf/errors.h"
#include "dbf/expr.h"
#include "dbf/ntx.h"
#include "platform/bytes.h"
#include "dbf/ntx_key.h"
#include "dbf/table.h"

#include "test_ntx_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>

namespace {

using ntxtest::read_listings;
using ntxtest::read_raw_table;
using ntxtest::rec_bytes;

struct FixtureIndex {
    const char* table;
    const char* index;
};

// Every index of the fixture set.
const FixtureIndex kFixtureIndexes[] = {
    {"PEOPLE", "PEOPLE"},    {"PEOPLE", "PEOPLEID"},   {"PEOPLE", "PEOPLEAM"},  {"PEOPLE", "PEOPLEBD"},
    {"LABEL", "LABEL"},      {"CLRSTITA", "CLRSTITA"}, {"CLRSTITA", "CLRST"},   {"BIG5000", "BIG5000I"},
    {"BIG5000", "BIG50001"}, {"BIG5000", "BIG50002"},  {"BIG5000", "BIG50003"}, {"BIG5000", "BIG5000N"},
};

std::string fixture(const std::string& name) { return dbftest::fixtures_dir() + "/" + name; }

class NtxTest : public dbftest::ScratchDrive {
protected:
    std::unique_ptr<dbf::Ntx> open_fixture(const std::string& index)
    {
        int err = -1;
        auto ntx = dbf::Ntx::open("F:\\" + index + ".NTX", err, true);
        EXPECT_EQ(err, 0) << index;
        return ntx;
    }

    // A bulk build in either order.
    static std::unique_ptr<dbf::Ntx> build(const std::string& path, int key_size, bool descending,
                                           std::vector<std::pair<std::string, uint32_t>> keys, int& err)
    {
        if (descending)
            for (auto& k : keys) dbf::Ntx::complement_keys(k.first.data(), k.first.size());
        auto ntx = dbf::Ntx::build(path, "KEY", key_size, 0, false, std::move(keys), err);
        if (ntx && descending) err = ntx->finish_descending();
        return err ? nullptr : std::move(ntx);
    }

    // An index of fixed-width keys "K<number>" padded to key_size.
    static std::string key_of(int v, int key_size)
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, "K%07d", v);
        return dbf::char_key(buf, key_size);
    }
};

// ------------------------------------------------------------- fixtures

TEST_F(NtxTest, WalkOfEveryFixtureIndexReproducesItsListing)
{
    STATION_NEEDS_FIXTURES();
    for (const FixtureIndex& fx : kFixtureIndexes) {
        SCOPED_TRACE(fx.index);
        auto t = read_raw_table(fixture(std::string(fx.table) + ".DBF"));
        auto listings = read_listings(fixture(std::string(fx.table) + "_IDX.TXT"));
        ASSERT_TRUE(listings.count(fx.index));
        const auto& want = listings[fx.index];

        auto ntx = open_fixture(fx.index);
        ASSERT_TRUE(ntx);
        EXPECT_EQ(ntx->expression(), want.expression);
        std::string err;
        auto expr = dbf::Expr::compile(ntx->expression(), t.fields, err);
        ASSERT_TRUE(expr) << err;
        EXPECT_EQ(expr->width(), ntx->key_size());
        EXPECT_EQ(expr->decimals(), ntx->decimals());

        std::vector<std::pair<uint32_t, std::string>> got;
        for (uint32_t r = ntx->first(); r; r = ntx->next()) {
            std::string k = ntx->current_key();
            got.emplace_back(r, dbf::display_key(k, expr->type(), expr->decimals()));
            // The key our expression makes of that record is the stored one.
            ASSERT_LE(r, t.records.size());
            EXPECT_EQ(expr->key(rec_bytes(t.records[r - 1])), k) << "record " << r;
        }
        EXPECT_TRUE(ntx->eof());
        EXPECT_EQ(ntx->last_error(), 0);
        EXPECT_EQ(got, want.entries);
        std::string why;
        EXPECT_EQ(ntx->check(why), 0) << why;
    }
}

TEST_F(NtxTest, BackwardWalkIsTheForwardWalkReversed)
{
    STATION_NEEDS_FIXTURES();
    for (const char* name : {"BIG50001", "BIG5000N", "LABEL"}) {
        SCOPED_TRACE(name);
        auto ntx = open_fixture(name);
        ASSERT_TRUE(ntx);
        std::vector<uint32_t> fwd, back;
        for (uint32_t r = ntx->first(); r; r = ntx->next()) fwd.push_back(r);
        for (uint32_t r = ntx->last(); r; r = ntx->prev()) back.push_back(r);
        EXPECT_TRUE(ntx->bof());
        EXPECT_EQ(ntx->recno(), fwd.front()); // stays on the first entry
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(fwd, back);
    }
}

// Deleted records keep their keys: BIG5000 deletes every 101st record and
// its indexes still hold all 5000.
TEST_F(NtxTest, FixtureIndexesHoldDeletedRecords)
{
    STATION_NEEDS_FIXTURES();
    auto t = read_raw_table(fixture("BIG5000.DBF"));
    ASSERT_EQ(t.records.size(), 5000u);
    auto ntx = open_fixture("BIG5000I");
    ASSERT_TRUE(ntx);
    std::set<uint32_t> seen;
    for (uint32_t r = ntx->first(); r; r = ntx->next()) seen.insert(r);
    EXPECT_EQ(seen.size(), 5000u);
    int deleted = 0;
    for (uint32_t r : seen) deleted += t.records[r - 1][0] == '*';
    EXPECT_GT(deleted, 0);
}

// A fresh build of each fixture table's index has the fixture's header and
// its tree page for page: same page numbers, counts, children, records and
// keys.  Single-page files come out byte for byte.
TEST_F(NtxTest, BulkBuildLaysOutPagesAsTheFixtures)
{
    STATION_NEEDS_FIXTURES();
    for (const FixtureIndex& fx : kFixtureIndexes) {
        SCOPED_TRACE(fx.index);
        auto t = read_raw_table(fixture(std::string(fx.table) + ".DBF"));
        std::string theirs = hostfs::read(fixture(std::string(fx.index) + ".NTX"));
        ASSERT_GE(theirs.size(), 1024u);
        std::string expr_text(theirs.c_str() + 22);
        std::string err;
        auto expr = dbf::Expr::compile(expr_text, t.fields, err);
        ASSERT_TRUE(expr) << err;
        std::string flat;
        for (const auto& r : t.records) flat += expr->key(rec_bytes(r));
        int e = -1;
        auto built = dbf::Ntx::build_flat(std::string("C:\\") + fx.index + ".NTX", expr_text, expr->width(),
                                          expr->decimals(), false, std::move(flat), {}, e);
        ASSERT_TRUE(built) << e;
        ASSERT_EQ(built->close(), 0);
        std::string ours = hostfs::read(host(std::string(fx.index) + ".NTX"));
        ASSERT_EQ(ours.size(), theirs.size());
        // Header fields except the version, which writers raise at will.
        EXPECT_EQ(ours.substr(0, 2), theirs.substr(0, 2));
        EXPECT_EQ(ours.substr(4, 1020), theirs.substr(4, 1020));
        if (theirs.size() == 2048) {
            EXPECT_TRUE(ours == theirs) << "single-page index differs";
            continue;
        }
        auto u16 = [](const std::string& d, size_t o) { return unsigned(machine::get16(d.data() + o)); };
        unsigned ks = u16(theirs, 14), m = u16(theirs, 18);
        for (size_t pg = 1024; pg < theirs.size(); pg += 1024) {
            unsigned n = u16(theirs, pg);
            ASSERT_EQ(u16(ours, pg), n) << "page at " << pg;
            for (unsigned i = 0; i <= n; ++i) {
                size_t a = pg + u16(theirs, pg + 2 + 2 * i), b = pg + u16(ours, pg + 2 + 2 * i);
                size_t len = i < n ? 8 + ks : 4; // the last item is a child pointer only
                ASSERT_EQ(ours.substr(b, len), theirs.substr(a, len)) << "page at " << pg << " item " << i;
            }
            (void)m;
        }
    }
}

// NUMBERS: numbers at decimal halves, computed keys of several widths, a
// descending index.  Each index walks in the listed order, each stored key
// is the key our expression makes of its record, and the key shown is the
// listed number (the listing shows some in a width of its own: compared
// without the blanks).
TEST_F(NtxTest, NumbersFixtureIndexesHoldTheKeysOurExpressionsMake)
{
    STATION_NEEDS_FIXTURES();
    auto t = read_raw_table(fixture("NUMBERS.DBF"));
    ASSERT_EQ(t.records.size(), 32u);
    auto listings = read_listings(fixture("NUMBERS_IDX.TXT"));
    auto trim = [](std::string s) {
        s.erase(0, std::min(s.find_first_not_of(' '), s.size()));
        return s;
    };
    for (const char* name : {"NUMSTRX", "NUMDIV", "NUMNEG", "NUMVAL", "NUMA", "NUMSTRA", "NUMDESC"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(listings.count(name));
        auto ntx = open_fixture(name);
        ASSERT_TRUE(ntx);
        EXPECT_EQ(ntx->descending(), std::string(name) == "NUMDESC");
        std::string err;
        auto expr = dbf::Expr::compile(ntx->expression(), t.fields, err);
        ASSERT_TRUE(expr) << err;
        EXPECT_EQ(expr->width(), ntx->key_size());
        EXPECT_EQ(expr->decimals(), ntx->decimals());
        std::vector<std::pair<uint32_t, std::string>> got, want;
        for (uint32_t r = ntx->first(); r; r = ntx->next()) {
            got.emplace_back(r, trim(dbf::display_key(ntx->current_key(), expr->type(), expr->decimals())));
            ASSERT_LE(r, t.records.size());
            EXPECT_EQ(expr->key(rec_bytes(t.records[r - 1])), ntx->current_key()) << "record " << r;
        }
        for (const auto& [r, k] : listings[name].entries) want.emplace_back(r, trim(k));
        EXPECT_EQ(got, want);
        std::string why;
        EXPECT_EQ(ntx->check(why), 0) << why;
    }
}

// Our descending build of X is the other engine's file, flag and all.
TEST_F(NtxTest, DescendingBuildIsTheFixturesFile)
{
    STATION_NEEDS_FIXTURES();
    auto t = read_raw_table(fixture("NUMBERS.DBF"));
    std::string theirs = hostfs::read(fixture("NUMDESC.NTX"));
    ASSERT_EQ(theirs.size(), 2048u);
    std::string err;
    auto expr = dbf::Expr::compile("X", t.fields, err);
    ASSERT_TRUE(expr) << err;
    std::vector<std::pair<std::string, uint32_t>> keys;
    for (size_t i = 0; i < t.records.size(); ++i)
        keys.emplace_back(expr->key(rec_bytes(t.records[i])), uint32_t(i + 1));
    int e = -1;
    for (auto& k : keys) dbf::Ntx::complement_keys(k.first.data(), k.first.size());
    auto built = dbf::Ntx::build("C:\\NUMDESC.NTX", "X", expr->width(), expr->decimals(), false, std::move(keys), e);
    ASSERT_TRUE(built) << e;
    ASSERT_EQ(built->finish_descending(), 0);
    ASSERT_EQ(built->close(), 0);
    std::string ours = hostfs::read(host("NUMDESC.NTX"));
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_EQ(uint8_t(ours[280]), 1);
    EXPECT_TRUE(ours.substr(0, 2) == theirs.substr(0, 2) && ours.substr(4) == theirs.substr(4)); // all but the version
}

// ------------------------------------------------------------- seek

TEST_F(NtxTest, SeekFindsFirstKeyAtOrAfterTheGivenOne)
{
    STATION_NEEDS_FIXTURES();
    auto ntx = open_fixture("PEOPLE");
    ASSERT_TRUE(ntx);
    struct Case {
        const char* key;
        uint32_t recno; // 0 = eof
        bool found;
    };
    const Case cases[] = {
        {"ADAMS                  58", 6, true}, // full key
        {"ADAMS", 6, true},                     // prefix: the first of the equal prefixes
        {"ADAMSX", 5, false},                   // between keys: the next greater
        {"A", 6, true},
        {"", 8, true}, // empty: the first key
        {"BROWN                  65", 5, true},
        {"ZED                    72", 4, true},    // the last key
        {"ZEE", 0, false},                         // beyond every key
        {"M\x81LLER", 7, true},                    // code-page byte compared unsigned
        {"ADAMS                  58   ", 6, true}, // longer by blanks only
        {"ADAMS                  58X", 3, false},  // longer: after every equal key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        bool found = !c.found;
        EXPECT_EQ(ntx->seek(c.key, found), c.recno);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(ntx->eof(), c.recno == 0);
    }
    // After a seek the walk goes on in key order from there.
    bool found = false;
    ASSERT_EQ(ntx->seek("JONES", found), 2u);
    EXPECT_EQ(ntx->next(), 7u);
    EXPECT_EQ(ntx->prev(), 2u);
    EXPECT_EQ(ntx->prev(), 5u);
}

TEST_F(NtxTest, SeekOfNumericKeysIncludingNegatives)
{
    STATION_NEEDS_FIXTURES();
    auto ntx = open_fixture("LABEL");
    ASSERT_TRUE(ntx);
    bool found = false;
    EXPECT_EQ(ntx->seek(dbf::numeric_key(-47, 10, 0), found), 13u);
    EXPECT_TRUE(found);
    EXPECT_EQ(ntx->seek(dbf::numeric_key(-45, 10, 0), found), 26u); // next greater: -44
    EXPECT_FALSE(found);
    EXPECT_EQ(ntx->seek(dbf::numeric_key(-1000, 10, 0), found), 13u);
    EXPECT_FALSE(found);
    EXPECT_EQ(ntx->seek(dbf::numeric_key(1012, 10, 0), found), 2u);
    EXPECT_TRUE(found);
}

// In a descending index a seek lands on the first key, in the index's
// order, that is not greater than the one sought.
TEST_F(NtxTest, SeekInADescendingIndex)
{
    STATION_NEEDS_FIXTURES();
    auto ntx = open_fixture("NUMDESC");
    ASSERT_TRUE(ntx);
    struct Case {
        double v;
        uint32_t recno; // 0 = eof
        bool found;
    };
    const Case cases[] = {
        {2.675, 2, true},       {2.7, 2, false}, {2e6, 10, false}, {1234567.125, 10, true},
        {-19.7, 15, true},      {-20, 0, false}, {0, 12, true},    {-0.001, 11, false},
        {999999.999, 13, true}, {4.5, 9, true},  {4.4, 14, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        bool found = !c.found;
        EXPECT_EQ(ntx->seek(dbf::numeric_key(c.v, 12, 3), found), c.recno);
        EXPECT_EQ(found, c.found);
    }
    // Prefixes compare on their length; the walk goes on downwards.
    bool found = false;
    EXPECT_EQ(ntx->seek("00000004", found), 9u);
    EXPECT_TRUE(found);
    EXPECT_EQ(ntx->next(), 25u);
    EXPECT_EQ(ntx->next(), 14u);
    EXPECT_EQ(ntx->prev(), 25u);
    // A key longer than the key size, past its first bytes: before them.
    EXPECT_EQ(ntx->seek("00000004.500X", found), 9u);
    EXPECT_FALSE(found);
}

TEST_F(NtxTest, SeekOnTheBigTreeMatchesTheListing)
{
    STATION_NEEDS_FIXTURES();
    auto listings = read_listings(fixture("BIG5000_IDX.TXT"));
    const auto& want = listings["BIG50001"].entries;
    auto ntx = open_fixture("BIG50001");
    ASSERT_TRUE(ntx);
    // Every 97th key of the listing, sought whole: the first record of that key.
    for (size_t i = 0; i < want.size(); i += 97) {
        size_t first = i;
        while (first > 0 && want[first - 1].second == want[i].second) --first;
        bool found = false;
        EXPECT_EQ(ntx->seek(want[i].second, found), want[first].first) << i;
        EXPECT_TRUE(found);
    }
}

// ------------------------------------------------------------- changes

// Random inserts and removals against a model, on key sizes that give many
// keys per page and the fewest (two), so that splits, borrowing and merges
// at every level are all met.
TEST_F(NtxTest, RandomChangesKeepTheTreeEqualToAModel)
{
    for (auto [key_size, descending] : {std::pair{8, false}, {120, false}, {250, false}, {8, true}, {250, true}}) {
        SCOPED_TRACE(std::to_string(key_size) + (descending ? " descending" : ""));
        std::mt19937 rng{uint32_t(key_size)};
        // Entries in the order of the index: by key (the greatest first when
        // descending), then by record.
        auto before = [descending](const std::pair<std::string, uint32_t>& a,
                                   const std::pair<std::string, uint32_t>& b) {
            if (a.first != b.first) return descending ? a.first > b.first : a.first < b.first;
            return a.second < b.second;
        };
        std::set<std::pair<std::string, uint32_t>, decltype(before)> entries(before);
        std::vector<std::pair<std::string, uint32_t>> initial;
        uint32_t next_rec = 1;
        for (int i = 0; i < 300; ++i) {
            std::string k = key_of(int(rng() % 400), key_size);
            initial.emplace_back(k, next_rec);
            entries.emplace(k, next_rec++);
        }
        int err = -1;
        std::string path = "C:\\R" + std::to_string(key_size) + (descending ? "D" : "") + ".NTX";
        auto ntx = build(path, key_size, descending, std::move(initial), err);
        ASSERT_TRUE(ntx) << err;
        const int steps = key_size == 8 ? 6000 : 2500;
        for (int step = 0; step < steps; ++step) {
            bool add = entries.empty() || rng() % 100 < (step < steps / 2 ? 60u : 35u);
            if (add) {
                std::string k = key_of(int(rng() % 400), key_size);
                ASSERT_EQ(ntx->insert(k, next_rec), 0);
                entries.emplace(k, next_rec++);
            } else {
                auto it = entries.begin();
                std::advance(it, long(rng() % entries.size()));
                ASSERT_EQ(ntx->remove(it->first, it->second), 0);
                entries.erase(it);
            }
            if (step % 500 == 0 || step == steps - 1) {
                std::string why;
                ASSERT_EQ(ntx->check(why), 0) << why << " at step " << step;
                std::vector<std::pair<std::string, uint32_t>> walked;
                for (uint32_t r = ntx->first(); r; r = ntx->next()) walked.emplace_back(ntx->current_key(), r);
                std::vector<std::pair<std::string, uint32_t>> want(entries.begin(), entries.end());
                ASSERT_EQ(walked, want) << "at step " << step;
            }
        }
        // What was flushed is what the next open reads.
        ASSERT_EQ(ntx->close(), 0);
        auto again = dbf::Ntx::open(path, err);
        ASSERT_TRUE(again) << err;
        EXPECT_EQ(again->descending(), descending);
        std::string why;
        EXPECT_EQ(again->check(why), 0) << why;
        EXPECT_EQ(again->count(), entries.size());
        // Remove everything: the tree shrinks back to one empty page.
        for (const auto& [k, r] : entries) ASSERT_EQ(again->remove(k, r), 0);
        EXPECT_EQ(again->first(), 0u);
        EXPECT_TRUE(again->eof());
        EXPECT_EQ(again->check(why), 0) << why;
    }
}

TEST_F(NtxTest, InsertsIntoAnEmptyIndexGrowALevelAtATime)
{
    int err = -1;
    auto ntx = dbf::Ntx::build("C:\\E.NTX", "KEY", 250, 0, false, {}, err); // two keys per page
    ASSERT_TRUE(ntx) << err;
    EXPECT_EQ(ntx->max_keys(), 2);
    EXPECT_EQ(ntx->first(), 0u);
    EXPECT_TRUE(ntx->eof());
    for (int i = 100; i > 0; --i) ASSERT_EQ(ntx->insert(key_of(i, 250), uint32_t(i)), 0);
    std::string why;
    EXPECT_EQ(ntx->check(why), 0) << why;
    uint32_t want = 1;
    for (uint32_t r = ntx->first(); r; r = ntx->next()) EXPECT_EQ(r, want++);
    EXPECT_EQ(want, 101u);
}

// Pages emptied by removals go to the free list and come back for the next
// splits: removing and adding the same keys again and again does not make
// the file grow after the first round.
TEST_F(NtxTest, RemovedPagesAreReusedBeforeTheFileGrows)
{
    std::vector<std::pair<std::string, uint32_t>> keys;
    for (int i = 1; i <= 400; ++i) keys.emplace_back(key_of(i, 8), uint32_t(i));
    int err = -1;
    auto ntx = dbf::Ntx::build("C:\\F.NTX", "KEY", 8, 0, false, std::move(keys), err);
    ASSERT_TRUE(ntx);
    size_t size_after_first = 0;
    for (int round = 0; round < 5; ++round) {
        for (int i = 1; i <= 300; ++i) ASSERT_EQ(ntx->remove(key_of(i, 8), uint32_t(i)), 0);
        for (int i = 1; i <= 300; ++i) ASSERT_EQ(ntx->insert(key_of(i, 8), uint32_t(i)), 0);
        ASSERT_EQ(ntx->flush(), 0);
        size_t size = hostfs::read(host("F.NTX")).size();
        if (round == 0) size_after_first = size;
        EXPECT_EQ(size, size_after_first) << "round " << round;
    }
    ASSERT_EQ(ntx->close(), 0);
    auto again = dbf::Ntx::open("C:\\F.NTX", err);
    ASSERT_TRUE(again);
    std::string why;
    EXPECT_EQ(again->check(why), 0) << why;
    EXPECT_EQ(again->count(), 400u);
}

TEST_F(NtxTest, EqualKeysStayInRecordOrderAndAreNamedByRecord)
{
    std::vector<std::pair<std::string, uint32_t>> keys;
    for (uint32_t r : {9u, 3u, 7u, 1u, 5u}) keys.emplace_back(dbf::char_key("SAME", 6), r);
    keys.emplace_back(dbf::char_key("OTHER", 6), 4);
    int err = -1;
    auto ntx = dbf::Ntx::build("C:\\Q.NTX", "K", 6, 0, false, std::move(keys), err);
    ASSERT_TRUE(ntx);
    std::vector<uint32_t> order;
    for (uint32_t r = ntx->first(); r; r = ntx->next()) order.push_back(r);
    EXPECT_EQ(order, (std::vector<uint32_t>{4, 1, 3, 5, 7, 9}));
    EXPECT_TRUE(ntx->locate(dbf::char_key("SAME", 6), 5));
    EXPECT_EQ(ntx->recno(), 5u);
    EXPECT_EQ(ntx->next(), 7u);
    EXPECT_FALSE(ntx->locate(dbf::char_key("SAME", 6), 4));
    EXPECT_TRUE(ntx->eof());
    ASSERT_EQ(ntx->remove(dbf::char_key("SAME", 6), 5), 0);
    order.clear();
    for (uint32_t r = ntx->first(); r; r = ntx->next()) order.push_back(r);
    EXPECT_EQ(order, (std::vector<uint32_t>{4, 1, 3, 7, 9}));
    EXPECT_EQ(ntx->insert("SHORT", 1), dbf::E_KEY_LENGTH);
}

// The key a record gives now may not be the one it was indexed under (a
// key computed otherwise, a damaged index): its entry is found by its
// record and removed all the same, and a record with no entry at all is
// reported, never passed over.
TEST_F(NtxTest, RemoveFindsTheEntryByItsRecordWhenTheKeyMisses)
{
    for (bool descending : {false, true}) {
        SCOPED_TRACE(descending);
        std::vector<std::pair<std::string, uint32_t>> keys;
        for (uint32_t r = 1; r <= 300; ++r) keys.emplace_back(key_of(int(r), 8), r);
        int err = -1;
        auto ntx = build(descending ? "C:\\MD.NTX" : "C:\\M.NTX", 8, descending, std::move(keys), err);
        ASSERT_TRUE(ntx) << err;
        EXPECT_EQ(ntx->remove(key_of(999, 8), 150), 0); // 150 is under K0000150
        EXPECT_FALSE(ntx->locate(key_of(150, 8), 150));
        EXPECT_EQ(ntx->count(), 299u);
        EXPECT_EQ(ntx->remove(key_of(150, 8), 150), dbf::E_INDEX); // no entry left
        EXPECT_EQ(ntx->remove(key_of(7, 8), 400), dbf::E_INDEX);   // never indexed
        EXPECT_EQ(ntx->count(), 299u);
        std::string why;
        EXPECT_EQ(ntx->check(why), 0) << why;
    }
    // A unique index leaves out the records of keys already taken: for them
    // there is nothing to remove.
    int err = -1;
    auto u = dbf::Ntx::build("C:\\MU.NTX", "K", 2, 0, true, {{"AA", 1}, {"AA", 2}, {"BB", 3}}, err);
    ASSERT_TRUE(u) << err;
    EXPECT_EQ(u->remove("AA", 2), 0);
    EXPECT_EQ(u->count(), 2u);
    EXPECT_EQ(u->remove("ZZ", 3), 0); // 3 is under BB
    EXPECT_EQ(u->count(), 1u);
}

// A table whose index holds a key its record does not give, or names a
// record twice and another not at all: that index is out of date or
// damaged, read as it stands but never opened for writing, so no change
// goes through it.
TEST_F(NtxTest, AnIndexWhoseKeysAreNotItsRecordsTakesNoWrites)
{
    using dbf::Table;
    ASSERT_EQ(Table::create("C:\\N.DBF", {dbftest::fld("X", 'N', 12, 3)}), 0);
    int err = 0;
    auto t = Table::open("C:\\N.DBF", err);
    ASSERT_TRUE(t) << err;
    for (double x : {0.815, 2.0, 3.0}) {
        ASSERT_EQ(t->append_blank(), 0);
        ASSERT_EQ(t->put_double(0, x), 0);
        ASSERT_EQ(t->commit(), 0);
    }
    ASSERT_EQ(t->close(), 0);
    const std::string expr = "STR(X, 8, 2)";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, uint32_t>> entries;
        int open;
    };
    const Case cases[] = {
        {"a key its record does not give", {{"    0.82", 1}, {"    2.00", 2}, {"    3.00", 3}}, dbf::E_OUT_OF_DATE},
        {"a record twice, one not at all", {{"    0.81", 1}, {"    2.00", 2}, {"    2.00", 2}}, dbf::E_INDEX},
        {"as the records give them", {{"    0.81", 1}, {"    2.00", 2}, {"    3.00", 3}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto keys = c.entries;
        auto ntx = dbf::Ntx::build("C:\\N.NTX", expr, 8, 0, false, std::move(keys), err);
        ASSERT_TRUE(ntx) << err;
        ASSERT_EQ(ntx->close(), 0);
        const std::string before = hostfs::read(host("N.NTX"));
        t = Table::open("C:\\N.DBF", err);
        ASSERT_TRUE(t) << err;
        EXPECT_EQ(t->open_index("C:\\N.NTX"), c.open);
        ASSERT_EQ(t->close(), 0);
        EXPECT_EQ(hostfs::read(host("N.NTX")), before);
        t = Table::open("C:\\N.DBF", err, true);
        ASSERT_TRUE(t) << err;
        EXPECT_EQ(t->open_index("C:\\N.NTX"), 0); // a reader sees it as it is
    }
}

// Another writer may leave equal keys out of record order; the entry of a
// record is still found and removed.
TEST_F(NtxTest, EqualKeysOutOfRecordOrderAreStillFound)
{
    std::vector<std::pair<std::string, uint32_t>> keys;
    for (uint32_t r = 1; r <= 6; ++r) keys.emplace_back(dbf::char_key("K", 4), r);
    int err = -1;
    auto ntx = dbf::Ntx::build("C:\\O.NTX", "K", 4, 0, false, std::move(keys), err);
    ASSERT_TRUE(ntx);
    ASSERT_EQ(ntx->close(), 0);
    // Swap the record numbers of the first and the last entry of the leaf.
    std::string d = hostfs::read(host("O.NTX"));
    auto slot = [&](int i) { return 1024 + machine::get16(d.data() + 1024 + 2 + 2 * i); };
    std::string a = d.substr(size_t(slot(0)) + 4, 4), b = d.substr(size_t(slot(5)) + 4, 4);
    d.replace(size_t(slot(0)) + 4, 4, b);
    d.replace(size_t(slot(5)) + 4, 4, a);
    hostfs::write(host("O.NTX"), d);
    ntx = dbf::Ntx::open("C:\\O.NTX", err);
    ASSERT_TRUE(ntx);
    EXPECT_TRUE(ntx->locate(dbf::char_key("K", 4), 1));
    EXPECT_TRUE(ntx->locate(dbf::char_key("K", 4), 6));
    ASSERT_EQ(ntx->remove(dbf::char_key("K", 4), 1), 0);
    std::vector<uint32_t> order;
    for (uint32_t r = ntx->first(); r; r = ntx->next()) order.push_back(r);
    EXPECT_EQ(order, (std::vector<uint32_t>{6, 2, 3, 4, 5}));
}

TEST_F(NtxTest, UniqueIndexKeepsTheFirstRecordOfEachKey)
{
    std::vector<std::pair<std::string, uint32_t>> keys = {{"BB", 4}, {"AA", 3}, {"BB", 2}, {"AA", 5}, {"CC", 1}};
    int err = -1;
    auto ntx = dbf::Ntx::build("C:\\U.NTX", "K", 2, 0, true, std::move(keys), err);
    ASSERT_TRUE(ntx);
    EXPECT_TRUE(ntx->unique());
    EXPECT_EQ(ntx->insert("AA", 9), 0); // already there: not added
    EXPECT_EQ(ntx->insert("DD", 8), 0);
    std::vector<std::pair<std::string, uint32_t>> got;
    for (uint32_t r = ntx->first(); r; r = ntx->next()) got.emplace_back(ntx->current_key(), r);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, uint32_t>>{{"AA", 3}, {"BB", 2}, {"CC", 1}, {"DD", 8}}));
    ASSERT_EQ(ntx->close(), 0);
    auto again = dbf::Ntx::open("C:\\U.NTX", err);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->unique());
}

TEST_F(NtxTest, ReadOnlyIndexRefusesChanges)
{
    STATION_NEEDS_FIXTURES();
    auto ntx = open_fixture("CLRST");
    ASSERT_TRUE(ntx);
    EXPECT_EQ(ntx->insert("ZZ", 99), dbf::E_READ_ONLY);
    EXPECT_EQ(ntx->remove("BA", 6), dbf::E_READ_ONLY);
    EXPECT_EQ(ntx->close(), 0);
}

TEST_F(NtxTest, VersionRisesWithEveryFlushedChange)
{
    int err = -1;
    auto ntx = dbf::Ntx::build("C:\\V.NTX", "K", 4, 0, false, {{"AAAA", 1}}, err);
    ASSERT_TRUE(ntx);
    auto version = [&] {
        std::string d = hostfs::read(host("V.NTX"));
        return machine::get16(d.data() + 2);
    };
    EXPECT_EQ(version(), 1);
    ASSERT_EQ(ntx->flush(), 0);
    EXPECT_EQ(version(), 1); // nothing changed
    ASSERT_EQ(ntx->insert("BBBB", 2), 0);
    ASSERT_EQ(ntx->flush(), 0);
    EXPECT_EQ(version(), 2);
}

// ------------------------------------------------------------- damage

// Damaged files give an engine error on open or from check(), and walking
// them never reads outside the file.
TEST_F(NtxTest, DamagedFilesAreReportedNotFollowed)
{
    STATION_NEEDS_FIXTURES();
    const std::string good = hostfs::read(fixture("BIG5000N.NTX")); // three levels
    ASSERT_GE(good.size(), size_t(118784 + 1024)) << "fixture BIG5000N.NTX missing or short";
    auto u32at = [](std::string& d, size_t o, uint32_t v) { machine::put32(d.data() + o, v); };
    auto u16at = [](std::string& d, size_t o, uint16_t v) { machine::put16(d.data() + o, v); };
    auto rd16 = [](const std::string& d, size_t o) { return size_t(machine::get16(d.data() + o)); };
    const size_t root = 118784;
    const size_t root_item0 = root + rd16(good, root + 2);
    // The leftmost leaf, two levels down.
    const size_t mid = machine::get32(good.data() + root_item0);
    const size_t leaf = machine::get32(good.data() + mid + rd16(good, mid + 2));
    const size_t leaf_item0 = leaf + rd16(good, leaf + 2);

    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        bool open_fails;
    };
    const std::vector<Case> cases = {
        {"file shorter than the header", [](std::string& d) { d.resize(700); }, true},
        {"bad signature", [&](std::string& d) { u16at(d, 0, 0x4242); }, true},
        {"key size zero", [&](std::string& d) { u16at(d, 14, 0); }, true},
        {"key size past the page",
         [&](std::string& d) {
             u16at(d, 14, 2000);
             u16at(d, 12, 2008);
         },
         true},
        {"item size not key size + 8", [&](std::string& d) { u16at(d, 12, 99); }, true},
        {"more keys per page than fit", [&](std::string& d) { u16at(d, 18, 400); }, true},
        {"root past the end", [&](std::string& d) { u32at(d, 4, 0x7FFFFC00); }, true},
        {"root not on a page", [&](std::string& d) { u32at(d, 4, 1030); }, true},
        {"expression without its end", [&](std::string& d) { std::memset(&d[22], 'X', 256); }, true},
        {"root page count above m", [&](std::string& d) { u16at(d, root, 300); }, true},
        {"item offset past the page", [&](std::string& d) { u16at(d, root + 2, 1020); }, true},
        {"two offsets naming one item", [&](std::string& d) { u16at(d, root + 4, uint16_t(rd16(d, root + 2))); }, true},
        {"child past the file", [&](std::string& d) { u32at(d, root_item0, 0x00FFFC00); }, true},
        {"child not on a page", [&](std::string& d) { u32at(d, root_item0, uint32_t(mid + 6)); }, true},
        {"a leaf item with a child", [&](std::string& d) { u32at(d, leaf_item0, uint32_t(mid)); }, false},
        {"child pointing back at the root", [&](std::string& d) { u32at(d, root_item0, uint32_t(root)); }, false},
        {"an entry naming record 0", [&](std::string& d) { u32at(d, leaf_item0 + 4, 0); }, false},
        {"descending flag 7", [](std::string& d) { d[280] = 7; }, true},
        {"unique flag 2", [](std::string& d) { d[278] = 2; }, true},
        {"free list head past the file", [&](std::string& d) { u32at(d, 8, 0x00FFFC00); }, false},
        {"free list head at a live page", [&](std::string& d) { u32at(d, 8, uint32_t(leaf)); }, false},
        {"free list head at the root", [&](std::string& d) { u32at(d, 8, uint32_t(root)); }, false},
        {"truncated before the root", [](std::string& d) { d.resize(d.size() / 2); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string d = good;
        c.damage(d);
        hostfs::write(host("D.NTX"), d);
        // Nothing is ever written through damage: opening for writing fails.
        int err = 0;
        EXPECT_FALSE(dbf::Ntx::open("C:\\D.NTX", err));
        EXPECT_TRUE(err == dbf::E_INDEX || err == dbf::E_READ) << err;
        auto ntx = dbf::Ntx::open("C:\\D.NTX", err, true);
        if (c.open_fails) {
            EXPECT_FALSE(ntx);
            EXPECT_TRUE(err == dbf::E_INDEX || err == dbf::E_READ) << err;
            continue;
        }
        ASSERT_TRUE(ntx) << err;
        std::string why;
        EXPECT_NE(ntx->check(why), 0);
        EXPECT_FALSE(why.empty());
        // A walk ends, and damage it meets is an error, not the end.
        uint64_t steps = 0;
        for (uint32_t r = ntx->first(); r && steps < 100000; r = ntx->next()) ++steps;
        EXPECT_LT(steps, 100000u);
        if (steps < 5000) {
            EXPECT_EQ(ntx->last_error(), dbf::E_INDEX) << steps;
        }
        EXPECT_EQ(hostfs::read(host("D.NTX")), d);
    }
}

TEST_F(NtxTest, OpenOfAMissingFileIsAnOpenError)
{
    int err = 0;
    EXPECT_FALSE(dbf::Ntx::open("C:\\NONE.NTX", err));
    EXPECT_EQ(err, dbf::E_OPEN);
}

TEST_F(NtxTest, BuildRejectsKeysThatDoNotFit)
{
    int err = 0;
    EXPECT_FALSE(dbf::Ntx::build("C:\\B.NTX", "K", 0, 0, false, {}, err));
    EXPECT_EQ(err, dbf::E_KEY_LENGTH);
    EXPECT_FALSE(dbf::Ntx::build("C:\\B.NTX", "K", 300, 0, false, {}, err));
    EXPECT_EQ(err, dbf::E_KEY_LENGTH);
    EXPECT_FALSE(dbf::Ntx::build("C:\\B.NTX", "K", 4, 0, false, {{"ABC", 1}}, err));
    EXPECT_EQ(err, dbf::E_KEY_LENGTH);
    EXPECT_FALSE(dbf::Ntx::build("C:\\B.NTX", std::string(300, 'X'), 4, 0, false, {}, err));
    EXPECT_EQ(err, dbf::E_EXPRESSION);
}

TEST(NtxLayout, KeysPerPageAsTheFixturesChoose)
{
    // key size -> m, read off the fixtures' headers
    const std::pair<int, int> cases[] = {{24, 28}, {8, 54}, {12, 44}, {2, 84}, {28, 24}, {10, 50}, {25, 28}, {5, 66}};
    for (auto [ks, m] : cases) EXPECT_EQ(dbf::ntx_max_keys(ks), m) << ks;
    EXPECT_EQ(dbf::ntx_max_keys(256), 2);
    EXPECT_EQ(dbf::ntx_max_keys(0), 0);
}

} // namespace
