/*
 * Keeps a temporary DOS drive C: for tests and fills it through the DOS and table layers. The
 * constructor makes the host folder, restart() resets the process and maps the drive, and only
 * then can directories, files and tables be made. A failed step in building or reading them is
 * mostly reported as a non-fatal test failure, so the test goes on. Beside it, EventLog gathers
 * callback events through one static pointer, so a log must be alive while the callbacks run.
 */
#include "support/station_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "support/harness.h"
#include "ulib/ul_path.h"
#include "ulib/ul_str.h"

namespace station {

namespace fs = std::filesystem;

EventLog* EventLog::current = nullptr;

Station::Station() : scratch_(std::make_unique<ScratchDir>("station"))
{
    host_ = scratch_->path().string();
    restart();
    mkdir(ROOT);
    mkdir(LOCAL);
}

void Station::restart()
{
    // Everything below sets process-wide state that this call clears, so it has to come first; the
    // files on the drive stay.
    reset_process_state();
    dos::map_drive('C', host_);
    dos::set_drive(3);
    dos::chdir("C:\\");
    set_data_dir(ROOT);
    set_local_dir("C:\\LOCAL\\");
    // The reset puts the speed back to 1, so it is raised again on each restart.
    machine::set_speed(1000);
}

// The body runs before scratch_ is destroyed, so tables are closed while their files still exist.
Station::~Station() { reset_process_state(); }

std::string Station::host(const std::string& dos_path) const { return dos::host_path(dos_path.c_str()); }

void Station::mkdir(const std::string& dos_path)
{
    for (size_t pos = 3; pos <= dos_path.size(); ++pos) {
        if (pos == dos_path.size() || dos_path[pos] == '\\') {
            std::string part = dos_path.substr(0, pos);
            if (!is_dir(part) && dos::mkdir(part.c_str()) != 0) ADD_FAILURE() << "cannot make directory " << part;
        }
    }
}

void Station::file(const std::string& dos_path, const std::string& content)
{
    int h = dos::open(dos_path.c_str(), dos::OPEN_WRONLY | dos::OPEN_CREAT | dos::OPEN_TRUNC | dos::OPEN_BINARY);
    if (h < 0) {
        ADD_FAILURE() << "cannot create " << dos_path;
        return;
    }
    // Opening has already created or emptied the file, so empty content needs no write. A short
    // write counts as a failure.
    if (!content.empty() &&
        dos::write(h, content.data(), static_cast<unsigned>(content.size())) != static_cast<int>(content.size()))
        ADD_FAILURE() << "cannot write " << dos_path;
    dos::close(h);
}

void Station::remove(const std::string& dos_path)
{
    if (dos::remove(dos_path.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dos_path;
}

bool Station::exists(const std::string& dos_path) const { return dos::access(dos_path.c_str(), 0) == 0; }

bool Station::is_dir(const std::string& dos_path) const
{
    unsigned attr = 0;
    return dos::get_attr(dos_path.c_str(), attr) == 0 && (attr & dos::A_SUBDIR);
}

std::vector<std::string> Station::listing(const std::string& dos_dir) const
{
    std::vector<std::string> names;
    dos::FindData fd;
    std::string pattern = dos_dir + "\\*.*";
    // Without these attribute bits a DOS search leaves out hidden files, system files and
    // subdirectories.
    for (int r = dos::findfirst(pattern.c_str(), dos::A_HIDDEN | dos::A_SYSTEM | dos::A_SUBDIR, fd); r == 0;
         r = dos::findnext(fd)) {
        if (fd.name[0] == '.') continue;
        names.push_back(std::string(fd.name) + ((fd.attrib & dos::A_SUBDIR) ? "\\" : ""));
    }
    std::sort(names.begin(), names.end());
    return names;
}

void Station::table(const std::string& dir, const std::string& name, const std::vector<Row>& rows)
{
    table(dir, name, catalog_fields(name), rows);
}

void Station::table(const std::string& dir, const std::string& name, const std::vector<DB_Field>& fields,
                    const std::vector<Row>& rows)
{
    if (!is_dir(dir)) mkdir(dir);
    if (DB_Create(dir.c_str(), name.c_str(), static_cast<int>(fields.size()), fields.data()) != 0) {
        ADD_FAILURE() << "cannot create table " << dir << "\\" << name;
        return;
    }
    // The table's path pointer is aimed at this local copy, which is writable and outlives the
    // open table.
    std::string path = dir;
    DB_Table t{};
    t.path = path.data();
    t.name = name.c_str();
    if (DB_Open(&t, 0) != 0) {
        ADD_FAILURE() << "cannot open new table " << dir << "\\" << name;
        return;
    }
    for (const Row& row : rows) {
        // Each row starts blank and receives just the fields it names. A failed append ends the
        // loop yet still reaches DB_Close; a failed field is reported and the next one tried.
        if (DB_AppendBlank(&t) != 0) {
            ADD_FAILURE() << "cannot append to " << name;
            break;
        }
        for (const auto& [field, value] : row)
            if (DB_FldPut(&t, field.c_str(), value.c_str(), "%s") != 0)
                ADD_FAILURE() << "cannot write " << name << "." << field << " = " << value;
    }
    DB_Close(&t);
}

void Station::subprods(const std::string& product_path, const std::vector<Row>& rows)
{
    table(std::string(ROOT) + "\\" + product_path, "SUBPRODS", rows);
}

std::vector<std::string> Station::column(const std::string& dir, const std::string& name,
                                         const std::string& field) const
{
    std::vector<std::string> values;
    std::string path = dir;
    DB_Table t{};
    t.path = path.data();
    t.name = name.c_str();
    if (DB_Open(&t, 0) != 0) {
        ADD_FAILURE() << "cannot open " << dir << "\\" << name;
        return values;
    }
    for (DB_Go(&t, DB_FIRST); DB_Eof(&t) == 0; DB_Go(&t, DB_NEXT)) {
        char buf[256];
        DB_FldGet(&t, field.c_str(), buf, "%s");
        // DBF character fields are padded with blanks to their width, hence the trim.
        values.push_back(ul_trim(buf));
    }
    DB_Close(&t);
    return values;
}

std::vector<DB_Field> catalog_fields(const std::string& name)
{
    // The conditions below add up rather than exclude one another: FRM gets ID, DESCR, KEY1 to
    // KEY3 and NCS. A name that matches none keeps just these two.
    std::vector<DB_Field> f = {{"ID", 'N', 8, 0}, {"DESCR", 'C', 30, 0}};
    auto add = [&f](std::initializer_list<DB_Field> more) { f.insert(f.end(), more); };
    if (name == "PRODUCTS" || name == "SUBPRODS") add({{"PATH", 'C', 20, 0}});
    if (name == "CNT_BLND" || name == "BAS_BLND") add({{"PTR_ID", 'N', 8, 0}});
    if (name == "CANS") add({{"NOM_Q", 'N', 8, 3}});
    if (name == "FRM" || name == "CUS" || name == "ARCHIVE")
        add({{"KEY1", 'C', 10, 0}, {"KEY2", 'C', 10, 0}, {"KEY3", 'C', 10, 0}});
    if (name == "FRM" || name == "ARCHIVE") add({{"NCS", 'C', 12, 0}});
    if (name == "FRM_REFL") add({{"FRM_ID", 'N', 8, 0}});
    if (name == "MASK") add({{"TYPE", 'C', 2, 0}, {"PNT_ID", 'C', 8, 0}});
    if (name == "APPROACH") add({{"DOMIN", 'C', 10, 0}});
    if (name == "LABEL") add({{"LABEL", 'N', 4, 0}, {"TYPE", 'N', 3, 0}});
    if (name == "PARAM") add({{"KEY", 'C', 10, 0}});
    if (name == "RULER") add({{"RTYPE", 'C', 2, 0}, {"PTR_ID", 'C', 8, 0}});
    return f;
}

int EventLog::record(int code, const char* text)
{
    // With no current log the event is dropped and the answer is 0. The pointer is static so that
    // plain function callbacks can reach the log.
    if (!current) return 0;
    current->events.emplace_back(code, text ? text : "");
    return current->answer;
}

// Text-only events share code -1, so texts(-1) lists them.
int EventLog::record_text(const char* text) { return record(-1, text); }

std::vector<std::string> EventLog::texts(int code) const
{
    std::vector<std::string> out;
    for (const auto& [c, t] : events)
        if (c == code) out.push_back(t);
    return out;
}

int EventLog::count(int code, const std::string& text) const
{
    return static_cast<int>(std::count(events.begin(), events.end(), std::make_pair(code, text)));
}

} // namespace station
