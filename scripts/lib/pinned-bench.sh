# Sourced by the Wine benchmarks that run one program of bench/ pinned.
#
# prepare_pinned_bench BUILD_WIN_DIR ARCH NAME TARGET...: builds the targets
# in BUILD_WIN_DIR (configuring it if needed), makes a fresh prefix of ARCH
# (win32 or win64) in BUILD_WIN_DIR/wine-bench-NAME (drive Z: removed, so
# nothing there can reach the host), copies each TARGET.exe to
# C:\zorva-bench, enters that folder and starts the prefix's wineserver
# pinned to CPU 0: every Windows call waits on the wineserver, and a
# cross-CPU wake-up per call would swamp the figures. The caller then runs
# its program with `taskset -c 0 wine ...`. The prefix goes at exit.
#
# run_pinned_bench TARGET DATA_DIR BUILD_WIN_DIR ROUNDS: the above in a
# 32-bit prefix, then TARGET.exe DATA_DIR ROUNDS.

prepare_pinned_bench() {
  local build=$1 arch=$2 name=$3
  shift 3
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  case $arch in win32|win64) ;; *) echo "arch must be win32 or win64" >&2; exit 2 ;; esac
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  ninja -C "$build" -j "${ZORVA_JOBS:-2}" "$@" >/dev/null

  ZORVA_BENCH_PREFIX=$build/wine-bench-$name
  case $ZORVA_BENCH_PREFIX in "$HOME"/.wine|"$HOME"/.wine/*) echo "refusing the user's own Wine prefix" >&2; exit 2 ;; esac
  rm -rf "$ZORVA_BENCH_PREFIX"
  "$root/scripts/prefix.sh" "$ZORVA_BENCH_PREFIX" "$arch" >/dev/null
  rm -f "$ZORVA_BENCH_PREFIX/dosdevices/z:"

  export WINEPREFIX=$ZORVA_BENCH_PREFIX WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$ZORVA_BENCH_PREFIX"' EXIT

  mkdir -p "$ZORVA_BENCH_PREFIX/drive_c/zorva-bench"
  local target
  for target in "$@"; do cp "$build/bench/$target.exe" "$ZORVA_BENCH_PREFIX/drive_c/zorva-bench/"; done
  # From drive C:, so that the programs it starts begin in a folder Windows can see.
  cd "$ZORVA_BENCH_PREFIX/drive_c/zorva-bench"
  # A persistent server, started pinned, so that the program does not start its own elsewhere.
  taskset -c 0 wineserver -p
}

run_pinned_bench() {
  local target=$1 data=$2 build=$3 rounds=$4
  prepare_pinned_bench "$build" win32 "${target%_bench}" "$target"
  taskset -c 0 wine "C:\\zorva-bench\\$target.exe" "$data" "$rounds"
}
