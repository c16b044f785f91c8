// The registry on the screen: the conflict dialog with its box, texts and
// buttons answered by key script, and the listing of the data sets, both
// inside the screen and the screen given back exactly as it was.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "installer/uk_regist.h"
#include "test_unpak_fixture.h"

using namespace unpak_test;
using station::Row;

#include "test_screen_cells.h"

namespace {

using namespace screen_test;
int ch(const Screen& s, int row, int col) { return s[size_t(row * machine::COLS + col)].ch; }

class RegistryScreen : public PackageStation {
protected:
    void SetUp() override
    {
        PackageStation::SetUp();
        tui_screen_start(0);
        tui_set_break(1);
        tui_set_blink(0);
        tui_set_palette();
        tui_clear_window(0, 0, 24, 79, tui_get_attr());
        tui_colour_scheme(48, 1);
        tui_frame(3, 0, 24, 79, tui_box_chars(1));
        // Something under every cell, so that a cell not given back shows.
        for (int r = 4; r < 24; ++r) tui_fill_rect(r, 1, r, 78, 'a' + r % 26, -1);
        g_at_key.clear();
        tui_set_idle(capture);
        registry_reset();
    }
    void TearDown() override
    {
        tui_set_idle(nullptr);
        registry_reset();
        tui_reset();
        PackageStation::TearDown();
    }
    void keys(const std::string& script) { ASSERT_EQ(machine::load_key_script(script), ""); }
};

} // namespace

TEST_F(RegistryScreen, ConflictDialogAnswers)
{
    struct Case {
        const char* script;
        int answer;
    };
    const Case cases[] = {
        {"o", 1},
        {"r", 2},
        {"C", 3},
        {"Enter", 1}, // Enter presses the focused first button
        {"Right Enter", 2},
        {"Esc x c", 3}, // Esc is not an answer here
        {"", 0},        // no key can come: none chosen
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.script);
        const Screen before = screen();
        machine::clear_key_script();
        keys(k.script);
        g_at_key.clear();
        EXPECT_EQ(conflict_dialog(5000, 4711, "C:\\VIDUZ", "C:\\VIDUZ001"), k.answer);
        EXPECT_EQ(screen(), before) << "the dialog gives the screen back";
    }
    ASSERT_FALSE(g_at_key.empty());
    const Screen& s = g_at_key.front();
    // Box (1,1,16,64) centred to (4,8,19,71), then two rows lower.
    EXPECT_EQ(ch(s, 6, 8), 0xC9);
    EXPECT_EQ(ch(s, 6, 71), 0xBB);
    EXPECT_EQ(ch(s, 21, 8), 0xC8);
    EXPECT_EQ(ch(s, 21, 71), 0xBC);
    EXPECT_NE(row_of(s, 8).find("Message 36"), std::string::npos) << row_of(s, 8);
    EXPECT_NE(row_of(s, 10).find("Message 37 <<C:\\VIDUZ>>"), std::string::npos);
    EXPECT_NE(row_of(s, 11).find("Message 385000 Message 39"), std::string::npos);
    EXPECT_NE(row_of(s, 12).find("Message 404711"), std::string::npos);
    EXPECT_NE(row_of(s, 14).find("Message 41 <<C:\\VIDUZ001>>"), std::string::npos);
    EXPECT_NE(row_of(s, 15).find("Message 42 <<C:\\VIDUZ>>"), std::string::npos);
    EXPECT_NE(row_of(s, 17).find("Message 44"), std::string::npos);
    const std::string buttons = text(s, 19, 13, 54);
    EXPECT_LT(buttons.find("Ok"), buttons.find("Replace"));
    EXPECT_LT(buttons.find("Replace"), buttons.find("Cancel"));
    EXPECT_EQ(attr(s, 8, 40), tui_colour_scheme(31, 0));
}

TEST_F(RegistryScreen, ConflictDialogKeepsLongPathsInsideItsBox)
{
    const std::string path = "C:\\" + std::string(77, 'P');
    keys("c");
    EXPECT_EQ(conflict_dialog(2147483647, 4711, path.c_str(), "C:\\VIDUZ999"), 3);
    ASSERT_FALSE(g_at_key.empty());
    const Screen& s = g_at_key.front();
    for (int r = 7; r <= 20; ++r) {
        EXPECT_EQ(ch(s, r, 8), 0xBA) << "left frame, row " << r;
        EXPECT_EQ(ch(s, r, 71), 0xBA) << "right frame, row " << r;
        EXPECT_EQ(ch(s, r, 7), 'a' + r % 26) << "nothing left of the box, row " << r;
    }
    EXPECT_EQ(text(s, 10, 9, 62).find("Message 37 <<C:\\PPP"), 0u) << text(s, 10, 9, 62);
    EXPECT_EQ(text(s, 10, 70, 1), "~") << "the cut is marked, in the box's last column";
    EXPECT_EQ(text(s, 15, 70, 1), "~") << "the replace line too";
    EXPECT_EQ(text(s, 14, 70, 1), " ") << "a line that fits has no mark";
}

