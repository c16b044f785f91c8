// Sample station and update (see station_gen.h).
#include "tools/lib/station_gen.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "pak/pak_writer.h"
#include "ulib/ul_wipe.h"
#include "db/db_layer.h"
#include "ydb/ycatalog.h"
#include "ydb/ysearch.h"

namespace {

// ---------------------------------------------------------------- contents
struct Product {
    // Also the source of other numbers: the product's formulas take it as their salt, and its
    // sub-products are numbered from id * 10 + 1.
    int id;
    // Serves as the PATH value and as the directory name, so it must fit the 8 characters of that
    // field.
    const char* path;
    // Rows of write_substitution() name some of these texts, so a change here has to be made there
    // too.
    const char* descr;
    std::vector<std::pair<const char*, const char*>> subs; // PATH, DESCR
};

// A sub-product that the update lists without sending any file for it: the
// maintenance makes its directory.
const char* const kNoPackage = "GLAZE";

// The station's products.  METAL leaves the range with the update and FLOOR
// joins it, so the maintenance has a branch to prune and one to create.
const std::vector<Product>& station_products()
{
    // Built on the first call and shared from then on; callers get a reference to the same list.
    static const std::vector<Product> p = {
        {1, "INTERIOR", "INTERIOR WALL PAINT", {{"MATT", "MATT FINISH"}, {"SATIN", "SATIN FINISH"}}},
        {2, "EXTERIOR", "FACADE PAINT", {{"SILOX", "SILOXANE FACADE"}, {"ACRYL", "ACRYLIC FACADE"}}},
        {3,
         "WOOD",
         "WOOD STAIN",
         {{"GLOSS", "GLOSS ENAMEL"}, {"OPEN", "OPEN PORE STAIN"}, {"FLOOR", "PARQUET VARNISH"}}},
        {4, "METAL", "METAL PRIMER", {{"ZINC", "ZINC PRIMER"}}},
    };
    return p;
}
const std::vector<Product>& update_products()
{
    // Copies the first three station products, which drops METAL at index 3, and adds FLOOR as
    // product 5. The extra sub-product goes into the copy, so the station's own INTERIOR stays
    // without it.
    static const std::vector<Product> p = [] {
        std::vector<Product> u = {station_products()[0],
                                  station_products()[1],
                                  station_products()[2],
                                  {5, "FLOOR", "FLOOR COATING", {{"EPOXY", "EPOXY FLOOR"}}}};
        u[0].subs.push_back({kNoPackage, "WOOD GLAZE"});
        return u;
    }();
    return p;
}

// Hue and shade are picked by the last two digits of the formula number, which gives 100 names
// before they repeat. formula_keys() takes remainders by 10, so both lists need ten entries.
const char* const kHues[] = {"RED", "BLUE", "GREEN", "YELLOW", "ORANGE", "VIOLET", "GREY", "BROWN", "OCHRE", "TEAL"};
const char* const kShades[] = {"PALE", "LIGHT", "SOFT", "WARM", "COOL", "DEEP", "DARK", "DUSTY", "BRIGHT", "MISTY"};
// write_substitution() refers to CLASSIC and OBSOLETE by name, and formula_keys() takes the
// remainder by 5, the length of this list.
const char* const kCollections[] = {"CLASSIC", "TRENDS 2026", "HERITAGE", "NATURE", "OBSOLETE"};
// The position plus 1 is the colorant's ID in CNTS. The formulas refer to IDs 1 to 10, so all ten
// entries must stay.
const char* const kColorants[] = {"OXIDE YELLOW",  "OXIDE RED",    "ORGANIC RED",    "MAGENTA", "PHTHALO BLUE",
                                  "PHTHALO GREEN", "CARBON BLACK", "TITANIUM WHITE", "UMBER",   "ORANGE"};

// Formula n of a table: KEY1 the colour code, KEY2 the colour name, KEY3 the
// collection.  Every 17th colour is the famous SIGNAL RED of the range.
void formula_keys(int n, int salt, std::string& k1, std::string& k2, std::string& k3)
{
    // The result depends on n and salt alone, so a table can be made again with the same keys. For
    // n = 23 and salt = 1 the code is C01-00023, the name SOFT YELLOW (shade 2, hue 3) and the
    // collection (23 + 1) % 5 = 4, OBSOLETE.
    char code[16];
    std::snprintf(code, sizeof code, "C%02d-%05d", salt % 100, n);
    k1 = code;
    if (n % 17 == 0)
        k2 = "TRAFFIC RED";
    else
        k2 = std::string(kShades[(n / 10) % 10]) + " " + kHues[n % 10];
    k3 = kCollections[(n + salt) % 5];
}

// ---------------------------------------------------------------- tables
struct Writer {
    // A ref of -1 stands for a table that is not open.
    DB_Table t{};
    std::string dir, name;
    // Turns true when the table is open and false at the first failure, after which row() and
    // finish() do nothing but return false.
    bool ok = false;
    // Belongs to the caller and must not be null, since a failure writes to it without a test.
    std::string* error;

