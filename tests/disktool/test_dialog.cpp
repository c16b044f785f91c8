// What the tool shows: boxes where and how big they should be, in their
// colours, the log area with its twenty lines, texts kept inside the screen
// and their frames, archiver texts shown as they are, and the title bar of
// every mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kt_fixture.h"
#include "platform/machine/speaker.h"
#include "ulib/ul_path.h"

using namespace kttest;

namespace {

// Both ends are included, so columns 2 to 15 give 14 bytes. The bytes are the raw cell codes, with
// frame characters passed through as they are.
std::string row_bytes(int row, int left, int right)
{
    std::string s;
    for (int c = left; c <= right; ++c) s += char(machine::cell(row, c).ch);
    return s;
}

// What the screen held while a KEY_WAIT box waited for its key.
machine::Cell seen[machine::ROWS][machine::COLS];
// The value -1 stands for "no box has waited yet", which no real window depth can be mistaken for.
// It outlives a test, so a test that must prove a wait happened sets it back to -1 first.
int seen_depth = -1;
// Installed as the idle hook, this runs while a box waits for its key. It copies the screen first
// and pushes Enter last, because the key ends the wait and the box is then taken off the screen.
// Calls with a phase other than 0 do nothing.
void snapshot_and_answer(int phase)
{
    if (phase != 0) return;
    for (int r = 0; r < machine::ROWS; ++r)
        for (int c = 0; c < machine::COLS; ++c) seen[r][c] = machine::cell(r, c);
    seen_depth = tui_window_depth();
    machine::push_key({13, 0x1C});
}
// The counterpart of row_bytes for the snapshot: once a KEY_WAIT call has returned, the live
// screen no longer holds the box.
std::string seen_text(int row, int left, int right)
{
    std::string s;
    for (int c = left; c <= right; ++c) s += char(seen[row][c].ch);
    return s;
}

class Dialogs : public Station {
protected:
    void SetUp() override
    {
        Station::SetUp();
        in_process(KT_CREATE);
        // Tones from the setup are dropped here, so a test that counts beeps counts its own boxes
        // alone.
        machine::clear_tones();
        tui_screen_start(0);
        tui_set_autoscroll(0);
        tui_set_blink(0);
    }
    void TearDown() override
    {
        // The hook is taken out here as well, so it does not reach the next test when an ASSERT
        // leaves a test early.
        tui_set_idle(nullptr);
        Station::TearDown();
    }
};

} // namespace

TEST_F(Dialogs, BoxesAreCentredAndSizedByTheirLines)
{
    // Boxes are centred on 80 by 25 with the widest line plus 4 columns. "ERROR : Writing
    // diskette" has 24 characters, so its box is 28 wide and starts at (80 - 28) / 2 = 26. With
    // one line and no key line it is 5 rows high and starts at row 10.
    struct Case {
        int mode, entry, key_line;
        const char* extra;
        int top, left, bottom, right;
        int scheme;
        const char* line1; // as shown, trimmed
    } cases[] = {
        // the key line is the widest: 41 + 4 columns, 1 line: 2 + 3 + 2 rows
        {DLG_INFO, 23, KEY_ESC_HINT, nullptr, 9, 17, 15, 61, 49, "Invalid Diskette !!!"},
        {DLG_INFO, 16, KEY_NONE, nullptr, 9, 27, 15, 52, 49, "Delete temporary files"},
        {DLG_WARNING, 13, KEY_NONE, "%s ", 10, 38, 14, 41, 36, ""},
        {DLG_ERROR, 17, KEY_NONE, nullptr, 10, 26, 14, 53, 37, "ERROR : Writing diskette"},
        {DLG_ERROR, 19, KEY_ESC_HINT, " %s NOT found !!", 9, 17, 15, 61, 37,
         "ERROR : directory c:\\_tempo_ NOT found !!"},
        // the prefix's own entry: the prefix once
        {DLG_ERROR, 3, KEY_NONE, " copying file %s", 10, 22, 14, 56, 37, "ERROR : copying file c:\\_tempo_"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.entry);
        // The bare "%s " case gets an empty string, which leaves a box with no text at all: 4
        // columns wide, 38 to 41.
        if (k.extra && std::strcmp(k.extra, "%s ") == 0)
            disk_dialog(k.mode, k.entry, k.key_line, k.extra, "");
        else if (k.extra)
            disk_dialog(k.mode, k.entry, k.key_line, k.extra, "c:\\_tempo_");
        else
            disk_dialog(k.mode, k.entry, k.key_line);
        EXPECT_EQ(tui_window_depth(), 1) << "the box stays until it is closed";
        // Opposite corners of the double frame pin down both the place and the size of the box.
        EXPECT_EQ(machine::cell(k.top, k.left).ch, 0xC9);
        EXPECT_EQ(machine::cell(k.bottom, k.right).ch, 0xBC);
        EXPECT_EQ(machine::cell(k.top, k.left).attr, tui_colour_scheme(k.scheme, 0));
        std::string row = row_bytes(k.top + 2, k.left + 1, k.right - 1);
        size_t b = row.find_first_not_of(' '), e = row.find_last_not_of(' ');
        // An all-blank row gives npos for b, and substr would throw on it, so the empty text is
        // handled apart.
        EXPECT_EQ(b == std::string::npos ? "" : row.substr(b, e - b + 1), k.line1);
        if (*k.line1) {
            // The row string starts at column left + 1, hence the shift back to screen columns.
            // For "ERROR : Writing diskette", b is 1 and left is 26, which gives column 28.
            EXPECT_EQ(int(b) + k.left + 1, tui_center_col(k.line1, k.left, k.right));
        }
        disk_dialog(DLG_CLOSE, 0, 0);
        EXPECT_EQ(tui_window_depth(), 0);
        EXPECT_EQ(machine::cell(k.top, k.left).ch, ' ') << "the screen below comes back";
    }
    // An error box beeps low; the others do not.
    int errors = 0;
    // The table holds three DLG_ERROR cases. A count of exactly 3 shows that each beeped once at
    // 988 Hz and that no other box used that tone.
    for (auto& t : machine::tones()) errors += t.hz == 988 ? 1 : 0;
    EXPECT_EQ(errors, 3);
}

