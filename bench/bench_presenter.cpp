// The terminal presenter's repaint: bytes written and time per frame for a
// full-screen change and for a one-line change, against a naive repaint
// that clears and writes every cell with its colours each frame.  The
// "vs_naive" counters are the presenter's bytes as a share of the naive
// repaint's for the same frames, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/dos/dos.h"
#include "platform/machine/internal.h"
#include "platform/machine/machine.h"
#include "platform/machine/term_render.h"

namespace {

using namespace machine;

// A screen like the programs': a blue box with a framed log and text.
void fill(int variant)
{
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLS; ++c) {
            uint8_t ch = uint8_t('a' + (r * 7 + c + variant) % 26);
            uint8_t attr = uint8_t(r == 0 ? 0x70 : (c < 2 || c > 77 ? 0x1F : (0x1E + variant % 2)));
            set_cell(r, c, (c == 0 || c == 79) ? 0xBA : ch, attr);
        }
}

void change_line(int row, int variant)
{
    char text[96];
    std::snprintf(text, sizeof text, " Writing C:\\VIDUZ\\PROD%02d\\FRM%04d.DBF ... %6d records ", variant % 100,
                  variant % 10000, variant);
    // shifted by one each time, so that every cell of the line changes
    for (int c = 1; c < 79; ++c) set_cell(row, c, uint8_t(text[(c - 1 + variant) % 60]), 0x1F);
}

// Every cell: position, colours, character, as a repaint without memory of
// the terminal would write them.
size_t naive_frame(std::string& out, term::Depth depth)
{
    out.clear();
    out += "\x1b[0m\x1b[H\x1b[2J";
    const Cell* all = cells();
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLS; ++c) {
            const Cell& x = all[r * COLS + c];
            char pos[24];
            std::snprintf(pos, sizeof pos, "\x1b[%d;%dH", r + 1, c + 1);
            out += pos;
            auto rgb = [](Rgb v) {
                return uint32_t(v.r * 255 / 63) << 16 | uint32_t(v.g * 255 / 63) << 8 | v.b * 255 / 63;
            };
            out += "\x1b[" + term::sgr_colour(depth, rgb(colour_of(x.attr & 15)), false) + ";" +
                   term::sgr_colour(depth, rgb(colour_of(x.attr >> 4 & 7)), true) + "m";
            detail::append_utf8(out, detail::cell_char(x.ch));
        }
    return out.size();
}

enum Scene { full_change, one_line };

void run(benchmark::State& state, Scene scene, bool naive, term::Depth depth)
{
    machine::reset();
    fill(0);
    term::Renderer r(depth, true);
    std::string out;
    r.frame(out); // the terminal shows the first screen
    size_t bytes = 0;
    int n = 0;
    for (auto _ : state) {
        ++n;
        state.PauseTiming();
        if (scene == full_change)
            fill(n);
        else
            change_line(5 + n % 15, n);
        out.clear();
        state.ResumeTiming();
        if (naive)
            naive_frame(out, depth);
        else
            r.frame(out);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes/frame"] = benchmark::Counter(double(bytes), benchmark::Counter::kAvgIterations);
    if (!naive) {
        // The naive repaint of the same screens, for the ratio.
        std::string base;
        machine::reset();
        fill(0);
        size_t naive_bytes = 0;
        for (int i = 1; i <= 8; ++i) {
            if (scene == full_change)
                fill(i);
            else
                change_line(5 + i % 15, i);
            naive_bytes += naive_frame(base, depth);
        }
        double per_frame = double(bytes) / double(state.iterations());
        state.counters["vs_naive"] = per_frame / (double(naive_bytes) / 8);
    }
}

void BM_FullScreenChange(benchmark::State& s) { run(s, full_change, false, term::Depth::truecolor); }
void BM_FullScreenChangeNaive(benchmark::State& s) { run(s, full_change, true, term::Depth::truecolor); }
void BM_OneLineChange(benchmark::State& s) { run(s, one_line, false, term::Depth::truecolor); }
void BM_OneLineChangeNaive(benchmark::State& s) { run(s, one_line, true, term::Depth::truecolor); }
void BM_FullScreenChange256(benchmark::State& s) { run(s, full_change, false, term::Depth::c256); }
void BM_OneLineChange256(benchmark::State& s) { run(s, one_line, false, term::Depth::c256); }

BENCHMARK(BM_FullScreenChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullScreenChangeNaive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneLineChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneLineChangeNaive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullScreenChange256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneLineChange256)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
