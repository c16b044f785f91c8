// The bundled sample update, stopped dead at every one of its counted
// changes to the disk (writes, renames, flushes, removals), as a power cut
// would stop it: the packages, the registry conflict answered Replace, the
// tree maintenance, the index rebuild, the renumbering, the name
// substitution and the undo journal's own writes.  After each stop
//  - every table on the disk is readable and holds, record by record, what
//    it held before, what the update makes of it, or (while it is renamed in
//    place) one of the two for each record;
//  - the technician's tool puts the station back as it was, byte for byte
//    and to the file time;
//  - the next run of the installer, given the update again, undoes the
//    stopped run itself, says so, and installs: the station is then what a
//    clean install makes of it.
//
// Which points a run visits: every stride-th (1, 1 + stride, ...), dealt out
// in turn to the tests of the suite, so that the test runner spreads them
// over the cores.  STATION_SWEEP_STRIDE sets the stride: `make test-crash`
// visits every point (1); `make test` every 5th, and the sanitizer build,
// whose programs run several times slower, every 40th.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dbf/ntx.h"
#include "platform/bytes.h"
#include "platform/dos/dos.h"
#include "support/child.h"
#include "support/harness.h"
#include "support/host_files.h"
#include "support/tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

constexpr int kShards = 30;
#if defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultStride = 40;
#else
constexpr int kDefaultStride = 5;
#endif

int sweep_stride()
{
    const char* v = std::getenv("STATION_SWEEP_STRIDE");
    const int n = v ? std::atoi(v) : 0;
    return n >= 1 ? n : kDefaultStride;
}

// The points of one shard among total.
std::vector<int> shard_points(int total, int shard)
{
    const int stride = sweep_stride();
    std::vector<int> points;
    int k = 0;
    for (int p = 1; p <= total; p += stride, ++k)
        if (k % kShards == shard) points.push_back(p);
    return points;
}

// The operator: Replace in the registry conflict, no to replacing LABEL.DBF,
// Enter under the registry listing.  A run that meets no conflict (the
// update is in already) reads the first line at the LABEL.DBF question,
// which takes only Y or N, so it asks on and gets the "n".
const char* const kKeys = "r\nn\n\n";
const char* const kUndoneText = "An update that stopped halfway has been undone";

// Tmpfs when the host has one: the sweep copies a station for every point.
fs::path fast_folder()
{
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return fs::temp_directory_path();
}

// A whole copy, with modes, times and the DOS attributes (extended
// attributes) kept.
bool copy_tree(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::remove_all(to, ec);
    const station::ChildResult r = station::run_child({"cp", "-a", from.string(), to.string()});
    return r.started && r.exit_code == 0;
}

struct ProgramRun {
    int exit_code = -1;
    bool killed = false;
    std::string out;
};

