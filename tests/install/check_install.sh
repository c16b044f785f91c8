#!/bin/sh
# Installs the build into a scratch prefix and tries the programs from there
# as a technician's machine has them: no DOS_* variable, no settings file, no
# build tree beside them.  Each installed program answers --help and
# --version and has a manual page that man renders without a warning; the
# installed installer brings in a set directory with the installed diskette
# tool, which it finds beside itself.
# With a Debian package as well (--make-deb: made from the build here), the
# same of the package unpacked into a scratch root, and its listing names
# every program and page.
# Usage: tests/install/check_install.sh BUILD_DIR [PACKAGE.deb | --make-deb]
set -eu

build=$(cd "$1" && pwd)
deb=${2:-}
here=$(cd "$(dirname "$0")/../.." && pwd)
programs="unkalder kaltar1 ktar kpak kdbf kundo kgallery mkstation kformat"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/station-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

# A clean environment: only PATH, and a home without a settings file; the
# road below also reads none of this machine (DOS_CONFIG set empty).
mkdir -p "$scratch/home"
clean() { env -i PATH=/usr/bin:/bin HOME="$scratch/home" "$@"; }
road_env() { clean DOS_CONFIG= "$@"; }

if command -v man >/dev/null 2>&1; then
    render=yes
else
    render=no
    echo "check_install: man is not installed: the manual pages are not rendered (apt-get install man-db)"
fi

# check_tree PREFIX: the programs, pages and documents of an installed tree.
check_tree() {
    prefix=$1
    for p in $programs; do
        [ -x "$prefix/bin/$p" ] || fail "$p is not installed in $prefix/bin"
        out=$(cd "$scratch" && clean "$prefix/bin/$p" --help) || fail "$p --help ended with $?"
        case "$out" in "Usage: $p"*) ;; *) fail "$p --help printed: $out" ;; esac
        out=$(cd "$scratch" && clean "$prefix/bin/$p" --version) || fail "$p --version ended with $?"
        case "$out" in "$p (station update system) "*) ;; *) fail "$p --version printed: $out" ;; esac

        page="$prefix/share/man/man1/$p.1.gz"
        [ -f "$page" ] || fail "the manual page man1/$p.1.gz is not installed in $prefix"
        [ "$render" = yes ] || continue
        warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null) ||
            fail "man -l $p.1.gz failed: $warnings"
        [ -z "$warnings" ] || fail "man -l $p.1.gz warns: $warnings"
        MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "EXIT STATUS" || fail "$p.1.gz has no EXIT STATUS"
    done
    for f in README.md README-demo.md dos.conf; do
        [ -f "$prefix/share/doc/station-update/$f" ] || fail "share/doc/station-update/$f is not installed in $prefix"
    done
}

# road BIN: the sample update made into C:\DISKINST\SET1 at the
# distributor's, copied onto a fresh sample station and installed from
# there, by the programs of BIN alone.
road() {
    bin=$1
    top="$scratch/road"
    rm -rf "$top"
    dist="$top/dist" c="$top/c"
    mkdir -p "$dist/DIST" "$c"
    road_env "$bin/mkstation" update "$dist/_TEMPO_" >/dev/null
    for f in INSTALL.BAT RESTORE.BAT UNKALDER.EXE KALTAR1.EXE BE.EXE; do
        printf 'stands for %s\r\n' "$f" > "$dist/DIST/$f"
    done
    cp "$here/samples/msgunpak.dat" "$dist/DIST/MSGUNPAK.DAT"
    cp "$here/samples/dataid.txt" "$dist/DIST/DATAID.TXT"
    set +e
    (cd "$dist/DIST" && road_env DOS_DRIVE_C="$dist" DOS_CLOCK_SPEED=virtual "$bin/kaltar1" -C SET1 </dev/null >"$top/kaltar1.log" 2>&1)
    code=$?
    set -e
    [ "$code" = 1 ] || { cat "$top/kaltar1.log"; fail "$bin/kaltar1 -C SET1 ended with $code, not 1 (done)"; }
    road_env "$bin/mkstation" station "$c" >/dev/null
    cp -r "$dist/DISKINST/SET1" "$c/SET1"
    set +e
    (cd "$c/SET1" && road_env DOS_DRIVE_C="$c" DOS_CLOCK_SPEED=virtual "$bin/unkalder" </dev/null >"$top/unkalder.log" 2>&1)
    code=$?
    set -e
    [ "$code" = 0 ] || { cat "$top/unkalder.log"; fail "$bin/unkalder ended with $code, not 0 (installed)"; }
    grep -q 'Writing' "$top/unkalder.log" || { cat "$top/unkalder.log"; fail "$bin/unkalder applied no package"; }
    [ ! -e "$c/_TEMPO_" ] || fail "the work directory C:\\_TEMPO_ stayed"
}

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
check_tree "$prefix"
road "$prefix/bin"
echo "check_install: every program runs from a scratch prefix; the set directory installed"

[ -n "$deb" ] || exit 0
if [ "$deb" = --make-deb ]; then
    for tool in cpack dpkg-deb dpkg-shlibdeps; do
        command -v "$tool" >/dev/null 2>&1 ||
            { echo "check_install: no $tool here: the Debian package is not made (apt-get install dpkg-dev)"; exit 0; }
    done
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/deb" >"$scratch/cpack.log" 2>&1 ||
        { cat "$scratch/cpack.log"; fail "cpack could not make the package"; }
    deb=$(ls "$scratch"/deb/*.deb)
fi
[ -f "$deb" ] || fail "no package $deb"
listing=$(dpkg-deb -c "$deb")
for p in $programs; do
    for f in "usr/bin/$p" "usr/share/man/man1/$p.1.gz"; do
        echo "$listing" | grep -q " \./$f\$" || fail "$deb does not hold $f"
    done
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libtinfo6; do
    case "$depends" in *"$lib"*) ;; *) fail "$deb does not depend on $lib (Depends: $depends)" ;; esac
done
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
check_tree "$root/usr"
road "$root/usr/bin"
# Whether this system can install it: its dependencies resolve.
if command -v apt-get >/dev/null 2>&1; then
    apt-get -s install "$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")" >"$scratch/apt.log" 2>&1 ||
        { cat "$scratch/apt.log"; fail "apt-get cannot install $deb here"; }
fi
echo "check_install: $(basename "$deb") holds every program and page, runs unpacked (Depends: $depends)"
