#!/usr/bin/env bash
# Benchmarks emptying a cache tree under Wine: scripts/bench-cleaning.sh [BUILD_WIN_DIR] [rounds]
#
# Builds bench/cleaning_bench.exe in BUILD_WIN_DIR (default build-win), makes a
# fresh 32-bit prefix in BUILD_WIN_DIR/wine-bench-cleaning (drive Z: removed),
# and runs the benchmark with the wineserver and the program pinned to CPU 0,
# as the other Wine benchmarks do. Read the ratios.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib/pinned-bench.sh"
run_pinned_bench cleaning_bench 'C:\zclean' "$(realpath -m "${1:-$root/build-win}")" "${2:-3}"
