#!/bin/sh
# The whole road of the sample update: made into a diskette set (and a set
# directory) by kaltar1 at the distributor's, verified, and installed on a
# fresh sample station by the real installer from the diskettes; then what
# changed in the station's tables.
# Usage: samples/demo.sh [build directory]
# With DEMO_KEEP=1 the station stays on disk afterwards for a closer look.
# With DEMO_IMAGES=1 the diskettes are FAT12 image files (DISKnn.IMG), blank
# ones made by mkfs.fat where it is installed, else by tools/kformat; each
# written image is then checked by fsck.fat -n where that is installed.
set -eu
# The demo's own drives alone: no settings file of this machine is read.
export DOS_CONFIG=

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
dist="$station/dist"
diskettes="$station/diskettes"

for tool in "$mk" "$kdbf" "$build/unkalder" "$build/kaltar1"; do
    [ -x "$tool" ] || { echo "demo: $tool is not built" >&2; exit 2; }
done

# On a terminal the programs show their screens there and the key script
# pauses at every prompt so that one can read it; in a pipe they write a
# transcript and nothing waits (the machine's clock is virtual).
if [ -t 1 ]; then pause="wait 1500;" clock=""; else pause="" clock="DOS_CLOCK_SPEED=virtual"; fi
# The key script of a person at the drive: Enter at the prompt for the first
# diskette (when there is one), then each further diskette put in as it is asked for.
swaps() {
    first=$1 last=$2 keys=""
    n=$first
    while [ "$n" -le "$last" ]; do
        keys="$keys expect \"diskette number $n\"; $pause insert $n; Enter;"
        n=$((n + 1))
    done
    printf '%s' "$keys"
}
# Diskettes of 200 KB, so that the sample update needs three of them.
disk_env="DOS_DRIVE_A_CHANGER=$diskettes DOS_DRIVE_A_SIZE=204800"
# A host program in PATH or the system folders, "" when absent.
have() { PATH="$PATH:/usr/sbin:/sbin" command -v "$1" 2>/dev/null || true; }
images=${DEMO_IMAGES:-0}
if [ "$images" = 1 ]; then
    # Images of 180 KB: the sample update needs three of them too.
    disk_env="DOS_DRIVE_A_CHANGER=$diskettes"
    mkdir -p "$diskettes"
    mkfs=$(have mkfs.fat)
    for n in 1 2 3 4 5 6 7 8 9; do
        img="$diskettes/DISK0$n.IMG"
        if [ -n "$mkfs" ]; then
            "$mkfs" -r 64 -s 1 -M 0xFC -C "$img" 180 >/dev/null
        else
            "$build/tools/kformat" "$img" 180
        fi
    done
    cp -r "$diskettes" "$station/blanks"
    echo "Blank 180 KB diskette images DISK01.IMG .. DISK09.IMG made by ${mkfs:-tools/kformat}."
fi

# At the distributor's (a drive C: of its own): the update prepared in the
# work directory C:\_TEMPO_, the installation kit in C:\DIST.
mkdir -p "$dist/DIST" "$c"
echo "Sample update (packages in the distributor's C:\\_TEMPO_):"
"$mk" update "$dist/_TEMPO_" | sed 's/^/  /'
cp -r "$dist/_TEMPO_" "$station/update.saved"
for f in INSTALL.BAT RESTORE.BAT UNKALDER.EXE KALTAR1.EXE BE.EXE; do
    printf 'stands for %s\r\n' "$f" > "$dist/DIST/$f"
done
cp "$here/msgunpak.dat" "$dist/DIST/MSGUNPAK.DAT"
# The update brings next season's data set 4712, while the station's registry
# has C:\VIDUZ as data set 4711: the installer asks what to do.
printf '4712\r\nSAMPLE RANGE 2026\r\n' > "$dist/DIST/DATAID.TXT"

