// What the whole-program benchmarks share: where the build's programs are, a
// scratch folder of the run's own, a timed run of a program, and a drive C: with a station's tables of
// about a given size, made by the sample generator.
#pragma once

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tools/lib/station_gen.h"
#include "support/child.h"
#include "support/scratch.h"

namespace benchstation {

namespace fs = std::filesystem;

// The build directory: benchmarks live in its bench/ folder.
inline fs::path build_dir() { return fs::canonical("/proc/self/exe").parent_path().parent_path(); }

// One scratch folder per benchmark program, made at first use.
inline fs::path scratch(const char* name)
{
    static fs::path dir = station::make_scratch_folder(std::string("bench-") + name + "-");
    return dir;
}

// Runs a program in host directory cwd with env over the cleaned host
// environment, its output discarded; its wall time in seconds, or -1.
inline double timed(const fs::path& cwd, const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env)
{
    station::Child child;
    child.argv = argv;
    child.cwd = cwd;
    child.env = env;
    child.keep_output = false;
    const station::ChildResult r = station::run_child(child);
    return r.exit_code == 0 ? r.seconds : -1;
}

// The environment of the archiver's runs: drive C: and the system's programs.
inline std::map<std::string, std::string> dos_env(const fs::path& c)
{
    return {{"DOS_DRIVE_C", c.string()}, {"PATH", "/usr/bin:/bin"}};
}

// The peak memory in KiB that peakrun wrote into f, 0 when there is none.
inline long read_peak(const fs::path& f)
{
    long kb = 0;
    if (std::FILE* in = std::fopen(f.c_str(), "r")) {
        if (std::fscanf(in, "%ld", &kb) != 1) kb = 0;
        std::fclose(in);
    }
    return kb;
}

inline uint64_t tree_bytes(const fs::path& p)
{
    uint64_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file()) n += e.file_size();
    return n;
}

// Host folder `c`, as drive C:, with about `mb` MB of a station's tables
// below the DOS directory `tables` (its host name `tables_host`).  The
// formula tables grow with their record counts and the rest stays, so two
// scaled passes come close enough; `probe` is a folder for the first pass.
inline void make_station(const fs::path& c, const fs::path& probe, int mb, const char* tables, const char* tables_host)
{
    station_spec spec;
    auto generate = [&](const fs::path& dir) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        dos::reset();
        dos::map_drive('C', dir.string());
        dos::set_drive(3);
        std::string error;
        if (!station_generate(spec, tables, "C:\\LOCAL\\", &error)) std::abort();
        return tree_bytes(dir / tables_host);
    };
    const double want = mb * 1048576.0;
    double got = double(generate(probe));
    const station_spec first = spec;
    double scale = 1;
    for (int step = 0; step < 2; ++step) {
        scale *= want / got;
        spec.formulas_root = int(first.formulas_root * scale);
        spec.formulas_product = int(first.formulas_product * scale);
        spec.formulas_sub = int(first.formulas_sub * scale);
        got = double(generate(c));
    }
    fs::remove_all(probe);
}

// The archivers of the tar benchmarks: ours, the peak-memory launcher, and
// bsdtar (libarchive-tools) to measure against.
struct TarTools {
    fs::path ktar = build_dir() / "tools" / "ktar";
    fs::path peakrun = build_dir() / "tests" / "programs" / "peakrun";
    fs::path bsdtar = find_bsdtar();
    bool ok() const { return fs::exists(ktar) && fs::exists(peakrun) && !bsdtar.empty(); }
    static fs::path find_bsdtar()
    {
        for (const char* p : {"/usr/bin/bsdtar", "/usr/local/bin/bsdtar", "/bin/bsdtar"})
            if (fs::exists(p)) return p;
        return {};
    }
};

// The tools, or false with the benchmark skipped when one is missing.
inline bool tar_tools(benchmark::State& state, TarTools& t)
{
    if (t.ok()) return true;
    state.SkipWithError("ktar, peakrun or bsdtar (libarchive-tools) is missing");
    return false;
}

// The archive C:\T.TAR of drive `c`, made by ktar from `source` (a folder of
// c) once for the benchmarks that read it; false (the benchmark skipped)
// when it cannot be made.
inline bool archived(benchmark::State& state, const TarTools& t, const fs::path& c, const char* source)
{
    if (fs::exists(c / "T.TAR") || timed(c / source, {t.ktar.string(), "cMf", "C:\\T.TAR"}, dos_env(c)) >= 0)
        return true;
    state.SkipWithError("the archive could not be made");
    return false;
}

} // namespace benchstation