    // Creates the table, then opens it for writing. A constructor returns nothing, so a failure
    // shows in ok and in the error text, and finish() passes it on.
    Writer(const std::string& d, const std::string& n, const std::vector<DB_Field>& fields, std::string* e)
        : dir(d), name(n), error(e)
    {
        if (DB_Create(dir.c_str(), name.c_str(), static_cast<int>(fields.size()), fields.data()) != 0) {
            *error = "cannot create " + dir + "\\" + name;
            return;
        }
        // Both pointers lead into this object's own strings, so dir and name must stay unchanged
        // while the table is in use.
        t.path = dir.data();
        t.name = name.c_str();
        ok = DB_Open(&t, 0) == 0;
        if (!ok) *error = "cannot open " + dir + "\\" + name;
    }
    // Covers the writer that failed midway: finish() then returns before its own close, and the
    // table is closed here.
    ~Writer()
    {
        if (t.ref != -1) DB_Close(&t);
    }
    // A copy would hold pointers into the strings of the first object and would close the same
    // table again.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Appends one record and fills the named fields from text; a field left out keeps what
    // DB_AppendBlank() gave it. Callers may ignore the result, because a failure sticks in ok and
    // comes out of finish().
    bool row(std::initializer_list<std::pair<const char*, std::string>> values)
    {
        if (!ok) return false;
        if (DB_AppendBlank(&t) != 0) return fail("append");
        for (const auto& [field, value] : values)
            if (DB_FldPut(&t, field, value.c_str(), "%s") != 0) return fail(std::string("write ") + field);
        return true;
    }
    // Returns false, so that a failing step can record its message and leave in one statement.
    bool fail(const std::string& what)
    {
        *error = what + " in " + dir + "\\" + name;
        ok = false;
        return false;
    }
    // Closes the table and, for a catalog table, builds its index files.
    bool finish()
    {
        // The result of the whole table is known here: an earlier failure in the constructor or in
        // row() ends the call before anything is indexed.
        if (!ok) return false;
        if (DB_Close(&t) != 0) return fail("close");
        int index = ysearch(name.c_str());
        // A name the catalog does not know, or one listed without indexes, is complete once it is
        // closed.
        if (index < 0 || ycatalog[index].n_index == 0) return true;
        // Works on a copy, so the shared catalog entry keeps its own path and ref. The table was
        // closed above, before the index build opens it by this description.
        DB_Table c = ycatalog[index];
        c.ref = -1;
        c.path = dir.data();
        if (DB_Reindex(&c, -1) != 0) return fail("index build");
        return true;
    }
};

std::string num(long v) { return std::to_string(v); }
// Gives a fixed number of decimals, trailing zeros included: fix(2.5, 2) is "2.50". The can names
// in write_root() are built with it, and a substitution row has to match them.
std::string fix(double v, int dec)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", dec, v);
    return b;
}

// Shared by PRODUCTS and SUBPRODS, so a change of field affects both levels.
const std::vector<DB_Field> kProducts = {
    {"ID", 'N', 6, 0}, {"PATH", 'C', 8, 0}, {"DESCR", 'C', 24, 0}, {"DENSITY", 'N', 8, 4}, {"VOC", 'N', 6, 1}};
// One formula holds up to four pairs of colorant number and quantity. row() finds fields by name,
// so write_formulas() must be changed along with these names.
const std::vector<DB_Field> kFrm = {
    {"ID", 'N', 8, 0},      {"KEY1", 'C', 24, 0}, {"KEY2", 'C', 24, 0}, {"KEY3", 'C', 24, 0}, {"NCS", 'C', 12, 0},
    {"BASE_ID", 'N', 4, 0}, {"CNT1", 'N', 4, 0},  {"QTY1", 'N', 10, 4}, {"CNT2", 'N', 4, 0},  {"QTY2", 'N', 10, 4},
    {"CNT3", 'N', 4, 0},    {"QTY3", 'N', 10, 4}, {"CNT4", 'N', 4, 0},  {"QTY4", 'N', 10, 4}, {"UPDATED", 'D', 8, 0}};
