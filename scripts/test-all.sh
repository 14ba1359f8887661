#!/usr/bin/env bash
# Every test tier, in order:
#   0. the layering check (no file of the program outside app/ includes app/)
#   1. unit and scenario tests on Linux (ctest in build-linux), and a minute
#      of fuzzing the interpreter under the sanitizers
#   2. contract tests under Wine, 32-bit and 64-bit prefix; the registry layer
#      and the start-up on the real adapter, in the same two kinds of prefix
#   3. window tests under Wine (when the suite exists)
#   4. end-to-end scenarios under Wine + Xvfb, 32-bit and 64-bit prefix
# Installs missing prerequisites, builds both configurations, needs no input
# and no display. Logs and screenshots go to artifacts/. The last line reads
# "N passed, N failed" (test cases of ctest and GoogleTest, one per e2e
# scenario, one failure per build or suite that could not run); the exit
# status is non-zero on any failure.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
exec </dev/null

export ZORVA_BUILD_LINUX=${ZORVA_BUILD_LINUX:-$root/build-linux}
export ZORVA_BUILD_WIN=${ZORVA_BUILD_WIN:-$root/build-win}
export ZORVA_ARTIFACTS=${ZORVA_ARTIFACTS:-$root/artifacts}
export WINEDEBUG=-all
logs=$ZORVA_ARTIFACTS/logs
mkdir -p "$logs"
started=$(date +%s)

