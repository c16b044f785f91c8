// The programs in a real terminal emulator (tmux) as a user meets them: an
// 80 x 24 window, keys typed while the window is too small, the alternate
// screen after the diskette tool ran as a child, the focus in 8 colours and
// on the Linux console, the diskette changer from the keyboard.  What the
// window shows is read back with its attributes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/harness.h"

namespace {

namespace fs = std::filesystem;

std::string binary_dir()
{
    const char* d = std::getenv("STATION_BINARY_DIR");
    return d && *d ? d : STATION_BINARY_DIR;
}

std::string shq(const std::string& s)
{
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string run(const std::string& cmd, int* status = nullptr)
{
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = ::pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

bool have_tmux()
{
    int status = -1;
    run("tmux -V", &status);
    return status == 0;
}

// What a cell of a captured row looks like: colours 0..15 (-1 the
// terminal's default) after bold and reverse, from tmux's escape sequences.
struct Look {
    int fg = -1, bg = -1;
    bool operator==(const Look&) const = default;
};

using Cells = std::vector<std::pair<std::string, Look>>;

// The index of the cell where word starts.
size_t cell_at(const Cells& cells, const std::string& word)
{
    std::string text;
    for (auto& x : cells) text += x.first;
    size_t byte = text.find(word);
    if (byte == std::string::npos) return cells.size();
    size_t n = 0, bytes = 0;
    while (bytes < byte) bytes += cells[n++].first.size();
    return n;
}

std::vector<std::pair<std::string, Look>> cells_of(const std::string& line)
{
    std::vector<std::pair<std::string, Look>> out;
    int fg = -1, bg = -1;
    bool bold = false, reverse = false;
    for (size_t i = 0; i < line.size();) {
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            size_t end = i + 2;
            while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7E)) ++end;
            if (end < line.size() && line[end] == 'm') {
                std::string params = line.substr(i + 2, end - i - 2);
                if (params.empty()) params = "0";
                size_t p = 0;
                while (p <= params.size()) {
                    size_t e = params.find(';', p);
                    if (e == std::string::npos) e = params.size();
                    int v = std::atoi(params.substr(p, e - p).c_str());
                    if (v == 0) fg = bg = -1, bold = reverse = false;
                    if (v == 1) bold = true;
                    if (v == 22) bold = false;
                    if (v == 7) reverse = true;
                    if (v == 27) reverse = false;
                    if (v >= 30 && v <= 37) fg = v - 30;
                    if (v == 39) fg = -1;
                    if (v >= 90 && v <= 97) fg = v - 90 + 8;
                    if (v >= 40 && v <= 47) bg = v - 40;
                    if (v == 49) bg = -1;
                    if (v >= 100 && v <= 107) bg = v - 100 + 8;
                    p = e + 1;
                }
            }
            i = end + 1;
            continue;
        }
        size_t len = 1;
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= 0xC0) len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        Look l;
        l.fg = fg < 0 ? 7 : fg;
        l.bg = bg < 0 ? 0 : bg;
        if (bold && l.fg < 8) l.fg += 8;
        if (reverse) std::swap(l.fg, l.bg);
        out.emplace_back(line.substr(i, len), l);
        i += len;
    }
    return out;
}