// The programs' stand-ins folder: kaltar1 is the stand-in that leaves the
// work directory as the test laid it out.
class Programs {
public:
    explicit Programs(const fs::path& dir) : dir_(dir)
    {
        fs::create_directories(dir_);
        fs::create_symlink(station::built("tests/programs/kaltar1_keep"), dir_ / "kaltar1");
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

ProgramRun installer(const fs::path& c, const Programs& programs, const std::string& fault = "",
                     const std::string& keys = kKeys, bool journal = true)
{
    station::Child child;
    child.argv = {station::built("unkalder")};
    child.env = {{"DOS_DRIVE_C", c.string()},
                 {"DOS_PROGRAM_DIR", programs.dir().string()},
                 {"COMSPEC", "C:\\COMMAND.COM"},
                 {"DOS_CLOCK_SPEED", "virtual"}};
    if (!fault.empty()) child.env["DOS_FAULT"] = fault;
    if (!journal) child.env["DOS_UNDO"] = "0";
    child.cwd = c / "UPDATE";
    child.has_input = true;
    child.input = keys;
    const station::ChildResult r = station::run_child(child);
    ProgramRun out;
    if (!r.started) {
        ADD_FAILURE() << "cannot start " << child.argv[0];
        return out;
    }
    out.exit_code = r.exit_code;
    out.killed = r.killed || r.exit_code == -109;
    out.out = r.out;
    return out;
}

ProgramRun kundo(const fs::path& c, const char* verb)
{
    station::Child child;
    child.argv = {station::built("tools/kundo"), verb};
    child.env = {{"DOS_DRIVE_C", c.string()}};
    child.has_input = true;
    const station::ChildResult r = station::run_child(child);
    ProgramRun out;
    out.exit_code = r.started ? r.exit_code : -1;
    out.out = r.out;
    return out;
}

// ------------------------------------------------------------ tables, bytes

struct Shape {
    uint32_t count = 0;
    size_t header = 0, record = 0;
};

std::optional<Shape> shape_of(const std::string& b)
{
    if (b.size() < 32) return std::nullopt;
    Shape s;
    s.count = machine::get32(b.data() + 4);
    s.header = machine::get16(b.data() + 8);
    s.record = machine::get16(b.data() + 10);
    if (s.header < 33 || s.record == 0 || b.size() < s.header + uint64_t(s.count) * s.record) return std::nullopt;
    return s;
}

// The .DBF files below a station's host folder, by their path in it; the
// journal, the work directory and the installer's own folder left out.
std::vector<std::string> tables_below(const fs::path& c)
{
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(c); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), c).string();
        if (it.depth() == 0 && it->is_directory() && (rel == "_UNDO_" || rel == "_TEMPO_" || rel == "UPDATE")) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && it->path().extension() == ".DBF") names.push_back(rel);
    }
    return names;
}

// What a table may hold after a stop: the version of each reference station
// (before, after the update without its substitution, after the update).
// Returns what is wrong, "" when nothing is.
std::string judge_table(const std::string& now, const std::vector<std::string>& versions)
{
    for (const std::string& v : versions)
        if (now == v) return "";
    const std::optional<Shape> s = shape_of(now);
    if (!s) return "not a readable table (" + std::to_string(now.size()) + " bytes)";
    // A table rewritten in place: the structure and the record count of one
    // version, each record that of some version.
    std::vector<const std::string*> alike;
    for (const std::string& v : versions) {
        const std::optional<Shape> vs = shape_of(v);
        if (vs && vs->header == s->header && vs->record == s->record && vs->count == s->count &&
            v.compare(32, s->header - 32, now, 32, s->header - 32) == 0)
            alike.push_back(&v);
    }
    if (alike.empty()) return "the structure or record count of no version";
    // The renaming goes over a table once for each kind of name, so a record
    // may hold some fields renamed and others not yet: each field (and the
    // deletion mark) is that of some version.
    std::vector<std::pair<size_t, size_t>> fields = {{0, 1}};
    for (size_t d = 32; d + 32 <= s->header && now[d] != '\x0d'; d += 32) {
        const size_t len = static_cast<unsigned char>(now[d + 16]);
        fields.push_back({fields.back().first + fields.back().second, len});
    }
    for (uint32_t i = 0; i < s->count; ++i) {
        const size_t at = s->header + size_t(i) * s->record;
        for (const auto& [offset, len] : fields) {
            bool known = false;
            for (const std::string* v : alike)
                known = known || v->compare(at + offset, len, now, at + offset, len) == 0;
            if (!known)
                return "record " + std::to_string(i + 1) + ", bytes " + std::to_string(offset) + ".." +
                       std::to_string(offset + len) + " are those of no version";
        }
    }
    return "";
}

// The judge itself, on a table of two fields (C 3, C 2) and three records.
std::string tiny_table(const std::vector<std::string>& records)
{
    std::string b(32, '\0');
    b[0] = 0x03;
    machine::put32(b.data() + 4, uint32_t(records.size()));
    machine::put16(b.data() + 8, 32 + 2 * 32 + 1);
    machine::put16(b.data() + 10, 1 + 3 + 2);
    for (auto [name, len] : {std::pair<const char*, int>{"KEY", 3}, {"NO", 2}}) {
        std::string d(32, '\0');
        d.replace(0, std::strlen(name), name);
        d[11] = 'C';
        d[16] = char(len);
        b += d;
    }
    b += '\x0d';
    for (const std::string& r : records) b += r;
    return b + '\x1a';
}

