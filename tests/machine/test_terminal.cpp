// The terminal presenter's two halves that need no terminal: the key
// decoder (terminal bytes to BIOS keys) and the renderer (cells to the bytes
// that repaint only what changed).
#include <cstdlib>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "platform/machine/term_keys.h"
#include "platform/machine/term_render.h"

namespace {

using namespace machine;
using namespace machine::term;
using mtest::Machine;

// Runs one byte string through a fresh decoder for code page 437, so no half-read sequence carries
// over from an earlier case, and returns the names of the keys in the order they come out.
std::vector<std::string> decode(const std::string& bytes, bool then_timeout = true)
{
    KeyDecoder d(437);
    d.feed(bytes.data(), bytes.size());
    // A trailing ESC is held back until time runs out; without this call the "Esc then Esc" case
    // would not get its last key.
    if (then_timeout) d.timeout();
    std::vector<std::string> names;
    DecodedKey k;
    while (d.next(k)) names.push_back(key_name(k.key));
    return names;
}

using Names = std::vector<std::string>;

TEST(KeyDecoder, SequencesOfTheUsualTerminals)
{
    // One literal below is split before its "1" because a hex escape takes in each hex digit that
    // follows: written together, ESC and "1" would be read as a single number.
    struct Case {
        const char* terminal;
        const char* bytes;
        Names keys;
    } cases[] = {
        {"xterm", "\x1bOP\x1bOQ\x1bOR\x1bOS", {"F1", "F2", "F3", "F4"}},
        {"xterm", "\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {"F5", "F6", "F10", "F11", "F12"}},
        {"xterm", "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F", {"Up", "Down", "Right", "Left", "Home", "End"}},
        {"xterm app keys", "\x1bOA\x1bOB\x1bOH\x1bOF", {"Up", "Down", "Home", "End"}},
        {"xterm", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {"Ins", "Del", "PgUp", "PgDn"}},
        {"xterm/tmux ctrl",
         "\x1b[1;5D\x1b[1;5C\x1b[5;5~\x1b[6;5~",
         {"Ctrl-Left", "Ctrl-Right", "Ctrl-PgUp", "Ctrl-PgDn"}},
        {"xterm/tmux ctrl", "\x1b[1;5H\x1b[1;5F\x1b[1;5A", {"Ctrl-Home", "Ctrl-End", "Ctrl-Up"}},
        {"xterm alt", "\x1b[1;3A\x1b[1;3D\x1b[3;3~", {"Alt-Up", "Alt-Left", "Alt-Del"}},
        {"xterm modified F", "\x1b[1;2P\x1b[15;5~\x1b[1;3S\x1b[24;3~", {"Shift-F1", "Ctrl-F5", "Alt-F4", "Alt-F12"}},
        {"xterm", "\x1b[Z", {"Shift-Tab"}},
        {"linux console", "\x1b[[A\x1b[[B\x1b[[E\x1b[17~", {"F1", "F2", "F5", "F6"}},
        {"linux console", "\x1b[1~\x1b[4~", {"Home", "End"}},
        {"rxvt",
         "\x1b[7~\x1b[8~\x1bOd\x1bOc\x1b[5^\x1b[6^",
         {"Home", "End", "Ctrl-Left", "Ctrl-Right", "Ctrl-PgUp", "Ctrl-PgDn"}},
        {"any", "\r\x7f\b\t", {"Enter", "Backspace", "Backspace", "Tab"}},
        {"any ctrl", "\x01\x03\x1a", {"Ctrl-A", "Ctrl-C", "Ctrl-Z"}},
        {"alt as ESC prefix",
         "\x1br\x1bR\x1b"
         "1\x1b\r",
         {"Alt-R", "Alt-R", "Alt-1", "Alt-Enter"}},
        {"text", "yes Y!", {"y", "e", "s", "Space", "Y", "!"}},
        {"UTF-8 in code page 437", "\xC3\xA9\xC3\xB1", {"\u00E9", "\u00F1"}},
        {"UTF-8 the code page lacks", "\xE2\x82\xACx", {"x"}},
        {"broken UTF-8", "\xFFz\xC3(", {"z", "("}},
        {"keypad enter", "\x1bOM", {"Enter"}},
        {"unknown sequences vanish", "\x1b[99~\x1b[1;5Xq", {"q"}},
        {"focus and mouse reports vanish", "\x1b[I\x1b[O\x1b[M !!w", {"w"}},
        {"Esc then Esc", "\x1b\x1b", {"Esc", "Esc"}},
    };
    // The plain letter after an unknown sequence or report shows where the decoder picks up again:
    // after ESC [ M it must swallow exactly three more bytes, " !!", and then deliver "w".
    for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << c.terminal << ": " << c.bytes;
}

// Feeds one sequence in three pieces: next() must hold back until the final byte has come, and
// pending() tells the caller that a timeout may still be needed.
TEST(KeyDecoder, AnEscWaitsForWhatFollowsIt)
{
    KeyDecoder d(437);
    DecodedKey k;
    d.feed("\x1b", 1);
    EXPECT_TRUE(d.pending());
    EXPECT_FALSE(d.next(k)) << "an ESC may begin a sequence";
    d.feed("[1;5", 4);
    EXPECT_FALSE(d.next(k)) << "a sequence cut between two reads";
    d.feed("D", 1);
    ASSERT_TRUE(d.next(k));
    EXPECT_EQ(key_name(k.key), "Ctrl-Left");
    // The 5 in "1;5D" carries the modifier, which is reported apart from the key name as well.
    EXPECT_EQ(k.mods, CTRL);
    EXPECT_FALSE(d.pending());

    d.feed("\x1b", 1);
    d.timeout(); // nothing followed in time: the Esc key
    ASSERT_TRUE(d.next(k));
    EXPECT_EQ(k.key.code(), 27);
    d.feed("\x1b[", 2);
    d.timeout();
    // A sequence that is cut off for good is not lost: the timeout turns its bytes into the keys
    // Esc and "[".
    EXPECT_EQ(decode("\x1b[", true), (Names{"Esc", "["}));
}

TEST(ColourChoice, DepthFromTheEnvironment)
{
    // The order of precedence: a forced depth beats COLORTERM, and COLORTERM beats the terminfo
    // count. A COLORTERM value that names no depth, such as "yes", leaves the choice to terminfo.
    struct Case {
        const char* forced;
        const char* colorterm;
        int terminfo;
        Depth depth;
    } cases[] = {
        {nullptr, "truecolor", 8, Depth::truecolor},
        {nullptr, "24bit", 256, Depth::truecolor},
        {nullptr, nullptr, 256, Depth::c256},
        {nullptr, "yes", 16, Depth::c16},
        {nullptr, nullptr, 8, Depth::c8},
        {"16", "truecolor", 256, Depth::c16},
        {"true", nullptr, 8, Depth::truecolor},
        {"8", nullptr, 256, Depth::c8},
    };
    for (const Case& c : cases) {
        // A null entry means the variable is unset, so neither the host's environment nor the
        // previous case can decide the result.
        if (c.forced)
            ::setenv("DOS_SCREEN_COLORS", c.forced, 1);
        else
            ::unsetenv("DOS_SCREEN_COLORS");
        if (c.colorterm)
            ::setenv("COLORTERM", c.colorterm, 1);
        else
            ::unsetenv("COLORTERM");
        EXPECT_EQ(int(choose_depth(c.terminfo)), int(c.depth)) << (c.forced ? c.forced : "-") << " " << c.terminfo;
    }
    ::unsetenv("DOS_SCREEN_COLORS");
    ::unsetenv("COLORTERM");

    // Entries 16 to 231 are a 6 x 6 x 6 cube, numbered 16 + 36r + 6g + b, so black and white are
    // its two ends.
    EXPECT_EQ(nearest_256(0x000000), 16);
    EXPECT_EQ(nearest_256(0xFFFFFF), 231);
    // The grey ramp starts at 232 with level 8 and rises by 10: 8 + 12 * 10 is 128, which is 0x80,
    // hence 232 + 12.
    EXPECT_EQ(nearest_256(0x808080), 244);
    // The cube's levels are 0, 95, 135, 175, 215 and 255; 0xAA is 170, nearest to level 3, so the
    // entry is 16 + 3.
    EXPECT_EQ(nearest_256(0x0000AA), 19);
    // VGA keeps blue in bit 0 and red in bit 2 of a colour number, ANSI the other way round, so
    // the numbers cannot be passed through unchanged.
    EXPECT_EQ(nearest_16(0x0000AA, 16), 4) << "VGA blue is ANSI 4, not 1";
    EXPECT_EQ(nearest_16(0xAA5500, 16), 3);
    EXPECT_EQ(nearest_16(0xFFFF55, 16), 11);
    EXPECT_EQ(nearest_16(0xCC1010, 8), 1);
    EXPECT_EQ(sgr_colour(Depth::c8, 0xFFFFFF, false), "1;37") << "bright on eight colours is bold";
    // The last argument asks for a background. Bold brightens only the foreground, so a white
    // background on eight colours stays at plain 47.
    EXPECT_EQ(sgr_colour(Depth::c8, 0xFFFFFF, true), "47");
    EXPECT_EQ(sgr_colour(Depth::c16, 0x5555FF, true), "104");
    EXPECT_EQ(sgr_colour(Depth::truecolor, 0x102030, false), "38;2;16;32;48");
}

// The bytes of a frame with the escape sequences taken out: what the
// terminal prints as characters.
std::string printed(const std::string& out)
{
    std::string text;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
            // The search starts behind the "[", which itself lies in the range of final bytes and
            // would end the sequence at once.
            i += 2;
            while (i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E)) ++i;
            // i rests on the final byte here, and the loop's own step moves past it.
            continue;
        }
        // An ESC that does not open a "[" sequence is kept as text, so the check for control bytes
        // further down would catch it.
        text += out[i];
    }
    return text;
}

