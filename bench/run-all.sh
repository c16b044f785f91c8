#!/usr/bin/env bash
# Runs every benchmark program once and prints its figures.
set -euo pipefail
build=${1:-build}
for exe in "$build"/bench/bench_*; do
  [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  "$exe" --benchmark_min_time=0.2
done
