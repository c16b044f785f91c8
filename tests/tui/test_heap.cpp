// The library's heap blocks in the tracked heap's log: every block released,
// and the window blocks named by the module and line the log readers know.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "platform/dos/dos.h"
#include "tui/tui_list.h"
#include "tui_fixture.h"
#include "ulib/mdebug.h"

namespace {

namespace fs = std::filesystem;

// Runs windows, a button list and a menu with heap tracking on, then reads the tracker's log back
// and pairs each allocation with its release. The setup puts MDEBUG in the environment before
// restarting the tracker, and starts the screen only after that. The log parser groups records by
// pointer in log order, which the pairing in the test relies on.
class Heap : public tuitest::Screen {
protected:
    fs::path c;
    void SetUp() override
    {
        Screen::SetUp();
        c = folder('C');
        dos::putenv("MDEBUG=1");
        mdebug_restart();
        tui_screen_start(0);
    }
    void TearDown() override
    {
        tui_screen_stop(0);
        mdebug_restart();
        Screen::TearDown();
    }
    struct Record {
        bool anew;
        std::string module;
        int line;
    };
    // pointer -> its records in log order
    std::map<std::string, std::vector<Record>> blocks()
    {
        std::ifstream in(c / "MDEBUG" / "MDEBUG.LOG", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        static const std::regex rec(
            R"re( *([0-9A-F]{4,}:[0-9A-F]{4}) \d{5} (anew|free) \d{5} .{6} "(.{12})" \( *(\d+)\))re");
        std::map<std::string, std::vector<Record>> out;
        std::string all = ss.str();
        for (std::sregex_iterator it(all.begin(), all.end(), rec), end; it != end; ++it) {
            std::string module = (*it)[3];
            // The log pads module names with blanks to twelve characters, so "tui_push" and its
            // four blanks are cut at index 8. A wholly blank name gives npos, and npos + 1 wraps
            // to 0, leaving an empty string.
            module.erase(module.find_last_not_of(' ') + 1);
            out[(*it)[1]].push_back(Record{(*it)[2] == "anew", module, std::stoi((*it)[4])});
        }
        return out;
    }
};

TEST_F(Heap, EveryBlockIsReleasedByItsModule)
{
    ASSERT_TRUE(mdebug_tracking());
    tui_set_shadow(0x08);
    ASSERT_EQ(tui_push_window(2, 2, 12, 42), 0);
    tui_open_window(2, 2, 10, 40, tui_box_chars(1));
    tui_list list;
    tui_list_init(&list);
    for (int i = 0; i < 3; ++i) {
        tui_button b(5, 4 + i * 10, 5, 12 + i * 10, 0x70, 0x1F, "Ok", nullptr);
        tui_list_add(&list, b, 1, 1, i + 1);
    }
    tui_list_hotkeys(&list, nullptr);
    tui_list_draw(&list);
    // Keys are queued before the call that consumes them; Enter presses the first button, whose
    // number is 1.
    key(TUI_KEY_ENTER);
    EXPECT_EQ(tui_list_key(&list, tui_getkey()), 1); // the press pushes and pops a window
    tui_list_free(&list);
    // Makes the menu save the screen beneath it, which adds the third tui_save block to the two
    // from the windows.
    tui_set_menu_save(1);
    key(TUI_KEY_ENTER);
    int cur = 0, first = 0;
    tui_menu_texts(3, 3, 2, 1, 8, &cur, &first, nullptr, "a", "b", nullptr);
    EXPECT_EQ(tui_pop_window(), 0);

    // Read only after the list is freed and the window popped, or their blocks would still look
    // unreleased.
    auto all = blocks();
    ASSERT_FALSE(all.empty());
    int windows = 0, saves = 0;
    for (const auto& [ptr, recs] : all) {
        // Blocks may be reused: records alternate anew, free.
        for (size_t i = 0; i < recs.size(); ++i) EXPECT_EQ(recs[i].anew, i % 2 == 0) << ptr;
        // An odd count means the last allocation at this address was never released; the message
        // names where it was made.
        EXPECT_EQ(recs.size() % 2, 0u) << ptr << " " << recs.back().module << " " << recs.back().line;
        // Steps through anew and free pairs; the bound skips an unpaired last record, which the
        // check above has already reported.
        for (size_t i = 0; i + 1 < recs.size(); i += 2) {
            const Record &a = recs[i], &f = recs[i + 1];
            EXPECT_EQ(a.module, f.module) << ptr;
            if (a.module == "tui_push") {
                ++windows;
                EXPECT_EQ(a.line, 49);
                EXPECT_EQ(f.line, 103);
            }
            if (a.module == "tui_save") {
                ++saves;
                EXPECT_EQ(a.line, 69);
                EXPECT_EQ(f.line, 436);
            }
        }
    }
    EXPECT_EQ(windows, 2); // the dialog's and the pressed look's
    EXPECT_EQ(saves, 3);   // and the menu's saved screen
}

} // namespace
