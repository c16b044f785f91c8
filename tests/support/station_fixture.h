// A small station for tests: a temporary host directory mapped as drive C:,
// with the data root C:\VIDUZ and the local directory C:\LOCAL\, in which a
// test lays out the tinting database it needs (tables with given rows, built
// through our own engine, product and sub-product branches, loose files).
//
// The station resets all process-wide state when it is made and again when it
// goes, so tests do not see each other's state; its folder stays on disk when
// the test has failed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/db_layer.h"
#include "support/harness.h"

namespace station {

// One record: field name -> value as text (numbers as digits).
using Row = std::map<std::string, std::string>;

class Station {
public:
    Station();
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // All process-wide state put back and the station mapped again, as the
    // next run of a program finds it: for a test that changed the station's
    // files behind the machine's back.
    void restart();

    const std::string& host_dir() const { return host_; }
    // Host path of a DOS path on C: (for checks that look behind the machine).
    std::string host(const std::string& dos_path) const;

    static constexpr const char* ROOT = "C:\\VIDUZ";
    static constexpr const char* LOCAL = "C:\\LOCAL";

    // Creates a table dir\name.DBF with the fields and rows given (fields
    // default to the catalog layout of that name, see catalog_fields).  No
    // index file is written; the catalog builds them on first open.
    void table(const std::string& dir, const std::string& name, const std::vector<Row>& rows = {});
    void table(const std::string& dir, const std::string& name, const std::vector<DB_Field>& fields,
               const std::vector<Row>& rows);
    // PRODUCTS in the data root, one record per (ID, PATH, DESCR).
    void products(const std::vector<Row>& rows) { table(ROOT, "PRODUCTS", rows); }
    // SUBPRODS in the product directory ROOT\product_path (made if missing).
    void subprods(const std::string& product_path, const std::vector<Row>& rows);

    void mkdir(const std::string& dos_path); // with every missing parent
    void file(const std::string& dos_path, const std::string& content = "x");
    void remove(const std::string& dos_path);
    bool exists(const std::string& dos_path) const;
    bool is_dir(const std::string& dos_path) const;
    // Names in a DOS directory, upper case, sorted; directories end in "\".
    std::vector<std::string> listing(const std::string& dos_dir) const;
    // Values of one field of every record of a table, in natural order.
    std::vector<std::string> column(const std::string& dir, const std::string& name, const std::string& field) const;

private:
    std::unique_ptr<ScratchDir> scratch_;
    std::string host_;
};

// A field layout for a catalog table that holds every field its index keys
// use, plus ID, DESCR (and PATH for PRODUCTS and SUBPRODS).
std::vector<DB_Field> catalog_fields(const std::string& name);

// Records what a tree walk reports: event callbacks land here.
struct EventLog {
    EventLog() { current = this; }
    ~EventLog()
    {
        if (current == this) current = nullptr;
    }
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    std::vector<std::pair<int, std::string>> events;
    int answer = 0; // what the callback answers
    static EventLog* current;
    static int record(int code, const char* text);
    static int record_text(const char* text);
    // Events with one code, texts only.
    std::vector<std::string> texts(int code) const;
    int count(int code, const std::string& text) const;
};

} // namespace station