TEST(SweepJudge, TellsTablesOfTheirVersionsFromOthers)
{
    const std::string old_t = tiny_table({" AAA01", " BBB02", " CCC03"});
    const std::string new_t = tiny_table({" XXX01", " YYY09", " CCC03"});
    const std::vector<std::string> versions = {old_t, new_t};
    struct Case {
        const char* what;
        std::string table;
        bool sound;
    };
    const std::vector<Case> cases = {
        {"the old one", old_t, true},
        {"the new one", new_t, true},
        {"records of both", tiny_table({" XXX01", " BBB02", " CCC03"}), true},
        {"fields of both in a record", tiny_table({" AAA01", " YYY02", " CCC03"}), true},
        {"a record deleted in neither", tiny_table({"*AAA01", " BBB02", " CCC03"}), false},
        {"a field torn in the middle", tiny_table({" AXX01", " BBB02", " CCC03"}), false},
        {"a record short", tiny_table({" AAA01", " BBB02"}), false},
        {"cut short", old_t.substr(0, old_t.size() - 8), false},
        {"no table at all", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(judge_table(c.table, versions).empty(), c.sound) << c.what;
}

// ------------------------------------------------------------------ the sweep

class SampleSweep : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        station::reset_process_state();
        scratch_ = std::make_unique<station::ScratchDir>("sweep", fast_folder());
        base_ = scratch_->path();
        programs_ = std::make_unique<Programs>(base_ / "programs");
        pristine_ = base_ / "pristine";
        const std::string mk = station::built("tools/mkstation");
        const fs::path messages = fs::path(STATION_SOURCE_DIR) / "samples" / "msgunpak.dat";
        ASSERT_TRUE(fs::exists(mk)) << mk << " is not built";
        ASSERT_TRUE(fs::exists(messages));
        station::ChildResult made = station::run_child({mk, "station", pristine_.string()});
        ASSERT_EQ(made.exit_code, 0) << made.out;
        made = station::run_child({mk, "update", (pristine_ / "_TEMPO_").string()});
        ASSERT_EQ(made.exit_code, 0) << made.out;
        fs::create_directories(pristine_ / "UPDATE");
        fs::copy_file(messages, pristine_ / "UPDATE" / "MSGUNPAK.DAT");
        // The update brings data set 4712 for C:\VIDUZ, registered as 4711.
        hostfs::write((pristine_ / "UPDATE" / "DATAID.TXT").string(), "4712\r\nSAMPLE RANGE 2026\r\n");
        before_timed_ = snapshot::take(pristine_.string(), true);
        before_ = snapshot::take(pristine_.string(), false);

        // A clean install, counting the points on its way.
        const fs::path clean = base_ / "clean";
        ASSERT_TRUE(copy_tree(pristine_, clean));
        points_ = counted_install(clean, true);
        ASSERT_GT(points_, 1000);
        installed_ = snapshot::take(clean.string(), false);

        // The same update once more over the installed station: what a run
        // that finds the update in already makes.
        const fs::path twice = base_ / "twice";
        ASSERT_TRUE(copy_tree(clean, twice));
        ASSERT_TRUE(copy_tree(pristine_ / "_TEMPO_", twice / "_TEMPO_"));
        ProgramRun r = installer(twice, *programs_);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        installed_twice_ = snapshot::take(twice.string(), false);

        // The update without its substitution: the tables as they stand
        // before the renaming.
        const fs::path unrenamed = base_ / "unrenamed";
        ASSERT_TRUE(copy_tree(pristine_, unrenamed));
        fs::remove(unrenamed / "_TEMPO_" / "CLRSTITA.DBF");
        r = installer(unrenamed, *programs_);
        ASSERT_EQ(r.exit_code, 0) << r.out;

        for (const fs::path& ref : {pristine_, unrenamed, clean})
            for (const std::string& t : tables_below(ref)) versions_[t].push_back(hostfs::read((ref / t).string()));
        for (const std::string& t : tables_below(clean)) in_installed_.insert(t);
        fs::remove_all(twice);
    }
    // A failed test's folder stays for a look, in memory when it lies on
    // tmpfs: what it keeps is the stations of the first failed point, and
    // not the references, which the sample tools make again.
    void TearDown() override
    {
        if (HasFailure() && !base_.empty()) {
            std::error_code ec;
            for (const char* reference : {"pristine", "clean", "twice", "unrenamed", "probe"})
                fs::remove_all(base_ / reference, ec);
        }
        scratch_.reset();
        station::reset_process_state();
    }

    // Installs the update into the station at c, counting the fault points
    // on the way; their number, 0 when the run failed.
    int counted_install(const fs::path& c, bool journal)
    {
        const fs::path counts = c.string() + ".counts";
        const ProgramRun r = installer(c, *programs_, "count:" + counts.string(), kKeys, journal);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        const std::string text = hostfs::read(counts.string());
        const size_t any = text.find("any ");
        if (r.exit_code != 0 || any == std::string::npos) return 0;
        std::string one_line = text;
        for (char& ch : one_line)
            if (ch == '\n') ch = ' ';
        if (GetParam() == 0)
            std::printf("[ counted ] the sample update %s the journal: %s\n", journal ? "with" : "without",
                        one_line.c_str());
        return std::stoi(text.substr(any + 4));
    }
    // How many failures the running test has had so far.
    static int failures()
    {
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }

    // What is wrong with the index at path (as the snapshot names it) below
    // the station at c: "" when it opens and its check finds nothing.
    static std::string index_trouble(const fs::path& c, const std::string& path)
    {
        std::string dos_path = "C:" + path;
        for (char& ch : dos_path)
            if (ch == '/') ch = '\\';
        dos::map_drive('C', c.string());
        int err = 0;
        std::string why;
        std::unique_ptr<dbf::Ntx> ntx = dbf::Ntx::open(dos_path, err, true);
        if (!ntx)
            why = "does not open (" + std::to_string(err) + ")";
        else if (ntx->check(why) != 0 && why.empty())
            why = "damaged";
        ntx.reset();
        dos::map_drive('C', "");
        return why;
    }

    // Every table the stop left is one the judge accepts; none that the
    // update keeps is missing.
    void expect_tables(const fs::path& c, const std::string& when)
    {
        std::set<std::string> seen;
        for (const std::string& t : tables_below(c)) {
            seen.insert(t);
            auto v = versions_.find(t);
            if (v == versions_.end()) {
                ADD_FAILURE() << when << ": " << t << " is a table of no version";
                continue;
            }
            const std::string why = judge_table(hostfs::read((c / t).string()), v->second);
            EXPECT_EQ(why, "") << when << ": " << t;
        }
        for (const auto& [t, v] : versions_) {
            const bool before = before_.count("/" + t) > 0;
            if (before && in_installed_.count(t) && !seen.count(t))
                ADD_FAILURE() << when << ": " << t << " went missing";
        }
    }

    std::unique_ptr<station::ScratchDir> scratch_;
    fs::path base_, pristine_;
    std::unique_ptr<Programs> programs_;
    snapshot::Tree before_, before_timed_, installed_, installed_twice_;
    std::map<std::string, std::vector<std::string>> versions_;
    std::set<std::string> in_installed_;
    int points_ = 0;
};

