// Fixture readers for the index tests: the records of a fixture table read
// straight from its bytes (so that index tests stand on their own, whatever
// the table code does), and the fixtures' listings of every index.
#pragma once

#include "dbf/expr.h"
#include "dbf/field.h"
#include "platform/bytes.h"

#include "test_table_env.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ntxtest {

struct RawTable {
    std::vector<dbf::Field> fields;
    int reclen = 0;
    std::vector<std::string> records; // each reclen bytes, deleted flag first
};

inline RawTable read_raw_table(const std::string& host_path)
{
    RawTable t;
    std::string d = hostfs::read(host_path);
    if (d.size() < 32) return t;
    const auto* bytes = reinterpret_cast<const uint8_t*>(d.data());
    auto u16 = [&](size_t o) { return unsigned(machine::get16(bytes + o)); };
    uint32_t count = machine::get32(bytes + 4);
    unsigned hlen = u16(8);
    t.reclen = int(u16(10));
    int off = 1;
    for (size_t p = 32; p + 32 <= hlen && d[p] != '\r'; p += 32) {
        dbf::Field f;
        f.name = std::string(d.c_str() + p);
        f.type = d[p + 11];
        f.len = uint8_t(d[p + 16]);
        f.dec = uint8_t(d[p + 17]);
        f.offset = off;
        off += f.len;
        t.fields.push_back(f);
    }
    for (uint32_t i = 0; i < count && hlen + size_t(i + 1) * size_t(t.reclen) <= d.size(); ++i)
        t.records.push_back(d.substr(hlen + size_t(i) * size_t(t.reclen), size_t(t.reclen)));
    return t;
}

struct Listing {
    std::string expression;
    std::vector<std::pair<uint32_t, std::string>> entries; // recno, key as shown
};

// NAME_IDX.TXT: "INDEX name expression", then "recno|key" lines.  Index
// names are upper-cased (the listing writes some in lower case).
inline std::map<std::string, Listing> read_listings(const std::string& host_path)
{
    std::map<std::string, Listing> out;
    std::string d = hostfs::read(host_path);
    Listing* cur = nullptr;
    size_t pos = 0;
    while (pos < d.size()) {
        size_t nl = d.find('\n', pos);
        if (nl == std::string::npos) nl = d.size();
        std::string line = d.substr(pos, nl - pos);
        pos = nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("INDEX ", 0) == 0) {
            size_t sp = line.find(' ', 6);
            std::string name = line.substr(6, sp - 6);
            for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
            cur = &out[name];
            cur->expression = sp == std::string::npos ? "" : line.substr(sp + 1);
        } else if (cur && !line.empty()) {
            size_t bar = line.find('|');
            cur->entries.emplace_back(uint32_t(std::stoul(line.substr(0, bar))), line.substr(bar + 1));
        }
    }
    return out;
}

inline const unsigned char* rec_bytes(const std::string& r) { return reinterpret_cast<const unsigned char*>(r.data()); }

} // namespace ntxtest
