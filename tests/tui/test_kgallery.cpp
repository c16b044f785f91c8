// The gallery program as a user drives it, headless, by key script: what its
// transcript shows, and how it ends.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The status stays -1 unless the program ran and exited by itself, so a failed start cannot pass
// for exit code 0.
struct Result {
    int status = -1;
    std::string out;
};

std::string binary_dir()
{
    const char* d = std::getenv("STATION_BINARY_DIR");
    // The environment overrides the directory compiled in; a variable that is set but empty counts
    // as not set.
    return d && *d ? d : STATION_BINARY_DIR;
}

// Runs kgallery headless on the virtual clock with the key script; standard
// input is empty, so once the script is done every question gets its safe
// answer.
Result gallery(const std::string& script, const std::string& dump = "")
{
    // Single quotes let the shell pass on double quotes and line breaks in the script unchanged,
    // so a script must not contain a single quote itself.
    std::string cmd = "env DOS_SCREEN=headless DOS_CLOCK_SPEED=virtual DOS_KEYS='" + script + "'";
    if (!dump.empty()) cmd += " DOS_SCREEN_DUMP='" + dump + "'";
    // Error output is joined to the transcript, so tests can look for messages there too.
    cmd += " '" + binary_dir() + "/tools/kgallery' </dev/null 2>&1";
    Result r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // Comes after reading to the end of the output: the program could otherwise block on a full
    // pipe or be cut short by its closing.
    int st = ::pclose(p);
    // pclose gives a wait status, not the exit code. An end by a signal becomes -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The text after the last occurrence of marker.
std::string after(const std::string& s, const std::string& marker)
{
    size_t p = s.rfind(marker);
    // A missing marker gives an empty text, which still fails a comparison with "\n".
    return p == std::string::npos ? "" : s.substr(p + marker.size());
}

TEST(Gallery, EscOnTheFirstScreenEnds)
{
    Result r = gallery("Esc");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Frame styles"), std::string::npos);
    // Only the line end follows the last key shown, so nothing more was drawn after Esc.
    EXPECT_EQ(after(r.out, "> Esc"), "\n") << r.out;
}

TEST(Gallery, EndsByItselfWhenTheKeysRunOut)
{
    Result r = gallery("Down Down Enter");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Colour schemes 0 to 50"), std::string::npos) << r.out;
    // The script stops inside a page. The transcript marks the question left without a key, and
    // the program still ends with 0.
    EXPECT_NE(r.out.find("> (no key)"), std::string::npos) << r.out;
}

TEST(Gallery, PagesRespondToTheirKeys)
{
    struct Case {
        const char* name;
        const char* script;
        const char* shown; // on the transcript after the keys
    } cases[] = {
        {"menu moves and chooses", "Down Down Down Enter Right Down Enter", "Chosen: Rulers"},
        {"disabled menu item is skipped", "Down Down Down Enter Down Down Down Enter", "Chosen: Labels"},
        {"menu left with Esc", "Down Down Down Enter Esc", "Left with Esc at Bases"},
        {"typed name", "Down Down Down Down Enter \"Ann\" Enter Esc", "Name: [Ann"},
        {"name cancelled", "Down Down Down Down Enter \"Ann\" Esc Esc", "Name cancelled"},
        {"button hot key", "End Up Enter d", "Pressed: Delete"},
        {"button by arrows", "End Up Enter Down Enter", "Pressed: Print"},
        {"choice by hot key", "End Enter r", "Chosen: Replace"},
        {"choice by arrows", "End Enter Right Right Enter", "Chosen: Cancel"},
        {"choice cancelled", "End Enter Esc", "No choice"},
        {"choice timed out", "End Enter wait 11s", "No choice"},
    };
    for (const Case& c : cases) {
        // A new process for each case, so every script starts from the first screen. Scripts need
        // not lead back out, since the program ends once the keys run out. The 11 seconds of the
        // last case pass on the virtual clock.
        Result r = gallery(c.script);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.name << "\n" << r.out;
    }
}

TEST(Gallery, TheMenuBackAfterAPageIsReportedWhole)
{
    Result r = gallery("Down Enter Esc Esc");
    EXPECT_EQ(r.status, 0) << r.out;
    // Between leaving the page and ending: the whole menu again.
    size_t back = r.out.find("> Esc");
    ASSERT_NE(back, std::string::npos) << r.out;
    std::string again = r.out.substr(back, r.out.rfind("> Esc") - back);
    for (const char* item :
         {"Frame styles", "Shadows", "Colour schemes", "Menu", "Input fields", "Buttons", "Choice dialog"})
        EXPECT_NE(again.find(std::string(item) + "\n"), std::string::npos) << item << "\n" << r.out;
}

TEST(Gallery, ScreenDumpOfTheFrameStyles)
{
    std::string dump = ::testing::TempDir() + "kgallery-frames.dump";
    // A dump left by an earlier run could otherwise be taken for this one's.
    std::remove(dump.c_str());
    Result r = gallery("Enter dump frames; Esc Esc", dump);
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream in(dump);
    std::stringstream ss;
    ss << in.rdbuf();
    // Skips to the section named in the script's dump command. If it is not there, substr throws
    // and the test fails.
    std::string d = ss.str().substr(ss.str().find("frames ==="));
    // Rows 2 and 12 hold the top edges of the eight styles.
    EXPECT_NE(d.find("02 |  ┌───────────────┐  ╔═══════════════╗  ╒═══════════════╕  ╓───────────────╖    |"),
              std::string::npos)
        << d;
    // Of the last four styles the first two have horizontal edges only and the other two sides
    // only, so their top row shows either a plain line or two uprights.
    EXPECT_NE(d.find("12 |  ─────────────────  ═════════════════  │               │  ║               ║    |"),
              std::string::npos)
        << d;
    std::remove(dump.c_str());
}

// Each sample fills its field to the last column: it must stay there, not
// scroll out of its one-row field.
TEST(Gallery, ScreenDumpOfTheColourSchemes)
{
    std::string dump = ::testing::TempDir() + "kgallery-schemes.dump";
    std::remove(dump.c_str());
    Result r = gallery("Down Down Enter dump schemes; Esc Esc", dump);
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream in(dump);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string d = ss.str().substr(ss.str().find("schemes ==="));
    EXPECT_NE(d.find("02 |   0  sample    1  sample    2  sample    3  sample    4  sample    5  sample   |"),
              std::string::npos)
        << d;
    EXPECT_NE(d.find("18 |  48  sample   49  sample   50  sample    "), std::string::npos) << d;
    std::remove(dump.c_str());
}

TEST(Gallery, MalformedKeyScriptIsRefused)
{
    Result r = gallery("Down\nEnter\nNoSuchKey");
    // A bad script has its own exit code, 2, apart from the 0 of a normal end. The message counts
    // script lines from 1, and the unknown key is on the third.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("line 3"), std::string::npos) << r.out;
}

} // namespace