// One tmux server of the test's own, one window of the given size running
// a command; the command's exit code lands in a file.
class Tmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed: the terminal tests are skipped";
        scratch_ = std::make_unique<station::ScratchDir>("tmux");
        dir_ = scratch_->path().string();
        socket_ = "station-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_);
    }
    void TearDown() override
    {
        if (started_) run(tmux("kill-server"));
    }

    // Another server for the next window: one that is still going away
    // would not take a new session.
    void fresh_server()
    {
        if (started_) run(tmux("kill-server"));
        started_ = false;
        socket_ = "station-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_);
        fs::remove(dir_ + "/exit");
    }

    std::string tmux(const std::string& args) const
    {
        return "env -u TMUX tmux -L " + socket_ + " -f /dev/null " + args;
    }

    // Starts command (a shell command line) in an 80 x 24 window with the
    // given TERM inside.  On a loaded machine a new server now and then goes
    // away as it starts ("server exited unexpectedly"): then another server,
    // on a socket of its own, is tried.
    void start(const std::string& command, const std::string& term = "tmux-256color", int cols = 80, int rows = 24)
    {
        std::string line = "cd " + shq(dir_) + " && env TERM=" + term + " " + command + "; echo $? > " +
                           shq(dir_ + "/exit") + "; sleep 600";
        std::string out;
        for (int attempt = 1; attempt <= 5; ++attempt) {
            int status = -1;
            out = run(tmux("new-session -d -s t -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " " +
                           shq(line)),
                      &status);
            started_ = true;
            int there = -1;
            run(tmux("has-session -t t"), &there);
            if (status == 0 && there == 0) return;
            fresh_server();
            std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
        }
        FAIL() << "no tmux server would start: " << out;
    }

    std::string screen() const { return run(tmux("capture-pane -p -t t")); }
    // With the escape sequences of the attributes.
    std::string styled() const { return run(tmux("capture-pane -p -e -t t")); }
    std::string query(const std::string& format) const
    {
        std::string s = run(tmux("display -p -t t " + shq(format)));
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    void keys(const std::string& k) const { run(tmux("send-keys -t t " + k)); }
    void resize(int cols, int rows) const
    {
        run(tmux("resize-window -t t -x " + std::to_string(cols) + " -y " + std::to_string(rows)));
    }

    // Waits until the window shows text (polled; the limit only stops a
    // test that would otherwise hang).
    bool wait_for(const std::string& text, int seconds = 20) const
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Waits until ok() holds (polled, as wait_for).
    bool wait_until(const std::function<bool()>& ok, int seconds = 20) const
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (ok()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ok();
    }

    // While the window is too small: once the program has said so for
    // another size, it has taken in (and dropped) what was typed before.
    bool typed_keys_dropped(int cols)
    {
        resize(cols, 24);
        return wait_for("(now " + std::to_string(cols) + " x 24)");
    }

    // The conflict dialog's or the gallery's buttons on their row, once the
    // focus is on button `focus` (0 Ok, 1 Replace) and the others look alike.
    Cells buttons_focused(const std::string& row_text, int focus) const
    {
        Cells cells;
        wait_until([&] {
            cells = row_with(row_text);
            if (cells.empty()) return false;
            size_t ok = cell_at(cells, "Ok"), rep = cell_at(cells, "Replace"), can = cell_at(cells, "Cancel");
            if (can + 1 >= cells.size()) return false;
            Look focused = cells[focus == 0 ? ok + 1 : rep + 1].second;
            Look other = cells[focus == 0 ? rep + 1 : ok + 1].second;
            return focused != other && cells[can + 1].second == other;
        });
        return cells;
    }

    int exit_code(int seconds = 20) const
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream f(dir_ + "/exit");
            int code = -1;
            if (f >> code) return code;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    std::string gallery() const { return shq(binary_dir() + "/tools/kgallery"); }

    // A sample station whose registry holds C:\VIDUZ as data set 4711, and
    // in its C:\SET1 a set directory made by the diskette tool of the sample
    // update, which brings data set 4712 (so the installer asks what to do).
    // Returns the command that runs the installer from the set.
    std::string installer_station(const std::string& name)
    {
        const std::string b = binary_dir();
        const std::string at = dir_ + "/" + name;
        const std::string script =
            "set -e; mkdir -p " + shq(at + "/dist/DIST") + "; cd " + shq(at) + "; " + shq(b + "/tools/mkstation") +
            " update dist/_TEMPO_ >/dev/null; for f in INSTALL.BAT RESTORE.BAT UNKALDER.EXE KALTAR1.EXE BE.EXE; do "
            "printf 'stands for %s\\r\\n' $f > dist/DIST/$f; done; cp " +
            shq(std::string(STATION_SOURCE_DIR) + "/samples/msgunpak.dat") +
            " dist/DIST/MSGUNPAK.DAT; printf '4712\\r\\nSAMPLE RANGE 2026\\r\\n' > dist/DIST/DATAID.TXT; "
            "(cd dist/DIST && env DOS_DRIVE_C=" +
            shq(at + "/dist") + " DOS_SCREEN=headless DOS_CLOCK_SPEED=virtual " + shq(b + "/kaltar1") +
            " -C SET1 </dev/null >/dev/null) || [ $? = 1 ]; " + shq(b + "/tools/mkstation") +
            " station c >/dev/null; cp -r dist/DISKINST/SET1 c/SET1";
        int status = -1;
        std::string out = run("sh -c " + shq(script), &status);
        EXPECT_EQ(status, 0) << out;
        return "sh -c " + shq("cd " + shq(at + "/c/SET1") + " && env DOS_DRIVE_C=" + shq(at + "/c") +
                              " DOS_PROGRAM_DIR=" + shq(b) + " COMSPEC='C:\\COMMAND.COM' DOS_CLOCK_SPEED=50 " +
                              shq(b + "/unkalder"));
    }

    // The captured row whose text holds text, as cells.
    std::vector<std::pair<std::string, Look>> row_with(const std::string& text) const
    {
        std::istringstream plain(screen()), with_style(styled());
        std::string p, l;
        while (std::getline(plain, p) && std::getline(with_style, l))
            if (p.find(text) != std::string::npos) return cells_of(l);
        return {};
    }

    std::unique_ptr<station::ScratchDir> scratch_;
    std::string dir_, socket_;
    bool started_ = false;
    static inline int counter_ = 0;
};

