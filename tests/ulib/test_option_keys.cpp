// The accessors of the known option keys, fed through the VARIC override.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dbf/table.h"
#include "platform/dos/dos.h"
#include "ulib/option.h"
#include "option_fixture.h"
#include "ulib/ul_msg.h"

namespace {

// Each call of option() replaces the whole override, so at most one key is present at a time and a
// key set earlier is gone unless its accessor has kept it.
class OptionKeyTable : public OptionDrive {
protected:
    // One key with its value, or nothing with null.
    static void option(const char* key, const char* value)
    {
        // An empty value still leaves the key in place, as in "VARIC=MONEY ", which is present
        // without text; null leaves no key at all. The joined string lives until putenv returns.
        dos::putenv(value ? (std::string("VARIC=") + key + " " + value).c_str() : "VARIC=");
    }
};

TEST_F(OptionKeyTable, Integers)
{
    // A number is read as blanks, a sign and digits up to the first other character: "  -12xyz"
    // gives -12. Too large a number stops at the highest int. DCHKEY takes 0 to 3 and turns 4 or
    // -1 into 0. COLPRINTER and BOXTYPE count presence only, so BOXTYPE "0" gives 1.
    const struct {
        const char* key;
        const char* value;
        int (*get)();
        int expected;
    } cases[] = {
        {"CILMODE", nullptr, OptionCilMode, 11},
        {"CILMODE", "7", OptionCilMode, 7},
        {"CILMODE", "abc", OptionCilMode, 0}, // present without digits: 0, not the default
        {"CILMODE", "  -12xyz", OptionCilMode, -12},
        {"CILMODE", "99999999999999", OptionCilMode, 2147483647},
        {"DCHKEY", nullptr, OptionDchKey, 0},
        {"DCHKEY", "4", OptionDchKey, 0},
        {"DCHKEY", "-1", OptionDchKey, 0},
        {"DCHKEY", " 3", OptionDchKey, 3},
        {"ESCAPE", "27", OptionEscape, 27},
        {"ESCAPE", nullptr, OptionEscape, 0},
        {"SWITCHMODE", "+2", OptionSwitchMode, 2},
        {"SYSTEMS", "5", OptionSystems, 5},
        {"LABELMODE", "1", OptionLabelMode, 1},
        {"COLPRINTER", "", OptionColPrinter, 1}, // presence, whatever the value
        {"COLPRINTER", nullptr, OptionColPrinter, 0},
        {"BOXTYPE", "0", OptionBoxType, 1},
        {"BOXTYPE", nullptr, OptionBoxType, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.value ? c.value : "(absent)"));
        option(c.key, c.value);
        EXPECT_EQ(c.get(), c.expected);
    }
}

TEST_F(OptionKeyTable, CachedAccessorsLookOnce)
{
    // DEBUG, KEYBOARD, LAB and MONEY give 1 for being present, whatever their text; PRNMODE and
    // RGBMODE give their number.
    const struct {
        const char* key;
        const char* value;
        int (*get)();
        int first;
    } flags[] = {
        {"DEBUG", "STOP", OptionDebug, 1}, {"KEYBOARD", "", OptionKeyboard, 1}, {"LAB", "x", OptionLab, 1},
        {"MONEY", "", OptionMoney, 1},     {"PRNMODE", "3", OptionPrnMode, 3},  {"RGBMODE", "2", OptionRgbMode, 2},
    };
    for (const auto& c : flags) {
        SCOPED_TRACE(c.key);
        option(c.key, c.value);
        EXPECT_EQ(c.get(), c.first);
        // The key is gone from here on, so the unchanged answer can only come from the kept value.
        // Once that is forgotten, the next call looks again and finds the default 0.
        option(c.key, nullptr);
        EXPECT_EQ(c.get(), c.first) << "kept for the run";
        OptionForgetCached();
        EXPECT_EQ(c.get(), 0);
    }

    option("LANGUAGE", "italian");
    EXPECT_STREQ(OptionLanguage(), "italian");
    option("LANGUAGE", "GERMAN");
    EXPECT_STREQ(OptionLanguage(), "italian");
    // This drops LANGUAGE from the override, but its text was kept at the first call. Each of the
    // three texts is kept on its own, from its own first use.
    option("DATADIR", "D:\\DATA");
    EXPECT_STREQ(OptionDataDir(), "D:\\DATA");
    option("LOCALDIR", "D:\\WORK");
    EXPECT_STREQ(OptionLocalDir(), "D:\\WORK");
    option("DATADIR", "E:\\OTHER");
    EXPECT_STREQ(OptionDataDir(), "D:\\DATA");
    OptionForgetCached();
    // With a null value the key is not used; the call only empties the override, so the three
    // defaults show.
    option("X", nullptr);
    EXPECT_STREQ(OptionLanguage(), "ENGLISH");
    EXPECT_STREQ(OptionDataDir(), "C:\\VIDUZ");
    // The default ends in a backslash, while a text from the option comes back as written, without
    // one added.
    EXPECT_STREQ(OptionLocalDir(), "C:\\LOCAL\\");
}