TEST_F(Machine, RendererWritesOnlyWhatChanged)
{
    // frame() returns the number of cells it painted and leaves their bytes in out; out is cleared
    // between frames so that each check sees one frame alone.
    Renderer r(Depth::truecolor, true);
    std::string out;
    EXPECT_EQ(r.frame(out), ROWS * COLS) << "the first frame paints every cell";
    EXPECT_EQ(out.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u) << "after clearing what was there";
    out.clear();
    EXPECT_EQ(r.frame(out), 0);
    EXPECT_EQ(out, "") << "nothing changed, nothing written";

    set_cell(10, 20, 'Q', 0x1E);
    out.clear();
    EXPECT_EQ(r.frame(out), 1);
    // Cells count from 0 and the terminal from 1, so row 10, column 20 becomes 11;21. Attribute
    // 0x1E is colour 14 on colour 1.
    EXPECT_NE(out.find("\x1b[11;21H"), std::string::npos);
    EXPECT_NE(out.find("38;2;255;255;85"), std::string::npos) << "yellow from the DAC";
    EXPECT_NE(out.find("48;2;0;0;170"), std::string::npos) << "blue from the DAC";
    EXPECT_EQ(printed(out), "Q");
    EXPECT_LT(out.size(), 60u);

    // A DAC change repaints the cells of that colour, with the new colour.
    set_dac(palette_register(1), 63, 32, 0);
    out.clear();
    EXPECT_EQ(r.frame(out), 1);
    // DAC levels run from 0 to 63 and are scaled by 255/63: 63 gives 255, and 32 gives 129.5, cut
    // to 129. A shift by two bits would give 128.
    EXPECT_NE(out.find("48;2;255;129;0"), std::string::npos) << out;

    // Blink on: bit 7 is shown steadily and the background stays dark.
    set_cell(0, 0, 'B', 0xCE);
    out.clear();
    r.frame(out);
    EXPECT_NE(out.find("48;2;170;0;0"), std::string::npos);
    // No cell changes here, only the meaning of bit 7. In 0xCE the background is colour 4 while
    // blinking is on and colour 12 once it is off, so the cell must be painted again.
    set_blink(false);
    out.clear();
    r.frame(out);
    EXPECT_NE(out.find("48;2;255;85;85"), std::string::npos) << "blink off: a bright background";
    EXPECT_EQ(out.find("\x1b[5"), std::string::npos) << "no blinking sequence";

    // Makes the renderer forget what it has painted, so the next frame writes every cell even
    // though none changed.
    r.invalidate();
    out.clear();
    EXPECT_EQ(r.frame(out), ROWS * COLS);
}

