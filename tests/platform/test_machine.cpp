// Code pages and their upper-case tables, the machine clock and the speaker.
#include <cstdlib>
#include <cstring>

#include "platform/bytes.h"
#include "platform/machine/clock.h"
#include "platform/machine/speaker.h"
#include "plat_fixture.h"

namespace {

using namespace plat;

TEST(CodePage, UpperCaseTablesOfTheSingleByteCodePages)
{
    // The same byte can differ by page: 0x9B stays as it is in 437, becomes 0x9D in 850 and 865,
    // and 0x86 in 869. Rows with two equal bytes check that a byte without an upper case in that
    // page is left alone. Two bytes may share one result, as 0xEC and 0xED do in 869.
    struct Pair {
        int cp;
        unsigned char lower, upper;
    } pairs[] = {
        {437, 0x81, 0x9A}, {437, 0x82, 0x90}, {437, 0x84, 0x8E}, {437, 0x87, 0x80}, {437, 0x94, 0x99},
        {437, 0xA4, 0xA5}, {437, 0x83, 0x83}, {437, 0x9B, 0x9B}, {437, 0xE1, 0xE1}, {865, 0x9B, 0x9D},
        {865, 0x81, 0x9A}, {850, 0x83, 0xB6}, {850, 0x85, 0xB7}, {850, 0x9B, 0x9D}, {850, 0xA0, 0xB5},
        {850, 0xE4, 0xE5}, {850, 0xEC, 0xED}, {850, 0xE1, 0xE1}, {850, 0x98, 0x98}, {852, 0x88, 0x9D},
        {852, 0xA5, 0xA4}, {852, 0xE7, 0xE6}, {852, 0x9F, 0xAC}, {852, 0xFD, 0xFC}, {852, 0xE1, 0xE1},
        {869, 0xD6, 0xA4}, {869, 0xEC, 0xCF}, {869, 0xED, 0xCF}, {869, 0xFA, 0xD5}, {869, 0x9B, 0x86},
        {869, 0xA1, 0xA1},
    };
    for (const Pair& p : pairs) {
        unsigned char t[128];
        ASSERT_TRUE(dos::upcase_table(p.cp, t)) << p.cp;
        // The table holds only the upper half of the page, so byte 0x81 is found at index 1. The
        // casts make a failure print numbers instead of raw characters.
        EXPECT_EQ(int(t[p.lower - 0x80]), int(p.upper)) << p.cp << " byte " << int(p.lower);
    }
}

// Folding a byte twice must give the same as folding it once, or comparing names would depend on
// how often they had been folded.
TEST(CodePage, AnUpperCaseByteStaysWhatItIs)
{
    for (int cp : {437, 850, 852, 865, 869}) {
        unsigned char t[128];
        ASSERT_TRUE(dos::upcase_table(cp, t));
        for (int i = 0; i < 128; ++i) {
            unsigned char u = t[i];
            // A result below 0x80 has no entry in the table, and using it as an index would read
            // before the array. The one such case allowed is 0xD5 in page 850, which becomes a
            // plain I.
            if (u >= 0x80)
                EXPECT_EQ(t[u - 0x80], u) << cp << " byte " << (0x80 + i);
            else
                EXPECT_TRUE(cp == 850 && i + 0x80 == 0xD5 && u == 'I') << cp << " byte " << (0x80 + i);
        }
    }
}

TEST(CodePage, DoubleByteAndUnknownCodePagesHaveNoTable)
{
    unsigned char t[128];
    // 932 can still be made the active page, as the next test shows; it just has no table of this
    // kind.
    for (int cp : {932, 936, 1252, 0, -1}) EXPECT_FALSE(dos::upcase_table(cp, t)) << cp;
}

TEST(CodePage, ActiveCodePage)
{
    ::setenv("DOS_CODEPAGE", "852", 1);
    dos::reset();
    EXPECT_EQ(dos::get_codepage(), 852);
    ::setenv("DOS_CODEPAGE", "1252", 1);
    dos::reset();
    // An unknown page in the variable falls back to 437, not to the 852 that was active before the
    // reset.
    EXPECT_EQ(dos::get_codepage(), 437);
    ::unsetenv("DOS_CODEPAGE");
    dos::reset();
    EXPECT_EQ(dos::get_codepage(), 437);
    EXPECT_EQ(dos::set_codepage(932), 0);
    EXPECT_EQ(dos::get_codepage(), 932);
    EXPECT_LT(dos::set_codepage(1252), 0);
    // A refused page leaves the active one as it was.
    EXPECT_EQ(dos::get_codepage(), 932);
    dos::reset();
}

TEST(MachineWords, LowByteFirstWhateverTheHost)
{
    // Bytes with the top bit set stand in the high places, where a signed read would go wrong:
    // 0x01 + 0x82 * 256 must give 0x8201.
    const uint8_t bytes[] = {0x01, 0x82, 0x03, 0xF4};
    EXPECT_EQ(machine::get16(bytes), 0x8201);
    EXPECT_EQ(machine::get16(bytes + 2), 0xF403);
    EXPECT_EQ(machine::get32(bytes), 0xF4038201u); // high bits set: no sign spreads into the word

    // The filler 0xAA does not occur in the wanted bytes, so a byte left unwritten shows.
    uint8_t out[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    machine::put32(out, 0xF4038201u);
    machine::put16(out + 4, 0xBEEF);
    const uint8_t want[] = {0x01, 0x82, 0x03, 0xF4, 0xEF, 0xBE};
    EXPECT_EQ(std::memcmp(out, want, sizeof want), 0);
}

TEST(Clock, RunsFastWithoutJumping)
{
    // The speed is shared by the whole process, so it is put back at the end for the tests that
    // follow.
    double old = machine::speed();
    machine::set_speed(1000);
    uint64_t t0 = machine::ms_now();
    machine::sleep_ms(5000);
    uint64_t t1 = machine::ms_now();
    EXPECT_GE(t1 - t0, 5000u);
    // A clock that merely multiplied real time by the speed would fall back here to a thousandth
    // of its value. It has to carry on from the time already reached.
    machine::set_speed(1);
    uint64_t t2 = machine::ms_now();
    EXPECT_GE(t2, t1);         // a speed change does not move the clock back
    EXPECT_LT(t2 - t1, 1000u); // nor forward
    EXPECT_EQ(machine::speed(), 1.0);
    machine::set_speed(0); // refused
    machine::set_speed(-3);
    EXPECT_EQ(machine::speed(), 1.0);
    machine::set_speed(old);
}

TEST(Clock, TicksTimeAndDateAgree)
{
    int h, m, s, hs, y, mo, d;
    machine::time_of_day(h, m, s, hs);
    uint32_t ticks = machine::bios_ticks();
    machine::today(y, mo, d);
    // 0x1800B0 is 1573040, the number of BIOS ticks in a day, so the count must start again at
    // midnight before reaching it.
    EXPECT_LT(ticks, 0x1800B0u);
    // At one o'clock exactly this is 3600 * 18.2065, cut to 65543. The clock is read separately
    // for the time and the ticks, so the two may differ a little.
    uint32_t expect = uint32_t((h * 3600 + m * 60 + s) * 18.2065);
    EXPECT_NEAR(double(ticks), double(expect), 18.2 * 60); // within the minute, whatever the moment
    // Seconds up to 61 pass, which leaves room for leap seconds.
    EXPECT_TRUE(h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 62 && hs >= 0 && hs < 100);
    EXPECT_GE(y, 2024);
    EXPECT_TRUE(mo >= 1 && mo <= 12 && d >= 1 && d <= 31);
}

TEST(Speaker, TonesAreRecorded)
{
    double old = machine::speed();
    machine::set_speed(1000);
    machine::clear_tones();
    uint64_t t0 = machine::ms_now();
    machine::beep(440, 9);
    machine::beep(1000, 2);
    // The two beeps come to 11 * 55 = 605 ms, just above the bound, so a beep has to take up its
    // time on the clock and not only be noted.
    EXPECT_GE(machine::ms_now() - t0, 600u); // 11 ticks of 55 ms each on the machine's clock
    ASSERT_EQ(machine::tones().size(), 2u);
    EXPECT_EQ(machine::tones()[0].hz, 440u);
    // The divisor is the timer chip's input rate over the pitch, with the remainder dropped:
    // 1193180 / 440 gives 2711.
    EXPECT_EQ(machine::tones()[0].divisor, 1193180u / 440u);
    EXPECT_EQ(machine::tones()[0].ticks, 9u);
    EXPECT_EQ(machine::tones()[1].divisor, 1193u);
    machine::clear_tones();
    EXPECT_TRUE(machine::tones().empty());
    machine::set_speed(old);
}

} // namespace
