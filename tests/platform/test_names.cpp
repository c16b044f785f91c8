// 8.3 names, wildcard matching and full paths.
#include "plat_fixture.h"

namespace {

using namespace plat;

// The base must hold one to eight characters and an extension, if there is a dot, one to three, so
// "A." and ".TXT" both fail. Bytes above 0x7F are accepted as they stand.
TEST(Names, EightDotThree)
{
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"A", true},        {"ABCDEFGH.TXT", true},  {"abc.dbf", true},    {"_TEMPO_", true},
        {"$X~1!.#@", true}, {"\x82T\x90.DAT", true}, {"ABCDEFGHI", false}, {"A.TEXT", false},
        {"A.B.C", false},   {".TXT", false},         {"A.", false},        {"", false},
        {"A B", false},     {"A*", false},           {"A?.TXT", false},    {"A\\B", false},
        {"A:B", false},     {"A+B", false},          {"A[1]", false},      {".", false},
        {"..", false},      {"A\tB", false},
    };
    for (const Case& c : cases) EXPECT_EQ(dos::valid_83_name(c.name), c.ok) << c.name;
    EXPECT_FALSE(dos::valid_83_name(nullptr));
}

// Name and pattern act as if padded with blanks to eight plus three places. "A?.TXT" takes "A.TXT"
// because '?' also matches a blank, while "?.TXT" refuses "AB.TXT" because its second place is
// blank against 'B'. A '*' fills the rest of its field, so the Z in "A*Z.TXT" does not count.
TEST(Names, WildcardsCompareInEightPlusThreeFields)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "README.TXT", true},
        {"*.*", "README", true},
        {"*.*", ".", true},
        {"*.", "README", true},
        {"*.", "README.TXT", false},
        {"*", "README", true},
        {"*", "README.TXT", false},
        {"*.DBF", "PRODUCTS.DBF", true},
        {"*.DBF", "PRODUCTS.NTX", false},
        {"*.dbf", "products.DBF", true},
        {"?.TXT", "A.TXT", true},
        {"?.TXT", "AB.TXT", false},
        {"A?.TXT", "A.TXT", true},
        {"CLRST*.DBF", "CLRST01.DBF", true},
        {"CLRST*.DBF", "CLRS.DBF", false},
        {"A*Z.TXT", "ABC.TXT", true},
        {"*.D*", "X.DAT", true},
        {"*.D*", "X.TXT", false},
        {"????????.???", "ABCDEFGH.IJK", true},
        {"FILE.TXT", "FILE.TXT", true},
        {"FILE.TXT", "FILE.TX", false},
        {"*.*", "..", true},
        {"*.TXT", ".", false},
    };
    for (const Case& c : cases) EXPECT_EQ(dos::wild_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

class FullPath : public Machine {};

TEST_F(FullPath, ResolvesRelativeDotsAndRoots)
{
    ASSERT_EQ(dos::mkdir("C:\\VIDUZ"), 0);
    ASSERT_EQ(dos::mkdir("C:\\VIDUZ\\P1"), 0);
    // Relative rows start here, two levels down: "..\\..\\..\\..\\x" uses two steps to reach the
    // root and the further ones stay there.
    ASSERT_EQ(dos::chdir("C:\\VIDUZ\\P1"), 0);
    // D: shares the host folder of C: but not its current directory, so "D:x" gives "D:\\X" and
    // not a path under P1.
    dos::map_drive('D', (base / "c").string());
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"c:\\local\\varic.dbf", "C:\\LOCAL\\VARIC.DBF"},
        {"x.dbf", "C:\\VIDUZ\\P1\\X.DBF"},
        {"..\\x.dbf", "C:\\VIDUZ\\X.DBF"},
        {"..\\..\\..\\..\\x", "C:\\X"},
        {"C:\\..\\..", "C:\\"},
        {"\\x", "C:\\X"},
        {"c:", "C:\\VIDUZ\\P1"},
        {"C:\\LOCAL\\", "C:\\LOCAL"},
        {"name.", "C:\\VIDUZ\\P1\\NAME"},
        {"C:/A/./B", "C:\\A\\B"},
        {"D:x", "D:\\X"},
        {"*.DBF", "C:\\VIDUZ\\P1\\*.DBF"},
        {".", "C:\\VIDUZ\\P1"},
    };
    for (const Case& k : cases) {
        std::string out;
        EXPECT_TRUE(dos::full_path(k.in, out)) << k.in;
        EXPECT_EQ(out, k.out) << k.in;
    }
}

// A bad last part gives file not found, a bad part before it path not found. Wildcards pass only
// in the last part, which is why "C:\\A*\\B" fails.
TEST_F(FullPath, RefusesBadNamesAndDrivesCleanly)
{
    struct Case {
        const char* in;
        int error;
    } cases[] = {
        {"C:\\LONGFILENAME.TXT", dos::E_FILE_NOT_FOUND},
        {"C:\\LONGDIRNAME\\X", dos::E_PATH_NOT_FOUND},
        {"C:\\A.TEXT", dos::E_FILE_NOT_FOUND},
        {"C:\\A B", dos::E_FILE_NOT_FOUND},
        {"Q:\\X", dos::E_INVALID_DRIVE},
        {"1:\\X", dos::E_INVALID_DRIVE},
        {"C:\\A*\\B", dos::E_PATH_NOT_FOUND},
        {"", dos::E_PATH_NOT_FOUND},
        {"C:\\A\\\\B", dos::E_PATH_NOT_FOUND},
        {"C:\\...", dos::E_FILE_NOT_FOUND},
    };
    for (const Case& k : cases) {
        std::string out = "untouched";
        EXPECT_FALSE(dos::full_path(k.in, out)) << k.in;
        EXPECT_EQ(dos::last_error(), k.error) << k.in;
    }
    // Every part is a valid name, so only the length, 2 + 200 * 9 = 1802 characters, can refuse
    // it.
    std::string huge = "C:";
    for (int i = 0; i < 200; ++i) huge += "\\ABCDEFGH";
    std::string out;
    EXPECT_FALSE(dos::full_path(huge.c_str(), out));
    // These steps would all end at the root, as "C:\\..\\.." does, so a check on the resolved path
    // alone would let this text of 15002 characters through.
    std::string dots = "C:";
    for (int i = 0; i < 5000; ++i) dots += "\\..";
    EXPECT_FALSE(dos::full_path(dots.c_str(), out)); // too long a text, refused without work on it
    EXPECT_FALSE(dos::full_path(nullptr, out));
}

} // namespace