TEST_F(Machine, NoCellByteReachesTheTerminalRaw)
{
    for (int i = 0; i < 256; ++i) set_cell(i / COLS, i % COLS, uint8_t(i), 0x07);
    for (Depth d : {Depth::truecolor, Depth::c8}) {
        for (bool utf8 : {true, false}) {
            Renderer r(d, utf8);
            std::string out;
            r.frame(out);
            // Read as unsigned: where char is signed, the bytes of a UTF-8 character would be
            // negative and fail the first check.
            for (unsigned char c : printed(out)) {
                EXPECT_GE(c, 0x20) << "a control byte was printed";
                if (!utf8) {
                    EXPECT_LT(c, 0x80) << "a byte above ASCII on a terminal without UTF-8";
                }
            }
        }
    }
    Renderer r(Depth::c256, true);
    std::string out;
    r.frame(out);
    std::string text = printed(out);
    // Codes 1, 2 and 3 sit in neighbouring cells, so their glyphs follow each other without a
    // break; the same holds for 0xC9 and 0xCA below.
    EXPECT_NE(text.find("\u263A\u263B\u2665"), std::string::npos) << "control codes as their glyphs";
    EXPECT_NE(text.find("\u2554\u2569"), std::string::npos);
}

TEST_F(Machine, LoadedGlyphsShowAsWhatTheyDraw)
{
    // The lower pattern has eight empty lines and then eight full ones, the shape of the lower
    // half block. The lines not given for the letter are zero.
    uint8_t lower[16], letter[16] = {0, 0, 0x18, 0x24, 0x42, 0x7E, 0x42, 0x42};
    for (int i = 0; i < 16; ++i) lower[i] = i < 8 ? 0 : 0xFF;
    load_glyph(0x0E, lower, 16);  // a block where the display has a note
    load_glyph(0x41, letter, 16); // a pattern that is no frame or block: the code's own character
    set_cell(0, 0, 0x0E, 7);
    set_cell(0, 1, 0x41, 7);
    set_cell(0, 2, 0x00, 7);
    set_cell(0, 3, 0xFF, 7);
    Renderer r(Depth::c256, true);
    std::string out;
    r.frame(out);
    // Six bytes cover four cells: the half block takes three in UTF-8, the "A" and the two blanks
    // one each.
    EXPECT_EQ(printed(out).substr(0, 6), "\u2584A  ") << "0x00 and 0xFF are blanks";
}

