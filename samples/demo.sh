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
# The update brings next season's data set 4712, while the station's registry
# has C:\VIDUZ as data set 4711: the installer asks what to do.
printf '4712\r\nSAMPLE RANGE 2026\r\n' > "$c/UPDATE/DATAID.TXT"
cp -r "$c/VIDUZ" "$station/before"
cp -r "$c/LOCAL" "$station/before-local"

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

# The operator, as a key script: Replace in the conflict dialog (C:\VIDUZ
# becomes data set 4712), no to the question whether LABEL.DBF is to be
# replaced (the station keeps its labels), Enter to leave the registry listing.  Each screen is dumped
# before its answer.  On a terminal the script pauses so that the screens
# can be read.
pause=""
input=/dev/null
if [ -t 0 ] && [ -t 1 ]; then
    pause="wait 3s;"
    input=/dev/tty
fi
keys="expect \"holds another data set\" 30s; dump conflict dialog; $pause r;"
keys="$keys expect \"LABEL.DBF\" 60s; dump replace question; $pause n;"
keys="$keys expect \"DATA SETS ON THIS STATION\" 120s; dump registry listing; $pause Enter"
screens="$station/screens.txt"

echo
echo "Station in $station: C:\\VIDUZ (data root), C:\\LOCAL (local tables)."
echo "Running unkalder from C:\\UPDATE with $tool_note."
echo "Key script: $keys"
if [ "$input" = /dev/tty ]; then
    echo "The installer takes over the terminal now; its screens follow the script."
    sleep 2
else
    echo "Not a terminal: the installer's screen comes as a transcript between the lines."
fi
echo "----------------------------------------------------------------------"
set +e
(
    cd "$c/UPDATE"
    env DOS_DRIVE_C="$c" DOS_DRIVE_A="$station/a" DOS_PROGRAM_DIR="$tools" \
        COMSPEC='C:\COMMAND.COM' VARIC='DEBUG 1' MSGFILE='C:\UNKALDER.LOG' \
        DOS_KEYS="$keys" DOS_SCREEN_DUMP="$screens" \
        "$build/unkalder" <"$input"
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

# The text of one labelled screen dump.
screen() {
    echo
    echo "Screen: $1"
    awk -v want="key script line [0-9]+: $1 ===" '
        /^=== / { on = ($0 ~ want) ; next }
        on && /^attributes/ { exit }
        on && /^[0-9][0-9] \|/ { print "  " substr($0, 4) }' "$screens"
}
if [ -f "$screens" ]; then
    screen "conflict dialog"
    screen "replace question"
    screen "registry listing"
fi

echo
echo "The data-set registry and the DATAIDs of the per-data-set tables:"
for side in before after; do
    if [ "$side" = before ]; then dir="$station/before-local"; else dir="$c/LOCAL"; fi
    echo "  $side:"
    "$kdbf" dump "$dir/DATACTL.DBF" | awk -F, 'NR > 1 { for (i = 2; i <= 5; i++) gsub(/^ +| +$/, "", $i)
        print "    DATACTL DATAID " $2 " | " $3 " | " $5 }'
    for t in ARCHIVE STORE HISTORY; do
        "$kdbf" dump "$dir/$t.DBF" | awk -F, -v t="$t" '
            NR == 1 { for (i = 1; i <= NF; i++) if ($i == "DATAID") c = i; next }
            { v = $c; gsub(/ /, "", v); n[v]++ }
            END { for (v in n) printf "    %-7s DATAID %s: %d records\n", t, v, n[v] }'
    done
done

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
    echo
else
    echo "  (none)"
fi
exit "$code"
