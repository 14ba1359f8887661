#!/usr/bin/env bash
# Builds zorva.exe and runs it in a fresh Windows under Wine.
#   With DISPLAY set: starts Zorva on that display for you to use.
#   Without DISPLAY:  runs examples/fix.txt (or the fix file given as the first
#                     argument) through the window on an Xvfb display, answers
#                     the completion box, and prints the run's log file.
# The prefix stays in build-win/demo-prefix for a look afterwards (C: is its
# drive_c). $ZORVA_DEMO_ARCH picks win32 (default) or win64.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
exec </dev/null

fix=$(realpath "${1:-$root/examples/fix.txt}")
arch=${ZORVA_DEMO_ARCH:-win32}
build_win=${ZORVA_BUILD_WIN:-$root/build-win}
prefix=$build_win/demo-prefix
export ZORVA_BUILD_WIN=$build_win
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"

bash scripts/prereqs.sh
echo "demo: building zorva.exe" >&2
bash scripts/build.sh win zorva zorva-uidriver >&2
bash scripts/prefix.sh "$prefix" "$arch" >/dev/null
export WINEPREFIX=$prefix
drive_c=$prefix/drive_c

# The program refuses to run from a temporary folder: it lives in C:\Zorva.
mkdir -p "$drive_c/Zorva" "$drive_c/demo"
cp "$build_win/app/zorva.exe" "$drive_c/Zorva/zorva.exe"
cp "$build_win/tools/zorva-uidriver.exe" "$drive_c/demo/zorva-uidriver.exe"
cp "$fix" "$drive_c/demo/fix.txt"

# Something for the sample fix to clean up: a file, a folder tree, a key and
# a Run value, as unwanted software leaves them.
mkdir -p "$drive_c/ZorvaSample/Toolbar/skins"
printf 'sample adware\r\n' >"$drive_c/ZorvaSample/adware.exe"
printf 'toolbar\r\n' >"$drive_c/ZorvaSample/Toolbar/toolbar.dll"
printf 'skin\r\n' >"$drive_c/ZorvaSample/Toolbar/skins/blue.skin"
wine reg add 'HKCU\Software\ZorvaSample' /v Installed /t REG_SZ /d yes /f >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v ZorvaSample /t REG_SZ \
  /d 'C:\ZorvaSample\adware.exe' /f >/dev/null 2>&1 || true

print_newest_log() {
  local log
  log=$(ls -t "$drive_c"/_Zorva/MovedFiles/*.log 2>/dev/null | head -1 || true)
  if [[ -z $log ]]; then
    echo "demo: no log file was written" >&2
    return 1
  fi
  echo "demo: log file C:\\_Zorva\\MovedFiles\\$(basename "$log") (in $drive_c):" >&2
  # UTF-16 LE with a byte-order mark: skip the mark, convert, drop the CRs.
  tail -c +3 "$log" | iconv -f UTF-16LE -t UTF-8 | tr -d '\r'
}

if [[ -n ${DISPLAY:-} ]]; then
  echo "demo: starting Zorva on $DISPLAY; a sample fix is in C:\\demo\\fix.txt" >&2
  (cd "$drive_c" && wine 'C:\Zorva\zorva.exe') || true
  wineserver -w
  print_newest_log || true
  exit 0
fi

source "$root/scripts/lib/xvfb.sh"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  stop_xvfb
}
trap cleanup EXIT
start_xvfb

echo "demo: running $(basename "$fix") through the window on Xvfb $DISPLAY" >&2
set +e
(cd "$drive_c" && wine 'C:\demo\zorva-uidriver.exe' --timeout 300 --exe 'C:\Zorva\zorva.exe' \
  --answer 'Fix Complete!=OK' --fix 'C:\demo\fix.txt' --close-notepad) >&2
status=$?
set -e
if (( status != 0 )); then
  echo "demo: the run through the window failed (driver exit status $status)" >&2
  exit 1
fi
print_newest_log