TEST_P(SampleSweep, StoppedAtEachPointTheStationComesBackAndInstalls)
{
    int swept = 0, undone = 0, failed_points = 0;
    for (const int point : shard_points(points_, GetParam())) {
        ++swept;
        const int failures_before = failures();
        const std::string when = "stopped at point " + std::to_string(point);
        const fs::path dir = base_ / ("p" + std::to_string(point));
        ASSERT_TRUE(copy_tree(pristine_, dir));
        const ProgramRun stopped = installer(dir, *programs_, "kill:any:" + std::to_string(point));
        EXPECT_TRUE(stopped.killed) << when << "\n" << stopped.out;
        expect_tables(dir, when);

        // The tool, on a copy of what the stop left.  A journal is there only
        // with its log (journal rules J2 and J7).
        const bool journal = fs::exists(dir / "_UNDO_" / "UNDO.LOG");
        const fs::path copy = base_ / ("k" + std::to_string(point));
        ASSERT_TRUE(copy_tree(dir, copy));
        const ProgramRun tool = kundo(copy, "rollback");
        const snapshot::Tree restored = snapshot::take(copy.string(), true);
        bool committed = false;
        if (journal) {
            ++undone;
            EXPECT_EQ(tool.exit_code, 0) << when << "\n" << tool.out;
            // J1 and J3: whatever the stop cut short, the journal undoes all
            // that happened and nothing that did not.
            EXPECT_EQ(snapshot::diff(before_timed_, restored), "") << when << ": the tool's rollback";
            EXPECT_FALSE(fs::exists(copy / "_UNDO_")) << when;
        } else {
            // Stopped before the journal began or after it was deleted.
            EXPECT_EQ(tool.exit_code, 1) << when << "\n" << tool.out;
            // A commit deletes the journal's log first, then what it kept (J7).
            const snapshot::Tree as_left = snapshot::take(dir.string(), false, {"_TEMPO_", "UPDATE", "_UNDO_"});
            committed = snapshot::diff(installed_, as_left).empty();
            EXPECT_TRUE(committed || snapshot::diff(before_timed_, restored).empty())
                << when << ": neither the station before nor the installed one:\n"
                << snapshot::diff(before_timed_, restored);
        }
        fs::remove_all(copy);

        // The next run, the update laid out again.
        ASSERT_TRUE(copy_tree(pristine_ / "_TEMPO_", dir / "_TEMPO_"));
        // The box that says the stopped run was undone waits for a key.
        const ProgramRun next = installer(dir, *programs_, "", journal ? std::string("\n") + kKeys : kKeys);
        EXPECT_EQ(next.exit_code, 0) << "the run after " << when << "\n" << next.out;
        EXPECT_EQ(journal, next.out.find(kUndoneText) != std::string::npos) << "the run after " << when << "\n"
                                                                            << next.out;
        EXPECT_EQ(snapshot::diff(committed ? installed_twice_ : installed_, snapshot::take(dir.string(), false)), "")
            << "the run after " << when;
        EXPECT_FALSE(fs::exists(dir / "_UNDO_")) << "the run after " << when;

        const bool failed = failures() != failures_before;
        // The first failed point stays for a look.
        if (!failed || ++failed_points > 1) fs::remove_all(dir);
    }
    std::printf("[ swept   ] %d of %d points (every %d-th of the run): %d undone by the journal\n", swept, points_,
                sweep_stride(), undone);
    EXPECT_GT(swept, 0);
}

