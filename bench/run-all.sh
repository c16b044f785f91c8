#!/usr/bin/env bash
# Runs every benchmark program once and prints its figures; with a program
# name (make bench BENCH=bench_pak) only that one, and with a filter
# (FILTER=Unar) only its benchmarks whose names match.
set -euo pipefail
build=${1:-build}
only=${2:-}
filter=${3:-}
for exe in "$build"/bench/bench_*; do
  [ -x "$exe" ] || continue
  [ -z "$only" ] || [ "$(basename "$exe")" = "$only" ] || continue
  echo "== $(basename "$exe")"
  if [ -n "$filter" ]; then
    "$exe" --benchmark_min_time=0.2 --benchmark_filter="$filter"
  else
    "$exe" --benchmark_min_time=0.2
  fi
done
