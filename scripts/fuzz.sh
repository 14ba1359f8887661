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
./build-fuzz/fuzz/interpreter_fuzz -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 "$corpus" 2>&1 |
  grep -E 'Done|ERROR|SUMMARY|stat::number_of_executed_units' || true
# libFuzzer exits non-zero on a finding; pipefail carries it.
