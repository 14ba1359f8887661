#!/usr/bin/env bash
# End-to-end tier: zorva.exe under Wine in a fresh 32-bit and/or 64-bit
# prefix, on an Xvfb display of its own, driven by zorva-uidriver.exe.
#   tests/e2e/run.sh [win32] [win64]      (default: both)
# Needs build-win (or $ZORVA_BUILD_WIN) with the targets zorva and
# zorva-uidriver built. Screenshots go to artifacts/ (or $ZORVA_ARTIFACTS).
# The last line reads "e2e: N passed, N failed".
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_win=${ZORVA_BUILD_WIN:-$root/build-win}
artifacts=${ZORVA_ARTIFACTS:-$root/artifacts}
archs=("$@")
(( ${#archs[@]} )) || archs=(win32 win64)

for f in app/zorva.exe tools/zorva-uidriver.exe; do
  [[ -f $build_win/$f ]] || { echo "e2e: missing $build_win/$f (scripts/build.sh win zorva zorva-uidriver)" >&2; exit 2; }
done

source "$root/scripts/lib/xvfb.sh"
work=$(mktemp -d /tmp/zorva-e2e.XXXXXX)
cleanup() {
  local p
  for p in "$work"/prefix-*; do
    [[ -d $p ]] && WINEPREFIX=$p wineserver -k >/dev/null 2>&1 || true
  done
  stop_xvfb
  if [[ -z ${ZORVA_KEEP_E2E:-} ]]; then
    rm -f "$work"/prefix-*/dosdevices/z:
    rm -rf "$work"
  else
    echo "e2e: prefixes kept in $work" >&2
  fi
}
trap cleanup EXIT
start_xvfb

passed=0 failed=0
for arch in "${archs[@]}"; do
  log=$work/e2e-$arch.out
  set +e
  python3 "$root/tests/e2e/e2e.py" --arch "$arch" --build-win "$build_win" --work "$work" \
    --artifacts "$artifacts" </dev/null 2>&1 | tee "$log"
  set -e
  counts=$(grep -E "^e2e\[$arch\]: [0-9]+ passed, [0-9]+ failed$" "$log" | tail -1 || true)
  if [[ -z $counts ]]; then
    echo "FAIL e2e[$arch]: the scenario runner stopped early"
    failed=$((failed + 1))
  else
    read -r p f < <(sed -E 's/.*: ([0-9]+) passed, ([0-9]+) failed/\1 \2/' <<<"$counts")
    passed=$((passed + p)) failed=$((failed + f))
  fi
  WINEPREFIX=$work/prefix-$arch wineserver -k >/dev/null 2>&1 || true
done
echo "e2e: $passed passed, $failed failed"
(( failed == 0 ))