const std::vector<DB_Field> kCus = {{"ID", 'N', 8, 0},    {"KEY1", 'C', 24, 0},     {"KEY2", 'C', 24, 0},
                                    {"KEY3", 'C', 24, 0}, {"CUSTOMER", 'C', 30, 0}, {"BASE_ID", 'N', 4, 0},
                                    {"CNT1", 'N', 4, 0},  {"QTY1", 'N', 10, 4},     {"CNT2", 'N', 4, 0},
                                    {"QTY2", 'N', 10, 4}, {"MADE", 'D', 8, 0}};

bool write_products(const std::string& root, const std::vector<Product>& products, std::string* error)
{
    // The rows go unchecked, since the first failure is kept in the writer and returned by
    // finish(). Product 1 gets density 1.2 + 0.05 = 1.2500 and VOC 12.5.
    Writer w(root, "PRODUCTS", kProducts, error);
    for (const Product& p : products)
        w.row({{"ID", num(p.id)},
               {"PATH", p.path},
               {"DESCR", p.descr},
               {"DENSITY", fix(1.2 + p.id * 0.05, 4)},
               {"VOC", fix(12.5 * p.id, 1)}});
    return w.finish();
}

bool write_subprods(const std::string& dir, const Product& p, std::string* error)
{
    Writer w(dir, "SUBPRODS", kProducts, error);
    // Product 3 gets the sub-product IDs 31, 32 and 33. More than nine sub-products would run into
    // the numbers of the next product.
    int n = 1;
    for (const auto& [path, descr] : p.subs)
        w.row({{"ID", num(p.id * 10 + n++)}, {"PATH", path}, {"DESCR", descr}, {"DENSITY", "1.3000"}, {"VOC", "8.0"}});
    return w.finish();
}

// Writes FRM and then FRM_REFL into a directory that must exist already. count sets the size of
// both, salt tells the key sets of different directories apart, and date goes into UPDATED as
// year, month and day.
bool write_formulas(const std::string& dir, int count, int salt, const char* date, std::string* error)
{
    Writer w(dir, "FRM", kFrm, error);
    for (int n = 1; n <= count && w.ok; ++n) {
        std::string k1, k2, k3;
        formula_keys(n, salt, k1, k2, k3);
        char ncs[16];
        // Fills 11 characters of the 12 in the field: n = 1 gives "S 0037-Y01R". The remainders
        // keep the two numbers within four and two digits.
        std::snprintf(ncs, sizeof ncs, "S %04d-Y%02dR", (n * 37) % 9000, n % 90);
        // The references stay within the tables of write_root(): BASE_ID runs from 1 to 4 and the
        // CNT fields from 1 to 10, as the IDs in BASES and CNTS do. The different divisors vary
        // the mixture from one formula to the next.
        w.row({{"ID", num(n)},
               {"KEY1", k1},
               {"KEY2", k2},
               {"KEY3", k3},
               {"NCS", ncs},
               {"BASE_ID", num(1 + n % 4)},
               {"CNT1", num(1 + n % 10)},
               {"QTY1", fix((n % 97) * 0.125, 4)},
               {"CNT2", num(1 + (n / 7) % 10)},
               {"QTY2", fix((n % 53) * 0.0625, 4)},
               {"CNT3", num(1 + (n / 3) % 10)},
               {"QTY3", fix((n % 11) * 0.5, 4)},
               {"CNT4", num(1 + (n / 11) % 10)},
               {"QTY4", fix((n % 5) * 0.01, 4)},
               {"UPDATED", date}});
    }
    if (!w.finish()) return false;
    // Reflectance curves of the first formulas.
    Writer r(
        dir, "FRM_REFL",
        {{"FRM_ID", 'N', 8, 0}, {"R400", 'N', 6, 2}, {"R500", 'N', 6, 2}, {"R600", 'N', 6, 2}, {"R700", 'N', 6, 2}},
        error);
    // One record for every ten formulas: a count of 250 gives curves for formulas 1 to 25. Below
    // ten formulas the table is still created, but stays empty.
    for (int n = 1; n <= count / 10 && r.ok; ++n)
        r.row({{"FRM_ID", num(n)},
               {"R400", fix(n % 60, 2)},
               {"R500", fix(n % 70, 2)},
               {"R600", fix(n % 80, 2)},
               {"R700", fix(n % 90, 2)}});
    return r.finish();
}

