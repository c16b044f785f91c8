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
if [ -z "$tool" ]; then
  echo "check_format: no clang-format found" >&2
  exit 2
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