run_tool() { # keys, arguments...
    keys=$1; shift
    (cd "$dist/DIST" && env DOS_DRIVE_C="$dist" $disk_env $clock DOS_KEYS="$keys" \
        "$build/kaltar1" "$@")
}
set +e
echo
echo "== kaltar1 -C: the diskette set (diskettes swapped by the key script) =="
run_tool "$pause Enter; $(swaps 2 9)" -C
echo "kaltar1 -C ended with $? (1 = done)"
set -e
if [ "$images" = 1 ]; then
    # An image the tool wrote on is no longer the blank one.
    used=0
    for n in 1 2 3 4 5 6 7 8 9; do cmp -s "$diskettes/DISK0$n.IMG" "$station/blanks/DISK0$n.IMG" || used=$n; done
    mdir=$(have mdir) fsck=$(have fsck.fat)
    n=1
    while [ "$n" -le "$used" ]; do
        img="$diskettes/DISK0$n.IMG"
        if [ -n "$mdir" ]; then
            printf '  DISK0%s.IMG: %s\n' "$n" "$(MTOOLS_SKIP_CHECK=1 mdir -b -i "$img" :: | sed 's|^::/||' | tr '\n' ' ')"
        fi
        if [ -n "$fsck" ]; then
            printf '  fsck.fat -n DISK0%s.IMG: ' "$n"
            "$fsck" -n "$img" | tail -n 1 | sed 's|^.*: ||'
        fi
        n=$((n + 1))
    done
    [ -n "$mdir" ] && echo "  label of the last one: $(MTOOLS_SKIP_CHECK=1 mtype -i "$diskettes/DISK0$used.IMG" ::DISK.DAT | tr -d '\r' | tr '\n' '|')"
    [ -z "$fsck" ] && echo "  (fsck.fat is not installed: the images are not checked)"
else
    for d in "$diskettes"/DISK*; do
        printf '  %s: %s\n' "$(basename "$d")" "$(cd "$d" && ls | tr '\n' ' ')"
    done
    used=$(ls -d "$diskettes"/DISK* | wc -l)
    echo "  label of the last one: $(tr -d '\r' < "$diskettes/DISK0$used/DISK.DAT" | tr '\n' '|')"
fi

# The set directory is made from the same update: the tables the diskette
# set took out of the work directory come back first.
cp "$station/update.saved"/CLRST*.DBF "$dist/_TEMPO_/"
set +e
echo
echo "== kaltar1 -C SET1: the same update as a set directory below C:\\DISKINST =="
run_tool "" -C SET1 >/dev/null
echo "kaltar1 -C SET1 ended with $?; C:\\DISKINST\\SET1 holds: $(cd "$dist/DISKINST/SET1" && ls | tr '\n' ' ')"
echo
echo "== kaltar1 -V: the diskette set read back against the work directory =="
run_tool "insert 1; $pause Enter; $(swaps 2 "$used")" -V
echo "kaltar1 -V ended with $? (1 = done)"
set -e

# The station as it was before the update (its own drive C:).
"$mk" station "$c" >/dev/null
cp -r "$c/VIDUZ" "$station/before"
cp -r "$c/LOCAL" "$station/before-local"


# The operator, as a key script: Replace in the conflict dialog (C:\VIDUZ
# becomes data set 4712), each further diskette put in as the diskette tool
# asks for it, no to the question whether LABEL.DBF is to be replaced (the
# station keeps its labels), Enter to leave the registry listing.  Each
# screen is dumped before its answer.
keys="expect \"holds another data set\" 30s; dump conflict dialog; $pause r;"
keys="$keys $(swaps 2 "$used")"
keys="$keys expect \"LABEL.DBF\" 60s; dump replace question; $pause n;"
keys="$keys expect \"DATA SETS ON THIS STATION\" 120s; dump registry listing; $pause Enter"
screens="$station/screens.txt"
input=/dev/null
if [ -t 0 ] && [ -t 1 ]; then input=/dev/tty; fi

echo
echo "Station in $station/c: C:\\VIDUZ (data root, registered as data set 4711), C:\\LOCAL (local tables)."
echo "Running unkalder from diskette 1 in drive A: (the update brings data set 4712); it has"
echo "kaltar1 /E bring in the set.  Key script: $keys"
echo "----------------------------------------------------------------------"
set +e
# From an image the installer starts in A:\ by DOS_CWD: no host directory
# lies inside an image.
start="$diskettes/DISK01" start_env=""
if [ "$images" = 1 ]; then start="$station" start_env="DOS_CWD=A:\\"; fi
(
    cd "$start"
    env DOS_DRIVE_C="$c" $disk_env $start_env DOS_DRIVE_A_DISK=1 DOS_PROGRAM_DIR="$build" \
        $clock COMSPEC='C:\COMMAND.COM' VARIC='DEBUG 1' MSGFILE='C:\UNKALDER.LOG' \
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
