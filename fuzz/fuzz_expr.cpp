// Any text given to the key-expression compiler either compiles or gives an
// error; what compiles evaluates on any record bytes.
#include "dbf/expr.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<dbf::Field> make_fields()
{
    struct F {
        const char* name;
        char type;
        int len, dec;
    };
    const F list[] = {{"NAME", 'C', 20, 0},  {"ID", 'N', 5, 0},     {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8, 0},
                      {"ACTIVE", 'L', 1, 0}, {"NOTES", 'M', 10, 0}, {"TYPE", 'C', 2, 0},    {"LABEL", 'N', 2, 0}};
    std::vector<dbf::Field> out;
    int off = 1;
    for (const F& f : list) {
        dbf::Field d;
        d.name = f.name;
        d.type = f.type;
        d.len = f.len;
        d.dec = f.dec;
        d.offset = off;
        off += f.len;
        out.push_back(d);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<dbf::Field> fields = make_fields();
    // The text up to the first zero byte is the expression; the bytes after
    // it fill the record.
    const char* text = reinterpret_cast<const char*>(data);
    size_t len = strnlen(text, size);
    std::string err;
    auto e = dbf::Expr::compile(std::string_view(text, len), fields, err);
    if (!e) {
        if (err.empty()) __builtin_trap();
        return 0;
    }
    std::vector<unsigned char> rec(size_t(e->record_length()) + 1, ' ');
    for (size_t i = len + 1, j = 0; i < size && j < rec.size(); ++i, ++j) rec[j] = data[i];
    dbf::Value v = e->eval(rec.data());
    if (v.type != e->type()) __builtin_trap();
    std::string k = e->key(rec.data());
    if (int(k.size()) != e->width()) __builtin_trap();
    return 0;
}
