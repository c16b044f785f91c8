// kdbf: the technician's look into a station's tables and indexes.
//
//   kdbf info T.DBF                 structure and counts
//   kdbf dump T.DBF                 every record, one CSV line each
//   kdbf keys T.DBF X.NTX           recno|key per key in index order
//   kdbf seek T.DBF X.NTX KEY       the record found (exit 1 when not found)
//   kdbf seek T.DBF X.NTX -         keys from standard input, one a line:
//                                   the record number or "not found" a line
//   kdbf reindex T.DBF X.NTX EXPR   builds the index from a key expression;
//                                   EXPR may end in the words UNIQUE and/or
//                                   DESCENDING, as INDEX ON takes them
//   kdbf check T.DBF X.NTX...       exit 0 only when every index matches its records
//
// Exit status: 0 done, 1 not found / check failed, 2 usage or a damaged or missing file.
#include "dbf/errors.h"
#include "dbf/ntx.h"
#include "dbf/ntx_key.h"
#include "dbf/table.h"
#include "kdbf_listing.h"
#include "platform/dos/dos.h"
#include "platform/dos/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* kUsage = "usage: kdbf info T.DBF\n"
                     "       kdbf dump T.DBF\n"
                     "       kdbf keys T.DBF X.NTX\n"
                     "       kdbf seek T.DBF X.NTX KEY|-\n"
                     "       kdbf reindex T.DBF X.NTX 'EXPR [UNIQUE] [DESCENDING]'\n"
                     "       kdbf check T.DBF X.NTX...\n";

// Host directories get drive letters from K: on, so that every file named
// on the command line is opened as the programs open it: by DOS path.
std::map<std::string, char> g_drives;

bool dos_path_of(const std::string& host, std::string& out)
{
    fs::path p = fs::absolute(fs::path(host)).lexically_normal();
    std::string dir = p.parent_path().string();
    std::string name = p.filename().string();
    if (!dos::valid_83_name(name.c_str())) {
        std::fprintf(stderr, "kdbf: %s: not a DOS file name (8.3)\n", host.c_str());
        return false;
    }
    auto it = g_drives.find(dir);
    if (it == g_drives.end()) {
        char letter = char('K' + g_drives.size());
        if (letter > 'Z') {
            std::fprintf(stderr, "kdbf: too many directories\n");
            return false;
        }
        dos::map_drive(letter, dir);
        it = g_drives.emplace(dir, letter).first;
    }
    out = std::string(1, it->second) + ":\\" + name;
    return true;
}

int engine_failure(const std::string& what, int code)
{
    std::fprintf(stderr, "kdbf: %s: %s (error %d)\n", what.c_str(), dbf::error_text(code), code);
    return 2;
}

std::unique_ptr<dbf::Table> open_table(const std::string& host, bool read_only, int& status)
{
    std::string path;
    if (!dos_path_of(host, path)) {
        status = 2;
        return nullptr;
    }
    int err = 0;
    auto t = dbf::Table::open(path, err, read_only);
    if (!t) status = engine_failure(host, err);
    return t;
}

int open_index(dbf::Table& t, const std::string& host)
{
    std::string path;
    if (!dos_path_of(host, path)) return 2;
    if (int e = t.open_index(path)) return engine_failure(host, e);
    return 0;
}

// A table whose file is shorter than its header counts: said in words
// before anything else, since no listing of it is whole.
int cut_table(const dbf::Table& t, const std::string& host)
{
    if (t.whole_records() >= t.reccount()) return 0;
    std::fprintf(stderr, "kdbf: %s: the file is cut short: its header counts %u records, the file holds %u whole\n",
                 host.c_str(), t.reccount(), t.whole_records());
    return 2;
}

// What a verb shows is gathered first and written only once the whole file
// was read: a file that turns out damaged part way shows only the error.
void put(const std::string& out) { std::fwrite(out.data(), 1, out.size(), stdout); }