// Without the journal (the operator agreed to install without one, for want
// of room) a stop keeps what the stopped run had done: each table old, new,
// or renamed field by field, and none that stays in the update missing.  The
// next run, given the update again, installs it whole: every table as a
// clean install has it (tried at every fourth stop of the shard).
TEST_P(SampleSweep, WithoutTheJournalEveryTableIsOldOrNewAtEachPoint)
{
    const fs::path probe = base_ / "probe";
    ASSERT_TRUE(copy_tree(pristine_, probe));
    const int points = counted_install(probe, false);
    ASSERT_GT(points, 1000);
    for (const std::string& t : tables_below(probe))
        EXPECT_EQ(hostfs::read((probe / t).string()), versions_[t].back()) << t << ": as with the journal";
    fs::remove_all(probe);

    int swept = 0, rerun = 0, failed_points = 0;
    for (const int point : shard_points(points, GetParam())) {
        ++swept;
        const int failures_before = failures();
        const std::string when = "stopped without the journal at point " + std::to_string(point);
        const fs::path dir = base_ / ("q" + std::to_string(point));
        ASSERT_TRUE(copy_tree(pristine_, dir));
        const ProgramRun stopped = installer(dir, *programs_, "kill:any:" + std::to_string(point), kKeys, false);
        EXPECT_TRUE(stopped.killed) << when << "\n" << stopped.out;
        EXPECT_FALSE(fs::exists(dir / "_UNDO_")) << when;
        expect_tables(dir, when);
        if (swept % 4 == 1) {
            ++rerun;
            ASSERT_TRUE(copy_tree(pristine_ / "_TEMPO_", dir / "_TEMPO_"));
            const ProgramRun next = installer(dir, *programs_, "", kKeys, false);
            EXPECT_EQ(next.exit_code, 0) << "the run after " << when << "\n" << next.out;
            std::set<std::string> now;
            for (const std::string& t : tables_below(dir)) {
                now.insert(t);
                auto v = versions_.find(t);
                if (v == versions_.end() || !in_installed_.count(t)) {
                    ADD_FAILURE() << "the run after " << when << ": " << t << " is no table of a clean install";
                    continue;
                }
                EXPECT_TRUE(hostfs::read((dir / t).string()) == v->second.back())
                    << "the run after " << when << ": " << t << " is not as a clean install has it";
            }
            EXPECT_EQ(now, in_installed_) << "the run after " << when;
        }
        const bool failed = failures() != failures_before;
        if (!failed || ++failed_points > 1) fs::remove_all(dir);
    }
    std::printf("[ swept   ] without the journal, %d of %d points (every %d-th of the run), %d run again\n", swept,
                points, sweep_stride(), rerun);
    EXPECT_GT(swept, 0);
}

