// Name substitution over a small station: every kind of row, the formula rows
// limited to a product and sub-product, and tables the distributor got wrong.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "installer/uk_subst.h"
#include "support/station_fixture.h"
#include "ulib/ul_msg.h"
#include "db/db_layer.h"

using station::Row;
using station::Station;

namespace {

const std::string R = "C:\\VIDUZ";
const std::string W = "C:\\_TEMPO_";

const std::vector<DB_Field> kSubstFields = {{"TYPE", 'C', 2, 0},    {"DESCR_ORG", 'C', 24, 0},
                                            {"N_LABEL", 'N', 2, 0}, {"DESCR_FIN", 'C', 24, 0},
                                            {"PROD_ID", 'N', 6, 0}, {"SUBP_ID", 'N', 6, 0}};
const std::vector<DB_Field> kFrmFields = {
    {"ID", 'N', 8, 0}, {"KEY1", 'C', 24, 0}, {"KEY2", 'C', 24, 0}, {"KEY3", 'C', 24, 0}, {"NCS", 'C', 12, 0}};
const std::vector<DB_Field> kLabelFields = {
    {"ID", 'N', 8, 0}, {"LABEL", 'N', 2, 0}, {"TYPE", 'N', 3, 0}, {"STRING", 'C', 24, 0}};

Row ps(const std::string& org, const std::string& fin, const std::string& type = "PS")
{
    return {{"TYPE", type},     {"DESCR_ORG", org}, {"N_LABEL", "0"},
            {"DESCR_FIN", fin}, {"PROD_ID", "-1"},  {"SUBP_ID", "-1"}};
}
Row lb(const std::string& org, int label, const std::string& fin)
{
    Row r = ps(org, fin, "LB");
    r["N_LABEL"] = std::to_string(label);
    return r;
}
Row fr(const std::string& org, const std::string& fin, int prod, int subp)
{
    Row r = ps(org, fin, "FR");
    r["PROD_ID"] = std::to_string(prod);
    r["SUBP_ID"] = std::to_string(subp);
    return r;
}
Row without(Row r, std::initializer_list<const char*> fields)
{
    for (const char* f : fields) r.erase(f);
    return r;
}
Row formula(int id, const std::string& key)
{
    return {{"ID", std::to_string(id)}, {"KEY1", key}, {"KEY2", key}, {"KEY3", "K3 " + key}};
}

struct Shown {
    int mode, number;
};
std::vector<Shown> g_shown;
int record_window(int mode, int number, int, int, const char*)
{
    g_shown.push_back({mode, number});
    return 0;
}

// Products 12 and 13, each with one sub-product S1; formulas at every level
// hold the text RED; descriptions BASE COAT at root, product and
// sub-product level.
class Subst : public ::testing::Test {
protected:
    Station st;

    void SetUp() override
    {
        g_shown.clear();
        messages();
        st.products({{{"ID", "12"}, {"PATH", "P12"}, {"DESCR", "BASE COAT"}},
                     {{"ID", "13"}, {"PATH", "P13"}, {"DESCR", "TOP COAT"}}});
        st.subprods("P12", {{{"ID", "121"}, {"PATH", "S1"}, {"DESCR", "BASE COAT"}}});
        st.subprods("P13", {{{"ID", "131"}, {"PATH", "S1"}, {"DESCR", "BASE COAT"}}});
        for (const std::string& d : {R, R + "\\P12", R + "\\P12\\S1", R + "\\P13", R + "\\P13\\S1"})
            st.table(d, "FRM", kFrmFields, {formula(1, "RED"), formula(2, "BLUE"), formula(3, "RED")});
        st.table(R, "CNTS", {{{"ID", "1"}, {"DESCR", "OXIDE RED"}}, {{"ID", "2"}, {"DESCR", "WHITE"}}});
        st.table(R, "BASES", {{{"ID", "1"}, {"DESCR", "BASE A"}}});
        st.table(R, "CANS", {{{"ID", "1"}, {"DESCR", "TIN 1L"}, {"NOM_Q", "1"}}});
        st.table(R, "LABEL", kLabelFields,
                 {{{"ID", "1"}, {"LABEL", "3"}, {"TYPE", "1"}, {"STRING", "Volume"}},
                  {{"ID", "2"}, {"LABEL", "4"}, {"TYPE", "1"}, {"STRING", "Volume"}}});
        st.mkdir(W);
    }
    void TearDown() override { msg_release(); }

