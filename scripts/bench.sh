#!/usr/bin/env bash
# Every benchmark, one after the other: scripts/bench.sh
#   - the interpreter on the simulated machine (10,000 vs 100,000 lines)
#   - a whole 10,000 and 100,000-line fix run under Wine, through the window
#     against a UI port that does nothing (time ratio, peak working set)
#   - deleting and moving files under Wine against the plain kernel32 loops
#   - emptying a cache tree as [EmptyTemp] does under Wine against the plain kernel32 walk
#   - deleting a registry tree under Wine against reg delete /f and RegDeleteTreeW
#   - zipping a 200 MB run folder under Wine against Info-ZIP zip -9 -r
#   - stopping 100 processes under Wine: the kill-all against a plain TerminateProcess loop
# Figures go to the terminal; compare the ratios (the machines are shared and noisy).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/prereqs.sh
bash scripts/build.sh linux interpreter_bench
echo "== interpreter (simulated machine)"
build-linux/bench/interpreter_bench
bash scripts/bench-window.sh build-win
bash scripts/bench-files.sh build-win
bash scripts/bench-undo.sh build-win
bash scripts/bench-cleaning.sh build-win
if [[ -f scripts/bench-registry.sh ]]; then bash scripts/bench-registry.sh build-win; fi
bash scripts/bench-zip.sh build-win
bash scripts/bench-procs.sh build-win
bash scripts/bench-preview.sh build-win
