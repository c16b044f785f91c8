// A full installation of the sample update into the sample station.
//
// BM_Install runs the real installer as a child process (with the stand-in
// diskette tool kaltar1_keep of the tests, which leaves the prepared work
// directory as it is) and reports its wall time and peak resident memory.  The maintenance
// pauses of two seconds each run on a fast machine clock, so the time is the
// installer's work.  The BM_Phase benchmarks run the same steps in this
// process one at a time, and BM_Reference the two jobs that bound the whole
// run: decoding every package alone, and rebuilding every index alone.
//
// The argument is the size of the update's tables in MB (formula tables
// scaled to reach it).  The targets: the installer's peak memory does not grow
// with the update (under 32 MB at 50 MB of tables), the whole run takes at
// most 1.2 times decoding plus rebuilding (BM_InstallVsParts), and the undo
// journal adds at most a tenth (BM_InstallUndo).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_main.h"
#include "installer/uk_subst.h"
#include "installer/uk_unpak.h"
#include "installer/uk_window.h"
#include "platform/dos/dos.h"
#include "platform/machine/clock.h"
#include "pak/pak_writer.h"
#include "tools/lib/station_gen.h"
#include "ulib/ul_find.h"
#include "ulib/ul_msg.h"
#include "ulib/ul_path.h"
#include "ydb/yclose.h"
#include "ydb/ydoct.h"
#include "support/scratch.h"
#include "support/child.h"

namespace fs = std::filesystem;

