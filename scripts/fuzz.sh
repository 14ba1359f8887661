#!/usr/bin/env bash
# Drives the interpreter with libFuzzer on the simulated machine, under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the undo's round trip
# on random machines with random fixes (seeds from the fuzzer).
# Usage: scripts/fuzz.sh [seconds] [seconds of the undo's round trip, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
undo_seconds="${2:-20}"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVA_SANITIZE=ON -DZORVA_FUZZ=ON >/dev/null
ninja -C build-fuzz -j2 interpreter_fuzz undo_fuzz >/dev/null
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
status=0
./build-fuzz/fuzz/interpreter_fuzz -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 "$corpus" \
  >"$corpus.log" 2>&1 || status=$?
grep -E 'Done|ERROR|SUMMARY|stat::number_of_executed_units' "$corpus.log" || true
[ "$status" -eq 0 ] || tail -50 "$corpus.log"
rm -f "$corpus.log"
[ "$status" -eq 0 ] || exit "$status"
undo_corpus="$(mktemp -d)"
trap 'rm -rf "$corpus" "$undo_corpus"' EXIT
./build-fuzz/fuzz/undo_fuzz -max_total_time="$undo_seconds" -max_len=4 -print_final_stats=1 "$undo_corpus" \
  >"$undo_corpus.log" 2>&1 || status=$?
grep -E 'Done|ERROR|SUMMARY|stat::number_of_executed_units' "$undo_corpus.log" || true
[ "$status" -eq 0 ] || tail -50 "$undo_corpus.log"
rm -f "$undo_corpus.log"
exit "$status"