TEST_F(Machine, RendererShowsDoubleBytePairsAsOneWideCharacter)
{
    ASSERT_EQ(dos::set_codepage(932), 0);
    Renderer r(Depth::c256, true);
    std::string out;
    // This first frame takes the full repaint, so the later ones hold only the changed cells.
    r.frame(out);
    set_cell(3, 10, 0x82, 7);
    set_cell(3, 11, 0xA0, 7);
    out.clear();
    // Both halves count as painted cells, though 0x82 0xA0 prints as one character.
    EXPECT_EQ(r.frame(out), 2);
    EXPECT_EQ(printed(out), "\u3042");
    // The trail byte alone changes: the pair is written again, whole.
    set_cell(3, 11, 0xA2, 7);
    out.clear();
    r.frame(out);
    EXPECT_EQ(printed(out), "\u3044");
    // The cursor goes to the lead byte's column, 10 + 1, not to the trail byte that changed;
    // starting there would write half a character.
    EXPECT_NE(out.find("\x1b[4;11H"), std::string::npos);
    // The lead becomes a single character: the right half is repainted too.
    set_cell(3, 10, 'a', 7);
    out.clear();
    r.frame(out);
    EXPECT_EQ(printed(out), "a\uFF62") << "the trail byte alone shows as what it is in the code page";
}

