#include "ulib/ul_natcase.h"

#include "platform/dos/dos.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_state.h"

namespace {

// This module's part of the library's state.
auto& g_maps = ul_detail::g_state.natcase.maps;
auto& g_cached_cp = ul_detail::g_state.natcase.cached_cp;
auto& g_source = ul_detail::g_state.natcase.source;

bool dos_table(int cp, unsigned char table[128]) { return dos::upcase_table(cp, table); }

bool double_byte(int cp) { return cp == 932 || cp == 936; }

// A final form shares its capital with the ordinary small letter but is
// never the lower case of that capital: in Greek the capital sigma goes back
// to the ordinary sigma, wherever the final one stands in the table.
struct final_form {
    int cp;
    unsigned char capital, small;
};
constexpr final_form kFinalForms[] = {{869, 0xCF, 0xEC}};

} // namespace

int ul_get_active_codepage(int* system_cp, int* active_cp)
{
    int cp = dos::get_codepage();
    if (cp <= 0) {
        UT_MSG(1, "Error in ul_get_active_codepage(): _intdos");
        return 0;
    }
    // The DOS machine keeps one code page; it serves as the system code page
    // as well.
    if (system_cp) *system_cp = cp;
    if (active_cp) *active_cp = cp;
    return cp;
}

int ul_set_active_codepage(int cp)
{
    if (dos::set_codepage(cp) != 0) {
        UT_MSG(1, "Error in ul_set_active_codepage(): _intdos");
        return 0;
    }
    return 1;
}

void natcase_reset()
{
    for (int c = 0; c < 256; ++c) {
        g_maps.lower[c] = static_cast<unsigned char>(c);
        g_maps.upper[c] = static_cast<unsigned char>(c);
    }
    for (int c = 'A'; c <= 'Z'; ++c) {
        g_maps.lower[c] = static_cast<unsigned char>(c - 'A' + 'a');
        g_maps.upper[c - 'A' + 'a'] = static_cast<unsigned char>(c);
    }
}

int natcase_table(int cp, unsigned char table[128])
{
    natcase_source source = g_source ? g_source : dos_table;
    if (!source(cp, table)) {
        UT_MSG(1, "Error 01 in string_GetRealSysUpperTable");
        return 0;
    }
    return 1;
}

int natcase_load(int cp)
{
    if (cp == 0) return 0;
    if (cp == g_cached_cp) return 1;
    natcase_reset();
    unsigned char table[128];
    if (!natcase_table(cp, table)) return 0;
    for (int i = 0; i < 128; ++i) {
        unsigned char self = static_cast<unsigned char>(0x80 + i);
        unsigned char u = table[i];
        g_maps.upper[self] = u;
        // Only capitals in the upper half get a way back; where several small
        // letters share one capital, the last of them wins.
        if (u >= 0x80 && u != self) g_maps.lower[u] = self;
    }
    for (const final_form& f : kFinalForms)
        if (f.cp == cp && g_maps.upper[f.small] == f.capital) g_maps.lower[f.capital] = f.small;
    g_cached_cp = cp;
    return 1;
}

namespace {

char* convert(char* text, bool to_upper)
{
    if (!text || !*text) return text;
    int cp = ul_get_active_codepage(nullptr, nullptr);
    if (cp == 0 || double_byte(cp)) return text;
    if (!natcase_load(cp)) return text;
    const unsigned char* map = to_upper ? g_maps.upper : g_maps.lower;
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p) *p = map[*p];
    return text;
}

} // namespace

char* ul_natupper(char* text) { return convert(text, true); }
char* ul_natlower(char* text) { return convert(text, false); }

natcase_source natcase_set_source(natcase_source source)
{
    natcase_source previous = g_source;
    g_source = source;
    g_cached_cp = 0;
    return previous;
}