namespace {

// Tables of the sample update at scale 1, in MB (measured by prepare()).
double g_mb_per_scale = 0;

fs::path build_dir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

// The samples of the source tree the build was configured from.
fs::path source_dir() { return STATION_SOURCE_DIR; }

struct Prepared {
    fs::path station; // drive C: of the sample station before the update
    fs::path update;  // the update's packages and substitution table
    double table_mb = 0;
};

fs::path scratch()
{
    static fs::path dir = station::make_scratch_folder("bench-install-");
    return dir;
}

void map_c(const fs::path& c)
{
    dos::reset();
    dos::map_drive('C', c.string());
    dos::set_drive(3);
    dos::chdir("C:\\");
    paths_reset();
    set_data_dir("C:\\VIDUZ");
    set_local_dir("C:\\LOCAL\\");
    yclose_all();
}

double tables_mb(const std::vector<update_package>& list, const fs::path& dir)
{
    double bytes = 0;
    for (const update_package& p : list) {
        std::vector<uint8_t> b;
        std::string err;
        pak_read_file((dir / p.file).string(), &b, &err);
        pak_package_info info;
        if (pak_inspect_package(b.data(), b.size(), &info, &err)) bytes += info.header.size;
    }
    return bytes / (1024.0 * 1024.0);
}

// The station and an update of about `mb` MB of tables, made once per size.
const Prepared& prepare(int mb)
{
    static std::map<int, Prepared> made;
    auto it = made.find(mb);
    if (it != made.end()) return it->second;
    Prepared p;
    p.station = scratch() / ("station-" + std::to_string(mb));
    p.update = scratch() / ("update-" + std::to_string(mb));
    fs::create_directories(p.station);
    fs::create_directories(p.update);
    std::string error;
    map_c(p.station);
    if (!station_generate(station_spec{}, "C:\\VIDUZ", "C:\\LOCAL\\", &error)) std::abort();
    if (g_mb_per_scale == 0) {
        fs::path probe = scratch() / "probe";
        fs::create_directories(probe);
        map_c(probe);
        std::vector<update_package> list;
        if (!update_generate(update_spec{}, "C:\\", "C:\\STAGE", &list, &error)) std::abort();
        g_mb_per_scale = tables_mb(list, probe);
        fs::remove_all(probe);
    }
    update_spec spec;
    spec.formula_scale = mb / g_mb_per_scale;
    map_c(p.update);
    std::vector<update_package> list;
    if (!update_generate(spec, "C:\\", "C:\\STAGE", &list, &error)) std::abort();
    p.table_mb = tables_mb(list, p.update);
    return made[mb] = p;
}

// A fresh copy of the station with the update in its work directory.
fs::path fresh_copy(const Prepared& p)
{
    fs::path run = scratch() / "run";
    fs::remove_all(run);
    fs::create_directories(run);
    fs::copy(p.station, run / "c", fs::copy_options::recursive);
    fs::copy(p.update, run / "c" / "_TEMPO_", fs::copy_options::recursive);
    fs::create_directories(run / "c" / "UPDATE");
    fs::create_directories(run / "a");
    fs::copy_file(source_dir() / "samples" / "msgunpak.dat", run / "c" / "UPDATE" / "MSGUNPAK.DAT");
    fs::copy_file(source_dir() / "samples" / "dataid.txt", run / "c" / "UPDATE" / "DATAID.TXT");
    return run;
}

// ---------------------------------------------------------------- whole run
// The stand-in that leaves the prepared work directory as it is, started by
// the installer under the name kaltar1, in the programs folder of the run.
bool programs_ready(benchmark::State& state, const fs::path& tools, const std::vector<fs::path>& needed)
{
    const fs::path standin = build_dir() / "tests" / "programs" / "kaltar1_keep";
    for (const fs::path& p : needed)
        if (!fs::exists(p)) {
            state.SkipWithError((p.filename().string() + " is not built").c_str());
            return false;
        }
    if (!fs::exists(standin)) {
        state.SkipWithError("the stand-in kaltar1_keep is not built");
        return false;
    }
    fs::create_directories(tools);
    if (!fs::exists(tools / "kaltar1")) fs::create_symlink(standin, tools / "kaltar1");
    return true;
}

// Runs the installer on the station of a fresh copy, nothing on its standard
// streams, through argv (the installer itself or a launcher of it); its exit
// code (-100 - signal after a signal).
int run_installer(const fs::path& run, const fs::path& tools, bool journal, std::vector<std::string> argv)
{
    station::Child child;
    child.argv = std::move(argv);
    child.cwd = run / "c" / "UPDATE";
    child.keep_output = false;
    child.env = {{"DOS_DRIVE_C", (run / "c").string()},
                 {"DOS_DRIVE_A", (run / "a").string()},
                 {"DOS_PROGRAM_DIR", tools.string()},
                 {"COMSPEC", "C:\\COMMAND.COM"},
                 {"DOS_CLOCK_SPEED", "1000"}};
    if (!journal) child.env["DOS_UNDO"] = "0";
    const station::ChildResult r = station::run_child(child);
    return r.started ? r.exit_code : 127;
}

bool installed(int exit_code) { return exit_code == 0; }

void BM_Install(benchmark::State& state)
{
    const Prepared& p = prepare(static_cast<int>(state.range(0)));
    const fs::path unkalder = build_dir() / "unkalder";
    const fs::path tools = scratch() / "programs";
    // The installer runs under a small launcher that reports its own peak
    // memory, not the high-water mark this large process would hand down.
    const fs::path peakrun = build_dir() / "tests" / "programs" / "peakrun";
    const fs::path peak_file = scratch() / "peak.txt";
    if (!programs_ready(state, tools, {unkalder, peakrun})) return;
    long peak_kb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::path run = fresh_copy(p);
        state.ResumeTiming();
        auto t0 = std::chrono::steady_clock::now();
        const int status = run_installer(run, tools, true, {peakrun.string(), peak_file.string(), unkalder.string()});
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        if (!installed(status)) {
            state.SkipWithError("the installer did not install the update");
            break;
        }
        long kb = 0;
        if (std::FILE* f = std::fopen(peak_file.c_str(), "r")) {
            if (std::fscanf(f, "%ld", &kb) != 1) kb = 0;
            std::fclose(f);
        }
        if (kb <= 0) {
            state.SkipWithError("peakrun reported no figure");
            break;
        }
        peak_kb = std::max(peak_kb, kb);
    }
    state.counters["peak_MB"] = peak_kb / 1024.0;
    state.counters["tables_MB"] = p.table_mb;
}

