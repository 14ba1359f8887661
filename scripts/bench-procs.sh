#!/usr/bin/env bash
# Benchmarks stopping every unspared process under Wine:
#   scripts/bench-procs.sh [BUILD_WIN_DIR] [win32|win64] [rounds] [helpers]
#
# Builds bench/procs_bench.exe and its sleeper in BUILD_WIN_DIR (default
# build-win), makes a fresh prefix of the given kind (default win32) in
# BUILD_WIN_DIR/wine-bench-procs (drive Z: removed), starts its wineserver
# pinned to CPU 0 and runs the benchmark pinned there too (the helpers it
# starts inherit the pinning): every process call waits on the wineserver.
# KillAllProcesses, a plain OpenProcess/TerminateProcess loop and the old
# by-name sweep each stop 100 running helpers, side by side in one run; read
# the ratios.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build-win}")
arch=${2:-win32}
rounds=${3:-5}
helpers=${4:-100}
case $arch in win32|win64) ;; *) echo "arch must be win32 or win64" >&2; exit 2 ;; esac

if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" -j "${ZORVA_JOBS:-2}" procs_bench procs_bench_sleeper >/dev/null

prefix=$build/wine-bench-procs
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
cp "$build/bench/procs_bench.exe" "$build/bench/procs_bench_sleeper.exe" "$prefix/drive_c/zorva-bench/"
cd "$prefix/drive_c/zorva-bench"
# A persistent server, started pinned, so that the program does not start its own elsewhere.
taskset -c 0 wineserver -p
echo "prefix: $arch; wineserver and program pinned to CPU 0"
taskset -c 0 wine 'C:\zorva-bench\procs_bench.exe' "$rounds" "$helpers"
