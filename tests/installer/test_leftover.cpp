// What a killed run left behind is gone after the next run, wherever in the
// station's tree it lies; the tables beside it and whatever a link leads to
// are not touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "installer/uk_leftover.h"
#include "platform/dos/dos.h"
#include "support/station_fixture.h"

using station::Station;

// Six work files lie in the swept trees: one in VIDUZ, two in P1, two in S1 and one in LOCAL. The
// seventh, in ELSE, can be reached from VIDUZ only through the link, so following links would show
// up as a higher count.
TEST(Leftovers, WorkFilesOfAKilledRunAreSweptFromTheWholeTree)
{
    namespace fs = std::filesystem;
    Station st;
    st.table("C:\\VIDUZ", "CNTS", {{{"ID", "1"}, {"DESCR", "White"}}});
    st.mkdir("C:\\VIDUZ\\P1\\S1");
    st.mkdir("C:\\LOCAL");
    st.mkdir("C:\\ELSE");
    st.file("C:\\VIDUZ\\UKPAK$$$.TMP", "half a member");
    st.file("C:\\VIDUZ\\P1\\S1\\UKPAK$$$.NEW", "a checked member");
    st.file("C:\\VIDUZ\\P1\\UKPAK$$2.TMP", "half");
    st.file("C:\\VIDUZ\\P1\\FRM.DBF", "formulas");
    st.file("C:\\VIDUZ\\P1\\FRM.$TX", "an index being built");
    st.file("C:\\VIDUZ\\P1\\S1\\FRM.$$$", "its sorted runs");
    st.file("C:\\LOCAL\\UKPAK$$$.TMP", "half");
    st.file("C:\\LOCAL\\TANKS.DBF", "tanks");
    // Read-only and hidden together: the sweep has to find a file that a plain directory search
    // may pass over, and delete it in spite of its attribute.
    ASSERT_EQ(dos::set_attr("C:\\VIDUZ\\P1\\UKPAK$$2.TMP", dos::A_RDONLY | dos::A_HIDDEN), 0);
    st.file("C:\\ELSE\\UKPAK$$$.TMP", "not ours to sweep");
    fs::create_directory_symlink(st.host_dir() + "/ELSE", st.host_dir() + "/VIDUZ/P1/LINKED");

    EXPECT_EQ(sweep_leftovers(), 6);
    EXPECT_EQ(st.listing("C:\\VIDUZ"), (std::vector<std::string>{"CNTS.DBF", "P1\\"}));
    EXPECT_EQ(st.listing("C:\\VIDUZ\\P1"), (std::vector<std::string>{"FRM.DBF", "LINKED\\", "S1\\"}));
    EXPECT_TRUE(st.listing("C:\\VIDUZ\\P1\\S1").empty());
    EXPECT_EQ(st.listing("C:\\LOCAL"), std::vector<std::string>{"TANKS.DBF"});
    EXPECT_TRUE(st.exists("C:\\ELSE\\UKPAK$$$.TMP")) << "a link is not gone into";
    EXPECT_EQ(st.column("C:\\VIDUZ", "CNTS", "DESCR"), std::vector<std::string>{"White"});
    // The second sweep finds nothing, which shows that the six were really deleted and not just
    // counted.
    EXPECT_EQ(sweep_leftovers(), 0);
}

TEST(Leftovers, OnlyWorkNamesCount)
{
    // Case does not matter, and a dollar sign that opens the extension is enough, even alone as in
    // T.$.
    for (const char* name :
         {"UKPAK$$$.TMP", "ukpak$$$.new", "UKPAK$$2.TMP", "UKPAK$$2.NEW", "FRM.$TX", "T.$BF", "T.$$$", "T.$$_", "T.$"})
        EXPECT_EQ(is_leftover_name(name), 1) << name;
    // A dollar sign in the stem does not count by itself: UKPAK$$$.DBF and F$.DBF are kept, and so
    // is UKPAK$$3.TMP, since 2 is the one digit accepted.
    for (const char* name :
         {"UKPAK.TMP", "UKPAK$$$.DBF", "FRM.DBF", "UKPAK$$3.TMP", "", "FRM.NTX", "$FRM.DBF", "F$.DBF"})
        EXPECT_EQ(is_leftover_name(name), 0) << name;
}
