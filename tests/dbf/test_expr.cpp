// Key expressions: what they evaluate to on a record, the key they make,
// and the errors they give for anything the engine does not accept.
#include "dbf/expr.h"
#include "dbf/ntx_key.h"

#include "test_ntx_support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using dbftest::fld;

// The field offsets index into bytes, so the two members must describe the same layout; sample()
// builds them together.
struct Rec {
    std::vector<dbf::Field> fields;
    std::string bytes;
};

// NAME C10, ID N5, AMOUNT N8.2, BORN D, ACTIVE L, CODE C6, NOTES M, in a
// record laid out as a table stores it.
Rec sample(const char* name, const char* id, const char* amount, const char* born, char active, const char* code)
{
    Rec r;
    r.fields = {fld("NAME", 'C', 10),  fld("ID", 'N', 5),   fld("AMOUNT", 'N', 8, 2), fld("BORN", 'D', 8),
                fld("ACTIVE", 'L', 1), fld("CODE", 'C', 6), fld("NOTES", 'M', 10)};
    // Offsets start at 1 because byte 0 of a record is the deletion flag, written below as a
    // blank. NAME then sits at 1, ID at 11, AMOUNT at 16, BORN at 24, ACTIVE at 32, CODE at 33 and
    // NOTES at 39, which makes 49 bytes.
    int off = 1;
    for (auto& f : r.fields) {
        f.offset = off;
        off += f.len;
    }
    r.bytes = " ";
    // Pads on the right and cuts text longer than w, so every later field stays at its offset.
    // Numbers are not aligned here: a caller who wants them stored right-aligned passes the
    // leading blanks, as in "   51".
    auto put = [&](const char* s, int w) {
        std::string v(s);
        v.resize(size_t(w), ' ');
        r.bytes += v;
    };
    // The order and widths of these calls must match r.fields above, or the offsets point into the
    // wrong field.
    put(name, 10);
    put(id, 5);
    put(amount, 8);
    put(born, 8);
    r.bytes += active;
    put(code, 6);
    put("", 10);
    return r;
}

// The pointer is into r.bytes, so it holds only while r lives and its bytes are unchanged. No
// length goes with it.
const unsigned char* bytes(const Rec& r) { return reinterpret_cast<const unsigned char*>(r.bytes.data()); }