// Fills a table from its field list alone, for tables whose contents need no particular values. It
// calls the DB functions directly, because the fields are not known until run time and row() takes
// a written-out list.
bool write_simple(const std::string& dir, const char* name, const std::vector<DB_Field>& fields, int count,
                  std::string* error)
{
    Writer w(dir, name, fields, error);
    for (int n = 1; n <= count && w.ok; ++n) {
        DB_Table& t = w.t;
        if (DB_AppendBlank(&t) != 0) return w.fail("append");
        for (const DB_Field& f : fields) {
            std::string v;
            // The ID counts up, while other numbers follow n * 7 within 0 to 99, so record 3 gets
            // 21. A text is the start of the table name plus the number, as in "CNT_ 3". Fields of
            // other types, such as the logical ON of MASK, keep their blank value.
            if (f.type == 'N')
                v = num(std::strcmp(f.name, "ID") == 0 ? n : (n * 7) % 100);
            else if (f.type == 'C')
                v = std::string(name).substr(0, 4) + " " + num(n);
            else
                continue;
            if (DB_FldPut(&t, f.name, v.c_str(), "%s") != 0) return w.fail(std::string("write ") + f.name);
        }
    }
    return w.finish();
}

bool write_root(const std::string& root, const std::vector<Product>& products, int formulas, std::string* error)
{
    if (!write_products(root, products, error)) return false;
    {
        // The braces end the writer's life here, so its table is closed before the next one is
        // made. The blocks below follow the same pattern.
        Writer w(root, "CNTS",
                 {{"ID", 'N', 4, 0},
                  {"DESCR", 'C', 24, 0},
                  {"CODE", 'C', 4, 0},
                  {"DENSITY", 'N', 8, 4},
                  {"PRICE", 'N', 10, 2}},
                 error);
        int n = 1;
        // The increment follows the comma operator, so it runs after the whole record has been
        // written with the old n.
        for (const char* c : kColorants)
            w.row({{"ID", num(n)},
                   {"DESCR", c},
                   {"CODE", std::string("T") + num(n)},
                   {"DENSITY", fix(1.1 + n * 0.07, 4)},
                   {"PRICE", fix(18.5 + n, 2)}}),
                ++n;
        if (!w.finish()) return false;
    }
    {
        Writer w(root, "BASES", {{"ID", 'N', 4, 0}, {"DESCR", 'C', 24, 0}, {"FILL", 'N', 6, 3}}, error);
        const char* bases[] = {"WHITE BASE", "BASE P", "BASE D", "CLEAR BASE"};
        for (int n = 0; n < 4; ++n) w.row({{"ID", num(n + 1)}, {"DESCR", bases[n]}, {"FILL", fix(0.9 - n * 0.05, 3)}});
        if (!w.finish()) return false;
    }
    {
        Writer w(root, "CANS", {{"ID", 'N', 4, 0}, {"DESCR", 'C', 24, 0}, {"NOM_Q", 'N', 8, 3}, {"REAL_Q", 'N', 8, 3}},
                 error);
        // The second column of quantities is 93 percent of the nominal one: the 2.5 tin gets
        // 2.325.
        const double q[] = {0.75, 1, 2.5, 5, 10, 15};
        for (int n = 0; n < 6; ++n)
            w.row({{"ID", num(n + 1)},
                   {"DESCR", "TIN " + fix(q[n], 2) + " L"},
                   {"NOM_Q", fix(q[n], 3)},
                   {"REAL_Q", fix(q[n] * 0.93, 3)}});
        if (!w.finish()) return false;
    }
    {
        Writer w(root, "LABEL", {{"LABEL", 'N', 2, 0}, {"TYPE", 'N', 3, 0}, {"STRING", 'C', 24, 0}}, error);
        // The position is the label number, which substitution rows repeat: 3 is Volume and 7 is
        // Shake well. Three types of each make 24 records.
        const char* strings[] = {"Product", "Colour", "Base", "Volume", "Batch", "Date", "Customer", "Shake well"};
        for (int label = 0; label < 8; ++label)
            for (int type = 1; type <= 3; ++type)
                w.row({{"LABEL", num(label)}, {"TYPE", num(type)}, {"STRING", strings[label]}});
        if (!w.finish()) return false;
    }
    {
        Writer w(root, "PARAM", {{"KEY", 'C', 10, 0}, {"VALUE", 'C', 40, 0}}, error);
        // The update brings another CURRENCY in a package of type 0, so this value shows whether
        // the station's table was kept.
        w.row({{"KEY", "CURRENCY"}, {"VALUE", "EUR"}});
        w.row({{"KEY", "UNIT"}, {"VALUE", "LITRE"}});
        w.row({{"KEY", "SHAKER"}, {"VALUE", "120"}});
        if (!w.finish()) return false;
    }
    const std::vector<DB_Field> blend = {{"ID", 'N', 6, 0}, {"PTR_ID", 'N', 6, 0}, {"RATIO", 'N', 8, 4}};
    const std::vector<DB_Field> idonly = {{"ID", 'N', 6, 0}, {"DESCR", 'C', 24, 0}, {"K", 'N', 8, 4}};
    // The chain stops at the first table that fails, which leaves that table's message in *error.
    if (!write_simple(root, "CNT_BLND", blend, 20, error) || !write_simple(root, "CNT_KS", idonly, 10, error) ||
        !write_simple(root, "BAS_BLND", blend, 8, error) || !write_simple(root, "BAS_KS", idonly, 4, error) ||
        !write_simple(root, "CNT_HUE", idonly, 10, error) || !write_simple(root, "BAS_HUE", idonly, 4, error) ||
        !write_simple(root, "UCOAT", idonly, 3, error) || !write_simple(root, "SPECPROC", idonly, 2, error))
        return false;
    // Salt 0 marks the root's formulas. The date is older than the one update_generate() writes,
    // so old and new records can be told apart.
    return write_formulas(root, formulas, 0, "20250301", error);
}

