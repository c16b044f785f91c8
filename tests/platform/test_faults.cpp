// Fault points chosen by count: DOS_FAULT makes the N-th write, rename,
// flush or removal fail or end the process, or counts them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "plat_fixture.h"

namespace {

using namespace plat;

class FaultPoints : public Machine {
protected:
    void TearDown() override
    {
        ::unsetenv("DOS_FAULT");
        Machine::TearDown();
    }
    void arm(const std::string& setting)
    {
        ::setenv("DOS_FAULT", setting.c_str(), 1);
        dos::reset();
        dos::map_drive('C', c.string());
        dos::set_drive(3);
    }
    // One of each kind: writes, a flush, renames and removals, in a fixed
    // order.  Each result with the error it left.
    static std::vector<std::pair<int, int>> run_ops()
    {
        std::vector<std::pair<int, int>> results;
        auto note = [&](int r) { results.emplace_back(r, r < 0 ? dos::last_error() : 0); };
        int h = dos::open("C:\\A.DAT", dos::OPEN_RDWR | dos::OPEN_CREAT | dos::OPEN_TRUNC);
        note(dos::write(h, "one", 3));   // write 1
        note(dos::write(h, "two", 3));   // write 2
        note(dos::commit(h));            // flush 1
        note(dos::write(h, "three", 5)); // write 3
        dos::close(h);
        note(dos::rename("C:\\A.DAT", "C:\\B.DAT")); // rename 1
        note(dos::rename("C:\\B.DAT", "C:\\C.DAT")); // rename 2
        note(dos::remove("C:\\C.DAT"));              // remove 1
        return results;
    }
};

TEST_F(FaultPoints, TheChosenPointFailsAndNoOther)
{
    struct Case {
        const char* setting;
        size_t failing; // index into run_ops' results
        int error;
    };
    const Case cases[] = {
        {"fail:write:2", 1, dos::E_DISK_FULL},      {"fail:write:3", 3, dos::E_DISK_FULL},
        {"fail:flush:1", 2, dos::E_WRITE_FAULT},    {"fail:rename:2", 5, dos::E_ACCESS_DENIED},
        {"fail:remove:1", 6, dos::E_ACCESS_DENIED}, {"fail:any:5", 4, dos::E_ACCESS_DENIED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.setting);
        for (const auto& e : fs::directory_iterator(c)) fs::remove_all(e.path());
        arm(k.setting);
        std::vector<std::pair<int, int>> r = run_ops();
        // Everything before the point went through; what comes after may
        // fail in consequence.
        for (size_t i = 0; i < k.failing; ++i) EXPECT_GE(r[i].first, 0) << i;
        EXPECT_EQ(r[k.failing].first, -1);
        EXPECT_EQ(r[k.failing].second, k.error);
        if (k.failing == 1) {
            EXPECT_GE(r[3].first, 0) << "the next write goes on";
        }
    }
    // A failed rename leaves both names as they were.
    for (const auto& e : fs::directory_iterator(c)) fs::remove_all(e.path());
    arm("fail:rename:1");
    ASSERT_TRUE(put("C:\\A.DAT", "a"));
    EXPECT_EQ(dos::rename("C:\\A.DAT", "C:\\B.DAT"), -1);
    EXPECT_TRUE(fs::exists(c / "A.DAT"));
    EXPECT_FALSE(fs::exists(c / "B.DAT"));
}

TEST_F(FaultPoints, KillEndsTheProcessBeforeThePointAndCountWritesTheTotals)
{
    auto in_child = [&](const std::string& setting) {
        pid_t pid = ::fork();
        if (pid == 0) {
            arm(setting);
            run_ops();
            std::exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    };
    for (const auto& e : fs::directory_iterator(c)) fs::remove_all(e.path());
    int status = in_child("kill:rename:1");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(hostfs::read(c / "A.DAT"), "onetwothree") << "everything before the point is there";
    EXPECT_FALSE(fs::exists(c / "B.DAT")) << "the point itself never happened";

    for (const auto& e : fs::directory_iterator(c)) fs::remove_all(e.path());
    const fs::path counts = base / "counts.txt";
    status = in_child("count:" + counts.string());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(hostfs::read(counts), "write 3\nrename 2\nflush 1\nremove 1\nany 7\n");
}

} // namespace
