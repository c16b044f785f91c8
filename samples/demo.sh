#!/bin/sh
# Installs the sample update into a fresh copy of the sample station with the
# real installer and shows what it did.
# Usage: samples/demo.sh [build directory]
# With DEMO_KEEP=1 the station stays on disk afterwards for a closer look.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
mk="$build/tools/mkstation"
kdbf="$build/tools/kdbf"
station=$(mktemp -d "${TMPDIR:-/tmp}/station.XXXXXX")
if [ "${DEMO_KEEP:-0}" = 1 ]; then
    trap 'echo; echo "The station stays in $station (C: = $station/c)."' EXIT
else
    trap 'rm -rf "$station"' EXIT
fi
c="$station/c"

for tool in "$mk" "$kdbf" "$build/unkalder"; do
    [ -x "$tool" ] || { echo "demo: $tool is not built" >&2; exit 2; }
done

# The station as it was before the update (drive C:), the update's files
# beside the installer in C:\UPDATE, and the packages and the substitution
# table in the work directory C:\_TEMPO_ as the diskette tool leaves them.
mkdir -p "$c/UPDATE" "$station/a"
"$mk" station "$c" >/dev/null
echo "Sample update (packages in C:\\_TEMPO_):"
"$mk" update "$c/_TEMPO_" | sed 's/^/  /'
cp "$here/msgunpak.dat" "$c/UPDATE/MSGUNPAK.DAT"
cp "$here/dataid.txt" "$c/UPDATE/DATAID.TXT"
cp -r "$c/VIDUZ" "$station/before"

# The diskette tool: the real one when it has been built, else a stand-in of
# the tests that plays a successful extraction of the prepared work
# directory.  The installer starts whatever lies beside it as kaltar1.
if [ -x "$build/kaltar1" ]; then
    tools="$build"
    tool_note="the diskette tool kaltar1"
else
    tools="$station/programs"
    mkdir -p "$tools"
    for standin in kaltar1_keep kaltar1; do
        if [ -x "$build/tests/programs/$standin" ]; then
            ln -s "$build/tests/programs/$standin" "$tools/kaltar1"
            break
        fi
    done
    tool_note="a stand-in diskette tool of the tests"
fi
[ -e "$tools/kaltar1" ] || { echo "demo: no diskette tool (kaltar1) is built" >&2; exit 2; }

echo
echo "Station in $station: C:\\VIDUZ (data root), C:\\LOCAL (local tables)."
echo "Running unkalder from C:\\UPDATE with $tool_note."
echo "Standard input is empty, so every question takes its safe answer."
echo "----------------------------------------------------------------------"
set +e
(
    cd "$c/UPDATE"
    env DOS_DRIVE_C="$c" DOS_DRIVE_A="$station/a" DOS_PROGRAM_DIR="$tools" \
        COMSPEC='C:\COMMAND.COM' VARIC='DEBUG 1' MSGFILE='C:\UNKALDER.LOG' \
        "$build/unkalder" </dev/null
)
code=$?
set -e
echo "----------------------------------------------------------------------"
echo "Exit code: $code ($( [ "$code" -eq 0 ] && echo "update installed" || echo "update NOT installed"))"
[ -e "$c/END.TAR" ] && echo "End marker C:\\END.TAR: still there" || echo "End marker C:\\END.TAR: absent"
[ -e "$c/_TEMPO_" ] && echo "Work directory C:\\_TEMPO_: still there" || echo "Work directory C:\\_TEMPO_: wiped"

# Field values of a table, before and after, as the table tool lists them.
show() {
    table=$1; shift
    echo
    echo "$table  (fields: $*)"
    for side in before after; do
        if [ "$side" = before ]; then dir="$station/before"; else dir="$c/VIDUZ"; fi
        if [ -f "$dir/$table" ]; then
            echo "  $side:"
            "$kdbf" dump "$dir/$table" | awk -F, -v want="$*" '
                NR == 1 { n = split(want, w, " "); for (i = 1; i <= NF; i++) col[$i] = i; next }
                { line = ""; for (k = 1; k <= n; k++) { v = $(col[w[k]]); gsub(/ +$/, "", v); line = line (k > 1 ? " | " : "") v }
                  print "    " line }' | grep -E -- "${ONLY:-.}" | head -n "${ROWS:-8}"
        else
            echo "  $side: (no such file)"
        fi
    done
}

echo
echo "What changed in the data root:"
echo "  branches before: $(cd "$station/before" && find . -mindepth 1 -type d | sort | tr '\n' ' ')"
echo "  branches after:  $(cd "$c/VIDUZ" && find . -mindepth 1 -type d | sort | tr '\n' ' ')"
show PRODUCTS.DBF ID PATH DESCR
show INTERIOR/SUBPRODS.DBF ID PATH DESCR
show CNTS.DBF ID DESCR
ROWS=4 show BASES.DBF ID DESCR
ROWS=6 show CANS.DBF ID DESCR
ONLY='[|] +1 [|]' show LABEL.DBF LABEL TYPE STRING
ROWS=3 show PARAM.DBF KEY VALUE
echo
echo "Formulas with the colour TRAFFIC RED (renamed SIGNAL RED for interior products only):"
for f in FRM.DBF INTERIOR/FRM.DBF INTERIOR/MATT/FRM.DBF EXTERIOR/FRM.DBF; do
    n_old=$("$kdbf" dump "$c/VIDUZ/$f" | grep -c 'TRAFFIC RED' || true)
    n_new=$("$kdbf" dump "$c/VIDUZ/$f" | grep -c 'SIGNAL RED' || true)
    n_obs=$("$kdbf" dump "$c/VIDUZ/$f" | grep -c 'OBSOLETE' || true)
    printf '  %-24s TRAFFIC RED %4s   SIGNAL RED %4s   OBSOLETE %4s\n' "$f" "$n_old" "$n_new" "$n_obs"
done
echo
echo "Index files of the interior formulas after the rebuild:"
(cd "$c/VIDUZ/INTERIOR" && "$kdbf" check FRM.DBF FRM.NTX FRM_KEY1.NTX FRM_KEY2.NTX FRM_KEY3.NTX FRM_NCS.NTX | sed 's/^/  /')
echo
echo "Trace of the run (C:\\UNKALDER.LOG), last lines:"
if [ -f "$c/UNKALDER.LOG" ]; then
    tr -d '\r' < "$c/UNKALDER.LOG" | sed '/^$/d; s/^/  /' | tail -n 25
else
    echo "  (none)"
fi
exit "$code"
