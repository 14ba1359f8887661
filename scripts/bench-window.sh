#!/usr/bin/env bash
# The window under a long run: scripts/bench-window.sh [BUILD_WIN_DIR] [items...]
#
# Runs app/win32/bench/follow_bench (zorva_ui_bench.exe) under Wine on its own
# Xvfb display, pinned to one CPU with its wineserver, for each item count
# (default 10000 and 100000): a run whose every item removes one editor line
# and adds one result line. Linear growth shows as the same time per item.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build-win}")
shift || true
items=("$@")
(( ${#items[@]} )) || items=(10000 100000)

if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" -j "${ZORVA_JOBS:-2}" zorva_ui_bench >/dev/null

prefix=$build/wine-bench-window
rm -rf "$prefix"
"$root/scripts/prefix.sh" "$prefix" win32 >/dev/null
rm -f "$prefix/dosdevices/z:"
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

source "$root/scripts/lib/xvfb.sh"
cleanup() { wineserver -k >/dev/null 2>&1 || true; stop_xvfb; rm -rf "$prefix"; }
trap cleanup EXIT
start_xvfb

mkdir -p "$prefix/drive_c/zorva-bench"
cp "$build/app/zorva_ui_bench.exe" "$prefix/drive_c/zorva-bench/"
taskset -c 0 wineserver -p
for n in "${items[@]}"; do
  echo "== window, $n items"
  taskset -c 0 wine 'C:\zorva-bench\zorva_ui_bench.exe' "$n" 0
done
