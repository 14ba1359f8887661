#!/usr/bin/env bash
# Benchmarks the undo record and the undo under Wine: scripts/bench-undo.sh [BUILD_WIN_DIR] [rounds]
#
# Builds bench/undo_bench.exe in BUILD_WIN_DIR (default build-win), makes a
# fresh 32-bit prefix in BUILD_WIN_DIR/wine-bench-undo (drive Z: removed, so
# nothing there can reach the host), and runs the benchmark with the wineserver
# and the program pinned to CPU 0: every Windows call waits on the wineserver,
# and a cross-CPU wake-up per call would swamp the figures. The ways are
# compared side by side in one run; read the ratios.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib/pinned-bench.sh"
run_pinned_bench undo_bench 'C:\zbench' "$(realpath -m "${1:-$root/build-win}")" "${2:-3}"