// ---------------------------------------------------------------- the undo journal
// The same installation run alternately without the journal (DOS_UNDO=0) and
// with it, each on a fresh copy; the time is the run with the journal, and
// the counter "ratio" its total over the total without, measured in the same
// run.  The target: at most 1.1 at 50 MB of tables.
double timed_install(const fs::path& run, const fs::path& unkalder, const fs::path& tools, bool journal, bool& ok)
{
    auto t0 = std::chrono::steady_clock::now();
    const int status = run_installer(run, tools, journal, {unkalder.string()});
    ok = installed(status) && !fs::exists(run / "c" / "_UNDO_");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_InstallUndo(benchmark::State& state)
{
    const Prepared& p = prepare(static_cast<int>(state.range(0)));
    const fs::path unkalder = build_dir() / "unkalder";
    const fs::path tools = scratch() / "programs";
    if (!programs_ready(state, tools, {unkalder})) return;
    double plain = 0, kept = 0;
    for (auto _ : state) {
        bool ok_plain = false, ok_kept = false;
        state.PauseTiming();
        fs::path run = fresh_copy(p);
        double t_plain = timed_install(run, unkalder, tools, false, ok_plain);
        run = fresh_copy(p);
        state.ResumeTiming();
        double t_kept = timed_install(run, unkalder, tools, true, ok_kept);
        if (!ok_plain || !ok_kept) {
            state.SkipWithError("the installer did not install the update, or left its journal");
            break;
        }
        state.SetIterationTime(t_kept);
        plain += t_plain;
        kept += t_kept;
    }
    state.counters["plain_ms"] = plain * 1000.0 / double(state.iterations());
    state.counters["ratio"] = plain > 0 ? kept / plain : 0;
    state.counters["tables_MB"] = p.table_mb;
}

// ---------------------------------------------------------------- phases
int quiet(int, int, int, int, const char*) { return 0; }
void drop_line(const char*) {}
const WindowConsole kSilent = {drop_line};

// VISIT is the substitution's walk over every table with nothing to change:
// what the substitution costs beyond its writes.
enum Phase { PACKAGES, MAINTENANCE, REINDEX, SUBSTITUTION, VISIT };

int visit_nothing(DB_Table*, int, int, long, long) { return 1; }

void apply_all_packages()
{
    dos::set_drive(3);
    dos::chdir("C:\\_TEMPO_");
    std::vector<std::string> paks;
    ul_find_first("*.pak", 0);
    while (const char* f = ul_find_next()) paks.push_back(f);
    for (const std::string& pak : paks) {
        if (apply_package(quiet, pak.c_str()) == 0) std::abort();
        dos::set_drive(3);
        dos::remove(pak.c_str());
    }
    dos::chdir("\\");
}

int no_event(int, const char*) { return 0; }
int no_text(const char*) { return 0; }

void BM_Phase(benchmark::State& state)
{
    const Prepared& p = prepare(static_cast<int>(state.range(1)));
    const Phase phase = static_cast<Phase>(state.range(0));
    const WindowConsole* old = window_set_console(&kSilent);
    machine::set_speed(1000);
    for (auto _ : state) {
        state.PauseTiming();
        fs::path run = fresh_copy(p);
        map_c(run / "c");
        msg_load("C:\\UPDATE\\MSGUNPAK.DAT");
        // Every phase starts from the state the earlier ones leave.
        if (phase > PACKAGES) apply_all_packages();
        if (phase > MAINTENANCE) ydoct_maintain(no_event);
        if (phase > REINDEX) ydoct_reindex_all(no_text);
        state.ResumeTiming();
        switch (phase) {
            case PACKAGES: apply_all_packages(); break;
            case MAINTENANCE: ydoct_maintain(no_event); break;
            case REINDEX: ydoct_reindex_all(no_text); break;
            case SUBSTITUTION: substitute_names("C:\\_TEMPO_", quiet); break;
            case VISIT: ydoct_visit(visit_nothing, 0); break;
        }
        state.PauseTiming();
        msg_release();
        state.ResumeTiming();
    }
    window_set_console(old);
    state.counters["tables_MB"] = p.table_mb;
    static const char* const names[] = {"packages", "maintenance", "reindex", "substitution", "visit only"};
    state.SetLabel(names[phase]);
}

// ---------------------------------------------------------------- references
// 0: decode every package (CRC-16 included) into nowhere.  1: rebuild every
// index of the installed station.
void BM_Reference(benchmark::State& state)
{
    const Prepared& p = prepare(static_cast<int>(state.range(1)));
    std::vector<std::vector<uint8_t>> packages;
    for (const auto& e : fs::directory_iterator(p.update)) {
        if (e.path().extension() != ".PAK") continue;
        std::vector<uint8_t> b;
        std::string err;
        pak_read_file(e.path().string(), &b, &err);
        packages.push_back(std::move(b));
    }
    const bool decode = state.range(0) == 0;
    machine::set_speed(1000);
    for (auto _ : state) {
        if (decode) {
            for (const auto& b : packages) {
                pak_package_info info;
                std::string err;
                if (!pak_check_package(b.data(), b.size(), &info, {}, &err)) std::abort();
            }
        } else {
            state.PauseTiming();
            fs::path run = fresh_copy(p);
            map_c(run / "c");
            apply_all_packages();
            ydoct_maintain(no_event);
            state.ResumeTiming();
            ydoct_reindex_all(no_text);
        }
    }
    state.counters["tables_MB"] = p.table_mb;
    state.SetLabel(decode ? "decode all packages" : "rebuild all indexes");
}

// ---------------------------------------------------------------- whole against its parts
// Per iteration, on fresh copies: the whole installation as a child process,
// then its two bounding jobs in this process (decode every package; rebuild
// every index of the station the packages made).  The time is the whole
// run's; "ratio" is its total over the total of the two jobs, measured in the
// same run.  The target: at most 1.2 at 50 MB of tables.
void BM_InstallVsParts(benchmark::State& state)
{
    const Prepared& p = prepare(static_cast<int>(state.range(0)));
    const fs::path unkalder = build_dir() / "unkalder";
    const fs::path tools = scratch() / "programs";
    if (!programs_ready(state, tools, {unkalder})) return;
    std::vector<std::vector<uint8_t>> packages;
    for (const auto& e : fs::directory_iterator(p.update)) {
        if (e.path().extension() != ".PAK") continue;
        std::vector<uint8_t> b;
        std::string err;
        pak_read_file(e.path().string(), &b, &err);
        packages.push_back(std::move(b));
    }
    machine::set_speed(1000);
    const WindowConsole* old = window_set_console(&kSilent);
    double whole = 0, decode = 0, rebuild = 0;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        fs::path run = fresh_copy(p);
        bool ok = false;
        const double t_whole = timed_install(run, unkalder, tools, true, ok);
        if (!ok) {
            state.SkipWithError("the installer did not install the update, or left its journal");
            break;
        }
        auto t0 = clock::now();
        for (const auto& b : packages) {
            pak_package_info info;
            std::string err;
            if (!pak_check_package(b.data(), b.size(), &info, {}, &err)) std::abort();
        }
        const double t_decode = std::chrono::duration<double>(clock::now() - t0).count();
        run = fresh_copy(p);
        map_c(run / "c");
        msg_load("C:\\UPDATE\\MSGUNPAK.DAT");
        apply_all_packages();
        ydoct_maintain(no_event);
        t0 = clock::now();
        ydoct_reindex_all(no_text);
        const double t_rebuild = std::chrono::duration<double>(clock::now() - t0).count();
        msg_release();
        state.SetIterationTime(t_whole);
        whole += t_whole;
        decode += t_decode;
        rebuild += t_rebuild;
    }
    window_set_console(old);
    const double n = double(state.iterations());
    state.counters["decode_ms"] = decode * 1000.0 / n;
    state.counters["rebuild_ms"] = rebuild * 1000.0 / n;
    state.counters["ratio"] = decode + rebuild > 0 ? whole / (decode + rebuild) : 0;
    state.counters["tables_MB"] = p.table_mb;
}

void sizes(benchmark::internal::Benchmark* b, bool with_kind, int kinds)
{
    for (int mb : {5, 50})
        if (with_kind)
            for (int k = 0; k < kinds; ++k) b->Args({k, mb});
        else
            b->Arg(mb);
}

BENCHMARK(BM_Install)
    ->Apply([](auto* b) { sizes(b, false, 0); }) -> UseManualTime() -> Unit(benchmark::kMillisecond) -> Iterations(3);
BENCHMARK(BM_InstallUndo)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InstallVsParts)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Phase)->Apply([](auto* b) { sizes(b, true, 5); }) -> Unit(benchmark::kMillisecond) -> Iterations(3);
BENCHMARK(BM_Reference)->Apply([](auto* b) { sizes(b, true, 2); }) -> Unit(benchmark::kMillisecond) -> Iterations(3);

} // namespace

int main(int argc, char** argv) { return benchstation::run_benchmarks(argc, argv, scratch); }
