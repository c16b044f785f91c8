// Any bytes as a key script are either refused with a message naming a line
// or give items that run; any bytes from a terminal decode to keys whose
// names read back as the same keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "platform/machine/keyscript.h"
#include "platform/machine/term_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        machine::set_virtual(true);
        return true;
    }();
    (void)once;
    if (size == 0) return 0;
    static const int pages[] = {437, 850, 852, 865, 869, 932, 936};
    int cp = pages[data[0] % 7];
    dos::set_codepage(cp);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<machine::script::Item> items;
    std::string error;
    bool ok = machine::script::parse(text, cp, items, error);
    if (!ok && error.rfind("line ", 0) != 0) std::abort(); // a refusal names its line
    if (ok) {
        bool runs_alone = true; // expect and the diskette items need a screen and a drive
        for (const machine::script::Item& it : items)
            runs_alone = runs_alone && (it.op == machine::script::Op::key || it.op == machine::script::Op::wait);
        if (runs_alone && items.size() < 512) {
            machine::reset();
            machine::set_break_ignored(true);
            if (!machine::load_key_script(text.find('@') == 0 ? " " + text : text).empty()) {
                // inline scripts split at ';' too: a refusal there is fine
            }
            machine::Key k;
            for (int i = 0; i < 1024 && machine::read_key(k, 100000); ++i) {}
            machine::clear_key_script();
        }
    }

    machine::term::KeyDecoder d(cp);
    d.feed(text.data(), text.size());
    d.timeout();
    machine::term::DecodedKey k;
    while (d.next(k)) {
        machine::Key back;
        std::string name = machine::key_name(k.key);
        if (name.rfind("0x", 0) == 0) continue;                                  // keys without a name
        if (static_cast<unsigned char>(name[0]) >= 0x80) continue;               // a character of the code page
        if (!machine::key_by_name(name, back) || !(back == k.key)) std::abort(); // the name reads back
    }
    return 0;
}