TEST_F(Tmux, GalleryAtEightyByTwentyFourAndKeysUnderTheNotice)
{
    start(gallery());
    ASSERT_TRUE(wait_for("Frame styles")) << screen();
    EXPECT_EQ(query("#{alternate_on}"), "1");
    std::string shown = screen();
    EXPECT_EQ(shown.find("Enlarge"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Esc ends"), std::string::npos) << "the status row is shown\n" << shown;
    EXPECT_NE(shown.find("\u25B2"), std::string::npos) << "the hidden title row is marked\n" << shown;

    // Too narrow: the notice, and Enter (which would open a page) and Esc
    // (which would end the program) do nothing.
    resize(70, 24);
    ASSERT_TRUE(wait_for("Enlarge the terminal to at least 80 x 24")) << screen();
    keys("Enter");
    keys("Escape");
    ASSERT_TRUE(typed_keys_dropped(72)) << screen();
    resize(80, 24);
    ASSERT_TRUE(wait_for("Frame styles")) << screen();
    shown = screen();
    EXPECT_NE(shown.find("Shadows"), std::string::npos) << "still the menu, no page opened\n" << shown;
    EXPECT_EQ(query("#{alternate_on}"), "1") << "still running";

    keys("Escape");
    EXPECT_EQ(exit_code(), 0);
    EXPECT_EQ(query("#{alternate_on}"), "0");
}

// The gallery's choice dialog: Ok, Replace, Cancel, hot keys O, R, C.
TEST_F(Tmux, FocusAndHotKeysStayVisibleWithEightColours)
{
    const struct {
        const char* term;
        const char* colours;
    } cases[] = {{"linux", ""}, {"xterm", ""}, {"tmux-256color", "DOS_SCREEN_COLORS=8"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + c.colours);
        fresh_server();
        start(std::string(c.colours) + " " + gallery(), c.term, 80, 25);
        ASSERT_TRUE(wait_for("Choice dialog")) << screen();
        keys("End");
        keys("Enter");
        ASSERT_TRUE(wait_for("Replace")) << screen();
        for (int focus = 0; focus < 2; ++focus) {
            Cells cells = buttons_focused("Replace      Cancel", focus);
            ASSERT_FALSE(cells.empty()) << screen();
            std::string row = screen();
            size_t ok = cell_at(cells, "Ok"), rep = cell_at(cells, "Replace"), can = cell_at(cells, "Cancel");
            Look focused = cells[focus == 0 ? ok + 1 : rep + 1].second;
            Look other = cells[focus == 0 ? rep + 1 : ok + 1].second;
            EXPECT_NE(focused, other) << "focus " << focus << " looks like the other buttons\n" << row;
            EXPECT_EQ(cells[can + 1].second, other) << "unfocused buttons alike";
            for (size_t hot : {ok, rep, can}) {
                Look h = cells[hot].second, label = cells[hot + 1].second;
                EXPECT_NE(h.fg, h.bg) << "hot key " << cells[hot].first << " invisible\n" << row;
                EXPECT_NE(h, label) << "hot key " << cells[hot].first << " like its label";
            }
            keys("Right");
        }
        keys("Escape");
        ASSERT_TRUE(wait_for("No choice")) << screen();
        keys("Escape");
        ASSERT_TRUE(wait_for("Frame styles")) << screen();
        keys("Escape");
        EXPECT_EQ(exit_code(), 0);
    }
}

TEST_F(Tmux, TheChangerFromTheKeyboard)
{
    const std::string disks = dir_ + "/diskettes";
    fs::create_directories(disks);
    start("DOS_DRIVE_A_CHANGER=" + shq(disks) + " " + gallery());
    ASSERT_TRUE(wait_for("Frame styles")) << screen();
    keys("C-F4");
    ASSERT_TRUE(wait_for("Drive A: diskette 2 (new, blank)")) << screen();
    EXPECT_TRUE(fs::is_directory(disks + "/DISK02"));
    keys("C-F3");
    ASSERT_TRUE(wait_for("Drive A: empty")) << screen();
    keys("C-F4");
    ASSERT_TRUE(wait_for("Drive A: diskette 3")) << screen();
    // The notice goes by itself and leaves the program's screen as it was.
    ASSERT_TRUE(wait_for("Esc ends")) << screen();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (screen().find("Drive A:") != std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(screen().find("Drive A:"), std::string::npos) << screen();
    EXPECT_NE(screen().find("Shadows"), std::string::npos) << "the keys did nothing else\n" << screen();
    EXPECT_TRUE(fs::is_directory(disks + "/DISK03"));
    keys("Escape");
    EXPECT_EQ(exit_code(), 0);
}

TEST_F(Tmux, InstallerAtEightyByTwentyFourThroughTheChildAndBack)
{
    std::string installer = installer_station("station");
    start(installer);
    ASSERT_TRUE(wait_for("Choose one of the buttons below", 30)) << screen();
    std::string shown = screen();
    EXPECT_NE(shown.find("INSTALLING THE TINTING DATA UPDATE"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Replace        Cancel"), std::string::npos) << "the buttons are on the screen\n" << shown;

    // Enter under the notice would choose Ok unseen.
    resize(70, 24);
    ASSERT_TRUE(wait_for("Enlarge the terminal")) << screen();
    keys("Enter");
    ASSERT_TRUE(typed_keys_dropped(72)) << screen();
    resize(80, 24);
    ASSERT_TRUE(wait_for("Choose one of the buttons below")) << "the question is still open\n" << screen();

    // Replace: the diskette tool extracts the set as a child on the same
    // screen; then the installer's own screen is back, whole.
    keys("r");
    ASSERT_TRUE(wait_for("LABEL.DBF", 60)) << screen();
    EXPECT_EQ(query("#{alternate_on}"), "1") << "back on the alternate screen after the child";
    shown = screen();
    EXPECT_NE(shown.find("INSTALLING THE TINTING DATA UPDATE"), std::string::npos) << "repainted whole\n" << shown;
    keys("n");
    ASSERT_TRUE(wait_for("DATA SETS ON THIS STATION", 120)) << screen();
    EXPECT_EQ(query("#{alternate_on}"), "1");
    keys("Enter");
    EXPECT_EQ(exit_code(60), 0) << screen();
    EXPECT_EQ(query("#{alternate_on}"), "0") << "the shell's screen again at the end";
    EXPECT_FALSE(fs::exists(dir_ + "/station/c/VIDUZ001")) << "Ok was never chosen";
}

TEST_F(Tmux, ConflictDialogFocusOnTheLinuxConsole)
{
    std::string installer = installer_station("station");
    start(installer, "linux", 80, 25);
    ASSERT_TRUE(wait_for("Choose one of the buttons below", 30)) << screen();
    for (int focus = 0; focus < 2; ++focus) {
        Cells cells = buttons_focused("Replace        Cancel", focus);
        ASSERT_FALSE(cells.empty()) << screen();
        size_t ok = cell_at(cells, "Ok"), rep = cell_at(cells, "Replace"), can = cell_at(cells, "Cancel");
        Look focused = cells[focus == 0 ? ok + 1 : rep + 1].second;
        Look other = cells[focus == 0 ? rep + 1 : ok + 1].second;
        EXPECT_NE(focused, other) << "focus " << focus;
        for (size_t hot : {ok, rep, can}) {
            Look h = cells[hot].second;
            EXPECT_NE(h.fg, h.bg) << "hot key " << cells[hot].first << " invisible";
            EXPECT_NE(h, cells[hot + 1].second) << "hot key " << cells[hot].first << " like its label";
        }
        keys("Right");
    }
    keys("c"); // Cancel: nothing installed
    EXPECT_EQ(exit_code(60), 1) << screen();
}

} // namespace
