#!/usr/bin/env bash
# Drives the interpreter with libFuzzer on the simulated machine, under
# AddressSanitizer and UndefinedBehaviorSanitizer. Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVA_SANITIZE=ON -DZORVA_FUZZ=ON >/dev/null
ninja -C build-fuzz -j2 interpreter_fuzz >/dev/null
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
status=0
./build-fuzz/fuzz/interpreter_fuzz -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 "$corpus" \
  >"$corpus.log" 2>&1 || status=$?
grep -E 'Done|ERROR|SUMMARY|stat::number_of_executed_units' "$corpus.log" || true
[ "$status" -eq 0 ] || tail -50 "$corpus.log"
rm -f "$corpus.log"
exit "$status"
