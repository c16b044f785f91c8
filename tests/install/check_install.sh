#!/bin/sh
# Installs the build into a scratch prefix and tries the programs from there
# as a technician's machine has them: no DOS_* variable, no settings file, no
# build tree beside them.  Each installed program answers --help and
# --version; the installed installer brings in a set directory with the
# installed diskette tool, which it finds beside itself.  Each manual page
# renders without a warning.
# Usage: tests/install/check_install.sh BUILD_DIR
set -eu

build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
programs="unkalder kaltar1 ktar kpak kdbf kundo kgallery mkstation"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/station-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
fail() { echo "check_install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

# A clean environment: only PATH, and a home without a settings file.
mkdir -p "$scratch/home"
clean() { env -i PATH=/usr/bin:/bin HOME="$scratch/home" "$@"; }

for p in $programs; do
    [ -x "$prefix/bin/$p" ] || fail "$p is not installed in bin"
    out=$(cd "$scratch" && clean "$prefix/bin/$p" --help) || fail "$p --help ended with $?"
    case "$out" in "Usage: $p"*) ;; *) fail "$p --help printed: $out" ;; esac
    out=$(cd "$scratch" && clean "$prefix/bin/$p" --version) || fail "$p --version ended with $?"
    case "$out" in "$p (station update system) "*) ;; *) fail "$p --version printed: $out" ;; esac
done
# Each manual page is there and man renders it without a warning.
if command -v man >/dev/null 2>&1; then
    render=yes
else
    render=no
    echo "check_install: man is not installed: the manual pages are not rendered (apt-get install man-db)"
fi
for p in $programs; do
    page="$prefix/share/man/man1/$p.1.gz"
    [ -f "$page" ] || fail "the manual page man1/$p.1.gz is not installed"
    [ "$render" = yes ] || continue
    warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man -l $p.1.gz failed: $warnings"
    [ -z "$warnings" ] || fail "man -l $p.1.gz warns: $warnings"
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "EXIT STATUS" || fail "$p.1.gz has no EXIT STATUS"
done
for f in README.md README-demo.md dos.conf; do
    [ -f "$prefix/share/doc/station-update/$f" ] || fail "share/doc/station-update/$f is not installed"
done

# The road of a set directory with the installed programs alone: the sample
# update made into C:\DISKINST\SET1 at the distributor's, copied onto a fresh
# sample station and installed from there.
bin="$prefix/bin"
dist="$scratch/dist" c="$scratch/c"
mkdir -p "$dist/DIST" "$c"
clean "$bin/mkstation" update "$dist/_TEMPO_" >/dev/null
for f in INSTALL.BAT RESTORE.BAT UNKALDER.EXE KALTAR1.EXE BE.EXE; do
    printf 'stands for %s\r\n' "$f" > "$dist/DIST/$f"
done
cp "$here/samples/msgunpak.dat" "$dist/DIST/MSGUNPAK.DAT"
cp "$here/samples/dataid.txt" "$dist/DIST/DATAID.TXT"
set +e
(cd "$dist/DIST" && clean DOS_DRIVE_C="$dist" DOS_CLOCK_SPEED=virtual "$bin/kaltar1" -C SET1 </dev/null >"$scratch/kaltar1.log" 2>&1)
code=$?
set -e
[ "$code" = 1 ] || { cat "$scratch/kaltar1.log"; fail "kaltar1 -C SET1 ended with $code, not 1 (done)"; }
clean "$bin/mkstation" station "$c" >/dev/null
cp -r "$dist/DISKINST/SET1" "$c/SET1"
set +e
(cd "$c/SET1" && clean DOS_DRIVE_C="$c" DOS_CLOCK_SPEED=virtual "$bin/unkalder" </dev/null >"$scratch/unkalder.log" 2>&1)
code=$?
set -e
[ "$code" = 0 ] || { cat "$scratch/unkalder.log"; fail "the installed unkalder ended with $code, not 0 (installed)"; }
grep -q 'Writing' "$scratch/unkalder.log" || { cat "$scratch/unkalder.log"; fail "no package was applied"; }
[ ! -e "$c/_TEMPO_" ] || fail "the work directory C:\\_TEMPO_ stayed"
echo "check_install: every program runs from $prefix/bin; the set directory installed"
