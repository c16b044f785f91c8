#include "ulib/ul_lang.h"

#include <cstring>

#include "ulib/option.h"
#include "ulib/ul_state.h"
#include "ulib/ul_str.h"
#include "platform/ascii.h"

namespace {

struct Language {
    const char* name;
    const char* yes;
    const char* no;
};

// Row numbers are the language indices the station stores: keep the order.
const Language k_languages[LANG_COUNT] = {
    {"ENGLISH", "Yes", "No"},
    {"ITALIAN", "Si", "No"},
    {"SWEDISH", "Ja", "Nej"},
    {"GERMAN", "Ja", "Nein"},
    {"FRENCH", "Oui", "Non"},
    {"PORTUGAL", "Sim", "N\x84o"},
    {"DANISH", "Ja", "Nej"},
    {"SPANISH", "Si", "No"},
    {"DUTCH", "Ja", "Nee"},
    {"NORWAY", "Ja", "Nei"},
    {"GREEK", "\xB8\xD6\xE3", "\xBE\xF4\xE3"},
    {"JAPANESE", "\x82\xCD\x82\xA2", "\x82\xA2\x82\xA2\x82\xA6"},
    {"ICELAND", "J\xA0", "Nei"},
    {"CHINESE", "Yes", "No"},
    {"FINNISH", "Kyll\x84", "Ei"},
};
// Rows of k_languages whose answer keys do not come from the first letter of the words. They must
// follow the table if its rows ever move.
constexpr int GREEK = 10, JAPANESE = 11, CHINESE = 13;

// This module's part of the library's state.
auto& g_index = ul_detail::g_state.lang.index;
auto& g_name = ul_detail::g_state.lang.name;
auto& g_yes_keys = ul_detail::g_state.lang.yes_keys;
auto& g_no_keys = ul_detail::g_state.lang.no_keys;
auto& g_yes_no = ul_detail::g_state.lang.yes_no;
auto& g_position = ul_detail::g_state.lang.position;

using ascii::lower;
using ascii::upper;

bool same_ignoring_case(const char* a, const char* b)
{
    while (*a && upper(static_cast<unsigned char>(*a)) == upper(static_cast<unsigned char>(*b))) ++a, ++b;
    return upper(static_cast<unsigned char>(*a)) == upper(static_cast<unsigned char>(*b));
}

void copy_name(const char* name)
{
    // A null name leaves g_name empty, so lang_set(nullptr) makes the next query read the option
    // again.
    size_t n = name ? strnlen(name, LANG_NAME_MAX) : 0;
    if (n) std::memcpy(g_name, name, n);
    g_name[n] = '\0';
}

const Language& current_row()
{
    lang_current();
    return k_languages[g_index < 0 ? 0 : g_index];
}

const char* keys(char (&buf)[3], bool yes)
{
    lang_current();
    if (g_index == GREEK) {
        buf[0] = yes ? '\xB8' : '\xBE';
        buf[1] = yes ? '\xE7' : '\xE9';
    } else if (g_index == JAPANESE || g_index == CHINESE) {
        buf[0] = yes ? 'Y' : 'N';
        buf[1] = yes ? 'y' : 'n';
    } else {
        const Language& row = current_row();
        unsigned char first = static_cast<unsigned char>((yes ? row.yes : row.no)[0]);
        buf[0] = static_cast<char>(upper(first));
        buf[1] = static_cast<char>(lower(first));
    }
    buf[2] = '\0';
    return buf;
}

} // namespace

int lang_index(const char* name)
{
    if (!name) return -1;
    char key[LANG_NAME_MAX + 1];
    // Trimmed here rather than with ul_trim, whose buffer the caller may hold.
    const std::string_view t = ul_trim_view(name);
    size_t n = t.size();
    if (n > LANG_NAME_MAX) n = LANG_NAME_MAX;
    for (size_t i = 0; i < n; ++i) key[i] = static_cast<char>(upper(static_cast<unsigned char>(t[i])));
    key[n] = '\0';
    for (int i = 0; i < LANG_COUNT; ++i)
        if (same_ignoring_case(key, k_languages[i].name)) return i;
    return -1;
}

int lang_set(const char* name)
{
    int index = lang_index(name);
    if (index >= 0) {
        g_index = index;
        copy_name(k_languages[index].name);
        return 1;
    }
    g_index = -1;
    copy_name(name);
    return 0;
}

const char* lang_current()
{
    // Both tests are needed: with the index alone, a language outside the table would be replaced
    // by the option at the next query.
    if (g_index == -1 && ul_isblank(g_name)) {
        const char* value = OptionGet("LANGUAGE");
        if (value) {
            char first[LANG_NAME_MAX + 1];
            size_t n = strnlen(value, LANG_NAME_MAX);
            std::memcpy(first, value, n);
            first[n] = '\0';
            lang_set(first);
        } else {
            lang_set("ENGLISH");
        }
    }
    return g_name;
}

int lang_current_index()
{
    lang_current();
    return g_index;
}

const char* lang_yes_keys() { return keys(g_yes_keys, true); }
const char* lang_no_keys() { return keys(g_no_keys, false); }

const char* const* lang_yes_no()
{
    const Language& row = current_row();
    g_yes_no[0] = row.yes;
    g_yes_no[1] = row.no;
    g_yes_no[2] = nullptr;
    return g_yes_no;
}

const char* lang_first()
{
    g_position = 0;
    return lang_next();
}

const char* lang_next()
{
    // The position stays at the end, so further calls keep returning null until lang_first()
    // starts over.
    if (g_position >= LANG_COUNT) return nullptr;
    return k_languages[g_position++].name;
}
