#!/usr/bin/env bash
# The format gate: every .cpp and .h the repository tracks must already be as
# .clang-format lays it out.  Lists the files that drift and fails when any do;
# changes nothing.  CLANG_FORMAT names the program (clang-format-14 first, as
# other versions lay some constructs out differently).
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${CLANG_FORMAT:-}
if [ -z "$tool" ]; then
  for t in clang-format-14 clang-format; do
    if command -v "$t" >/dev/null; then tool=$t; break; fi
  done
fi
# Without the program, or outside a git checkout (a source tarball), there
# is nothing to check against: the test says so and is skipped (77).
if [ -z "$tool" ]; then
  echo "check_format: no clang-format found; skipped"
  exit 77
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check_format: not a git checkout; skipped"
  exit 77
fi
drift=()
while IFS= read -r -d '' f; do
  if ! "$tool" --dry-run -Werror --style=file "$f" >/dev/null 2>&1; then drift+=("$f"); fi
done < <(git ls-files -z -- '*.cpp' '*.h')
if [ ${#drift[@]} -gt 0 ]; then
  echo "check_format: ${#drift[@]} file(s) differ from .clang-format ($tool):"
  printf '  %s\n' "${drift[@]}"
  exit 1
fi
echo "check_format: every file is formatted"
