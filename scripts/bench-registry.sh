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
source "$root/scripts/lib/pinned-bench.sh"
prepare_pinned_bench "$build" "$arch" registry registry_bench
echo "prefix: $arch; wineserver and program pinned to CPU 0"
taskset -c 0 wine 'C:\zorva-bench\registry_bench.exe' "$rounds" "$keys"
