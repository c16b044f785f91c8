// Environment-only option look-up, used until the option table is in place:
// it honours the VARIC override and finds nothing else.
#include "ulib/option.h"

#include <cctype>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"

namespace {

// Holds the last value found, at most 80 characters and the terminator. Every successful look-up
// writes here, so a caller must copy the text before asking for another option.
char g_value[81];
int g_source = 0;

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool same_key(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

const char* OptionGetIn(const char* key, const char*) {
    g_source = 0;
    if (!key) return nullptr;
    const char* env = dos::getenv("VARIC");
    if (!env) return nullptr;
    // The added star entry closes the list: " A 1;B " becomes "A 1;B;*".
    std::string list = trimmed(env) + ";*";
    size_t pos = 0;
    while (pos < list.size()) {
        size_t end = list.find(';', pos);
        if (end == std::string::npos) end = list.size();
        std::string entry = trimmed(list.substr(pos, end - pos));
        // Moved on before the tests below, so that a skipped entry cannot be read again and loop
        // forever.
        pos = end + 1;
        // Entries after a star are not looked at, even when one of them names the key.
        if (!entry.empty() && entry[0] == '*') break;
        if (entry.empty()) continue;
        size_t sp = entry.find(' ');
        std::string word = entry.substr(0, sp).substr(0, 20);
        if (!same_key(trimmed(word), trimmed(key))) continue;
        // "DATEDOS YMD" gives "YMD"; a bare word gives an empty text, not null, so the caller can
        // tell a present option from an absent one.
        std::string value = sp == std::string::npos ? std::string() : trimmed(entry.substr(sp + 1));
        std::strncpy(g_value, value.c_str(), sizeof g_value - 1);
        g_value[sizeof g_value - 1] = '\0';
        g_source = 2;
        return g_value;
    }
    return nullptr;
}

const char* OptionGet(const char* key) { return OptionGetIn(key, nullptr); }
int OptionSource() { return g_source; }