TEST_F(OptionKeyTable, UncachedTexts)
{
    // The text is passed on in its own case, cut to three characters, and neither its letters nor
    // their order are checked.
    option("DATEDOS", "ymd");
    EXPECT_STREQ(OptionDateDos(), "ymd");
    option("DATEDOS", "MDYX");
    EXPECT_STREQ(OptionDateDos(), "MDY");
    option("DATEDOS", nullptr);
    EXPECT_STREQ(OptionDateDos(), "DMY");
    // Absence gives null here and not an empty text, so a caller has to test for it.
    EXPECT_EQ(OptionPathList(), nullptr);
    // The list comes back whole; commas and blanks are left for the caller to split at.
    option("PATHLIST", "C:\\A,C:\\B D:\\C");
    EXPECT_STREQ(OptionPathList(), "C:\\A,C:\\B D:\\C");

    using TextGet = int (*)(char*);
    const struct {
        const char* key;
        TextGet get;
    } texts[] = {
        {"RECIPES", OptionRecipes}, {"LABEL", OptionLabel},   {"CUSTOM", OptionCustom},
        {"DCHGRAY", OptionDchGray}, {"DCHPRN", OptionDchPrn}, {"TXTPRINTER", OptionTxtPrinter},
        {"MONCAL", OptionMonCal},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.key);
        // The old content shows that an absent key clears the buffer and does not leave it as it
        // was.
        char buf[OPTION_TEXT_SIZE] = "junk";
        option(t.key, "some text");
        EXPECT_EQ(t.get(buf), 1);
        EXPECT_STREQ(buf, "some text");
        option(t.key, nullptr);
        EXPECT_EQ(t.get(buf), 0);
        EXPECT_STREQ(buf, "");
    }

    char a[OPTION_TEXT_SIZE], b[OPTION_TEXT_SIZE], c[OPTION_TEXT_SIZE];
    // One address line is enough for the result 1. The lines without a key become empty, so a
    // caller cannot take old text for an address.
    dos::putenv("VARIC=ADDRESS2 Main Street 1");
    EXPECT_EQ(OptionAddress(a, b, c), 1);
    EXPECT_STREQ(a, "");
    EXPECT_STREQ(b, "Main Street 1");
    EXPECT_STREQ(c, "");
    dos::putenv("VARIC=");
    EXPECT_EQ(OptionAddress(a, b, c), 0);
}

TEST_F(OptionKeyTable, Reals)
{
    // The result tells only whether the key is present. Absent gives 0 and the default 10, while a
    // text without a number gives 1 and the value 0.
    double v = 0;
    EXPECT_EQ(OptionDeMax(&v), 0);
    EXPECT_DOUBLE_EQ(v, 10.0);
    option("DEMAX", "2.5e1");
    EXPECT_EQ(OptionDeMax(&v), 1);
    EXPECT_DOUBLE_EQ(v, 25.0);
    option("DEMAX", "x");
    EXPECT_EQ(OptionDeMax(&v), 1);
    EXPECT_DOUBLE_EQ(v, 0.0);

    option("GRAYEDGE", nullptr);
    // The accessor returns a pointer, so it is called anew and read at once for each check.
    EXPECT_FLOAT_EQ(*OptionGrayEdge(), -1.0f);
    option("GRAYEDGE", "0.75");
    EXPECT_FLOAT_EQ(*OptionGrayEdge(), 0.75f);
    option("GRAYEDGE", nullptr);
    EXPECT_FLOAT_EQ(*OptionGrayEdge(), -1.0f) << "looked up at every call";
}

