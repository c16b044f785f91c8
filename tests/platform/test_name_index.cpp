// The names a directory holds as the machine keeps them between calls: what
// it finds must be what the host holds now, whoever changed the directory.
#include "plat_fixture.h"

#include <unistd.h>

namespace {

using namespace plat;

class NameIndex : public Machine {
protected:
    // Looks a name up the way every call does; a miss (a name that is not
    // there) is what makes the machine read the directory.
    bool there(const char* path) { return dos::access(path, 0) == 0; }
    std::string names_in(const fs::path& dir)
    {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        std::string out;
        for (const std::string& s : v) out += s + " ";
        return out;
    }
};

TEST_F(NameIndex, ChangesBehindTheMachinesBackAreSeen)
{
    ASSERT_EQ(dos::mkdir("C:\\D"), 0);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(put(("C:\\D\\F" + std::to_string(i) + ".TXT").c_str(), "x"));
    EXPECT_FALSE(there("C:\\D\\LATE.TXT")); // the directory is indexed now

    hostfs::write(c / "D" / "late.txt", "late");
    EXPECT_EQ(slurp("C:\\D\\LATE.TXT"), "late");
    fs::rename(c / "D" / "late.txt", c / "D" / "later.txt");
    EXPECT_FALSE(there("C:\\D\\LATE.TXT"));
    EXPECT_EQ(slurp("C:\\D\\LATER.TXT"), "late");
    fs::remove(c / "D" / "later.txt");
    EXPECT_FALSE(there("C:\\D\\LATER.TXT"));

    // Behind the back, then through the machine: the machine's own change
    // must not stamp over the one it did not see.
    hostfs::write(c / "D" / "other.txt", "o");
    ASSERT_EQ(dos::remove("C:\\D\\F3.TXT"), 0);
    EXPECT_EQ(slurp("C:\\D\\OTHER.TXT"), "o");
    hostfs::write(c / "D" / "third.txt", "t");
    ASSERT_TRUE(put("C:\\D\\NEW.TXT", "n"));
    EXPECT_EQ(slurp("C:\\D\\THIRD.TXT"), "t");

    // The directory swapped whole for another of the same name.
    fs::remove_all(c / "D");
    hostfs::write(c / "D" / "f1.txt", "again");
    EXPECT_FALSE(there("C:\\D\\F2.TXT"));
    EXPECT_EQ(slurp("C:\\D\\F1.TXT"), "again");
}

TEST_F(NameIndex, RenamedToAnotherCaseBehindItsBack)
{
    hostfs::write(c / "D" / "gone.txt", "g");
    hostfs::write(c / "D" / "stays.txt", "s");
    EXPECT_FALSE(there("C:\\D\\NONE.TXT"));
    EXPECT_TRUE(there("C:\\D\\GONE.TXT"));
    fs::rename(c / "D" / "gone.txt", c / "D" / "Gone.Txt");
    EXPECT_EQ(slurp("C:\\D\\GONE.TXT"), "g");
    EXPECT_EQ(slurp("C:\\D\\STAYS.TXT"), "s");
    ASSERT_EQ(dos::remove("C:\\D\\GONE.TXT"), 0);
    EXPECT_EQ(names_in(c / "D"), "stays.txt ");
}

TEST_F(NameIndex, CaseOfHostNames)
{
    hostfs::write(c / "D" / "MiXeD.TxT", "m");
    hostfs::write(c / "D" / "abc.txt", "lower");
    hostfs::write(c / "D" / "Abc.txt", "first");
    EXPECT_EQ(slurp("C:\\D\\mixed.txt"), "m");
    // Of host names that give one DOS name the first in byte order counts.
    EXPECT_EQ(slurp("C:\\D\\ABC.TXT"), "first");
    ASSERT_EQ(dos::remove("C:\\D\\ABC.TXT"), 0);
    EXPECT_EQ(names_in(c / "D"), "MiXeD.TxT abc.txt ");
    EXPECT_EQ(slurp("C:\\D\\ABC.TXT"), "lower");
    ASSERT_EQ(dos::remove("C:\\D\\ABC.TXT"), 0);
    EXPECT_FALSE(there("C:\\D\\ABC.TXT"));
    // Writing a name that exists in another case writes that entry.
    ASSERT_TRUE(put("C:\\D\\MIXED.TXT", "new"));
    EXPECT_EQ(names_in(c / "D"), "MiXeD.TxT ");
    EXPECT_EQ(hostfs::read(c / "D" / "MiXeD.TxT"), "new");
}

TEST_F(NameIndex, RenamesAndDeletesThroughTheMachine)
{
    ASSERT_EQ(dos::mkdir("C:\\A"), 0);
    ASSERT_EQ(dos::mkdir("C:\\B"), 0);
    hostfs::write(c / "A" / "low.dat", "1");
    ASSERT_TRUE(put("C:\\A\\ONE.DAT", "one"));
    EXPECT_FALSE(there("C:\\B\\ONE.DAT"));

    ASSERT_EQ(dos::rename("C:\\A\\LOW.DAT", "C:\\A\\HIGH.DAT"), 0);
    EXPECT_FALSE(there("C:\\A\\LOW.DAT"));
    EXPECT_EQ(slurp("C:\\A\\HIGH.DAT"), "1");
    ASSERT_EQ(dos::rename("C:\\A\\ONE.DAT", "C:\\B\\ONE.DAT"), 0);
    EXPECT_FALSE(there("C:\\A\\ONE.DAT"));
    EXPECT_EQ(slurp("C:\\B\\ONE.DAT"), "one");
    // A name freed by a rename can be made again, and is a new file.
    ASSERT_TRUE(put("C:\\A\\LOW.DAT", "again"));
    EXPECT_EQ(names_in(c / "A"), "HIGH.DAT LOW.DAT ");

    ASSERT_TRUE(put("C:\\B\\TWO.DAT", "two"));
    ASSERT_EQ(dos::replace("C:\\B\\TWO.DAT", "C:\\B\\ONE.DAT"), 0);
    EXPECT_FALSE(there("C:\\B\\TWO.DAT"));
    EXPECT_EQ(slurp("C:\\B\\ONE.DAT"), "two");

    ASSERT_EQ(dos::remove("C:\\A\\HIGH.DAT"), 0);
    EXPECT_FALSE(there("C:\\A\\HIGH.DAT"));
    ASSERT_EQ(dos::mkdir("C:\\A\\SUB"), 0);
    EXPECT_TRUE(there("C:\\A\\SUB"));
    ASSERT_EQ(dos::rmdir("C:\\A\\SUB"), 0);
    EXPECT_FALSE(there("C:\\A\\SUB"));
    ASSERT_TRUE(put("C:\\A\\SUB", "now a file"));
    EXPECT_EQ(hostfs::read(c / "A" / "SUB"), "now a file");
}

TEST_F(NameIndex, OnlyEightDotThreeNamesAreIndexed)
{
    hostfs::write(c / "D" / "longfilename.txt", "long");
    hostfs::write(c / "D" / "a.b.c", "dots");
    hostfs::write(c / "D" / "x.text", "ext");
    hostfs::write(c / "D" / "longfile.txt", "short");
    EXPECT_FALSE(there("C:\\D\\LONGFILENAME.TXT"));
    EXPECT_EQ(slurp("C:\\D\\LONGFILE.TXT"), "short");
    EXPECT_FALSE(there("C:\\D\\X.TEX"));
    ASSERT_TRUE(put("C:\\D\\X.TEX", "new"));
    EXPECT_EQ(names_in(c / "D"), "X.TEX a.b.c longfile.txt longfilename.txt x.text ");
    ASSERT_EQ(dos::remove("C:\\D\\LONGFILE.TXT"), 0);
    EXPECT_FALSE(there("C:\\D\\LONGFILE.TXT"));
    EXPECT_EQ(hostfs::read(c / "D" / "longfilename.txt"), "long");
}

TEST_F(NameIndex, ManyDirectoriesAndNamesStayExact)
{
    // More directories than are kept at once, each with names in two cases,
    // visited twice: the second visit finds them read again or kept.
    for (int d = 0; d < 80; ++d) {
        fs::path dir = c / ("D" + std::to_string(d));
        for (int i = 0; i < 30; ++i) hostfs::write(dir / ("f" + std::to_string(i) + ".x"), std::to_string(d * 100 + i));
    }
    for (int pass = 0; pass < 2; ++pass)
        for (int d = 0; d < 80; ++d)
            for (int i = 0; i < 30; i += 7) {
                std::string p = "C:\\D" + std::to_string(d) + "\\F" + std::to_string(i) + ".X";
                ASSERT_EQ(slurp(p.c_str()), std::to_string(d * 100 + i)) << p;
                ASSERT_FALSE(there(("C:\\D" + std::to_string(d) + "\\NONE").c_str()));
            }
}

TEST_F(NameIndex, RemovalsKeepEveryOtherNameFound)
{
    // Host names in lower case, so that only the index can answer for their
    // DOS names; removing a third through the machine must leave every other
    // name findable, and the freed names free.
    const int n = 1500;
    for (int i = 0; i < n; ++i) hostfs::write(c / "D" / ("f" + std::to_string(i) + ".x"), std::to_string(i));
    EXPECT_FALSE(there("C:\\D\\NONE"));
    auto dos_name = [](int i) { return "C:\\D\\F" + std::to_string(i) + ".X"; };
    for (int i = 0; i < n; i += 3) ASSERT_EQ(dos::remove(dos_name(i).c_str()), 0) << i;
    for (int i = 0; i < n; ++i) {
        if (i % 3 == 0)
            ASSERT_FALSE(there(dos_name(i).c_str())) << i;
        else
            ASSERT_EQ(slurp(dos_name(i).c_str()), std::to_string(i)) << i;
    }
    ASSERT_TRUE(put(dos_name(0).c_str(), "again"));
    EXPECT_EQ(hostfs::read(c / "D" / "F0.X"), "again");
    EXPECT_EQ(slurp(dos_name(1).c_str()), "1");
}

} // namespace