bool write_product_branch(const std::string& root, const Product& p, const station_spec& spec, std::string* error)
{
    // Directories come before their tables, since a Writer creates its file in a place that has to
    // exist. The result of mkdir is not looked at; a missing directory shows when the first table
    // cannot be created.
    std::string dir = root + "\\" + p.path;
    dos::mkdir(dir.c_str());
    if (!write_subprods(dir, p, error) || !write_formulas(dir, spec.formulas_product, p.id, "20250301", error))
        return false;
    if (!write_simple(dir, "MASK", {{"TYPE", 'C', 2, 0}, {"PNT_ID", 'C', 8, 0}, {"ON", 'L', 1, 0}}, 5, error))
        return false;
    int n = 0;
    for (const auto& sub : p.subs) {
        std::string sdir = dir + "\\" + sub.first;
        dos::mkdir(sdir.c_str());
        // Counts from 1, so the salts equal the IDs that write_subprods() gives. WOOD, product 3,
        // has codes starting with C03 itself and C31, C32 and C33 below.
        ++n;
        if (!write_formulas(sdir, spec.formulas_sub, p.id * 10 + n, "20250301", error)) return false;
        const std::vector<DB_Field> ruler = {
            {"ID", 'N', 6, 0}, {"RTYPE", 'C', 2, 0}, {"PTR_ID", 'C', 8, 0}, {"STEP", 'N', 6, 2}};
        if (!write_simple(sdir, "RULER", ruler, 12, error) ||
            !write_simple(sdir, "CYLINDER", {{"ID", 'N', 6, 0}, {"VOLUME", 'N', 8, 3}}, 8, error) ||
            !write_simple(sdir, "APPROACH", {{"DOMIN", 'C', 10, 0}, {"STEPS", 'N', 4, 0}}, 4, error))
            return false;
    }
    return true;
}

bool write_local(const std::string& local, const station_spec& spec, std::string* error)
{
    {
        Writer w(local, "CUS", kCus, error);
        const char* customers[] = {"HOLM DECORATORS", "NORTH SIDE BUILD", "A. MARTIN", "CITY SCHOOLS"};
        for (int n = 1; n <= spec.customer_formulas && w.ok; ++n) {
            std::string k1, k2, k3;
            // Salt 99 shifts the collections against those of the root. Of the three keys just k2
            // and k3 are used, because KEY1 gets its own CUS- number.
            formula_keys(n, 99, k1, k2, k3);
            w.row({{"ID", num(n)},
                   {"KEY1", "CUS-" + num(n)},
                   {"KEY2", k2},
                   {"KEY3", k3},
                   {"CUSTOMER", customers[n % 4]},
                   {"BASE_ID", num(1 + n % 4)},
                   {"CNT1", num(1 + n % 10)},
                   {"QTY1", fix(n % 13 * 0.25, 4)},
                   {"CNT2", num(1 + n % 7)},
                   {"QTY2", fix(n % 5 * 0.1, 4)},
                   {"MADE", "20250115"}});
        }
        if (!w.finish()) return false;
    }
    // The local tables that keep per-data-set records, and the registry.
    {
        Writer w(local, "ARCHIVE",
                 {{"ID", 'N', 8, 0},
                  {"KEY1", 'C', 24, 0},
                  {"KEY2", 'C', 24, 0},
                  {"KEY3", 'C', 24, 0},
                  {"NCS", 'C', 12, 0},
                  {"DATAID", 'C', 10, 0},
                  {"SOLD", 'D', 8, 0},
                  {"LITRES", 'N', 8, 3}},
                 error);
        for (int n = 1; n <= 200 && w.ok; ++n) {
            std::string k1, k2, k3;
            // Salt 0 is that of the root's formulas, so an archive record carries the same three
            // keys as the root formula of the same number.
            formula_keys(n, 0, k1, k2, k3);
            // The DATAID is right-aligned text, six blanks and four digits to fill the 10
            // characters. HISTORY, STORE and DATACTL use the same text; a different padding would
            // no longer match. LITRES runs from 0.5 to 10 and is never zero.
            w.row({{"ID", num(n)},
                   {"KEY1", k1},
                   {"KEY2", k2},
                   {"KEY3", k3},
                   {"DATAID", "      4711"},
                   {"SOLD", "20250210"},
                   {"LITRES", fix(n % 20 * 0.5 + 0.5, 3)}});
        }
        if (!w.finish()) return false;
    }
    for (const char* name : {"HISTORY", "STORE"}) {
        Writer w(local, name, {{"DATAID", 'C', 10, 0}, {"WHEN", 'D', 8, 0}, {"NOTE", 'C', 40, 0}}, error);
        for (int n = 1; n <= 5; ++n)
            w.row({{"DATAID", "      4711"}, {"WHEN", "20250101"}, {"NOTE", "entry " + num(n)}});
        if (!w.finish()) return false;
    }
    {
        // One data set is registered, under the DATAID that the records above carry.
        Writer w(local, "DATACTL",
                 {{"DATAID", 'C', 10, 0}, {"PATH", 'C', 80, 0}, {"DISP_ID", 'C', 48, 0}, {"DESCR", 'C', 32, 0}}, error);
        w.row({{"DATAID", "      4711"}, {"PATH", "C:\\VIDUZ"}, {"DESCR", "SAMPLE RANGE 2025"}});
        if (!w.finish()) return false;
    }
    return true;
}