TEST(Expr, KeysOfTheExpressionsTablesUse)
{
    Rec r = sample("M\x81ller", "   51", "   -3.75", "19900107", 'T', "12.5");
    struct Case {
        const char* text;
        char type;
        int width;
        int dec;
        const char* key;
    };
    const Case cases[] = {
        {"NAME", 'C', 10, 0, "M\x81ller"}, // a code-page byte passes through
        {"ID", 'N', 5, 0, "00051"},
        {"AMOUNT", 'N', 8, 2, ",,,,).%'"},
        {"BORN", 'D', 8, 0, "19900107"},
        {"Upper( NAME ) + Str( ID, 5 )", 'C', 15, 0, "M\x81LLER       51"},
        {"NAME+CODE", 'C', 16, 0, "M\x81ller    12.5  "},
        {"ID*1000+ID", 'N', 10, 0, "0000051051"},
        {"CODE+NAME+STR(ID,2,0)", 'C', 18, 0, "12.5  M\x81ller    51"},
        {"STR(AMOUNT, 8, 1)", 'C', 8, 0, "    -3.8"},
        {"STR(ID)", 'C', 5, 0, "   51"},
        {"STRZERO(ID, 6)", 'C', 6, 0, "000051"},
        {"DTOS(BORN)+NAME", 'C', 18, 0, "19900107M\x81ller  "},
        {"SUBSTR(NAME, 2, 3)", 'C', 3, 0, "\x81ll"},
        {"SUBSTR(CODE, 3)", 'C', 4, 0, ".5  "},
        {"LEFT(CODE, 2) + RIGHT(NAME, 2)", 'C', 4, 0, "12  "},
        {"TRIM(CODE)+NAME", 'C', 16, 0, "12.5M\x81ller      "},
        {"RTRIM(CODE)-NAME", 'C', 16, 0, "12.5M\x81ller      "},
        {"CODE-NAME", 'C', 16, 0, "12.5M\x81ller      "},
        {"ALLTRIM(\"  x  \")+\"|\"", 'C', 6, 0, "x|    "},
        {"LTRIM(STR(ID))", 'C', 5, 0, "51   "},
        {"LOWER(NAME)", 'C', 10, 0, "m\x81ller    "},
        {"VAL(CODE)", 'N', 6, 0, "000013"},
        // VAL() sized by its text on a blank record: decimals keep the width
        {"VAL(STR(AMOUNT - 2, 14, 3))", 'N', 14, 3, ",,,,,,,,,'.%',"},
        {"VAL(STR(ID, 20, 11))", 'N', 20, 11, "00000051.00000000000"},
        {"VAL(STR(ID, 12))", 'N', 10, 0, "0000000051"}, // a whole number: ten at most
        {"VAL(NAME + CODE)", 'N', 10, 0, "0000000000"},
        {"VAL(TRIM(CODE))", 'N', 10, 0, "0000000013"}, // empty on a blank record
        {"VAL('')", 'N', 10, 0, "0000000000"},
        {"VAL('2.50')", 'N', 4, 2, "2.50"},
        {"VAL(STR(AMOUNT, 8, 1)) * 2", 'N', 12, 1, ",,,,,,,,,%.&"},
        {"-ID", 'N', 10, 0, ",,,,,,,,'+"}, // a computed number: ten digits before the point
        {"-AMOUNT", 'N', 13, 2, "0000000003.75"},
        {"(ID + 9) / 2", 'N', 13, 2, "0000000030.00"},
        {"field->ID", 'N', 5, 0, "00051"},
        {"people->NAME", 'C', 10, 0, "M\x81ller"},
        {"uppe(name)", 'C', 10, 0, "M\x81LLER"}, // four-letter abbreviation
        {"'a'+[b]+\"c\"", 'C', 3, 0, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string err;
        auto e = dbf::Expr::compile(c.text, r.fields, err);
        ASSERT_TRUE(e) << err;
        EXPECT_EQ(e->type(), c.type);
        EXPECT_EQ(e->width(), c.width);
        EXPECT_EQ(e->decimals(), c.dec);
        std::string want(c.key);
        want.resize(size_t(c.width), ' ');
        EXPECT_EQ(e->key(bytes(r)), want);
        EXPECT_LE(e->record_length(), int(r.bytes.size()));
    }
}

TEST(Expr, ValuesOfEachType)
{
    Rec r = sample("Smith", "  -12", " 1234.50", "        ", 'F', "");
    std::string err;
    auto n = dbf::Expr::compile("AMOUNT * 2 + ID", r.fields, err);
    ASSERT_TRUE(n) << err;
    dbf::Value v = n->eval(bytes(r));
    EXPECT_EQ(v.type, 'N');
    // 1234.50 * 2 is 2469, plus -12 gives 2457.
    EXPECT_DOUBLE_EQ(v.n, 2457.0);
    auto c = dbf::Expr::compile("TRIM(NAME)", r.fields, err);
    ASSERT_TRUE(c) << err;
    v = c->eval(bytes(r));
    EXPECT_EQ(v.type, 'C');
    EXPECT_EQ(v.c, "Smith");
    auto d = dbf::Expr::compile("BORN", r.fields, err);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->eval(bytes(r)).c, "        "); // an empty date
    auto l = dbf::Expr::compile("ACTIVE", r.fields, err);
    ASSERT_TRUE(l);
    v = l->eval(bytes(r));
    EXPECT_EQ(v.type, 'L');
    EXPECT_FALSE(v.l);
    auto t = dbf::Expr::compile(".T.", r.fields, err);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->eval(bytes(r)).l);
    // Blank or unreadable numbers count as zero, as dBASE shows them.
    Rec blank = sample("", "     ", "garbage!", "", ' ', "");
    // n was compiled from the fields of r but runs on another record. That works because sample()
    // lays out every record alike; both fields count as zero, so 0 * 2 + 0 is 0.
    EXPECT_DOUBLE_EQ(n->eval(bytes(blank)).n, 0.0);
}

// The key of a numeric field is the key of its value, whatever shape the
// stored text has: written by STR(), with leading zeros, a negative zero,
// blanks or garbage.
TEST(Expr, NumericFieldKeyIsTheKeyOfItsValue)
{
    // Each text is exactly eight characters, the full width of AMOUNT, so put() neither pads nor
    // cuts it. "   1.505" has one decimal more than the field declares, so the key has to round
    // just as numeric_key does.
    const char* texts[] = {"   -3.75", "    1.50", "   -0.00", "  -00.50", "00012.30", "    0.00", "        ",
                           "   12.5 ", "  - 1.00", "garbage!", "-9999.99", "99999.99", "   1.505", "    -.50"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        Rec r = sample("", "     ", t, "", ' ', "");
        std::string err;
        auto e = dbf::Expr::compile("AMOUNT", r.fields, err);
        ASSERT_TRUE(e) << err;
        // The expected key is built from what eval() returns, so this checks that key() and eval()
        // agree on a text, not which value that text should have.
        EXPECT_EQ(e->key(bytes(r)), dbf::numeric_key(e->eval(bytes(r)).n, 8, 2));
    }
    // The same rule for a field without decimals, with texts five wide to fill ID.
    for (const char* t : {"   51", "  -51", "00051", "   -0", "     ", "-0000", "1 2 3"}) {
        SCOPED_TRACE(t);
        Rec r = sample("", t, "", "", ' ', "");
        std::string err;
        auto e = dbf::Expr::compile("ID", r.fields, err);
        ASSERT_TRUE(e) << err;
        EXPECT_EQ(e->key(bytes(r)), dbf::numeric_key(e->eval(bytes(r)).n, 5, 0));
    }
}

