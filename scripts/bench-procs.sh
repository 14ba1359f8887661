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
source "$root/scripts/lib/pinned-bench.sh"
prepare_pinned_bench "$build" "$arch" procs procs_bench procs_bench_sleeper
echo "prefix: $arch; wineserver and program pinned to CPU 0"
taskset -c 0 wine 'C:\zorva-bench\procs_bench.exe' "$rounds" "$helpers"
