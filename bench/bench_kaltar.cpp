// The diskette tool on a station's tables: making a set directory of about
// 50 MB (kaltar1 /C SET1) and extracting it again as the installer has it
// done (kaltar1 /E max), against the archiver alone (ktar cvMf and xvMf) on
// the same tree in the same run.  The counters give the tool's time over the
// archiver's (its overhead: the kit and the archive moved and copied, the
// screen, the log lines) and the tool's peak resident memory in MB.
//
// All programs run as children under the small launcher peakrun, headless on
// the virtual clock, their transcripts thrown away.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_station.h"
#include "platform/dos/dos.h"
#include "support/child.h"

namespace fs = std::filesystem;

namespace {

using benchstation::build_dir;
using benchstation::tree_bytes;

fs::path scratch() { return benchstation::scratch("kaltar"); }

// Drive C: with about `mb` MB of a station's tables in the work directory
// C:\_TEMPO_ and the installation kit in C:\DIST.
const fs::path& drive_c(int mb)
{
    static fs::path made;
    if (!made.empty()) return made;
    benchstation::make_station(scratch() / "c", scratch() / "probe", mb, "C:\\_TEMPO_", "_TEMPO_");
    made = scratch() / "c";
    fs::remove_all(made / "LOCAL");
    fs::create_directories(made / "DIST");
    for (const char* f :
         {"INSTALL.BAT", "UNKALDER.EXE", "MSGUNPAK.DAT", "KALTAR1.EXE", "DATAID.TXT", "RESTORE.BAT", "BE.EXE"})
        std::ofstream(made / "DIST" / f) << f << "\r\n";
    fs::create_directories(made / "DISKINST");
    return made;
}

struct Figures {
    double seconds = 0;
    long peak_kb = 0;
    int exit_code = -1;
};

// Runs a program of the build under peakrun in a host directory of drive C:,
// with extra variables and standard input from a file (or empty).
Figures run(const std::string& program, const std::vector<std::string>& args, const fs::path& where,
            const std::vector<std::pair<std::string, std::string>>& vars = {}, const fs::path& input = {})
{
    const fs::path peakrun = build_dir() / "tests" / "programs" / "peakrun";
    const fs::path peak_file = scratch() / "peak.txt";
    station::Child child;
    child.argv = {peakrun.string(), peak_file.string(), (build_dir() / program).string()};
    for (auto& a : args) child.argv.push_back(a);
    child.cwd = where;
    child.keep_output = false;
    if (!input.empty()) {
        std::ifstream in(input, std::ios::binary);
        child.input.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        child.has_input = true;
    }
    child.env = {{"DOS_DRIVE_C", drive_c(50).string()}, {"DOS_SCREEN", "headless"}, {"DOS_CLOCK_SPEED", "virtual"}};
    for (auto& [k, v] : vars) child.env[k] = v;
    Figures f;
    const station::ChildResult r = station::run_child(child);
    f.seconds = r.seconds;
    f.exit_code = r.exit_code >= 0 ? r.exit_code : -1;
    if (std::FILE* in = std::fopen(peak_file.c_str(), "r")) {
        if (std::fscanf(in, "%ld", &f.peak_kb) != 1) f.peak_kb = 0;
        std::fclose(in);
    }
    return f;
}

bool ready(benchmark::State& state)
{
    for (const char* p : {"kaltar1", "tools/ktar", "tests/programs/peakrun"})
        if (!fs::exists(build_dir() / p)) {
            state.SkipWithError((std::string(p) + " is not built").c_str());
            return false;
        }
    return true;
}

// kaltar1 /C SET1 against ktar cvMf into the set root: the tool's share is
// the kit copied and the archive moved into the set directory.
void BM_CreateSetDirectory(benchmark::State& state)
{
    if (!ready(state)) return;
    const fs::path& c = drive_c(int(state.range(0)));
    double tool = 0, tar = 0;
    long peak = 0;
    for (auto _ : state) {
        Figures t = run("kaltar1", {"/C", "SET1"}, c / "DIST");
        Figures a = run("tools/ktar", {"cvMf", "C:\\DISKINST\\REF.TAR"}, c / "_TEMPO_");
        if (t.exit_code != 1 || a.exit_code != 0) {
            state.SkipWithError("a run failed");
            return;
        }
        tool += t.seconds;
        tar += a.seconds;
        peak = std::max(peak, t.peak_kb);
        state.SetIterationTime(t.seconds);
    }
    state.counters["MB"] = double(tree_bytes(c / "_TEMPO_")) / 1048576.0;
    state.counters["archiver_s"] = tar / double(state.iterations());
    state.counters["tool_over_archiver"] = tool / tar;
    state.counters["peak_MB"] = peak / 1024.0;
}

// kaltar1 /E max from the set directory against ktar xvMf into an empty
// directory: the tool's share is the wipe of the work directory and the copy
// of the archive into it before the extraction.
void BM_ExtractSetDirectory(benchmark::State& state)
{
    if (!ready(state)) return;
    const fs::path& c = drive_c(int(state.range(0)));
    if (!fs::exists(c / "DISKINST" / "SET1" / "VARIC.TAR") &&
        run("kaltar1", {"/C", "SET1"}, c / "DIST").exit_code != 1) {
        state.SkipWithError("no set to extract");
        return;
    }
    double tool = 0, tar = 0;
    long peak = 0;
    for (auto _ : state) {
        Figures t = run("kaltar1", {"/E", "max"}, c / "DISKINST" / "SET1");
        fs::remove_all(c / "OUT");
        fs::create_directories(c / "OUT");
        Figures a = run("tools/ktar", {"xvMf", "C:\\DISKINST\\SET1\\VARIC.TAR"}, c / "OUT");
        if (t.exit_code != 1 || a.exit_code != 0) {
            state.SkipWithError("a run failed");
            return;
        }
        tool += t.seconds;
        tar += a.seconds;
        peak = std::max(peak, t.peak_kb);
        state.SetIterationTime(t.seconds);
    }
    state.counters["archiver_s"] = tar / double(state.iterations());
    state.counters["tool_over_archiver"] = tool / tar;
    state.counters["peak_MB"] = peak / 1024.0;
}

// The set on 1.44 MB diskettes of the virtual changer: kaltar1 -W -C with
// every diskette put in by its key script (each one tested, wiped and
// labelled) against ktar cvMf onto the same changer answered from standard
// input.  Then the extraction of that set, kaltar1 -W -E against ktar xvMf.
void BM_Diskettes(benchmark::State& state)
{
    if (!ready(state)) return;
    const fs::path& c = drive_c(int(state.range(0)));
    const fs::path tool_set = scratch() / "disks-tool", tar_set = scratch() / "disks-tar";
    std::string keys = "Enter;";
    for (int n = 2; n <= 99; ++n)
        keys += " expect \"diskette number " + std::to_string(n) + "\"; insert " + std::to_string(n) + "; Enter;";
    const fs::path answers = scratch() / "answers.txt";
    {
        std::ofstream out(answers);
        for (int n = 0; n < 99; ++n) out << "\n";
    }
    double tool_c = 0, tar_c = 0, tool_x = 0, tar_x = 0;
    long peak = 0;
    int disks = 0;
    for (auto _ : state) {
        fs::remove_all(tool_set);
        fs::remove_all(tar_set);
        Figures t =
            run("kaltar1", {"-W", "-C"}, c / "DIST", {{"DOS_DRIVE_A_CHANGER", tool_set.string()}, {"DOS_KEYS", keys}});
        Figures a = run("tools/ktar", {"cvMf", "A:\\VARIC.TAR"}, c / "_TEMPO_",
                        {{"DOS_DRIVE_A_CHANGER", tar_set.string()}}, answers);
        fs::remove_all(c / "OUT");
        fs::create_directories(c / "OUT");
        Figures tx =
            run("kaltar1", {"-W", "-E"}, c,
                {{"DOS_DRIVE_A_CHANGER", tool_set.string()}, {"DOS_DRIVE_A_DISK", "1"}, {"DOS_KEYS", keys.substr(6)}});
        Figures ax = run("tools/ktar", {"xvMf", "A:\\VARIC.TAR"}, c / "OUT",
                         {{"DOS_DRIVE_A_CHANGER", tar_set.string()}, {"DOS_DRIVE_A_DISK", "1"}}, answers);
        if (t.exit_code != 1 || a.exit_code != 0 || tx.exit_code != 1 || ax.exit_code != 0) {
            state.SkipWithError("a run failed");
            return;
        }
        tool_c += t.seconds;
        tar_c += a.seconds;
        tool_x += tx.seconds;
        tar_x += ax.seconds;
        peak = std::max({peak, t.peak_kb, tx.peak_kb});
        state.SetIterationTime(t.seconds + tx.seconds);
        disks = 0;
        while (fs::exists(tool_set / ("DISK" + std::string(disks + 1 < 10 ? "0" : "") + std::to_string(disks + 1))))
            ++disks;
    }
    state.counters["diskettes"] = disks;
    state.counters["create_tool_over_archiver"] = tool_c / tar_c;
    state.counters["extract_tool_over_archiver"] = tool_x / tar_x;
    state.counters["peak_MB"] = peak / 1024.0;
}

} // namespace

BENCHMARK(BM_Diskettes)->Arg(50)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateSetDirectory)->Arg(50)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractSetDirectory)->Arg(50)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return benchstation::run_benchmarks(argc, argv, scratch); }