source "$root/scripts/lib/xvfb.sh"
work=$(mktemp -d /tmp/zorva-test-all.XXXXXX)
cleanup() {
  local p
  for p in "$work"/*/; do
    [[ -f $p/system.reg ]] && WINEPREFIX=${p%/} wineserver -k >/dev/null 2>&1 || true
    rm -f "$p/dosdevices/z:"
  done
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
summary=() timings=()
note() {  # note TIER PASSED FAILED
  passed=$((passed + $2)) failed=$((failed + $3))
  summary+=("$(printf '%-28s %5d passed, %d failed' "$1" "$2" "$3")")
}

# Runs a command with its output shown and kept in artifacts/logs/NAME.log.
run_logged() {
  local name=$1; shift
  echo "=== $name: $*"
  local t0=$SECONDS
  set +e
  "$@" 2>&1 | tee "$logs/$name.log"
  local status=${PIPESTATUS[0]}
  set -e
  timings+=("$(printf '%-16s %4ds' "$name" $((SECONDS - t0)))")
  return "$status"
}

# Counts of a GoogleTest run from its summary; a run without a summary (a
# crash, a missing program) counts as one failure.
note_gtest() {  # note_gtest TIER LOGFILE (a log may hold several runs: their counts add up)
  local log=$2 p f
  p=$(grep -aoE '^\[  PASSED  \] [0-9]+ test' "$log" | grep -oE '[0-9]+' | awk '{ s += $1 } END { if (NR) print s }' || true)
  f=$(grep -aoE '^\[  FAILED  \] [0-9]+ test' "$log" | grep -oE '[0-9]+' | awk '{ s += $1 } END { if (NR) print s }' || true)
  if [[ -z $p ]]; then
    note "$1" 0 1
  else
    note "$1" "$p" "${f:-0}"
  fi
}

# Without them the builds below fail and say why; the count still comes out.
run_logged prereqs bash scripts/prereqs.sh || note "prerequisites" 0 1

# The layering of the tree: nothing of the program outside app/ includes app/.
if run_logged layering bash scripts/check-layering.sh; then
  note "layering and names" 1 0
else
  note "layering and names" 0 1
fi

# --- Linux: build and unit tests
if run_logged build-linux bash scripts/build.sh linux; then
  note "build (linux)" 0 0
  run_logged unit ctest --test-dir "$ZORVA_BUILD_LINUX" -j2 --output-on-failure --timeout 600 || true
  line=$(grep -aE 'tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/unit.log" | tail -1 || true)
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    note "unit tests (linux)" $((BASH_REMATCH[2] - BASH_REMATCH[1])) "${BASH_REMATCH[1]}"
  elif grep -q 'No tests were found' "$logs/unit.log"; then
    note "unit tests (linux)" 0 0
  else
    note "unit tests (linux)" 0 1
  fi
else
  note "build (linux)" 0 1
fi

# --- Linux: the interpreter under libFuzzer with AddressSanitizer and UBSan
if run_logged fuzz bash scripts/fuzz.sh "${ZORVA_FUZZ_SECONDS:-60}"; then
  note "fuzz (interpreter)" 1 0
else
  note "fuzz (interpreter)" 0 1
fi

# --- Windows: build, then the Wine tiers
if run_logged build-win bash scripts/build.sh win; then
  note "build (windows)" 0 0
  start_xvfb
  for arch in win32 win64; do
    if [[ -x tests/contract/run-wine.sh ]]; then
      bash scripts/prefix.sh "$work/contract-$arch" "$arch" >/dev/null
      run_logged "contract-$arch" bash tests/contract/run-wine.sh "$ZORVA_BUILD_WIN" "$arch" "$work/contract-$arch" || true
      note_gtest "contract tests ($arch)" "$logs/contract-$arch.log"
      # The same suite over the preview's view of the real adapter.
      run_logged "contract-view-$arch" env ZORVA_CONTRACT_VIEW=1 \
        bash tests/contract/run-wine.sh "$ZORVA_BUILD_WIN" "$arch" "$work/contract-$arch" || true
      note_gtest "contract tests over the preview's view ($arch)" "$logs/contract-view-$arch.log"
      WINEPREFIX=$work/contract-$arch wineserver -k >/dev/null 2>&1 || true
    fi
  done
  # The registry layer and the start-up on the real adapter, one prefix per kind.
  for arch in win32 win64; do
    bash scripts/prefix.sh "$work/layer-$arch" "$arch" >/dev/null
    run_logged "layer-$arch" bash tests/registry_wine/run-wine.sh "$ZORVA_BUILD_WIN" "$arch" "$work/layer-$arch" || true
    note_gtest "registry layer ($arch)" "$logs/layer-$arch.log"
    run_logged "startup-$arch" bash tests/startup_wine/run-wine.sh "$ZORVA_BUILD_WIN" "$arch" "$work/layer-$arch" || true
    note_gtest "start-up ($arch)" "$logs/startup-$arch.log"
    WINEPREFIX=$work/layer-$arch wineserver -k >/dev/null 2>&1 || true
  done
  if [[ -x app/win32/tests/run-ui-tests.sh ]]; then
    bash scripts/prefix.sh "$work/ui-win32" win32 >/dev/null
    run_logged window bash app/win32/tests/run-ui-tests.sh "$ZORVA_BUILD_WIN" "$work/ui-win32" || true
    note_gtest "window tests (win32)" "$logs/window.log"
    WINEPREFIX=$work/ui-win32 wineserver -k >/dev/null 2>&1 || true
  fi
  stop_xvfb
  run_logged e2e bash tests/e2e/run.sh win32 win64 || true
  for arch in win32 win64; do
    line=$(grep -aE "^e2e\[$arch\]: [0-9]+ passed, [0-9]+ failed$" "$logs/e2e.log" | tail -1 || true)
    if [[ $line =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
      note "e2e ($arch)" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
    else
      note "e2e ($arch)" 0 1
    fi
  done
else
  note "build (windows)" 0 1
fi

elapsed=$(( $(date +%s) - started ))
echo
echo "=== summary (logs and screenshots in $ZORVA_ARTIFACTS)"
printf '%s\n' "${summary[@]}"
echo "--- time per step"
printf '%s\n' "${timings[@]}"
printf 'test-all: %dm%02ds\n' $((elapsed / 60)) $((elapsed % 60))
echo "$passed passed, $failed failed"
(( failed == 0 ))