TEST_F(Machine, MonochromeAttributes)
{
    set_monochrome(true);
    // On a monochrome display the attribute is not a pair of colour numbers: 0x01 means underlined
    // normal text (SGR 4), not blue, and 0x00 hides the text.
    struct Case {
        uint8_t attr;
        const char* has;
    } cases[] = {
        {0x07, "38;2;170;170;170;48;2;0;0;0"}, {0x0F, "38;2;255;255;255;48;2;0;0;0"},
        {0x70, "38;2;0;0;0;48;2;170;170;170"}, {0x01, "0;4;38;2;170;170;170"},
        {0x00, "38;2;0;0;0;48;2;0;0;0"},
    };
    for (const Case& c : cases) {
        Renderer r(Depth::truecolor, true);
        std::string out;
        // The whole screen gets the attribute, so a match cannot come from a cell that has another
        // one.
        for (int i = 0; i < ROWS * COLS; ++i) set_cell(i / COLS, i % COLS, 'm', c.attr);
        r.frame(out);
        EXPECT_NE(out.find(c.has), std::string::npos) << int(c.attr) << ": " << out.substr(0, 60);
    }
}

TEST_F(Machine, TooSmallATerminalGetsOneLine)
{
    Renderer r(Depth::c16, true);
    std::string out;
    r.too_small(out, 40, 10);
    // The 40 columns end exactly after "24"; the "(now ...)" part of the notice no longer fits.
    EXPECT_EQ(printed(out), "Enlarge the terminal to at least 80 x 24") << "cut to the terminal's width";
    out.clear();
    // The notice has overwritten the picture, so nothing painted earlier may be taken as still
    // there.
    EXPECT_EQ(r.frame(out), ROWS * COLS) << "once large enough, everything is painted again";
}

} // namespace

namespace {

// The pen (the last SGR) each printed cell was written with, by row and
// column, from a frame of a terminal with few colours (whose renderer sets
// the whole pen each time).
std::vector<std::string> pens(const std::string& out)
{
    // Cells the frame did not write keep an empty pen.
    std::vector<std::string> at(ROWS * COLS);
    std::string pen;
    int row = 0, col = 0;
    for (size_t i = 0; i < out.size();) {
        if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
            size_t end = i + 2;
            while (end < out.size() && !(out[end] >= 0x40 && out[end] <= 0x7E)) ++end;
            std::string params = out.substr(i + 2, end - i - 2);
            if (out[end] == 'm') pen = params;
            // A bare "H" has no numbers and leaves the position alone, which is right only at the
            // start of a frame, where it is already 0, 0.
            if (out[end] == 'H' && params.find(';') != std::string::npos) {
                row = std::atoi(params.c_str()) - 1;
                col = std::atoi(params.c_str() + params.find(';') + 1) - 1;
            }
            i = end + 1;
            continue;
        }
        // UTF-8 continuation bytes (10xxxxxx) do not move the column, so a three-byte character
        // counts as one cell. Nothing wraps at the right edge: each new row has to be reached by a
        // cursor move.
        if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80) {
            if (row >= 0 && row < ROWS && col >= 0 && col < COLS) at[row * COLS + col] = pen;
            ++col;
        }
        ++i;
    }
    return at;
}