TEST_F(RegistryScreen, ListingFitsTheScreenAndMarksThisDataSet)
{
    struct Case {
        int records;
        int marked; // record (from 1) that holds this update's DATAID; 0 none
    };
    for (const Case& k : {Case{3, 2}, Case{30, 22}, Case{12, 0}}) {
        SCOPED_TRACE(std::to_string(k.records) + " records");
        std::vector<Row> rows;
        for (int i = 1; i <= k.records; ++i) {
            std::string id = std::to_string(i == k.marked ? 4711 : i);
            rows.push_back({{"DATAID", std::string(10 - id.size(), ' ') + id},
                            {"PATH", "C:\\DATA" + std::to_string(i) + "\\" + std::string(60, 'X')},
                            {"DESCR", std::string(32, 'D')}});
        }
        for (const char* ntx : {"DATACTL.NTX", "CTLID.NTX", "CTLPATH.NTX"})
            if (st.exists(std::string("C:\\LOCAL\\") + ntx)) st.remove(std::string("C:\\LOCAL\\") + ntx);
        st.table("C:\\LOCAL", "DATACTL",
                 {{"DATAID", 'C', 10, 0}, {"PATH", 'C', 80, 0}, {"DISP_ID", 'C', 48, 0}, {"DESCR", 'C', 32, 0}}, rows);
        registry_reset();
        const Screen before = screen();
        machine::clear_key_script();
        keys("Enter");
        g_at_key.clear();
        registry_list(4711);
        EXPECT_EQ(screen(), before) << "the listing gives the screen back, column 3 included";
        ASSERT_EQ(g_at_key.size(), 1u);
        const Screen& s = g_at_key[0];
        // Header box and hint.
        EXPECT_EQ(ch(s, 4, 3), 0xDA);
        EXPECT_EQ(ch(s, 6, 76), 0xD9);
        EXPECT_NE(row_of(s, 5).find("Message 34"), std::string::npos);
        // The hint under a short list; a long one covers it.
        if (k.records <= 11) {
            EXPECT_EQ(text(s, 22, 52, 10), "Message 35") << row_of(s, 22);
        }
        // The list: at most 15 rows, its frame ending on row 24 at the latest,
        // every line cut at the frame.
        const int shown = k.records > 11 ? 15 : k.records;
        EXPECT_EQ(ch(s, 8, 3), 0xDA);
        EXPECT_EQ(ch(s, 9 + shown, 3), 0xC0) << "bottom of the list";
        EXPECT_EQ(ch(s, 9, 79), 0xB3) << "the frame's right edge, not text";
        const std::string first = text(s, 9, 4, 75);
        EXPECT_EQ(first.find("ID :"), 4u) << first;
        // The line of this update is marked and current.
        int current_row = -1;
        int enabled = 0, current = 0, empty = 0, disabled = 0;
        tui_push_state();
        tui_colour_scheme(44, 1);
        tui_get_menu_colours(&enabled, &current, &empty, &disabled);
        tui_pop_state();
        for (int r = 9; r < 9 + shown; ++r)
            if (attr(s, r, 10) == current) current_row = r;
        ASSERT_GE(current_row, 0);
        if (k.marked) {
            EXPECT_EQ(text(s, current_row, 5, 21), "-> ID :       4711-C:") << row_of(s, current_row);
        } else {
            EXPECT_EQ(current_row, 9) << "the first line without a marked one";
        }
    }
}

TEST_F(RegistryScreen, ListingWithoutARegistryShowsItsHeaderOnly)
{
    st.file("C:\\LOCAL\\DATACTL.DBF", "damaged");
    const Screen before = screen();
    registry_list(4711);
    EXPECT_EQ(screen(), before);
    EXPECT_TRUE(g_at_key.empty()) << "nothing to wait for";
}

// Every colour scheme is 0 on a monochrome display; the buttons must not be
// drawn in attribute 0 all the same.
TEST_F(RegistryScreen, ConflictDialogButtonsShowOnMonochrome)
{
    tui_reset();
    machine::set_monochrome(true);
    tui_screen_start(0);
    tui_set_idle(capture);
    ASSERT_EQ(tui_is_colour(), 0);
    keys("c");
    g_at_key.clear();
    EXPECT_EQ(conflict_dialog(5000, 4711, "C:\\VIDUZ", "C:\\VIDUZ001"), 3);
    ASSERT_FALSE(g_at_key.empty());
    const Screen& s = g_at_key.front();
    const std::string buttons = text(s, 19, 13, 54);
    const size_t ok = buttons.find("Ok"), replace = buttons.find("Replace");
    ASSERT_NE(ok, std::string::npos) << buttons;
    ASSERT_NE(replace, std::string::npos) << buttons;
    EXPECT_NE(attr(s, 19, 13 + int(ok)), 0);
    EXPECT_NE(attr(s, 19, 13 + int(replace) + 1), 0);
    EXPECT_NE(attr(s, 19, 13 + int(replace)), attr(s, 19, 13 + int(ok))) << "the focused button stands out";
    machine::set_monochrome(false);
}