TEST_F(Dialogs, AKeyWaitBoxWaitsForItsKeyAndCloses)
{
    tui_set_idle(snapshot_and_answer);
    // The call comes back only after the hook has pushed its key, so the box is judged by the
    // snapshot and its removal by the live screen.
    disk_dialog(DLG_INFO, 23, KEY_WAIT);
    // 24 + 4 = 28 wide, 7 high: top 9, left 26.
    EXPECT_EQ(seen_depth, 1);
    EXPECT_EQ(seen[9][26].ch, 0xC9);
    EXPECT_EQ(seen[15][53].ch, 0xBC);
    EXPECT_EQ(seen_text(11, 30, 49), "Invalid Diskette !!!");
    EXPECT_EQ(seen_text(13, 28, 51), "Press a key to continue.");
    EXPECT_EQ(tui_window_depth(), 0);
    EXPECT_EQ(machine::cell(9, 26).ch, ' ');
}

TEST_F(Dialogs, LongTextsWrapInsideTheScreenAndLoseNothing)
{
    // 300 characters fill three rows of 76 and leave 72 for a fourth. With the key line and the
    // spacing the box is 10 rows high, so its last row is top + 9.
    std::string name(300, 'N');
    disk_dialog(DLG_WARNING, 13, KEY_ESC_HINT, "%s ", name.c_str());
    // 76 columns of text a row, as many rows as it takes: the box spans 80
    // columns and stays on the screen, 4 rows of text high.
    int top = -1;
    for (int r = 0; r < machine::ROWS && top < 0; ++r)
        if (machine::cell(r, 0).ch == 0xC9) top = r;
    ASSERT_GE(top, 0);
    EXPECT_EQ(machine::cell(top + 9, 79).ch, 0xBC);
    std::string shown;
    for (int r = top + 2; r < top + 6; ++r) {
        std::string row = row_bytes(r, 2, 77);
        // The last row is centred with 2 blanks on either side of its 72 characters, so the rows
        // are trimmed before they are joined.
        shown += row.substr(row.find_first_not_of(' '), row.find_last_not_of(' ') - row.find_first_not_of(' ') + 1);
    }
    EXPECT_EQ(shown, name);
    disk_dialog(DLG_CLOSE, 0, 0);

    // An archiver's verdict at the end of a long text is kept, on a row of
    // its own when the words do not fit.
    std::string path = "alphadir/betadire/gammadir/deltadir/epsilond/zetadire/verylong2.txt";
    // The path has 67 characters and ": its DOS" adds 9, which fills a row of 76 exactly. The next
    // word has to start a new row.
    std::string text = path + ": its DOS name VERYLONG.TXT is taken by verylong1.txt; not extracted";
    tui_set_idle(snapshot_and_answer);
    kt.msg_kind = TAR_MSG_OTHER;
    seen_depth = -1;
    archiver_message(text.c_str());
    tui_set_idle(nullptr);
    EXPECT_EQ(seen_depth, 1);
    std::string seen_all;
    // The newline between rows keeps a search from matching across them: each piece must stand
    // whole on one row.
    for (int r = 0; r < machine::ROWS; ++r) seen_all += seen_text(r, 0, 79) + "\n";
    EXPECT_NE(seen_all.find(" " + path + ": its DOS "), std::string::npos) << seen_all;
    EXPECT_NE(seen_all.find(" name VERYLONG.TXT is taken by verylong1.txt; not extracted "), std::string::npos)
        << seen_all;

    kt_draw_screen();
    // The log's text columns are 2 to 78, 77 in all. "Extract : " takes 10, so 67 of the 90 x fit.
    // The remaining 23 and "END" go on a second row indented by 2, and both rows count in
    // log_lines.
    disk_dialog(DLG_LOG, 14, KEY_NONE, " %s", (std::string(90, 'x') + "END").c_str());
    EXPECT_EQ(row_bytes(4, 2, 78), "Extract : " + std::string(67, 'x'));
    EXPECT_EQ(row_bytes(5, 2, 29), "  " + std::string(23, 'x') + "END");
    EXPECT_EQ(machine::cell(4, 79).ch, 0xB3) << "the log area's frame stays";
    EXPECT_EQ(kt.log_lines, 2);
}

