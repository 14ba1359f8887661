#!/bin/bash
# Runs one Windows test program of a build under Wine, from drive C: of a prefix
# cut off from the host. Shared by the suites' run-wine.sh scripts:
#   run-suite-wine.sh LABEL EXE BUILD_WIN_DIR [win32|win64] [PREFIX_DIR] [gtest arguments...]
# EXE is the program's path inside BUILD_WIN_DIR. Without PREFIX_DIR a fresh
# prefix is made in BUILD_WIN_DIR/wine-<exe name>-<arch> (reused when it
# exists). Exits with the program's status.
set -euo pipefail

label=${1:?usage: run-suite-wine.sh LABEL EXE BUILD_WIN_DIR [win32|win64] [PREFIX_DIR]}
exe_rel=${2:?usage: run-suite-wine.sh LABEL EXE BUILD_WIN_DIR [win32|win64] [PREFIX_DIR]}
build=$(realpath "${3:?usage: run-suite-wine.sh LABEL EXE BUILD_WIN_DIR [win32|win64] [PREFIX_DIR]}")
arch=${4:-win32}
name=$(basename "$exe_rel" .exe)
prefix=${5:-$build/wine-$name-$arch}
shift $(( $# < 5 ? $# : 5 ))

case $arch in win32|win64) ;; *) echo "arch must be win32 or win64" >&2; exit 2 ;; esac
exe=$build/$exe_rel
[[ -f $exe ]] || { echo "missing $exe: build the target $name first" >&2; exit 2; }
case $(realpath -m "$prefix") in
  "$HOME"/.wine|"$HOME"/.wine/*) echo "refusing to use the user's own Wine prefix" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX=$(realpath -m "$prefix") WINEARCH=$arch WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono/Gecko install dialogs
cleanup() { wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT

[[ -f $WINEPREFIX/system.reg ]] || bash "$root/scripts/prefix.sh" "$WINEPREFIX" "$arch" >/dev/null
# Drive Z: and the shell folders lead to the host: cut them before anything runs.
source "$root/scripts/lib/isolate-prefix.sh"
isolate_prefix "$WINEPREFIX"

# Run from drive C: of the prefix, where the program sees an ordinary path.
mkdir -p "$WINEPREFIX/drive_c/zorva-tests"
cp "$exe" "$WINEPREFIX/drive_c/zorva-tests/$name.exe"
cd "$WINEPREFIX/drive_c/zorva-tests"
set +e
wine "C:\\zorva-tests\\$name.exe" "$@"
status=$?
set -e
echo "$label ($arch prefix): exit status $status"
exit $status
