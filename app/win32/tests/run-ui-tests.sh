#!/bin/bash
# Runs the window tests of a Windows build under Wine, on a display of their own.
#   run-ui-tests.sh BUILD_WIN_DIR [PREFIX_DIR] [gtest arguments...]
# Without PREFIX_DIR a 32-bit prefix is made in BUILD_WIN_DIR/wine-ui (reused
# when it exists). Starts Xvfb on a free display, 2048 x 1536.
# Without gtest arguments, the layout tests run again at 144 and 192 DPI
# (Wine's LogPixels), and the screenshot taken at each DPI goes to
# artifacts/ui/ (PNG when ImageMagick is there).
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
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/xvfb.sh"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  stop_xvfb
}
trap cleanup EXIT

# A display of our own even when one is set: the window at 192 DPI (1544 x
# 1092 client pixels) needs a larger screen than usual, and Wine keeps
# windows within the screen.
ZORVA_XVFB_SIZE=2048x1536x24
start_xvfb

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
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
shots=$WINEPREFIX/drive_c/zorva-tests/shots
rm -rf "$shots"
export ZORVA_UI_SHOTS='C:\zorva-tests\shots'
# Wine 8 takes the display's DPI from HKCU\Control Panel\Desktop "LogPixels"
# (REG_DWORD), read when a process starts.
set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}
# Windows 10 answers the version query truthfully only to programs that say
# they know it (Wine does the same).
wine winecfg -v win10 >/dev/null 2>&1
export ZORVA_UI_OSVERSION=100
set +e
set_dpi 96
ZORVA_UI_DPI=96 wine 'C:\zorva-tests\zorva_ui_test.exe' "$@"
status=$?
if (( $# == 0 )); then
  for dpi in 144 192; do
    set_dpi "$dpi"
    ZORVA_UI_DPI=$dpi wine 'C:\zorva-tests\zorva_ui_test.exe' --gtest_filter='WindowTest.LayoutScales*:WindowTest.Follows*'
    (( status |= $? ))
  done
  set_dpi 96
fi
set -e
if [[ -d $shots ]]; then
  mkdir -p "$root/artifacts/ui"
  for bmp in "$shots"/*.bmp; do
    [[ -f $bmp ]] || continue
    name=$(basename "$bmp" .bmp)
    if command -v convert >/dev/null; then
      convert "$bmp" "$root/artifacts/ui/$name.png"
    else
      cp "$bmp" "$root/artifacts/ui/"
    fi
  done
fi
echo "window tests: exit status $status"
exit $status
