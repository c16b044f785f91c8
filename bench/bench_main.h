// The main of every benchmark program that works in a scratch folder: the
// benchmarks asked for, then the folder goes.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <system_error>

namespace benchstation {

inline int run_benchmarks(int argc, char** argv, std::filesystem::path (*scratch)())
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(scratch(), ec);
    return 0;
}

} // namespace benchstation
