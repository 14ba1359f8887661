#!/usr/bin/env bash
# Benchmarks emptying a cache tree under Wine: scripts/bench-cleaning.sh [BUILD_WIN_DIR] [rounds]
#
# Builds bench/cleaning_bench.exe in BUILD_WIN_DIR (default build-win), makes a
# fresh 32-bit prefix in BUILD_WIN_DIR/wine-bench-cleaning (drive Z: removed),
# and runs the benchmark with the wineserver and the program pinned to CPU 0,
# as the other Wine benchmarks do. Read the ratios.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build-win}")
rounds=${2:-3}

if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" -j "${ZORVA_JOBS:-2}" cleaning_bench >/dev/null

prefix=$build/wine-bench-cleaning
case $prefix in "$HOME"/.wine|"$HOME"/.wine/*) echo "refusing the user's own Wine prefix" >&2; exit 2 ;; esac
rm -rf "$prefix"
"$root/scripts/prefix.sh" "$prefix" win32 >/dev/null
rm -f "$prefix/dosdevices/z:"

export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() { wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"; }
trap cleanup EXIT

mkdir -p "$prefix/drive_c/zorva-bench-cleaning"
cp "$build/bench/cleaning_bench.exe" "$prefix/drive_c/zorva-bench-cleaning/"
# A persistent server, started pinned, so that the program does not start its own elsewhere.
taskset -c 0 wineserver -p
taskset -c 0 wine 'C:\zorva-bench-cleaning\cleaning_bench.exe' 'C:\zclean' "$rounds"
