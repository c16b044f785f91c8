// The names an extraction run keeps: which archive name holds each DOS name,
// and which files a link member may copy.
#include <gtest/gtest.h>

#include <string>

#include "archiver/t_claims.h"

namespace {

struct Claim {
    const char* arc;
    const char* dos;
    const char* taken; // "" when the claim holds, else "DOS name by archive name"
};

TEST(Claims, OneDosNameHoldsOneArchiveName)
{
    const Claim cases[] = {
        {"readme.txt", "readme.txt", ""},
        {"readme.txt", "readme.txt", ""}, // the same member again
        {"README.TXT", "README.TXT", "README.TXT by readme.txt"},
        {"ReadMe.Txt", "ReadMe.Txt", "README.TXT by readme.txt"},
        {"verylongname1.txt", "verylong.txt", ""},
        {"verylongname2.txt", "verylong.txt", "VERYLONG.TXT by verylongname1.txt"},
        {"verylongname1.txt", "verylong.txt", ""},
        {"dir/a.txt", "dir/a.txt", ""},
        {"Dir/b.txt", "Dir/b.txt", "DIR by dir"},
        {"dir/B.TXT", "dir/B.TXT", ""}, // the refused member claimed nothing
        {"dir/b.txt", "dir/b.txt", "DIR/B.TXT by dir/B.TXT"},
        {"verylongdir1/in.txt", "verylong/in.txt", ""},
        {"verylongdir2/in.txt", "verylong/in.txt", "VERYLONG by verylongdir1"},
        {"verylongdir1/sub dir/x", "verylong/sub_dir/x", ""},
        {"verylongdir1/sub_dir/y", "verylong/sub_dir/y", "VERYLONG/SUB_DIR by verylongdir1/sub dir"},
        {"longer than eight.three", "longer than eight.three", ""}, // kept whole when too long
        {"LONGER THAN EIGHT.THREE", "longer than eight.three", "LONGER THAN EIGHT.THREE by longer than eight.three"},
    };
    TarClaims claims;
    for (const Claim& c : cases) {
        std::string dos, by;
        bool held = claims.claim(c.arc, c.dos, dos, by);
        EXPECT_EQ(held ? "" : dos + " by " + by, c.taken) << c.arc;
    }
}

TEST(Claims, OnlyFilesMarkedExtractedCanBeCopied)
{
    TarClaims claims;
    std::string dos, by;
    ASSERT_TRUE(claims.claim("a/b.txt", "a/b.txt", dos, by));
    ASSERT_TRUE(claims.claim("a/c.txt", "a/c.txt", dos, by));
    claims.mark_extracted("a/b.txt");
    EXPECT_TRUE(claims.extracted("A/B.TXT"));
    EXPECT_TRUE(claims.extracted("a/b.txt"));
    EXPECT_FALSE(claims.extracted("a/c.txt")) << "claimed, never extracted";
    EXPECT_FALSE(claims.extracted("a")) << "a directory";
    EXPECT_FALSE(claims.extracted("a/b.txt/"));
    EXPECT_FALSE(claims.extracted("b.txt"));
    EXPECT_FALSE(claims.extracted("a/b"));
    EXPECT_FALSE(claims.extracted(""));

    // Marked before any archive name claimed it: the next claim takes it.
    claims.mark_extracted("z/y.txt");
    EXPECT_TRUE(claims.extracted("Z/Y.TXT"));
    ASSERT_TRUE(claims.claim("z/y.txt", "z/y.txt", dos, by));
    EXPECT_FALSE(claims.claim("Z/y.txt", "Z/y.txt", dos, by));
    EXPECT_EQ(dos + " by " + by, "Z by z");
    EXPECT_TRUE(claims.extracted("z/y.txt"));

    claims.clear();
    EXPECT_FALSE(claims.extracted("a/b.txt"));
    EXPECT_TRUE(claims.claim("A/B.TXT", "A/B.TXT", dos, by)) << "a new run holds no names";
}

TEST(Claims, ManyNamesStayExact)
{
    // Enough names in one directory and in a few others that the table and
    // the nodes grow several times.
    auto name = [](int i) { return "f" + std::to_string(i) + ".dat"; };
    auto path = [&](int i) { return (i % 4 ? "" : "d" + std::to_string(i % 3) + "/") + name(i); };
    TarClaims claims;
    std::string dos, by;
    const int n = 6000;
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(claims.claim(path(i), path(i), dos, by)) << i;
        if (i % 2) claims.mark_extracted(path(i));
    }
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(claims.extracted(path(i)), i % 2 == 1) << i;
        ASSERT_TRUE(claims.claim(path(i), path(i), dos, by)) << i;
    }
    for (int i = 0; i < n; i += 97) {
        std::string other = path(i);
        other.back() = 'T';
        EXPECT_FALSE(claims.claim(other, path(i), dos, by)) << other;
        EXPECT_EQ(by, path(i));
    }
    EXPECT_FALSE(claims.extracted("f1.dat/x"));
    EXPECT_FALSE(claims.extracted("d9/f1.dat"));
}

} // namespace
