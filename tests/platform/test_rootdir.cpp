// The root directory of a diskette has 224 entries and no more: a new name
// there fails when they are taken, whichever call makes it, and stores
// nothing; its sub-directories and the other drives grow as they need.  The
// count follows every call that makes, removes or moves an entry, and is
// taken afresh for another diskette.
#include "platform/dos/changer.h"
#include "plat_fixture.h"

#include <functional>

namespace {

using namespace plat;

constexpr int kRootEntries = 224;

// Entries of a host directory, whatever their names.
size_t host_entries(const fs::path& dir)
{
    size_t n = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

// n entries behind the machine's back: files and, every tenth, a directory.
void fill(const fs::path& dir, int n, const char* stem = "F")
{
    fs::create_directories(dir);
    for (int i = 0; i < n; ++i) {
        std::string name = stem + std::to_string(i);
        if (i % 10 == 9)
            fs::create_directories(dir / (name + ".DIR"));
        else
            hostfs::write(dir / (name + ".DAT"), "");
    }
}

enum class Where { CHANGER, PLAIN_A, A_NO_SIZE, C };

// Each way of making a new name in a DOS directory ("A:\" or "A:\SUB\"),
// with the way to take it away again.  0 made, else the DOS error.
struct Maker {
    const char* what;
    std::function<int(const std::string&)> make;
    std::function<void(const std::string&)> undo;
};

int result(int rc) { return rc == 0 ? 0 : dos::last_error(); }

std::vector<Maker> makers()
{
    return {
        {"create",
         [](const std::string& d) {
             int h = dos::open((d + "NEW.DAT").c_str(), dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC);
             return h < 0 ? dos::last_error() : result(dos::close(h));
         },
         [](const std::string& d) { dos::remove((d + "NEW.DAT").c_str()); }},
        {"create new",
         [](const std::string& d) {
             int h = dos::open((d + "NEW.DAT").c_str(), dos::OPEN_RDWR | dos::OPEN_CREAT | dos::OPEN_EXCL);
             return h < 0 ? dos::last_error() : result(dos::close(h));
         },
         [](const std::string& d) { dos::remove((d + "NEW.DAT").c_str()); }},
        {"stream",
         [](const std::string& d) {
             dos::Stream* f = dos::fopen((d + "NEW.TXT").c_str(), "wt");
             if (!f) return dos::last_error();
             dos::fputs("text\n", f);
             return result(dos::fclose(f));
         },
         [](const std::string& d) { dos::remove((d + "NEW.TXT").c_str()); }},
        {"mkdir", [](const std::string& d) { return result(dos::mkdir((d + "NEWDIR").c_str())); },
         [](const std::string& d) { dos::rmdir((d + "NEWDIR").c_str()); }},
        {"rename in",
         [](const std::string& d) {
             std::string from = d.substr(0, 3) + "ELSE\\MOVED.DAT";
             return result(dos::rename(from.c_str(), (d + "MOVED.DAT").c_str()));
         },
         [](const std::string& d) {
             std::string back = d.substr(0, 3) + "ELSE\\MOVED.DAT";
             dos::rename((d + "MOVED.DAT").c_str(), back.c_str());
         }},
        {"replace in",
         [](const std::string& d) {
             std::string from = d.substr(0, 3) + "ELSE\\MOVED.DAT";
             return result(dos::replace(from.c_str(), (d + "MOVED.DAT").c_str()));
         },
         [](const std::string& d) {
             std::string back = d.substr(0, 3) + "ELSE\\MOVED.DAT";
             dos::rename((d + "MOVED.DAT").c_str(), back.c_str());
         }},
    };
}

class RootEntries : public Machine {
protected:
    // The drive the case names, with its host folder and DOS letter.
    fs::path mount(Where w, char& letter)
    {
        letter = w == Where::C ? 'C' : 'A';
        switch (w) {
            case Where::CHANGER: dos::changer::attach((base / "disks").string()); return base / "disks" / "DISK01";
            case Where::PLAIN_A: dos::map_drive('A', (base / "a").string(), 1457664); break;
            case Where::A_NO_SIZE: dos::map_drive('A', (base / "a").string(), 0); break;
            case Where::C: return c;
        }
        fs::create_directories(base / "a");
        return base / "a";
    }
};

TEST_F(RootEntries, ANewNameNeedsAFreeRootEntryOnADiskette)
{
    struct Case {
        const char* what;
        Where where;
        const char* sub; // "" = the root
        int entries;     // there before, made on the host
        int hidden;      // host names DOS cannot show, beside them
        bool room;
    } cases[] = {
        {"changer root 223", Where::CHANGER, "", 223, 0, true},
        {"changer root 224", Where::CHANGER, "", 224, 0, false},
        {"changer root 223 and names DOS cannot show", Where::CHANGER, "", 223, 5, true},
        {"changer sub-directory 240", Where::CHANGER, "SUB", 240, 0, true},
        {"plain A: root 223", Where::PLAIN_A, "", 223, 0, true},
        {"plain A: root 224", Where::PLAIN_A, "", 224, 0, false},
        {"plain A: sub-directory 240", Where::PLAIN_A, "SUB", 240, 0, true},
        {"A: with no size of its own, root 240", Where::A_NO_SIZE, "", 240, 0, true},
        {"C: root 240", Where::C, "", 240, 0, true},
    };
    for (const Case& k : cases) {
        for (const Maker& m : makers()) {
            SCOPED_TRACE(std::string(k.what) + ", " + m.what);
            dos::reset();
            dos::map_drive('C', c.string());
            std::error_code ec;
            fs::remove_all(base / "disks", ec);
            fs::remove_all(base / "a", ec);
            char letter;
            fs::path root = mount(k.where, letter);
            fs::path dir = *k.sub ? root / k.sub : root;
            if (k.where == Where::C) {
                for (auto& e : fs::directory_iterator(c)) fs::remove_all(e.path());
            }
            fill(dir, k.entries);
            for (int i = 0; i < k.hidden; ++i) hostfs::write(dir / ("long name " + std::to_string(i) + ".txt"), "");
            // The source of a move lies in a sub-directory; on the drive
            // whose root is full it was there before.
            fs::path elsewhere = root / "ELSE";
            hostfs::write(elsewhere / "MOVED.DAT", "moved");
            if (!*k.sub && fs::exists(root / "F0.DAT")) fs::remove(root / "F0.DAT"); // ELSE took its place
            std::string d = std::string(1, letter) + ":\\" + (*k.sub ? std::string(k.sub) + "\\" : "");
            size_t before = host_entries(dir);

            int rc = m.make(d);
            // On a root with one entry left the name made takes it, and
            // taking it away gives it back.
            bool last_one = k.room && k.entries == kRootEntries - 1;
            std::string probe = d + "PROBE.DAT";
            if (k.room) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(host_entries(dir), before + 1);
                if (last_one) {
                    EXPECT_FALSE(put(probe.c_str(), "p"));
                }
                m.undo(d);
                EXPECT_EQ(host_entries(dir), before);
                if (last_one) {
                    EXPECT_TRUE(put(probe.c_str(), "p"));
                    dos::remove(probe.c_str());
                }
            } else {
                EXPECT_EQ(rc, dos::E_ACCESS_DENIED);
                EXPECT_EQ(host_entries(dir), before) << "a refused name leaves nothing behind";
                EXPECT_EQ(hostfs::read(elsewhere / "MOVED.DAT"), "moved");
            }
        }
    }
}

TEST_F(RootEntries, TheCountFollowsEveryCallAndEachDiskette)
{
    fs::path disks = base / "disks";
    dos::changer::attach(disks.string());
    // Diskette 1 filled through DOS: files, directories, a stream.
    for (int i = 0; i < kRootEntries - 2; ++i) ASSERT_TRUE(put(("A:\\F" + std::to_string(i) + ".DAT").c_str(), "x"));
    ASSERT_EQ(dos::mkdir("A:\\SUB"), 0);
    dos::Stream* f = dos::fopen("A:\\DISK.DAT", "wt");
    ASSERT_NE(f, nullptr);
    dos::fputs("1\n", f);
    ASSERT_EQ(dos::fclose(f), 0);
    EXPECT_FALSE(put("A:\\ONEMORE.DAT", "y"));
    EXPECT_EQ(dos::last_error(), dos::E_ACCESS_DENIED);
    EXPECT_LT(dos::mkdir("A:\\MORE"), 0);
    EXPECT_FALSE(fs::exists(disks / "DISK01" / "ONEMORE.DAT"));

    // What needs no new entry still works on a full root.
    EXPECT_TRUE(put("A:\\F0.DAT", "rewritten"));
    EXPECT_EQ(dos::rename("A:\\F1.DAT", "A:\\G1.DAT"), 0);
    EXPECT_TRUE(put("A:\\SUB\\DEEP.DAT", "deep"));

    struct Step {
        const char* what;
        std::function<int()> free_one; // frees one entry of the root
    } steps[] = {
        {"remove", [] { return dos::remove("A:\\F2.DAT"); }},
        {"rename out", [] { return dos::rename("A:\\F3.DAT", "A:\\SUB\\F3.DAT"); }},
        {"replace in the root", [] { return dos::replace("A:\\F4.DAT", "A:\\F5.DAT"); }},
        {"replace out", [] { return dos::replace("A:\\F6.DAT", "A:\\SUB\\DEEP.DAT"); }},
        {"rmdir",
         [] {
             dos::remove("A:\\SUB\\F3.DAT");
             dos::remove("A:\\SUB\\DEEP.DAT");
             return dos::rmdir("A:\\SUB");
         }},
    };
    int refill = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(s.free_one(), 0);
        EXPECT_EQ(dos::mkdir("A:\\TAKEN"), 0) << "one entry is free again";
        EXPECT_FALSE(put("A:\\NOROOM.DAT", "z")) << "and only one";
        ASSERT_EQ(dos::rmdir("A:\\TAKEN"), 0);
        ASSERT_TRUE(put(("A:\\H" + std::to_string(refill++) + ".DAT").c_str(), "h"));
        EXPECT_FALSE(put("A:\\NOROOM.DAT", "z"));
    }
    EXPECT_EQ(host_entries(disks / "DISK01"), size_t(kRootEntries));

    // Another diskette has a count of its own, taken when it goes in, and
    // so has the first one when it comes back changed while it was out.
    EXPECT_EQ(dos::changer::insert(2), 0);
    EXPECT_TRUE(put("A:\\DISK.DAT", "2"));
    fill(disks / "DISK03", kRootEntries);
    EXPECT_EQ(dos::changer::insert(3), 0);
    EXPECT_FALSE(put("A:\\DISK.DAT", "3"));
    fs::remove(disks / "DISK01" / "F10.DAT");
    EXPECT_EQ(dos::changer::insert(1), 0);
    EXPECT_TRUE(put("A:\\F10.DAT", "back"));
    EXPECT_FALSE(put("A:\\F11X.DAT", "no"));
}

} // namespace
