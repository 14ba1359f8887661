#!/usr/bin/env bash
# Benchmarks deleting a registry tree under Wine:
#   scripts/bench-registry.sh [BUILD_WIN_DIR] [win32|win64] [rounds] [keys]
#
# Builds bench/registry_bench.exe in BUILD_WIN_DIR (default build-win), makes a
# fresh prefix of the given kind (default win32) in BUILD_WIN_DIR/wine-bench-registry
# (drive Z: removed), starts its wineserver pinned to CPU 0 and runs the
# benchmark pinned there too: every registry call waits on the wineserver, and
# a cross-CPU wake-up per call would swamp the figures. The layer's
# RegDeleteKeyTree, `reg delete /f` and RegDeleteTreeW delete equal trees side
# by side in one run; read the ratios.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build-win}")
arch=${2:-win32}
rounds=${3:-3}
keys=${4:-5000}
case $arch in win32|win64) ;; *) echo "arch must be win32 or win64" >&2; exit 2 ;; esac

if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" -j "${ZORVA_JOBS:-2}" registry_bench >/dev/null

prefix=$build/wine-bench-registry
case $prefix in "$HOME"/.wine|"$HOME"/.wine/*) echo "refusing the user's own Wine prefix" >&2; exit 2 ;; esac
"$root/scripts/prefix.sh" "$prefix" "$arch" >/dev/null
rm -f "$prefix/dosdevices/z:"

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -f "$prefix/dosdevices/z:"
  rm -rf "$prefix"
}
trap cleanup EXIT

mkdir -p "$prefix/drive_c/zorva-bench"
cp "$build/bench/registry_bench.exe" "$prefix/drive_c/zorva-bench/"
# From drive C:, so that reg.exe and the program start in a folder Windows can see.
cd "$prefix/drive_c/zorva-bench"
# A persistent server, started pinned, so that the program does not start its own elsewhere.
taskset -c 0 wineserver -p
echo "prefix: $arch; wineserver and program pinned to CPU 0"
taskset -c 0 wine 'C:\zorva-bench\registry_bench.exe' "$rounds" "$keys"
