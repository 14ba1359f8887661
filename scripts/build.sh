#!/usr/bin/env bash
# Configures and builds: scripts/build.sh [linux|win|all] [ninja targets...]
#   linux: core, simulation, unit tests and benchmarks in build-linux
#   win:   zorva.exe, the UI driver and the Windows test programs in build-win
#          (i686 mingw-w64, static)
# Folders: $ZORVA_BUILD_LINUX and $ZORVA_BUILD_WIN override the defaults;
# $ZORVA_JOBS (default 2) limits the parallel jobs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
which=${1:-all}
shift || true
jobs=${ZORVA_JOBS:-2}
build_linux=${ZORVA_BUILD_LINUX:-$root/build-linux}
build_win=${ZORVA_BUILD_WIN:-$root/build-win}

build_one() {
  local dir=$1; shift
  local -a config=("$@")
  mkdir -p "$dir"
  cmake -S "$root" -B "$dir" -G Ninja "${config[@]}" >"$dir/configure.log" 2>&1 || {
    cat "$dir/configure.log" >&2
    echo "build: configuring $dir failed" >&2
    return 1
  }
}

case $which in
  linux|all)
    build_one "$build_linux"
    ninja -C "$build_linux" -j "$jobs" "$@"
    ;;&
  win|all)
    build_one "$build_win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release
    ninja -C "$build_win" -j "$jobs" "$@"
    ;;
  linux) ;;
  *) echo "usage: build.sh [linux|win|all] [ninja targets...]" >&2; exit 2 ;;
esac
