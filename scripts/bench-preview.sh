#!/usr/bin/env bash
# Benchmarks the preview under Wine: scripts/bench-preview.sh [BUILD_WIN_DIR] [rounds]
#
# Builds bench/preview_bench.exe in BUILD_WIN_DIR (default build-win), makes a
# fresh 32-bit prefix in BUILD_WIN_DIR/wine-bench-preview (drive Z: removed),
# and runs the benchmark with the wineserver and the program pinned to CPU 0.
# Each round previews, then runs, a fix that moves 5,000 files and deletes a
# tree of 5,000 keys; it prints the preview's time against the run's and the
# peak working set after the first preview.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib/pinned-bench.sh"
run_pinned_bench preview_bench 'C:\zbench' "$(realpath -m "${1:-$root/build-win}")" "${2:-2}"
