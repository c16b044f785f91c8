#!/bin/sh
# Runs the installer on the bundled sample update in a fresh temporary
# station and shows what it did.  Usage: samples/demo.sh [build directory]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
station=$(mktemp -d "${TMPDIR:-/tmp}/station.XXXXXX")
trap 'rm -rf "$station"' EXIT

# The station: drive C: with the update copied into C:\UPDATE, an empty A:.
mkdir -p "$station/c/UPDATE" "$station/a"
cp "$here/spine/MSGUNPAK.DAT" "$here/spine/DATAID.TXT" "$station/c/UPDATE/"

# The diskette tool: the real one when it has been built, else the stand-in
# of the tests, which plays a successful extraction.
if [ -x "$build/kaltar1" ]; then
    tools="$build"
    tool_note="the diskette tool kaltar1"
else
    tools="$build/tests/programs"
    tool_note="the stand-in diskette tool of the tests (the real one is not built yet)"
fi

echo "Sample station in $station"
echo "  C: = $station/c   (update in C:\\UPDATE: MSGUNPAK.DAT, DATAID.TXT)"
echo "  A: = $station/a"
echo "Running unkalder from C:\\UPDATE with $tool_note ..."
echo

set +e
(
    cd "$station/c/UPDATE"
    env DOS_DRIVE_C="$station/c" DOS_DRIVE_A="$station/a" DOS_PROGRAM_DIR="$tools" \
        COMSPEC='C:\COMMAND.COM' VARIC='DEBUG 1' MSGFILE='C:\UNKALDER.LOG' \
        "$build/unkalder"
)
code=$?
set -e

echo
echo "Trace of the run (C:\\UNKALDER.LOG):"
if [ -f "$station/c/UNKALDER.LOG" ]; then
    tr -d '\r' < "$station/c/UNKALDER.LOG" | sed '/^$/d; s/^/  /'
else
    echo "  (none)"
fi
echo
echo "Exit code: $code ($( [ "$code" -eq 0 ] && echo "update installed" || echo "update NOT installed"))"
[ -e "$station/c/END.TAR" ] && echo "End marker C:\\END.TAR: still there" || echo "End marker C:\\END.TAR: absent"
[ -e "$station/c/_TEMPO_" ] && echo "Work directory C:\\_TEMPO_: still there" || echo "Work directory C:\\_TEMPO_: wiped"
echo
echo "The installer ran its whole sequence: message file, registry step, diskette"
echo "tool, data-root clearing, packages, index rebuild, name substitution, finish."
echo "The text screen and the data-set registry are not there yet: messages show as"
echo "plain lines ([title], [info n], ...) and the registry only writes its trace"
echo "lines.  The stand-in diskette tool extracts no packages, so nothing was added"
echo "to the (empty) sample station."
exit "$code"
