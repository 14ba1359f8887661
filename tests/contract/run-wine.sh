#!/bin/bash
# Runs the contract suite of a Windows build under Wine.
#   run-wine.sh BUILD_WIN_DIR [win32|win64] [PREFIX_DIR] [gtest arguments...]
# Without PREFIX_DIR a fresh prefix is made in BUILD_WIN_DIR/wine-<arch> (reused
# when it already exists). The suite is a 32-bit program; in a win64 prefix the
# cases about the 64-bit registry view run too. Exits with the suite's status.
set -euo pipefail

build=$(realpath "${1:?usage: run-wine.sh BUILD_WIN_DIR [win32|win64] [PREFIX_DIR]}")
arch=${2:-win32}
prefix=${3:-$build/wine-$arch}
shift $(( $# < 3 ? $# : 3 ))

case $arch in win32|win64) ;; *) echo "arch must be win32 or win64" >&2; exit 2 ;; esac
exe=$build/tests/contract/contract_test.exe
[[ -f $exe ]] || { echo "missing $exe: build the target contract_test first" >&2; exit 2; }
case $(realpath -m "$prefix") in
  "$HOME"/.wine|"$HOME"/.wine/*) echo "refusing to use the user's own Wine prefix" >&2; exit 2 ;;
esac

export WINEPREFIX=$(realpath -m "$prefix") WINEARCH=$arch WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono/Gecko install dialogs
# One wineserver per prefix; keep it from lingering after the run.
cleanup() { wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# Drive Z: maps the Linux root: remove it before anything of ours runs there.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/isolate-prefix.sh"
isolate_prefix "$WINEPREFIX"

# Run from drive C: of the prefix, where the program sees an ordinary path.
mkdir -p "$WINEPREFIX/drive_c/zorva-tests"
cp "$exe" "$WINEPREFIX/drive_c/zorva-tests/contract_test.exe"
cd "$WINEPREFIX/drive_c/zorva-tests"
set +e
wine 'C:\zorva-tests\contract_test.exe' "$@"
status=$?
set -e
echo "contract suite ($arch prefix): exit status $status"
exit $status
