#!/bin/bash
# Runs the window tests of a Windows build under Wine, on a display of their own.
#   run-ui-tests.sh BUILD_WIN_DIR [PREFIX_DIR] [gtest arguments...]
# Without PREFIX_DIR a 32-bit prefix is made in BUILD_WIN_DIR/wine-ui (reused
# when it exists). Uses $DISPLAY when set, else starts Xvfb on a free display.
set -euo pipefail

build=$(realpath "${1:?usage: run-ui-tests.sh BUILD_WIN_DIR [PREFIX_DIR]}")
prefix=${2:-$build/wine-ui}
shift $(( $# < 2 ? $# : 2 ))
exe=$build/app/zorva_ui_test.exe
[[ -f $exe ]] || { echo "missing $exe: build the target zorva_ui_test first" >&2; exit 2; }
case $(realpath -m "$prefix") in
  "$HOME"/.wine|"$HOME"/.wine/*) echo "refusing to use the user's own Wine prefix" >&2; exit 2 ;;
esac

export WINEPREFIX=$(realpath -m "$prefix") WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

if [[ -z ${DISPLAY:-} ]]; then
  for n in $(seq 70 99); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    sleep 1
    break
  done
fi

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# Drive Z: maps the Linux root: remove it before anything of ours runs there.
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/isolate-prefix.sh"
isolate_prefix "$WINEPREFIX"
# Without a window manager, Wine waits up to 2 s for every managed top-level
# window (each message box) to unmap; unmanaged windows close at once.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1

mkdir -p "$WINEPREFIX/drive_c/zorva-tests"
cp "$exe" "$WINEPREFIX/drive_c/zorva-tests/zorva_ui_test.exe"
set +e
wine 'C:\zorva-tests\zorva_ui_test.exe' "$@"
status=$?
set -e
echo "window tests: exit status $status"
exit $status