TEST(Expr, ErrorsNameTheFault)
{
    Rec r = sample("", "", "", "", ' ', "");
    struct Case {
        const char* text;
        const char* says;
    };
    // STR's width and decimals must be literal numbers, since the key width has to be known before
    // any record is read. Where a text has several faults the first one met is reported:
    // "UPPER(NAME," ends early before its arguments can be counted.
    const Case cases[] = {
        {"", "ends early"},
        {"   ", "ends early"},
        {"NOSUCH", "unknown field NOSUCH"},
        {"NAME+", "ends early"},
        {"NAME+ID", "type mismatch"},
        {"ID+NAME", "type mismatch"},
        {"NAME*2", "type mismatch"},
        {"-NAME", "type mismatch"},
        {"FOO(NAME)", "unknown function FOO()"},
        {"STR(NAME)", "wrong type"},
        {"STR(ID, ID)", "must be a number"},
        {"STR(ID, 0)", "out of range"},
        {"STR(ID, 5, 99)", "out of range"},
        {"STR(ID, 5, 0, 1)", "wrong number of arguments"},
        {"UPPER()", "wrong number of arguments"},
        {"DTOS(NAME)", "wrong type"},
        {"SUBSTR(NAME)", "wrong number of arguments"},
        {"(NAME", "missing ')'"},
        {"NAME)", "unexpected text"},
        {"'open", "unterminated text"},
        {"NOTES", "memo field NOTES"},
        {"NAME $ CODE", "unexpected text"},
        {"UPPER(NAME,", "ends early"},
        {".X.", "unexpected '.'"},
        {"@", "unexpected character"},
        {"a->", "field name expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string err;
        EXPECT_FALSE(dbf::Expr::compile(c.text, r.fields, err));
        // Only a part of the message is compared, so wording around it may change without breaking
        // the table.
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

TEST(Expr, HostileTextIsBoundedNotACrash)
{
    Rec r = sample("", "", "", "", ' ', "");
    std::string err;
    // The parentheses balance, so depth is the only reason to refuse this text; a recursive parser
    // without a limit could exhaust the stack.
    std::string deep(5000, '(');
    EXPECT_FALSE(dbf::Expr::compile(deep + "ID" + std::string(5000, ')'), r.fields, err));
    std::string nested;
    for (int i = 0; i < 200; ++i) nested += "UPPER(";
    nested += "NAME" + std::string(200, ')');
    EXPECT_FALSE(dbf::Expr::compile(nested, r.fields, err));
    EXPECT_NE(err.find("nested too deeply"), std::string::npos) << err;
    // A result wider than any record: refused, not allocated.
    std::string wide = "NAME";
    // 601 names of 10 characters would make a key of 6010 bytes.
    for (int i = 0; i < 600; ++i) wide += "+NAME";
    EXPECT_FALSE(dbf::Expr::compile(wide, r.fields, err));
    // Random bytes: compile or fail, and evaluate what compiles.
    std::mt19937 rng(11);
    const std::string alphabet = "NAMEIDCODBRTSUPLWV()+-*/%,.'\"[]0123456789 ->";
    for (int i = 0; i < 20000; ++i) {
        std::string t;
        // Lengths run from 0 to 23, so the empty text is tried too.
        for (size_t n = rng() % 24; n > 0; --n) t += alphabet[rng() % alphabet.size()];
        auto e = dbf::Expr::compile(t, r.fields, err);
        if (e) {
            std::string k = e->key(bytes(r));
            // The width promised at compile time must hold for whatever value comes out. The
            // record is blank, so ID is zero and a text such as 1/ID divides by zero here.
            ASSERT_EQ(int(k.size()), e->width());
        } else {
            ASSERT_FALSE(err.empty()) << t;
        }
    }
}

} // namespace
