#!/usr/bin/env bash
# Runs every fuzz target for a bounded time, each from its small seed corpus,
# several at once (FUZZ_JOBS, default half the cores) so that the whole round
# takes a few of those bounded times, not one per target.
set -euo pipefail
build=${1:-build-fuzz}; seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
jobs=${FUZZ_JOBS:-$(( $(nproc) / 2 ))}
[ "$jobs" -ge 1 ] || jobs=1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run_one() {
  local exe=$1 name work seeds
  name=$(basename "$exe")
  seeds="$here/corpus/$name"
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/ 2>/dev/null || true
  if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" >"$out/$name.log" 2>&1; then
    : >"$out/$name.ok"
  fi
  rm -rf "$work"
}

pids=()
for exe in "$build"/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$exe" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done

status=0
for exe in "$build"/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  echo "== $name for ${seconds}s"
  if [ -e "$out/$name.ok" ]; then
    grep -E 'stat::number_of_executed_units|Done' "$out/$name.log" | tail -n 2 || true
  else
    tail -n 60 "$out/$name.log" 2>/dev/null || echo "$name left no log"
    status=1
  fi
done
exit $status