    // A message file whose message 33 is the blank marker.
    void messages()
    {
        std::string text;
        for (int i = 0; i < 45; ++i) text += (i == 33 ? "<NONE>" : "message " + std::to_string(i)) + "\r\n";
        st.file("C:\\MSG.DAT", text);
        ASSERT_EQ(msg_load("C:\\MSG.DAT"), 1);
    }
    // A table written anew, without the index files of its previous contents.
    void fresh(const std::string& dir, const std::string& name, const std::vector<DB_Field>& fields,
               const std::vector<Row>& rows)
    {
        for (const std::string& f : st.listing(dir))
            if (f.size() > 4 && f.substr(f.size() - 4) == ".NTX") st.remove(dir + "\\" + f);
        st.table(dir, name, fields, rows);
    }
    void clrst(const std::vector<Row>& rows, const std::string& name = "CLRSTITA")
    {
        fresh(W, name, kSubstFields, rows);
    }
    void formulas(const std::string& dir)
    {
        fresh(dir, "FRM", kFrmFields, {formula(1, "RED"), formula(2, "BLUE"), formula(3, "RED")});
    }
    std::vector<std::string> col(const std::string& dir, const std::string& table, const std::string& field)
    {
        return st.column(dir, table, field);
    }
    using V = std::vector<std::string>;
};

TEST_F(Subst, DescriptionsOfEveryKindAtEveryLevel)
{
    clrst({ps("BASE COAT", "BASIS"), ps("OXIDE RED", "ROSSO OSSIDO", "CO"), ps("BASE A", "BASE ALFA", "BA"),
           ps("TIN 1L", "LATTA 1L", "CA"), lb("Volume", 3, "Volume utile")});
    EXPECT_EQ(substitute_names(W.c_str(), record_window), 1);

    EXPECT_EQ(col(R, "PRODUCTS", "DESCR"), (V{"BASIS", "TOP COAT"}));
    EXPECT_EQ(col(R + "\\P12", "SUBPRODS", "DESCR"), (V{"BASIS"}));
    EXPECT_EQ(col(R + "\\P13", "SUBPRODS", "DESCR"), (V{"BASIS"}));
    EXPECT_EQ(col(R, "CNTS", "DESCR"), (V{"ROSSO OSSIDO", "WHITE"}));
    EXPECT_EQ(col(R, "BASES", "DESCR"), (V{"BASE ALFA"}));
    EXPECT_EQ(col(R, "CANS", "DESCR"), (V{"LATTA 1L"}));
    // The label number is part of the key: label 4 has no row.
    EXPECT_EQ(col(R, "LABEL", "STRING"), (V{"Volume utile", "Volume"}));
    // Kinds reach only their own tables: no formula changes.
    EXPECT_EQ(col(R, "FRM", "KEY1"), (V{"RED", "BLUE", "RED"}));

    ASSERT_EQ(g_shown.size(), 2u);
    EXPECT_EQ(g_shown[0].mode, 1);
    EXPECT_EQ(g_shown[0].number, 30);
    EXPECT_EQ(g_shown[1].mode, -1);
}

TEST_F(Subst, TextRowsThatChangeNothing)
{
    // A blank replacement, a kind that does not match the table, and a text
    // that differs only in case leave the records alone.
    clrst({ps("BASE COAT", ""), ps("WHITE", "BIANCO", "BA"), ps("top coat", "SOPRA")});
    EXPECT_EQ(substitute_names(W.c_str(), record_window), 1);
    EXPECT_EQ(col(R, "PRODUCTS", "DESCR"), (V{"BASE COAT", "TOP COAT"}));
    EXPECT_EQ(col(R, "CNTS", "DESCR"), (V{"OXIDE RED", "WHITE"}));
}

// Formula rows: (PROD_ID, SUBP_ID) -> which FRM tables change.
TEST_F(Subst, FormulaRowsLimitedToProductAndSubProduct)
{
    struct Case {
        int prod, subp;
        bool root, p12, p12s1, p13, p13s1;
    };
    const Case cases[] = {
        {-1, -1, true, true, true, true, true},      {12, -1, false, true, true, false, false},
        {12, 121, false, false, true, false, false}, {13, 131, false, false, false, false, true},
        {99, -1, false, false, false, false, false}, {-1, 121, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "PROD_ID " << c.prod << " SUBP_ID " << c.subp);
        for (const std::string& d : {R, R + "\\P12", R + "\\P12\\S1", R + "\\P13", R + "\\P13\\S1"}) formulas(d);
        clrst({fr("RED", "ROSSO", c.prod, c.subp)});
        ASSERT_EQ(substitute_names(W.c_str(), record_window), 1);
        const std::pair<std::string, bool> dirs[] = {{R, c.root},
                                                     {R + "\\P12", c.p12},
                                                     {R + "\\P12\\S1", c.p12s1},
                                                     {R + "\\P13", c.p13},
                                                     {R + "\\P13\\S1", c.p13s1}};
        for (const auto& [dir, changed] : dirs) {
            SCOPED_TRACE(dir);
            const std::string to = changed ? "ROSSO" : "RED";
            EXPECT_EQ(col(dir, "FRM", "KEY1"), (V{to, "BLUE", to}));
            EXPECT_EQ(col(dir, "FRM", "KEY2"), (V{to, "BLUE", to}));
            // KEY3 holds "K3 RED", which is not the key RED.
            EXPECT_EQ(col(dir, "FRM", "KEY3"), (V{"K3 RED", "K3 BLUE", "K3 RED"}));
        }
    }
}

TEST_F(Subst, FormulaRowsWithTheBlankMarkerAndSeveralRows)
{
    // Several FR rows in a row, the marker inside a longer text, and a row
    // of type "fr": lower case sorts after PS in the type index, so it lies
    // outside the run of formula rows and changes nothing.
    clrst({fr("RED", "x<NONE>x", -1, -1),
           ps("K3 BLUE", "BASIS"),
           fr("BLUE", "AZZURRO", -1, -1),
           {{"TYPE", "fr"}, {"DESCR_ORG", "K3 RED"}, {"DESCR_FIN", "K3 ROSSO"}, {"PROD_ID", "-1"}, {"SUBP_ID", "-1"}}});
    EXPECT_EQ(substitute_names(W.c_str(), record_window), 1);
    EXPECT_EQ(col(R + "\\P13\\S1", "FRM", "KEY1"), (V{"", "AZZURRO", ""}));
    EXPECT_EQ(col(R + "\\P13\\S1", "FRM", "KEY3"), (V{"K3 RED", "K3 BLUE", "K3 RED"}));
}

TEST_F(Subst, LowerCaseFormulaRowRightAfterTheUpperCaseOnes)
{
    // With nothing sorting between them, "fr" continues the run of "FR".
    clrst({fr("RED", "ROSSO", -1, -1),
           {{"TYPE", "fr"}, {"DESCR_ORG", "BLUE"}, {"DESCR_FIN", "AZZURRO"}, {"PROD_ID", "-1"}, {"SUBP_ID", "-1"}}});
    EXPECT_EQ(substitute_names(W.c_str(), record_window), 1);
    EXPECT_EQ(col(R + "\\P12", "FRM", "KEY1"), (V{"ROSSO", "AZZURRO", "ROSSO"}));
}

// Rows that would make the replacement loop find the same record for ever,
// and rows that must not apply at all.  Each run has to end with the formula
// keys as listed.
TEST_F(Subst, FormulaRowsThatCannotEndOrDoNotApply)
{
    struct Case {
        const char* what;
        std::vector<Row> rows;
        std::string key1; // KEY1 of formula 1 afterwards
    };
    const Case cases[] = {
        {"replacement equal to its original", {fr("RED", "RED", -1, -1)}, "RED"},
        {"equal but for trailing blanks", {fr("RED", "RED   ", -1, -1)}, "RED"},
        {"blank original", {fr("", "ROSSO", -1, -1)}, "RED"},
        {"blank replacement", {fr("RED", "", -1, -1)}, "RED"},
        {"equal row before a real one", {fr("RED", "RED", -1, -1), fr("RED", "ROSSO", -1, -1)}, "ROSSO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        formulas(R);
        clrst(c.rows);
        ASSERT_EQ(substitute_names(W.c_str(), record_window), 1);
        EXPECT_EQ(col(R, "FRM", "KEY1"), (V{c.key1, "BLUE", c.key1}));
    }
}

TEST_F(Subst, NarrowKeyFieldsEndTheLoop)
{
    // With a key field of 6 characters the seek compares only "RED   ": a
    // replacement that starts the same, or one too long for the field, would
    // leave the record in the key.
    const std::vector<DB_Field> narrow = {
        {"ID", 'N', 8, 0}, {"KEY1", 'C', 6, 0}, {"KEY2", 'C', 6, 0}, {"KEY3", 'C', 6, 0}, {"NCS", 'C', 12, 0}};
    for (const char* fin : {"RED   X", "ROSSO SCURO", "REDDISH"}) {
        SCOPED_TRACE(fin);
        fresh(R, "FRM", narrow, {formula(1, "RED"), formula(2, "RED")});
        clrst({fr("RED", fin, -1, -1)});
        ASSERT_EQ(substitute_names(W.c_str(), record_window), 1);
        for (const std::string& k : col(R, "FRM", "KEY1")) EXPECT_NE(k, "");
    }
}

TEST_F(Subst, WorkDirectoryWithoutOrWithSeveralTables)
{
    st.file(W + "\\OTHER.DBF");
    st.file(W + "\\XCLRS.DBF");
    EXPECT_EQ(substitute_names(W.c_str(), record_window), 1);
    EXPECT_TRUE(g_shown.empty());

    clrst({ps("BASE COAT", "BASIS")}, "CLRSTITA");
    clrst({ps("BASE COAT", "BASE")}, "clrstdeu");
    EXPECT_EQ(substitute_names(W.c_str(), record_window), 0);
    EXPECT_TRUE(g_shown.empty());
    EXPECT_EQ(col(R, "PRODUCTS", "DESCR"), (V{"BASE COAT", "TOP COAT"}));
}

TEST_F(Subst, TablesWithMissingFields)
{
    // Without the fields of the index keys the table cannot be opened.
    for (const char* missing : {"TYPE", "DESCR_ORG", "N_LABEL"}) {
        SCOPED_TRACE(missing);
        std::vector<DB_Field> fields;
        for (const DB_Field& f : kSubstFields)
            if (std::string(f.name) != missing) fields.push_back(f);
        fresh(W, "CLRSTITA", fields, {});
        EXPECT_EQ(substitute_names(W.c_str(), record_window), 0);
        EXPECT_TRUE(g_shown.empty());
    }
    // Without the replacement or the limits, rows change nothing and the
    // rest of the table still works.
    std::vector<DB_Field> no_limits(kSubstFields.begin(), kSubstFields.begin() + 4);
    fresh(W, "CLRSTITA", no_limits,
          {without(fr("RED", "ROSSO", 0, 0), {"PROD_ID", "SUBP_ID"}),
           without(ps("BASE COAT", "BASIS"), {"PROD_ID", "SUBP_ID"})});
    EXPECT_EQ(substitute_names(W.c_str(), record_window), 1);
    EXPECT_EQ(col(R, "FRM", "KEY1"), (V{"RED", "BLUE", "RED"}));
    EXPECT_EQ(col(R, "PRODUCTS", "DESCR"), (V{"BASIS", "TOP COAT"}));

    std::vector<DB_Field> no_fin = {kSubstFields[0], kSubstFields[1], kSubstFields[2]};
    fresh(W, "CLRSTITA", no_fin, {without(ps("BASIS", ""), {"DESCR_FIN", "PROD_ID", "SUBP_ID"})});
    EXPECT_EQ(substitute_names(W.c_str(), record_window), 1);
    EXPECT_EQ(col(R, "PRODUCTS", "DESCR"), (V{"BASIS", "TOP COAT"}));
}

TEST_F(Subst, FieldWidthsOtherThanTwentyFour)
{
    // A colorant table with a short description field still takes a short
    // replacement; a replacement that cannot fit leaves the record as it was.
    fresh(R, "CNTS", {{"ID", 'N', 8, 0}, {"DESCR", 'C', 10, 0}},
          {{{"ID", "1"}, {"DESCR", "OXIDE RED"}}, {{"ID", "2"}, {"DESCR", "WHITE"}}});
    clrst({ps("OXIDE RED", "ROSSO", "CO"), ps("WHITE", "BIANCO TITANIO", "CO")});
    EXPECT_EQ(substitute_names(W.c_str(), record_window), 1);
    const V descr = col(R, "CNTS", "DESCR");
    ASSERT_EQ(descr.size(), 2u);
    EXPECT_EQ(descr[0], "ROSSO");
    EXPECT_TRUE(descr[1] == "WHITE" || descr[1] == "BIANCO TIT") << descr[1];
}

TEST_F(Subst, TableNamedJustClrstKeepsBothIndexes)
{
    clrst({ps("BASE COAT", "BASIS"), fr("RED", "ROSSO", -1, -1)}, "CLRST");
    EXPECT_EQ(substitute_names(W.c_str(), record_window), 1);
    EXPECT_EQ(col(R, "PRODUCTS", "DESCR"), (V{"BASIS", "TOP COAT"}));
    EXPECT_EQ(col(R, "FRM", "KEY1"), (V{"ROSSO", "BLUE", "ROSSO"}));
}

TEST_F(Subst, NarrowOriginalField)
{
    // An original field narrower than 24 characters is keyed at its width.
    std::vector<DB_Field> fields = kSubstFields;
    fields[1].width = 12;
    st.table(W, "CLRSTITA", fields, {ps("BASE COAT", "BASIS")});
    EXPECT_EQ(substitute_names(W.c_str(), record_window), 1);
    EXPECT_EQ(col(R, "PRODUCTS", "DESCR"), (V{"BASIS", "TOP COAT"}));
}

} // namespace