// A disk that fails once, at one counted change (the call returns the error
// a full or failing disk gives), at each point of the shard.  The run either
// ends not installed, with an error box shown and the station as it was, to
// the byte and the file time, or ends installed exactly as a clean install
// leaves the station: nothing the disk refused is passed over.  No run
// leaves a journal behind.
TEST_P(SampleSweep, FailingOnceAtAPointEndsWholeOrNothing)
{
    int tried = 0, undone = 0, failed_points = 0;
    for (const int point : shard_points(points_, GetParam())) {
        ++tried;
        const int failures_before = failures();
        const std::string when = "a disk failing at point " + std::to_string(point);
        const fs::path dir = base_ / ("f" + std::to_string(point));
        ASSERT_TRUE(copy_tree(pristine_, dir));
        const ProgramRun run = installer(dir, *programs_, "fail:any:" + std::to_string(point));
        // An error box, and the closing word that the update is not installed.
        const bool boxed = ("\n" + run.out).find("\nERROR:") != std::string::npos &&
                           run.out.find("The update has NOT been installed") != std::string::npos;
        EXPECT_FALSE(fs::exists(dir / "_UNDO_")) << when << "\n" << run.out;
        if (run.exit_code == 1) {
            // J1: a change whose undoing could not be kept was not made.
            ++undone;
            EXPECT_TRUE(boxed) << when << ": not installed without a word\n" << run.out;
            EXPECT_EQ(snapshot::diff(before_timed_, snapshot::take(dir.string(), true)), "") << when;
        } else {
            EXPECT_EQ(run.exit_code, 0) << when << "\n" << run.out;
            EXPECT_EQ(run.out.find("The update has NOT been installed"), std::string::npos) << when << "\n" << run.out;
            EXPECT_EQ(snapshot::diff(installed_, snapshot::take(dir.string(), false)), "")
                << when << ": installed otherwise than a clean run\n"
                << run.out;
        }
        if (failures() == failures_before || ++failed_points > 1) fs::remove_all(dir);
    }
    std::printf("[ failed  ] %d of %d points (every %d-th of the run): %d undone, %d installed whole\n", tried, points_,
                sweep_stride(), undone, tried - undone);
    EXPECT_GT(tried, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, SampleSweep, ::testing::Range(0, kShards));

} // namespace