// Foreground and background terminal colour (0..15) of a pen, reversed if it is.
std::pair<int, int> colours(const std::string& pen)
{
    // A pen that names no colour is taken as light grey on black. Only the codes of 8 and 16
    // colours are understood; the longer 38 and 48 forms would be misread.
    int fg = 7, bg = 0;
    bool bold = false, reverse = false;
    size_t p = 0;
    while (p <= pen.size()) {
        size_t e = pen.find(';', p);
        if (e == std::string::npos) e = pen.size();
        int v = std::atoi(pen.substr(p, e - p).c_str());
        if (v == 1) bold = true;
        if (v == 7) reverse = true;
        if (v >= 30 && v <= 37) fg = v - 30;
        if (v >= 90 && v <= 97) fg = v - 90 + 8;
        if (v >= 40 && v <= 47) bg = v - 40;
        if (v >= 100 && v <= 107) bg = v - 100 + 8;
        p = e + 1;
    }
    // Done after the whole pen is read, so the order of its numbers does not matter: "1;37" gives
    // 15. The swap for reverse comes last and takes the brightened colour along.
    if (bold && fg < 8) fg += 8;
    return reverse ? std::pair<int, int>{bg, fg} : std::pair<int, int>{fg, bg};
}

} // namespace

TEST_F(Machine, FewColoursKeepFocusHotKeysAndThePressedButtonApart)
{
    // The installer's colours: a near-black blue, a dark and a light grey
    // that 8 colours cannot tell apart, no blinking.
    set_dac(palette_register(4), 0, 6, 14);
    set_dac(palette_register(7), 0x2C, 0x2C, 0x2C);
    set_dac(palette_register(8), 0x22, 0x22, 0x22);
    // With blinking on, 0x84 would lose its top bit as a colour and the focused button would not
    // have the dark grey background 8.
    set_blink(false);
    for (int i = 0; i < ROWS * COLS; ++i) set_cell(i / COLS, i % COLS, ' ', 0x07);
    for (int r = 6; r <= 21; ++r)
        for (int c = 8; c <= 71; ++c) set_cell(r, c, ' ', 0x48);
    struct Button {
        int col;
        // The first button has the focus and the last is pressed. The plain hot key, 0x78, is dark
        // grey on light grey, so on 8 colours it would vanish into its background unless the
        // renderer steps in.
        uint8_t attr, hot;
    } buttons[] = {{13, 0x84, 0x8C}, {29, 0x70, 0x78}, {45, 0x70, 0x78}, {61, 0x74, 0x7C}};
    for (const Button& b : buttons) {
        for (int c = 0; c < 8; ++c) set_cell(19, b.col + c, 'x', b.attr);
        set_cell(19, b.col + 2, 'H', b.hot);
    }
    // Each position is the second cell of its button, clear of the hot key in the third.
    const int focus = 19 * COLS + 14, plain = 19 * COLS + 30, pressed = 19 * COLS + 62;
    for (Depth d : {Depth::c8, Depth::c16}) {
        SCOPED_TRACE(d == Depth::c8 ? "8 colours" : "16 colours");
        Renderer r(d, true);
        std::string out;
        r.frame(out);
        std::vector<std::string> at = pens(out);
        // Compares the colours as they would be seen, reverse and bold worked in, because two
        // different pens can look the same.
        EXPECT_NE(colours(at[focus]), colours(at[plain])) << at[focus] << " / " << at[plain];
        EXPECT_NE(colours(at[pressed]), colours(at[plain])) << at[pressed] << " / " << at[plain];
        for (const Button& b : buttons) {
            auto hot = colours(at[19 * COLS + b.col + 2]);
            EXPECT_NE(hot.first, hot.second) << "the hot key of the button at " << b.col << " is visible";
            EXPECT_NE(hot, colours(at[19 * COLS + b.col])) << "and stands out of its label";
        }
        // The first cell lies inside the dialog (0x48), the second outside it (0x07). The
        // near-black blue must come out as the same background as black, so setting the buttons
        // apart must not recolour the dialog.
        EXPECT_EQ(colours(at[10 * COLS + 20]).second, colours(at[4 * COLS + 2]).second)
            << "large areas keep their plain colours";
    }
}