TEST_F(Dialogs, TheLogAreaShowsTwentyLinesAndScrolls)
{
    kt_draw_screen();
    // Rows 4 to 23 hold twenty entries. The twenty-first pushes FILE01 out, so FILE02 is at the
    // top.
    for (int i = 1; i <= 21; ++i) disk_dialog(DLG_LOG, 2, KEY_NONE, " FILE%02d", i);
    EXPECT_EQ(row_bytes(4, 2, 15), "Copied: FILE02");
    EXPECT_EQ(row_bytes(23, 2, 15), "Copied: FILE21");
    EXPECT_EQ(machine::cell(24, 2).ch, 0xC4) << "the bottom frame is not scrolled into";
    EXPECT_EQ(machine::cell(3, 2).ch, 0xC4);
    EXPECT_EQ(machine::cell(4, 0).ch, 0xB3);
    EXPECT_EQ(machine::cell(4, 2).attr, tui_colour_scheme(48, 0));
}

TEST_F(Dialogs, ArchiverTextsGoWhereTheirKindSays)
{
    kt_draw_screen();
    struct Case {
        int mode;
        const char* shown;
    } cases[] = {
        {KT_CREATE, "Copied: sub/x.dat"}, {KT_VERIFY, "Check file: sub/x.dat"}, {KT_EXTRACT, "Extract : sub/x.dat"}};
    int row = 4;
    for (const Case& k : cases) {
        kt.mode = k.mode;
        // Set anew for each message, because archiver_message puts msg_kind back to -1 when it is
        // done.
        kt.msg_kind = TAR_MSG_NAME;
        archiver_message("\r\nsub/x.dat\r\n");
        EXPECT_EQ(kt.msg_kind, -1);
        std::string want = k.shown;
        EXPECT_EQ(row_bytes(row, 2, 1 + int(want.size())), want);
        // A blank right after the name shows that the line ends around it were stripped and not
        // drawn as characters.
        EXPECT_EQ(machine::cell(row, 2 + int(want.size())).ch, ' ');
        ++row;
    }
    // Anything else is a warning box, its text shown as it is: a "%" in a
    // file name is no format.
    tui_set_idle(snapshot_and_answer);
    kt.msg_kind = TAR_MSG_OTHER;
    archiver_message("100%s%n%d: does not exist\n");
    EXPECT_EQ(seen_depth, 1);
    bool found = false;
    for (int r = 0; r < machine::ROWS; ++r)
        found |= seen_text(r, 0, 79).find("100%s%n%d: does not exist") != std::string::npos;
    EXPECT_TRUE(found);
    EXPECT_EQ(tui_window_depth(), 0);
    EXPECT_EQ(kt.msg_kind, -1);
}

