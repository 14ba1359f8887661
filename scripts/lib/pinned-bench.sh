# Sourced by the Wine benchmarks that run one program of bench/ pinned.
#
# run_pinned_bench TARGET DATA_DIR BUILD_WIN_DIR ROUNDS: builds TARGET in
# BUILD_WIN_DIR (configuring it if needed), makes a fresh 32-bit prefix in
# BUILD_WIN_DIR/wine-bench-TARGET (drive Z: removed, so nothing there can reach
# the host), and runs TARGET.exe DATA_DIR ROUNDS with the wineserver and the
# program pinned to CPU 0: every Windows call waits on the wineserver, and a
# cross-CPU wake-up per call would swamp the figures. The prefix goes at exit.

run_pinned_bench() {
  local target=$1 data=$2 build=$3 rounds=$4
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  ninja -C "$build" -j "${ZORVA_JOBS:-2}" "$target" >/dev/null

  ZORVA_BENCH_PREFIX=$build/wine-bench-${target%_bench}
  case $ZORVA_BENCH_PREFIX in "$HOME"/.wine|"$HOME"/.wine/*) echo "refusing the user's own Wine prefix" >&2; exit 2 ;; esac
  rm -rf "$ZORVA_BENCH_PREFIX"
  "$root/scripts/prefix.sh" "$ZORVA_BENCH_PREFIX" win32 >/dev/null
  rm -f "$ZORVA_BENCH_PREFIX/dosdevices/z:"

  export WINEPREFIX=$ZORVA_BENCH_PREFIX WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$ZORVA_BENCH_PREFIX"' EXIT

  mkdir -p "$ZORVA_BENCH_PREFIX/drive_c/zorva-bench"
  cp "$build/bench/$target.exe" "$ZORVA_BENCH_PREFIX/drive_c/zorva-bench/"
  # A persistent server, started pinned, so that the program does not start its own elsewhere.
  taskset -c 0 wineserver -p
  taskset -c 0 wine "C:\\zorva-bench\\$target.exe" "$data" "$rounds"
}
