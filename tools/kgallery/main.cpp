// kgallery: a walk through the text UI library for people who want to see
// it: every frame style, shadows, the colour schemes, a menu, input fields,
// push buttons and the choice dialog.  The first screen is a menu of these
// pages; Esc there ends the program.  Runs on a terminal or, without one,
// headless (DOS_SCREEN=headless), driven by a key script (DOS_KEYS).
#include <cstdio>
#include <cstring>

#include "platform/dos/startup.h"
#include "platform/machine/machine.h"
#include "tui/tui.h"
#include "tui/tui_list.h"

namespace {

// Fills all 80 cells of the bottom row before writing, so a shorter text leaves nothing of a
// longer one behind. The text itself keeps to columns 1 to 78, one blank cell at either end.
void status(const char* text)
{
    tui_push_state();
    tui_colour_scheme(TUI_BLACK_ON_LIGHT_GREY, 1);
    tui_clear_window(24, 0, 24, 79, tui_get_attr());
    tui_set_cursor(24, 1);
    tui_puts_rect(24, 1, 24, 78, text, 0);
    tui_pop_state();
}

void title(const char* text)
{
    tui_push_state();
    tui_colour_scheme(TUI_BLACK_ON_LIGHT_BLUE, 1);
    tui_clear_window(0, 0, 0, 79, tui_get_attr());
    // A negative column from the centring becomes 0, which keeps the cursor on the screen.
    tui_set_cursor(0, tui_center_col(text, 0, 79) < 0 ? 0 : tui_center_col(text, 0, 79));
    tui_puts_rect(0, 0, 0, 79, text, 0);
    tui_pop_state();
}

// Clears the page area between the title and the status line.
void page(const char* name, const char* help)
{
    // Every page starts here, as does each turn of main's loop, so a page may leave its windows
    // and text standing when it returns.
    tui_push_state();
    tui_colour_scheme(TUI_LIGHT_GREY_ON_SLATE_BLUE, 1);
    tui_clear_window(1, 0, 23, 79, tui_get_attr());
    tui_pop_state();
    title(name);
    status(help);
}

// Blocks and drops every key but Esc, so what the page drew stays up until the user leaves it.
void wait_back()
{
    while (tui_getkey() != TUI_KEY_ESC) {}
}

void frames_page()
{
    page("Frame styles", "Esc: back");
    tui_push_state();
    tui_colour_scheme(TUI_WHITE_ON_LIGHT_BLUE, 1);
    for (int style = 1; style <= 8; ++style) {
        // Four frames to a row. Style 6 gives row 2 + 1 * 10 = 12 and column 2 + 1 * 19 = 21, a
        // window from 12,21 to 19,37. Each is 17 columns by 8 rows, so two cells stay free between
        // neighbours.
        int row = 2 + ((style - 1) / 4) * 10, col = 2 + ((style - 1) % 4) * 19;
        tui_open_window(row, col, row + 7, col + 16, tui_box_chars(style));
        char label[16];
        std::snprintf(label, sizeof label, "style %d", style);
        tui_set_cursor(row + 3, col + 5);
        // The rectangle is the window's inside, one cell in from the frame; the cursor set just
        // before places the label within it.
        tui_puts_rect(row + 1, col + 1, row + 6, col + 15, label, 0);
    }
    tui_pop_state();
    wait_back();
}

void shadows_page()
{
    page("Shadows", "Esc: back");
    struct Sample {
        int shadow;
        const char* text;
    } samples[] = {{-1, "no shadow"}, {0x08, "plain shadow 08"}, {TUI_HALF_SHADOW | 0x00, "half blocks"}};
    tui_push_state();
    for (int i = 0; i < 3; ++i) {
        // Windows of 20 columns start at 3, 29 and 55; the six columns between them leave room for
        // a shadow.
        int col = 3 + i * 26;
        tui_colour_scheme(i == 2 ? TUI_RED_ON_LIGHT_BLUE : TUI_WHITE_ON_DARK_BLUE, 1);
        // The shadow is a setting that has to be in place before the window opens. The old value
        // goes back straight after, so that no later window inherits the sample's.
        int old = tui_set_shadow(samples[i].shadow);
        tui_open_window(4, col, 12, col + 19, tui_box_chars(2));
        tui_set_shadow(old);
        tui_set_cursor(8, col + 2);
        tui_puts_rect(5, col + 1, 11, col + 18, samples[i].text, 0);
    }
    tui_pop_state();
    wait_back();
}

void schemes_page()
{
    page("Colour schemes 0 to 50", "Esc: back");
    // A label fills its field: the cursor past its end must not scroll it away.
    int scroll = tui_set_autoscroll(0);
    for (int s = 0; s <= 50; ++s) {
        // Six samples to a line, every second row. Scheme 50 lands at row 2 + 8 * 2 = 18 and
        // column 1 + 2 * 13 = 27, above the status line.
        int row = 2 + s / 6 * 2, col = 1 + s % 6 * 13;
        // With 0 as second argument the scheme is only looked up; the attribute is put in force by
        // tui_set_attr below, after the monochrome case had its chance to replace it.
        int a = tui_colour_scheme(s, 0);
        if (!tui_is_colour()) a = s % 2 ? 0x70 : 0x07; // a monochrome display has no schemes
        char label[16];
        // This format gives exactly 12 characters for numbers up to 99, the width of the field
        // from col to col + 11.
        std::snprintf(label, sizeof label, " %2d  sample ", s);
        int old = tui_set_attr(a);
        tui_set_cursor(row, col);
        tui_puts_rect(row, col, row, col + 11, label, 0);
        tui_set_attr(old);
    }
    tui_set_autoscroll(scroll);
    wait_back();
}

// Gives one entry of menu_page a callback, which answers 0 each time; the other entries have none.
int never() { return 0; }

void menu_page()
{
    page("Menu", "Arrows, PgUp, PgDn, Home, End move; Enter chooses; Esc: back");
    static const tui_menu_item items[] = {
        {"Bases", nullptr},     {"Colorants", nullptr}, {"Formulas", nullptr}, {"Archive", never},
        {"Labels", nullptr},    {"Rulers", nullptr},    {"Products", nullptr}, {"Customers", nullptr},
        {"Blends", nullptr},    {"History", nullptr},   {"Store", nullptr},    {"Options", nullptr},
        {"Languages", nullptr}, {"Printers", nullptr},  {nullptr, nullptr},
    };
    int current = 0, first = 0;
    tui_push_state();
    tui_colour_scheme(TUI_MENU_DARK_BLUE, 1);
    int old = tui_set_shadow(0x08);
    int chosen = tui_menu(5, 10, 4, 3, 14, items, &current, &first, nullptr);
    tui_set_shadow(old);
    tui_pop_state();
    char line[80];
    // current names the entry in both cases, the chosen one or the one Esc was pressed on, so both
    // formats take the same argument.
    std::snprintf(line, sizeof line, chosen ? "Chosen: %s" : "Left with Esc at %s", items[current].text);
    tui_set_cursor(20, 10);
    tui_puts_rect(20, 10, 20, 70, line, 0);
    status("Esc: back");
    wait_back();
}

void input_page()
{
    page("Input fields", "Type; Enter accepts, Esc cancels");
    tui_push_state();
    tui_colour_scheme(TUI_BLACK_ON_LIGHT_GREY, 1);
    tui_set_cursor(3, 4);
    tui_puts_rect(3, 4, 3, 40, "Name:", 0);
    tui_colour_scheme(TUI_WHITE_ON_BLACK, 1);
    // Room for the 20 characters asked for below and the closing zero.
    char name[21];
    tui_set_cursor(3, 11);
    int ok = tui_input_line(name, 20);
    tui_colour_scheme(TUI_BLACK_ON_LIGHT_GREY, 1);
    tui_set_cursor(5, 4);
    tui_puts_rect(5, 4, 5, 40, "Notes (Esc when done):", 0);
    tui_open_window(6, 3, 13, 50, tui_box_chars(1));
    char notes[256] = "Lines of text\nto edit";
    tui_edit_text(7, 4, 12, 49, notes, sizeof notes);
    tui_pop_state();
    char line[96];
    // After a cancel the format has no %s, so name is passed but its contents are not read.
    std::snprintf(line, sizeof line, ok ? "Name: [%s]" : "Name cancelled", name);
    tui_set_cursor(16, 4);
    tui_puts_rect(16, 4, 16, 78, line, 0);
    // At most 7 + 60 characters, which fits both the buffer and the 75 columns of the row.
    std::snprintf(line, sizeof line, "Notes: %.60s", notes);
    // Line breaks would split the one-row display; the starting text shows as "Lines of text|to
    // edit".
    for (char* p = line; *p; ++p)
        if (*p == '\n') *p = '|';
    tui_set_cursor(17, 4);
    tui_puts_rect(17, 4, 17, 78, line, 0);
    status("Esc: back");
    wait_back();
}

void buttons_page()
{
    page("Buttons", "Arrows move the focus; Enter or a letter presses; Esc: back");
    tui_list list;
    tui_list_init(&list);
    static const char* const labels[] = {"Save", "Select", "Delete", "Print", "Cancel"};
    int framed = tui_colour_scheme(TUI_LIGHT_GREY_ON_SLATE_BLUE, 0), focus = tui_colour_scheme(TUI_BLACK_ON_WHITE, 0);
    if (!tui_is_colour()) {
        framed = 0x07;
        focus = 0x70;
    }
    for (int i = 0; i < 5; ++i) {
        int row = i < 3 ? 0 : 1;
        // The corners 0,0 to 2,13 give only the button's size; tui_list_layout_row places it on
        // the screen later, by the row number given to tui_list_add. Ids start at 1 because 0
        // means no press: "Print" is i = 3, row 1, id 4, and is found again as labels[id - 1].
        tui_button b(0, 0, 2, 13, framed, focus, labels[i], tui_box_chars(row ? 1 : 3));
        tui_list_add(&list, b, 1, row, i + 1);
    }
    tui_list_layout_row(&list, 0, 'C', 3, 4, 2, 6, 77);
    tui_list_layout_row(&list, 1, 'C', 3, 9, 2, 11, 77);
    tui_list_hotkeys(&list, nullptr);
    tui_list_draw(&list);
    for (;;) {
        int key = tui_getkey();
        // Esc is taken out before the list sees the key, and this is the only way to
        // tui_list_free.
        if (key == TUI_KEY_ESC) break;
        int id = tui_list_key(&list, key);
        if (id > 0) {
            char line[40];
            // The padding to 10 characters wipes a longer name shown before: "Save" after "Select"
            // would otherwise leave "ct" standing.
            std::snprintf(line, sizeof line, "Pressed: %-10s", labels[id - 1]);
            tui_set_cursor(15, 4);
            tui_puts_rect(15, 4, 15, 40, line, 0);
        }
    }
    tui_list_free(&list);
}

void choice_page()
{
    page("Choice dialog", "Arrows, Enter or a letter; Esc cancels; 10 seconds");
    tui_push_state();
    tui_colour_scheme(TUI_WHITE_ON_DARK_BLUE, 1);
    int old = tui_set_shadow(0x08);
    // The area saved reaches one row and two columns beyond the window opened in it, to 15,67
    // instead of 14,65, so that the shadow is taken away with it by tui_pop_window.
    tui_push_window(6, 14, 15, 67);
    tui_open_window(6, 14, 14, 65, tui_box_chars(2));
    tui_set_shadow(old);
    tui_set_cursor(8, 16);
    tui_puts_rect(8, 16, 9, 63, "The data set is already registered.\nWhat now?", 0);
    tui_set_button_attr(tui_colour_scheme(TUI_BLACK_ON_LIGHT_GREY, 0));
    tui_set_hotkey_attr(tui_colour_scheme(TUI_RED_ON_BLACK, 0));
    static const char* const labels[] = {"Ok", "Replace", "Cancel", nullptr};
    // The labels end with a null pointer, and 10000 is the ten seconds of the help line. A result
    // above 0 counts from 1; anything else leaves "No choice" in line.
    int chosen = tui_choice(12, 17, 12, 62, labels, 1, 10000, 1, 0, 14);
    tui_pop_window();
    tui_pop_state();
    char line[40] = "No choice";
    if (chosen > 0) std::snprintf(line, sizeof line, "Chosen: %s", labels[chosen - 1]);
    tui_set_cursor(18, 14);
    tui_puts_rect(18, 14, 18, 70, line, 0);
    status("Esc: back");
    wait_back();
}

} // namespace