int cmd_info(const std::string& host)
{
    int status = 0;
    auto t = open_table(host, true, status);
    if (!t) return status;
    if (int e = cut_table(*t, host)) return e;
    bool memo = false;
    for (const auto& f : t->fields()) memo = memo || f.type == 'M';
    // Every record and every memo is read: a count is only as good as the
    // file under it.
    uint32_t deleted = 0;
    int r = t->top();
    std::string text;
    for (; r == dbf::NAV_OK; r = t->skip(1)) {
        if (t->deleted()) ++deleted;
        for (int i = 0; memo && i < t->field_count(); ++i)
            if (t->field(i)->type == 'M')
                if (int e = t->get_memo(i, text))
                    return engine_failure(host + ": record " + std::to_string(t->recno()) + " " + t->field(i)->name, e);
    }
    if (r != dbf::NAV_EOF && r != dbf::NAV_OK) return engine_failure(host, r);
    std::printf("table %s\n", fs::path(host).filename().string().c_str());
    std::printf("last update %04d-%02d-%02d\n", t->update_year(), t->update_month(), t->update_day());
    std::printf("records %u (%u deleted)\n", t->reccount(), deleted);
    std::printf("record length %d\n", t->record_length());
    std::printf("memo file %s\n", memo ? "yes" : "no");
    std::printf("fields %d\n", t->field_count());
    for (const auto& f : t->fields()) std::printf("  %-10s %c %4d %2d\n", f.name.c_str(), f.type, f.len, f.dec);
    return 0;
}

int cmd_dump(const std::string& host)
{
    int status = 0;
    auto t = open_table(host, true, status);
    if (!t) return status;
    if (int e = cut_table(*t, host)) return e;
    std::string out = kdbf::csv_header(*t), line;
    for (uint32_t r = 1; r <= t->reccount(); ++r) {
        if (int e = t->go(r); e != dbf::NAV_OK) return engine_failure(host, e == dbf::NAV_EOF ? dbf::E_READ : e);
        int e = kdbf::csv_row(*t, line);
        if (e) return engine_failure(host + ": record " + std::to_string(r), e);
        out += line;
    }
    put(out);
    return 0;
}

int cmd_keys(const std::string& table, const std::string& index)
{
    int status = 0;
    auto t = open_table(table, true, status);
    if (!t) return status;
    if (int e = open_index(*t, index)) return e;
    dbf::Ntx* ntx = t->index(0);
    char type = t->index_key_type(0);
    std::string out;
    for (uint32_t r = ntx->first(); r != 0; r = ntx->next())
        out += std::to_string(r) + "|" + kdbf::show_key(ntx->current_key(), type, ntx->decimals()) + "\n";
    if (int e = ntx->last_error()) return engine_failure(index, e);
    put(out);
    return 0;
}

// One seek in the selected index 0: NAV_OK, NAV_EOF (not found) or an error.
int seek_key(dbf::Table& t, const std::string& key)
{
    if (t.index_key_type(0) == 'N') {
        // A number wider than the key is in no entry: not found, as a seek
        // of any other absent key.
        double v = std::strtod(key.c_str(), nullptr);
        const dbf::Ntx* ntx = t.index(0);
        if (dbf::str_number(v, ntx->key_size(), ntx->decimals()).find('*') != std::string::npos) return dbf::NAV_EOF;
        int r = t.seek_number(v, false);
        return r == dbf::NAV_AFTER ? dbf::NAV_EOF : r;
    }
    int r = t.seek(key, false);
    return r == dbf::NAV_AFTER ? dbf::NAV_EOF : r;
}

// kdbf seek T.DBF X.NTX -: one key a line from standard input, the record
// number or "not found" a line out, in one process for many keys.  Exit 0
// when every key was found, 1 when one was not, 2 at damage (after the
// lines before it).
int seek_batch(dbf::Table& t, const std::string& index)
{
    int result = 0;
    std::string line;
    char buf[4096];
    bool more = true;
    while (more) {
        line.clear();
        more = false;
        while (std::fgets(buf, sizeof buf, stdin)) {
            line += buf;
            if (!line.empty() && line.back() == '\n') {
                more = true;
                break;
            }
        }
        if (!more && line.empty()) break;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        more = true;
        int r = seek_key(t, line);
        if (r == dbf::NAV_OK) {
            std::printf("%u\n", t.recno());
        } else if (r == dbf::NAV_EOF) {
            std::fputs("not found\n", stdout);
            result = 1;
        } else {
            std::fflush(stdout);
            return engine_failure(index, r);
        }
    }
    return result;
}

int cmd_seek(const std::string& table, const std::string& index, const std::string& key)
{
    int status = 0;
    auto t = open_table(table, true, status);
    if (!t) return status;
    if (int e = open_index(*t, index)) return e;
    t->select_index(0);
    if (key == "-") return seek_batch(*t, index);
    int r = seek_key(*t, key);
    if (r == dbf::NAV_EOF) {
        std::fprintf(stderr, "kdbf: %s: not found\n", key.c_str());
        return 1;
    }
    if (r != dbf::NAV_OK) return engine_failure(index, r);
    std::string line;
    if (int e = kdbf::csv_row(*t, line)) return engine_failure(table, e);
    std::printf("%u|%s", t->recno(), line.c_str());
    return 0;
}

