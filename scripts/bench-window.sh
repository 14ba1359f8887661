#!/usr/bin/env bash
# The window under a long run: scripts/bench-window.sh [BUILD_WIN_DIR] [lines...]
#
# Under Wine, on its own Xvfb display, pinned to one CPU with its wineserver,
# for each line count (default 10000 and 100000):
#   bench/window_bench: a whole Dravo! run of a :Files script of absent files
#      through the real window, and through the same core and adapters with a
#      UI port that does nothing; the two take turns, each run in a process of
#      its own. Prints each round's ratio and their median (target: window at
#      most 1.2 x windowless), the ratio of the best times (on a loaded
#      machine the steadier of the two), and the peak working set of each,
#      with its part before the run (the script pasted or set up).
#   The same script as a fix file run unattended (zorva.exe /fix FILE /quiet:
#      no window, the unattended UI port, the file read included) against the
#      windowless run, in the same rounds (target: at most 1.05 x windowless).
# ZORVA_BENCH_ROUNDS (default 3): turns of the whole-run comparison.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build-win}")
shift || true
items=("$@")
(( ${#items[@]} )) || items=(10000 100000)
rounds=${ZORVA_BENCH_ROUNDS:-3}

if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" -j "${ZORVA_JOBS:-2}" window_bench >/dev/null

prefix=$build/wine-bench-window
rm -rf "$prefix"
"$root/scripts/prefix.sh" "$prefix" win32 >/dev/null
rm -f "$prefix/dosdevices/z:"
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

source "$root/scripts/lib/xvfb.sh"
cleanup() { wineserver -k >/dev/null 2>&1 || true; stop_xvfb; rm -rf "$prefix"; }
trap cleanup EXIT
start_xvfb

mkdir -p "$prefix/drive_c/zorva-bench"
cp "$build/bench/window_bench.exe" "$prefix/drive_c/zorva-bench/"
taskset -c 0 wineserver -p
# Each closed top-level window (the final message box) would cost ~2 s without a window manager.
taskset -c 0 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1

# Each run starts from the same state: an empty backup store, and a few
# seconds for the work that the last run's end left on the pinned CPU. Without
# them a run took about 1.5 s longer after a run in the same prefix, and more
# for each 100,000-line log left in the store, so whichever mode ran later in
# a round paid for the others.
settle() {
  rm -rf "$prefix/drive_c/_Zorva"
  # A fresh Wine session for each run, started and warmed up before the
  # run's clock starts: in one session a run waited on what the previous
  # run left behind (about 1.5 s at 100,000 lines, with the same code path
  # in both modes), so whichever mode came later paid for the other.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  taskset -c 0 wineserver -p
  (cd "$prefix/drive_c" && taskset -c 0 wine cmd /c exit >/dev/null 2>&1) || true
  sleep "${ZORVA_BENCH_SETTLE:-4}"
}

for n in "${items[@]}"; do
  echo "== whole run, $n lines of absent files: window against a UI port that does nothing"
  ratios=() uratios=() best_w= best_n= best_u= peak_w= peak_n=
  for ((r = 1; r <= rounds; r++)); do
    # Back to back, so that both meet the same load of the machine; the ratio per round.
    settle
    out_n=$(taskset -c 0 wine 'C:\zorva-bench\window_bench.exe' windowless "$n" | tr -d '\r')
    settle
    out_w=$(taskset -c 0 wine 'C:\zorva-bench\window_bench.exe' window "$n" | tr -d '\r')
    read -r _ _ secs_n peak_n setup_n _ <<<"$out_n"
    read -r _ _ secs_w peak_w setup_w _ <<<"$out_w"
    settle
    out_u=$(taskset -c 0 wine 'C:\zorva-bench\window_bench.exe' unattended "$n" | tr -d '\r')
    read -r _ _ secs_u _ <<<"$out_u"
    uratio=$(awk -v u="$secs_u" -v n="$secs_n" 'BEGIN { printf "%.2f", u / n }')
    uratios+=("$uratio")
    echo "   round $r: unattended $secs_u s, ratio unattended/windowless $uratio"
    if [[ -z $best_u ]] || awk "BEGIN{exit !($secs_u < $best_u)}"; then best_u=$secs_u; fi
    ratio=$(awk -v w="$secs_w" -v n="$secs_n" 'BEGIN { printf "%.2f", w / n }')
    ratios+=("$ratio")
    echo "   round $r: windowless $secs_n s, window $secs_w s, ratio $ratio"
    if [[ -z $best_w ]] || awk "BEGIN{exit !($secs_w < $best_w)}"; then best_w=$secs_w; fi
    if [[ -z $best_n ]] || awk "BEGIN{exit !($secs_n < $best_n)}"; then best_n=$secs_n; fi
  done
  median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  echo "   median ratio window/windowless $median (target <= 1.20); best times: window $best_w s, windowless $best_n s (ratio $(awk -v w="$best_w" -v n="$best_n" 'BEGIN { printf "%.2f", w / n }'))"
  umedian=$(printf '%s\n' "${uratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  echo "   median ratio unattended/windowless $umedian (target <= 1.05); best times: unattended $best_u s, windowless $best_n s (ratio $(awk -v u="$best_u" -v n="$best_n" 'BEGIN { printf "%.2f", u / n }'))"
  echo "   peak working set: window $peak_w MB, windowless $peak_n MB (target for the window: < 60 MB at 100,000 lines)"
  echo "   of which before the run (script in the editor, or in the model): window $setup_w MB, windowless $setup_n MB"
done