TEST_F(OptionKeyTable, NumberGroups)
{
    int k[4];
    // The four numbers count only together: "1 2 3" or an unreadable second one gives 0 and the
    // full set of defaults 2 2 2 1, not a mixture.
    const struct {
        const char* value;
        int r;
        int k[4];
    } keys[] = {
        {"1 2 3 7", 1, {1, 2, 3, 1}}, // a fourth value above 0 becomes 1
        {"1 2 3 0", 1, {1, 2, 3, 0}}, {"1 2 3 -5", 1, {1, 2, 3, -5}}, {"1 2 3", 0, {2, 2, 2, 1}},
        {"1 x 3 4", 0, {2, 2, 2, 1}}, {nullptr, 0, {2, 2, 2, 1}},
    };
    for (const auto& c : keys) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        option("KEYS", c.value);
        EXPECT_EQ(OptionKeys(&k[0], &k[1], &k[2], &k[3]), c.r);
        // Compared as vectors, so one check covers the group and a failure prints it whole.
        EXPECT_EQ(std::vector<int>(k, k + 4), std::vector<int>(c.k, c.k + 4));
    }

    int s[5];
    // The third number is hexadecimal, with or without 0x: ff is 255. Both accessors read the same
    // key but have their own defaults. With four numbers the longer one still succeeds and fills
    // its fifth with 15; with three, both fall back entirely.
    const struct {
        const char* value;
        int r4;
        int s4[4];
        int r5;
        int s5[5];
    } spectro[] = {
        {"2 3 ff 4 5", 1, {2, 3, 0xFF, 4}, 1, {2, 3, 0xFF, 4, 5}},
        {"2 3 0x1A 4", 1, {2, 3, 0x1A, 4}, 1, {2, 3, 0x1A, 4, 15}}, // four: the fifth is 15
        {"2 3 ff", 0, {1, 0, 0xF3, 15}, 0, {4, 1, 0xF3, 10, 15}},
        {nullptr, 0, {1, 0, 0xF3, 15}, 0, {4, 1, 0xF3, 10, 15}},
    };
    for (const auto& c : spectro) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        option("SPECTRO", c.value);
        EXPECT_EQ(OptionSpectro(&s[0], &s[1], &s[2], &s[3]), c.r4);
        EXPECT_EQ(std::vector<int>(s, s + 4), std::vector<int>(c.s4, c.s4 + 4));
        EXPECT_EQ(OptionSpectro5(&s[0], &s[1], &s[2], &s[3], &s[4]), c.r5);
        EXPECT_EQ(std::vector<int>(s, s + 5), std::vector<int>(c.s5, c.s5 + 5));
    }
    option("SPECTRO", "7 8 9 10 11");
    // A mark that must survive: the third number, 9 read as hexadecimal, has no output to go to.
    s[2] = -1;
    EXPECT_EQ(OptionSpectro5(&s[0], nullptr, nullptr, nullptr, &s[4]), 1);
    EXPECT_EQ(s[0], 7);
    EXPECT_EQ(s[4], 11);
    EXPECT_EQ(s[2], -1) << "a null output is skipped, others are not written instead";

    int p[3];
    // Unlike KEYS, a short list keeps what was read: "5 6" gives 5 6 0, yet the result is 0
    // because the third number is missing.
    const struct {
        const char* value;
        int r;
        int p[3];
    } prncol[] = {
        {"5 6", 0, {5, 6, 0}}, // what was read stays, the rest keeps its default
        {"5 6 7", 1, {5, 6, 7}},
        {"x", 0, {0, 1, 0}},
        {nullptr, 0, {0, 1, 0}},
    };
    for (const auto& c : prncol) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        // 99 is in none of the expected groups, so an output left unwritten shows up.
        p[0] = p[1] = p[2] = 99;
        option("PRNCOL", c.value);
        EXPECT_EQ(OptionPrnCol(&p[0], &p[1], &p[2]), c.r);
        EXPECT_EQ(std::vector<int>(p, p + 3), std::vector<int>(c.p, c.p + 3));
    }
}

TEST_F(OptionKeyTable, DisplayMachine)
{
    // The sign of the type decides how much is read. "3 1.5 2 3 4" stops after the 3 and leaves
    // the parameters 0, while -1 needs three reals and an int. If one is missing, the type goes
    // back to 0 as well.
    const struct {
        const char* value;
        int r;
        int type;
        double a, b, c;
        int i;
    } cases[] = {
        {"3", 1, 3, 0, 0, 0, 0},
        {"3 1.5 2 3 4", 1, 3, 0, 0, 0, 0}, // a type of 0 or more takes no parameters
        {"-1 1.5 2 3e1 4", 1, -1, 1.5, 2, 30, 4},
        {"-1 1.5 2", 0, 0, 0, 0, 0, 0}, // a negative type needs all four
        {"x", 0, 0, 0, 0, 0, 0},
        {nullptr, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        option("DISPMACHINE", c.value);
        // The outputs start at 9, so the expected zeros prove that they are written on failure
        // too.
        int type = 9, i = 9;
        double a = 9, b = 9, cc = 9;
        EXPECT_EQ(OptionDispMachine(&type, &a, &b, &cc, &i), c.r);
        EXPECT_EQ(type, c.type);
        EXPECT_DOUBLE_EQ(a, c.a);
        EXPECT_DOUBLE_EQ(b, c.b);
        EXPECT_DOUBLE_EQ(cc, c.c);
        EXPECT_EQ(i, c.i);
    }
}

} // namespace