// Takes the trailing words UNIQUE and DESCENDING (any case, either order)
// off an index expression.  Such a word is part of the expression when it
// follows an operator, a parenthesis or a comma (a field of that name:
// "QTY + UNIQUE"); after an operand it can only be an option.
std::string index_options(std::string expr, bool& unique, bool& descending)
{
    unique = descending = false;
    for (;;) {
        size_t end = expr.find_last_not_of(" \t");
        if (end == std::string::npos) break;
        size_t start = expr.find_last_of(" \t", end);
        if (start == std::string::npos) break; // the expression itself
        std::string word = expr.substr(start + 1, end - start);
        for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
        bool* flag = word == "UNIQUE" ? &unique : word == "DESCENDING" ? &descending : nullptr;
        size_t before = expr.find_last_not_of(" \t", start);
        if (!flag || *flag || before == std::string::npos || std::strchr("+-*/%(,>", expr[before])) break;
        *flag = true;
        expr.erase(start);
    }
    size_t end = expr.find_last_not_of(" \t");
    expr.erase(end == std::string::npos ? 0 : end + 1);
    return expr;
}

int cmd_reindex(const std::string& table, const std::string& index, const std::string& text)
{
    bool unique = false, descending = false;
    const std::string expr = index_options(text, unique, descending);
    int status = 0;
    auto t = open_table(table, false, status);
    if (!t) return status;
    std::string path;
    if (!dos_path_of(index, path)) return 2;
    if (int e = t->create_index(path, expr, unique, descending)) return engine_failure(index, e);
    if (int e = t->close()) return engine_failure(table, e);
    return 0;
}

int cmd_check(const std::string& table, const std::vector<std::string>& indexes)
{
    int status = 0;
    auto t = open_table(table, true, status);
    if (!t) return status;
    int result = 0;
    for (const std::string& index : indexes) {
        std::string path;
        if (!dos_path_of(index, path)) return 2;
        if (int e = t->open_index(path)) {
            std::printf("%s: %s (error %d)\n", index.c_str(), dbf::error_text(e), e);
            result = 1;
            continue;
        }
        std::string why;
        int i = t->index_count() - 1;
        if (kdbf::check_index(*t, i, why)) {
            std::printf("%s: ok\n", index.c_str());
        } else {
            std::printf("%s: %s\n", index.c_str(), why.c_str());
            result = 1;
        }
    }
    return result;
}

} // namespace

const char kHelp[] = "Usage: kdbf info T.DBF | dump T.DBF | keys T.DBF X.NTX\n"
                     "       kdbf seek T.DBF X.NTX KEY|-\n"
                     "       kdbf reindex T.DBF X.NTX 'EXPR [UNIQUE] [DESCENDING]'\n"
                     "       kdbf check T.DBF X.NTX...\n"
                     "Looks into the station's dBASE tables and indexes (host paths, 8.3 names).\n"
                     "\n"
                     "  info           structure and counts\n"
                     "  dump           every record, one CSV line each\n"
                     "  keys           recno|key per key in index order\n"
                     "  seek           the record an index finds for KEY (-: one key a line from\n"
                     "                 standard input)\n"
                     "  reindex        build the index from a key expression\n"
                     "  check          compare every index with its records\n"
                     "  -h, --help     show this text and end\n"
                     "  --version      show the version and end\n"
                     "\n"
                     "Exit status: 0 done; 1 not found or a check failed; 2 usage, or a damaged or\n"
                     "missing file.\n"
                     "See kdbf(1).\n";

int main(int argc, char** argv)
{
    if (int end = dos::start_program(argc, argv, {"kdbf", kHelp, 2, true, 2}); end >= 0) return end;
    dos::reset();
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string& cmd = a[0];
    if (cmd == "info" && a.size() == 2) return cmd_info(a[1]);
    if (cmd == "dump" && a.size() == 2) return cmd_dump(a[1]);
    if (cmd == "keys" && a.size() == 3) return cmd_keys(a[1], a[2]);
    if (cmd == "seek" && a.size() == 4) return cmd_seek(a[1], a[2], a[3]);
    if (cmd == "reindex" && a.size() == 4) return cmd_reindex(a[1], a[2], a[3]);
    if (cmd == "check" && a.size() >= 3) return cmd_check(a[1], std::vector<std::string>(a.begin() + 2, a.end()));
    std::fputs(kUsage, stderr);
    return 2;
}