// ---------------------------------------------------------------- packages
bool read_dos_file(const std::string& path, std::vector<uint8_t>& bytes)
{
    // Reads until dos::read() returns 0. A negative count also ends the loop, and the last line
    // tells that error from the end of the file, after the handle is closed in both cases.
    int h = dos::open(path.c_str(), dos::OPEN_RDONLY | dos::OPEN_BINARY);
    if (h < 0) return false;
    bytes.clear();
    uint8_t buf[32768];
    int n;
    while ((n = dos::read(h, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    dos::close(h);
    return n == 0;
}

bool write_dos_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Writes in pieces of at most 32768 bytes: 70000 bytes go out as 32768, 32768 and 4464. An
    // existing file is emptied first, and an empty vector leaves an empty file.
    int h = dos::open(path.c_str(), dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC | dos::OPEN_BINARY);
    if (h < 0) return false;
    size_t at = 0;
    bool ok = true;
    while (ok && at < bytes.size()) {
        unsigned n = static_cast<unsigned>(std::min<size_t>(bytes.size() - at, 32768));
        // A count below the one asked for is a failure as well, as on a full disk.
        ok = dos::write(h, bytes.data() + at, n) == static_cast<int>(n);
        at += n;
    }
    // The close stands first in the condition, so it runs after a failed write too, and its own
    // failure counts.
    return dos::close(h) == 0 && ok;
}

// Turns staged files into numbered packages in out_dir. One object serves a whole update, because
// the numbering goes on from call to call.
struct Packer {
    std::string out_dir;
    // May be null when the caller does not want the list.
    std::vector<update_package>* list;
    std::string* error;
    int next = 1;

    // Packs one staged file, which must be closed by then. type and target go into the package and
    // into the list unchanged.
    bool pack(const std::string& source, int type, const std::string& target)
    {
        std::vector<uint8_t> data, package;
        if (!read_dos_file(source, data)) {
            *error = "cannot read " + source;
            return false;
        }
        pak_package_spec spec;
        // Takes the part after the last backslash. Without one, find_last_of() gives npos, and
        // npos + 1 wraps to 0, which takes the whole text.
        spec.name = pak_member_name(source.substr(source.find_last_of('\\') + 1));
        // The packages carry the time of the run, so two runs do not give identical files.
        pak_dos_datetime(std::time(nullptr), &spec.date, &spec.time);
        spec.type = type;
        spec.target = target;
        std::string why;
        if (!pak_build_package(data.data(), data.size(), spec, &package, &why)) {
            *error = "package of " + source + ": " + why;
            return false;
        }
        char file[16];
        // The number is used up after the package was built, so the files run from 001.PAK in the
        // order of the calls.
        std::snprintf(file, sizeof file, "%03d.PAK", next++);
        if (!write_dos_file(out_dir + "\\" + file, package)) {
            *error = std::string("cannot write ") + file;
            return false;
        }
        // The size is that of the finished package, not of the file inside it.
        if (list) list->push_back({file, type, target, static_cast<unsigned long>(package.size())});
        return true;
    }
};

bool write_substitution(const std::string& dir, std::string* error)
{
    Writer w(dir, "CLRSTITA",
             {{"TYPE", 'C', 2, 0},
              {"DESCR_ORG", 'C', 24, 0},
              {"N_LABEL", 'N', 2, 0},
              {"DESCR_FIN", 'C', 24, 0},
              {"PROD_ID", 'N', 6, 0},
              {"SUBP_ID", 'N', 6, 0}},
             error);
    // Lets the rows below read as a table. DESCR_ORG has to repeat the generated text to the
    // letter: "TIN 2.50 L" is what write_root() makes with two decimals.
    auto row = [&w](const char* type, const char* org, int label, const char* fin, int prod, int subp) {
        w.row({{"TYPE", type},
               {"DESCR_ORG", org},
               {"N_LABEL", num(label)},
               {"DESCR_FIN", fin},
               {"PROD_ID", num(prod)},
               {"SUBP_ID", num(subp)}});
    };
    row("PS", "FACADE PAINT", 0, "MASONRY PAINT", -1, -1);
    row("PS", "MATT FINISH", 0, "FLAT MATT", -1, -1);
    row("CO", "OXIDE RED", 0, "IRON OXIDE RED", -1, -1);
    row("BA", "BASE P", 0, "PASTEL BASE", -1, -1);
    row("CA", "TIN 2.50 L", 0, "PAIL 2.5 L", -1, -1);
    row("LB", "Shake well", 7, "Stir before use", -1, -1);
    row("LB", "Volume", 3, "Net volume", -1, -1);
    // The range's red is called SIGNAL RED on interior products only; the
    // OBSOLETE collection loses its name everywhere.
    row("FR", "TRAFFIC RED", 0, "SIGNAL RED", 1, -1);
    row("FR", "OBSOLETE", 0, "<NONE>", -1, -1);
    // Unchanged on purpose: a row equal to its original changes nothing.
    row("FR", "CLASSIC", 0, "CLASSIC", -1, -1);
    return w.finish();
}

} // namespace

// Returns 1 for success and 0 for failure, unlike the DB functions, where 0 is success. After a
// failure *error names the step, and the files written so far remain.
int station_generate(const station_spec& spec, const char* data_root, const char* local_dir, std::string* error)
{
    std::string root = data_root, local = local_dir;
    // Paths are joined with a backslash of their own, so one at the end is taken off. data_root is
    // used as given and should come without one.
    if (!local.empty() && local.back() == '\\') local.pop_back();
    dos::mkdir(root.c_str());
    dos::mkdir(local.c_str());
    // Automatic flushing is off during the bulk writing. The steps below are chained through ok
    // instead of returning early, so that the old setting is put back on failure too.
    int old_flush = DB_SetAutoFlush(0);
    bool ok = write_root(root, station_products(), spec.formulas_root, error);
    for (const Product& p : station_products()) ok = ok && write_product_branch(root, p, spec, error);
    ok = ok && write_local(local, spec, error);
    // Loose files of a real station: the version file stays, the notes are
    // extra files that the maintenance deletes.
    if (ok) {
        // Written after the product branches, because the notes go into INTERIOR, which must exist
        // by then.
        std::string fvers = root + "\\FVERS.DAT", notes = root + "\\INTERIOR\\NOTES.TXT";
        std::vector<uint8_t> v = {'2', '0', '2', '5', '.', '1', '\r', '\n'};
        std::vector<uint8_t> t = {'c', 'a', 'l', 'l', ' ', 'R', 'o', 'b', '\r', '\n'};
        ok = write_dos_file(fvers, v) && write_dos_file(notes, t);
        if (!ok) *error = "cannot write the loose files";
    }
    DB_SetAutoFlush(old_flush);
    return ok ? 1 : 0;
}

// Builds tables in stage_dir and packs them into out_dir. stage_dir is wiped before and after the
// run, so it must be a directory with nothing worth keeping.
int update_generate(const update_spec& spec, const char* out_dir, const char* stage_dir,
                    std::vector<update_package>* packages, std::string* error)
{
    std::string out = out_dir, stage = stage_dir;
    if (!out.empty() && out.back() == '\\') out.pop_back();
    // For "A:\" the line above leaves "A:", a bare drive that needs no directory; the packages
    // then go to "A:\001.PAK" and so on.
    if (!out.empty() && out.back() != ':') dos::mkdir(out.c_str());
    wipe_tree(stage.c_str());
    dos::mkdir(stage.c_str());
    int old_flush = DB_SetAutoFlush(0);
    Packer pk{out, packages, error};
    // Rounds to the nearest whole number: 50 formulas at a scale of 0.25 are 12.5 and become 13.
    auto scaled = [&spec](int n) { return static_cast<int>(n * spec.formula_scale + 0.5); };
    // The first package is of type 3: the update adds to the station's data
    // rather than replacing the whole data root.
    bool ok = write_products(stage, update_products(), error) &&
              pk.pack(stage + "\\PRODUCTS.DBF", 3, "<DATADIR>\\PRODUCTS.DBF");
    // write_formulas() makes both tables at each level, but FRM_REFL is packed for the root alone;
    // further down it stays in the stage and is wiped with it.
    ok = ok && write_formulas(stage, scaled(spec.base.formulas_root), 0, "20260115", error) &&
         pk.pack(stage + "\\FRM.DBF", 1, "<DATADIR>\\FRM.DBF") &&
         pk.pack(stage + "\\FRM_REFL.DBF", 1, "<DATADIR>\\FRM_REFL.DBF");
    for (const Product& p : update_products()) {
        if (!ok) break;
        std::string pdir = stage + "\\" + p.path;
        dos::mkdir(pdir.c_str());
        // <DATADIR> goes into the package as it stands; the installer puts the station's data
        // directory in its place.
        const std::string target = std::string("<DATADIR>\\") + p.path;
        ok = write_subprods(pdir, p, error) && pk.pack(pdir + "\\SUBPRODS.DBF", 1, target + "\\SUBPRODS.DBF") &&
             write_formulas(pdir, scaled(spec.base.formulas_product), p.id, "20260115", error) &&
             pk.pack(pdir + "\\FRM.DBF", 1, target + "\\FRM.DBF");
        int n = 0;
        for (const auto& sub : p.subs) {
            if (!ok) break;
            // The sub-product is listed in SUBPRODS, written above, but gets neither directory nor
            // package. It stands last in its list, so skipping it does not shift the salts of the
            // others.
            if (std::strcmp(sub.first, kNoPackage) == 0) continue;
            std::string sdir = pdir + "\\" + sub.first;
            dos::mkdir(sdir.c_str());
            ++n;
            ok = write_formulas(sdir, scaled(spec.base.formulas_sub), p.id * 10 + n, "20260115", error) &&
                 pk.pack(sdir + "\\FRM.DBF", 1, target + "\\" + sub.first + "\\FRM.DBF");
        }
    }
    // A parameter table the station keeps (type 0) and labels the operator
    // is asked about (type 2).
    if (ok) {
        Writer w(stage, "PARAM", {{"KEY", 'C', 10, 0}, {"VALUE", 'C', 40, 0}}, error);
        w.row({{"KEY", "CURRENCY"}, {"VALUE", "USD"}});
        // finish() must come first: it closes the table, and pack() then reads the complete file.
        ok = w.finish() && pk.pack(stage + "\\PARAM.DBF", 0, "<DATADIR>\\PARAM.DBF");
    }
    if (ok) {
        Writer w(stage, "LABEL", {{"LABEL", 'N', 2, 0}, {"TYPE", 'N', 3, 0}, {"STRING", 'C', 24, 0}}, error);
        // Eight records of type 1 with one common text, where the station has three types and
        // separate texts, so the two tables differ clearly.
        for (int label = 0; label < 8; ++label) w.row({{"LABEL", num(label)}, {"TYPE", "1"}, {"STRING", "Label"}});
        ok = w.finish() && pk.pack(stage + "\\LABEL.DBF", 2, "<DATADIR>\\LABEL.DBF");
    }
    if (ok) {
        std::vector<uint8_t> v = {'2', '0', '2', '6', '.', '1', '\r', '\n'};
        // The last package. With the products above it is number 22: 3 for the root, 4, 4, 5 and 3
        // for the four products, then PARAM, LABEL and this one.
        ok = write_dos_file(stage + "\\FVERS.DAT", v) && pk.pack(stage + "\\FVERS.DAT", 1, "<DATADIR>\\FVERS.DAT");
    }
    // Goes straight into the output directory as a plain table and is not packed.
    ok = ok && write_substitution(out, error);
    // The substitution table travels without index files: the installer
    // builds them.
    if (ok) {
        // The results are ignored, so an index file that was never made is no error.
        dos::remove((out + "\\CLRSTITA.NTX").c_str());
        dos::remove((out + "\\CLRST.NTX").c_str());
    }
    // Reached on success and failure alike, so the flush setting is restored and the stage removed
    // in both cases.
    DB_SetAutoFlush(old_flush);
    wipe_tree(stage.c_str());
    return ok ? 1 : 0;
}
