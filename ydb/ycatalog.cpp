// The catalog's 23 entries: each table's name, the places it may live and its index files with their keys.
#include "ydb/ycatalog.h"

namespace {

// Builds one entry in its closed state.  Index files come as name, key pairs.
template <typename... Idx>
constexpr DB_Table entry(const char* name, uint16_t locations, Idx... idx)
{
    DB_Table t{};
    t.name = name;
    t.locations = locations;
    // The closing null ends the loop below and keeps the array from being empty for a table
    // without index files, such as CYLINDER.
    const char* list[] = {idx..., nullptr};
    int n = 0;
    // i steps over pairs while n counts index files: CNT_BLND passes four texts and ends with
    // n_index 2. A name without its key would be dropped.
    for (int i = 0; list[i] && list[i + 1]; i += 2, ++n) {
        t.index_name[n] = list[i];
        t.index_key[n] = list[i + 1];
    }
    t.n_index = static_cast<int16_t>(n);
    return t;
}

constexpr uint16_t ALL_BUT_LOCAL = Y_ROOT | Y_PRODUCT | Y_SUBPRODUCT;

} // namespace

// The order must match the catalog indices in ycatalog.h, since callers address entries by
// position. The location bits also decide what tree maintenance keeps: ydoct_delete_extra deletes
// a table file from a level whose bit is not set here. The empty last entry has a null name, which
// ends loops such as the one in yclose_all. An index file need not be named after its table:
// ARCHIVE uses ARC.
DB_Table ycatalog[Y_COUNT + 1] = {
    entry("PRODUCTS", Y_ROOT, "PRODUCTS", "ID"),
    entry("SUBPRODS", Y_PRODUCT, "SUBPRODS", "ID"),
    entry("CNTS", Y_ROOT, "CNTS", "ID"),
    entry("BASES", Y_ROOT, "BASES", "ID"),
    entry("CNT_BLND", ALL_BUT_LOCAL, "CNT_BLND", "ID", "CNT_BPTR", "PTR_ID"),
    entry("CNT_KS", ALL_BUT_LOCAL, "CNT_KS", "ID"),
    entry("BAS_BLND", ALL_BUT_LOCAL, "BAS_BLND", "ID", "BAS_BPTR", "PTR_ID"),
    entry("BAS_KS", ALL_BUT_LOCAL, "BAS_KS", "ID"),
    entry("CANS", Y_ROOT, "CANS", "ID", "CANS_NOM", "NOM_Q"),
    entry("CNT_HUE", Y_ROOT, "CNT_HUE", "ID"),
    entry("BAS_HUE", Y_ROOT, "BAS_HUE", "ID"),
    entry("FRM", ALL_BUT_LOCAL, "FRM", "ID", "FRM_KEY1", "KEY1", "FRM_KEY2", "KEY2", "FRM_KEY3", "KEY3", "FRM_NCS",
          "NCS"),
    entry("FRM_REFL", ALL_BUT_LOCAL, "FRM_REFL", "FRM_ID"),
    entry("CUS", Y_SUBPRODUCT | Y_LOCAL, "CUS", "ID", "CUS_KEY1", "KEY1", "CUS_KEY2", "KEY2", "CUS_KEY3", "KEY3"),
    entry("MASK", Y_PRODUCT | Y_SUBPRODUCT, "MASK", "TYPE+PNT_ID"),
    entry("CYLINDER", Y_SUBPRODUCT),
    entry("APPROACH", Y_SUBPRODUCT, "APPROACH", "DOMIN"),
    entry("UCOAT", Y_ROOT, "UCOAT", "ID"),
    entry("SPECPROC", Y_ROOT, "SPECPROC", "ID"),
    entry("ARCHIVE", Y_LOCAL, "ARC", "ID", "ARC_KEY1", "KEY1", "ARC_KEY2", "KEY2", "ARC_KEY3", "KEY3", "ARC_NCS",
          "NCS"),
    entry("LABEL", Y_ROOT, "LABEL", "LABEL*1000+TYPE"),
    entry("PARAM", Y_ROOT, "PARAM", "KEY"),
    entry("RULER", Y_SUBPRODUCT, "RULER", "ID", "RUL_TPTR", "RTYPE+PTR_ID"),
    DB_Table{},
};