TEST_F(Dialogs, TitleBarOfEveryMode)
{
    struct Case {
        int mode, dir_mode;
        const char* set;
        const char* title;
        const char* product;
        bool root;
    } cases[] = {
        {KT_CREATE, 0, "", " DISKETTE CREATION ", "KALDERAN ver. 4.7", true},
        {KT_CREATE, 1, "SET1", " DIRECTORY C:\\DISKINST\\SET1 CREATION ", "KALDERAN ver. 4.7", true},
        {KT_VERIFY, 0, "", " DISKETTE VERIFY ", "KALDERAN ver. 4.7", true},
        {KT_EXTRACT, 0, "", " DISKETTE EXTRACTION ", "UNKALDERAN ver. 4.7", false},
        {KT_EXTRACT, 1, "", " DIRECTORY EXTRACTION ", "UNKALDERAN ver. 4.7", false},
    };
    dos::putenv("VARIC=DATADIR c:\\station");
    // Called after both changes of VARIC, here and at the end, so that the title bar shows this
    // DATADIR and later tests do not inherit it.
    paths_reset();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.title);
        kt.mode = k.mode;
        kt.dir_mode = k.dir_mode;
        std::snprintf(kt.set_name, sizeof kt.set_name, "%s", k.set);
        // Without this, what a longer title left behind could still be on the row when a shorter
        // one is checked.
        machine::clear_screen();
        kt_draw_screen();
        std::string title = k.title, product = k.product;
        // " DISKETTE CREATION " has 19 characters and starts at column (80 - 19) / 2 = 30. The
        // product name is set flush right instead and ends at column 77.
        int col = (80 - int(title.size())) / 2;
        EXPECT_EQ(row_bytes(1, col, col + int(title.size()) - 1), title);
        EXPECT_EQ(row_bytes(1, 78 - int(product.size()), 77), product);
        // Compared with the flag so that it checks both ways: the directory must show when
        // creating and verifying, and must not when extracting.
        EXPECT_EQ(row_bytes(1, 2, 11) == "C:\\STATION", k.root);
        EXPECT_EQ(machine::cell(0, 0).ch, 0xDA);
        EXPECT_EQ(machine::cell(3, 0).ch, 0xDA) << "the log area below";
        EXPECT_EQ(machine::cell(24, 79).ch, 0xD9);
    }
    dos::putenv("VARIC=");
    paths_reset();
}

TEST_F(Dialogs, ACutNeverSplitsADoubleByteCharacter)
{
    tui_set_charset(TUI_CS_932);
    tui_set_dbcs(2);
    kt_draw_screen();
    // The 77th column would take the first byte of a double-byte character.
    std::string name = std::string(66, 'x') + "\x82\xA0" + "yy";
    disk_dialog(DLG_LOG, 14, KEY_NONE, " %s", name.c_str());
    EXPECT_EQ(row_bytes(4, 2, 77), "Extract : " + std::string(66, 'x'));
    EXPECT_EQ(machine::cell(4, 78).ch, ' ');
    // The expected frame byte comes from the box character table, because 0xB3 is a half-width
    // katakana in code page 932.
    EXPECT_EQ(machine::cell(4, 79).ch, static_cast<unsigned char>(tui_box_chars(1)[3])) << "the frame stays";
}

TEST_F(Dialogs, TheUsageBoxIsDrawnOnTheScreenForATerminal)
{
    tui_set_idle(snapshot_and_answer);
    seen_depth = -1;
    kt_usage_screen("/X");
    tui_set_idle(nullptr);
    // An ASSERT, since everything below reads the snapshot, which would be stale or empty if no
    // box had waited.
    ASSERT_NE(seen_depth, -1) << "it waited for a key";
    // The box's own lines, centred, code page 437 frame cells and all.
    std::string box = kt_usage_text();
    std::vector<std::string> want{"KALTAR: Unknown option \"/X\"", ""};
    // Splits the usage text into lines, leaving out its first character. The text must end in a
    // newline: the loop stops only when b has passed the last one.
    for (size_t b = 1; b < box.size();) {
        size_t e = box.find('\n', b);
        want.push_back(box.substr(b, e - b));
        b = e + 1;
    }
    want.push_back("");
    want.push_back("Press a key to continue.");
    int top = (25 - int(want.size())) / 2;
    for (size_t i = 0; i < want.size(); ++i) {
        std::string row = seen_text(top + int(i), 0, 79);
        int col = (80 - int(want[i].size())) / 2;
        EXPECT_EQ(row.substr(size_t(col), want[i].size()), want[i]) << i;
        // The first character that is not blank must be at the centred column, so nothing stands
        // to the left of it. For an empty line the whole row must be blank.
        EXPECT_EQ(row.find_first_not_of(' '), want[i].empty() ? std::string::npos : size_t(col)) << i;
    }
    // Row top + 2 is the first line of the usage box, after the message and its blank line. The
    // cast is needed because char may be signed, and 0xDA would then compare as negative.
    EXPECT_EQ(static_cast<unsigned char>(seen_text(top + 2, 0, 79)[12]), 0xDA);
}
