#!/usr/bin/env bash
# Zipping a run folder: scripts/bench-zip.sh [BUILD_WIN_DIR] [MB] [ROUNDS]
#
# Makes a tree of about MB megabytes (default 200) of mixed files in a fresh
# 32-bit prefix: log-like text, random bytes, program files copied from the
# prefix and thousands of small files in 200 folders. Zips it with our writer
# under Wine (bench/zip_bench.exe) and with Info-ZIP's zip -9 -r on the same
# tree, both pinned to CPU 0, and prints times, sizes and their ratios. A
# second tree of a quarter of the size shows whether peak memory stays flat.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build-win}")
mb=${2:-200}
rounds=${3:-3}

if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" -j "${ZORVA_JOBS:-2}" zip_bench >/dev/null
command -v zip >/dev/null || { echo "bench-zip: Info-ZIP zip is missing (apt-get install zip)" >&2; exit 2; }

prefix=$build/wine-bench-zip
case $prefix in "$HOME"/.wine|"$HOME"/.wine/*) echo "refusing the user's own Wine prefix" >&2; exit 2 ;; esac
rm -rf "$prefix"
"$root/scripts/prefix.sh" "$prefix" win32 >/dev/null
rm -f "$prefix/dosdevices/z:"

export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() { wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"; }
trap cleanup EXIT

c=$prefix/drive_c
mkdir -p "$c/zorva-bench"
cp "$build/bench/zip_bench.exe" "$c/zorva-bench/"

# A tree of about $2 MB below $1: a quarter each of text, random bytes,
# program files and small files (200 folders).
make_tree() {
  python3 - "$1" "$2" "$c/windows/system32" <<'PY'
import os, random, sys
from pathlib import Path
root, mb, programs = Path(sys.argv[1]), int(sys.argv[2]), Path(sys.argv[3])
quarter = mb * (1 << 20) // 4
rng = random.Random(7)
(root / "C_Windows/Logs").mkdir(parents=True, exist_ok=True)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randrange(2, 10))) for _ in range(3000)]
def text(n):
    out, size = [], 0
    while size < n:
        line = b"%08d " % rng.randrange(10**8) + b" ".join(rng.choice(words) for _ in range(12)) + b"\r\n"
        out.append(line); size += len(line)
    return b"".join(out)[:n]
for i in range(4):
    (root / f"C_Windows/Logs/setup{i}.log").write_bytes(text(quarter // 4))
(root / "C_Users/Ann/Downloads").mkdir(parents=True, exist_ok=True)
for i in range(4):
    (root / f"C_Users/Ann/Downloads/blob{i}.bin").write_bytes(os.urandom(quarter // 4))
dst = root / "C_Program Files/Bad Tool"
dst.mkdir(parents=True, exist_ok=True)
size = 0
for p in sorted(programs.glob("*.dll")):
    if size >= quarter: break
    data = p.read_bytes()
    (dst / p.name).write_bytes(data); size += len(data)
size, k = 0, 0
while size < quarter:
    d = root / f"C_Users/Ann/AppData/Local/Cache/d{k % 200:03d}"
    d.mkdir(parents=True, exist_ok=True)
    n = rng.randrange(2000, 20000)
    data = text(n) if k % 2 else os.urandom(n // 4) * 4
    (d / f"f{k:05d}.dat").write_bytes(data); size += n; k += 1
PY
}

run_one() {  # $1: tree name under C:\zbench, $2: MB
  local tree=$c/zbench/$1
  rm -rf "$c/zbench"
  make_tree "$tree" "$2"
  local files bytes
  files=$(find "$tree" -type f | wc -l)
  bytes=$(du -sb "$tree" | cut -f1)
  echo "== zipping $1: $files files, $((bytes / 1048576)) MB (best of $rounds rounds each, alternating)"
  local info_s=999999 ours_s=999999 info_b ours_b out r t0 t1 s
  for ((r = 0; r < rounds; r++)); do
    rm -f "$c/zbench-info.zip" "$c/zbench-zorva.zip"
    t0=$(date +%s.%N)
    (cd "$tree" && taskset -c 0 zip -9 -r -q "$c/zbench-info.zip" .)
    t1=$(date +%s.%N)
    info_s=$(python3 -c "print(min($info_s, $t1 - $t0))")
    out=$(taskset -c 0 wine 'C:\zorva-bench\zip_bench.exe' "C:\\zbench\\$1" 'C:\zbench-zorva.zip' | tr -d '\r')
    echo "  $out"
    s=$(sed -E 's/^zorva: ([0-9.]+) s.*/\1/' <<<"$out")
    ours_s=$(python3 -c "print(min($ours_s, $s))")
  done
  info_b=$(stat -c %s "$c/zbench-info.zip")
  ours_b=$(stat -c %s "$c/zbench-zorva.zip")
  unzip -tq "$c/zbench-zorva.zip" >/dev/null || { echo "bench-zip: our archive fails unzip -t" >&2; exit 1; }
  python3 -c "print(f'info-zip: {$info_s:.2f} s, $info_b bytes; zorva: {$ours_s:.2f} s, $ours_b bytes')"
  python3 -c "print(f'speed ratio (zip time / ours): {$info_s / $ours_s:.2f}   size ratio (ours / zip): {$ours_b / $info_b:.4f}')"
  rm -f "$c/zbench-info.zip" "$c/zbench-zorva.zip"
}

# A persistent server, started pinned, so that the program does not start its own elsewhere.
taskset -c 0 wineserver -p
run_one small $((mb / 4))
run_one full "$mb"