const char kHelp[] = "Usage: kgallery\n"
                     "A walk through the text UI library: frame styles, shadows, colour schemes, a\n"
                     "menu, input fields, buttons and the choice dialog.  Arrows move, Enter shows\n"
                     "a page, Esc on the first screen ends.  Without a terminal it runs headless\n"
                     "(DOS_SCREEN=headless), keys from DOS_KEYS or standard input.\n"
                     "\n"
                     "  -h, --help     show this text and end\n"
                     "  --version      show the version and end\n"
                     "\n"
                     "Exit status: 0 done; 2 the screen could not be started.\n"
                     "See kgallery(1).\n";

int main(int argc, char** argv)
{
    // A result of 0 or more is the exit status of a run that ends here, before the screen is
    // touched; a negative one means go on.
    if (int end = dos::start_program(argc, argv, {"kgallery", kHelp, 2, true, 2}); end >= 0) return end;
    // An empty string means the presenter runs; otherwise it holds the reason for refusing, which
    // goes to stderr while no text screen has been started.
    std::string refused = machine::start_presenter();
    if (!refused.empty()) {
        std::fprintf(stderr, "kgallery: %s\n", refused.c_str());
        return 2;
    }
    tui_screen_start(0);
    tui_set_blink(0);
    tui_set_palette();
    static const tui_menu_item pages[] = {
        {"Frame styles", nullptr}, {"Shadows", nullptr}, {"Colour schemes", nullptr}, {"Menu", nullptr},
        {"Input fields", nullptr}, {"Buttons", nullptr}, {"Choice dialog", nullptr},  {nullptr, nullptr},
    };
    // Runs parallel to pages, since current indexes both: a new page needs its entry at the same
    // place in each, ahead of the null entry in pages.
    void (*const show[])() = {frames_page, shadows_page, schemes_page, menu_page,
                              input_page,  buttons_page, choice_page};
    // Kept outside the loop, so the menu comes back with the page last shown still selected.
    int current = 0, first = 0;
    for (;;) {
        page("kgallery: the text UI library", "Arrows move; Enter shows a page; Esc ends");
        tui_push_state();
        tui_colour_scheme(TUI_MENU_MID_GREY, 1);
        int chosen = tui_menu(-1, -1, 7, 1, 20, pages, &current, &first, nullptr);
        tui_pop_state();
        if (!chosen) break;
        show[current]();
    }
    // Blanks all 25 rows while the text screen still runs, then shuts down in the reverse order of
    // the start: screen first, presenter last.
    tui_push_state();
    tui_colour_scheme(TUI_WHITE_ON_BLACK, 1);
    tui_clear_window(0, 0, 24, 79, tui_get_attr());
    tui_pop_state();
    tui_screen_stop(1);
    tui_set_cursor(0, 0);
    machine::stop_presenter();
    return 0;
}
