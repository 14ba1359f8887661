#!/usr/bin/env bash
# Makes a fresh Wine prefix: scripts/prefix.sh DIR win32|win64
#
# A prepared prefix of each kind is cached (wineboot takes 6 to 15 s, a copy
# about 2 s) and copied to DIR, which must not exist yet or is replaced.
# Cache folder: $ZORVA_PREFIX_CACHE, default /tmp/zorva-prefix-cache.
set -euo pipefail

dir=${1:?usage: prefix.sh DIR win32|win64}
arch=${2:?usage: prefix.sh DIR win32|win64}
case $arch in win32|win64) ;; *) echo "prefix.sh: arch must be win32 or win64" >&2; exit 2 ;; esac

export WINEDEBUG=-all
# No Mono/Gecko installers (they would ask), no menu entries in the host's home.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"

cache_root=${ZORVA_PREFIX_CACHE:-/tmp/zorva-prefix-cache}
wine_version=$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.\n-' '_')
cache=$cache_root/$arch-$wine_version
mkdir -p "$cache_root"

# Drive Z: and the user's shell folders lead to the host; a recursive delete or
# an all-drives search in the prefix would reach the host through them.
source "$(dirname "${BASH_SOURCE[0]}")/lib/isolate-prefix.sh"
drop_host_drive() { isolate_prefix "$1"; }

prepare_cache() {
  local tmp
  tmp=$(mktemp -d "$cache_root/.new-$arch.XXXXXX")
  rmdir "$tmp"
  WINEPREFIX=$tmp WINEARCH=$arch wineboot -i >/dev/null 2>&1
  # A crash must end the process at once instead of waiting behind a dialog.
  WINEPREFIX=$tmp wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  WINEPREFIX=$tmp wineserver -w
  drop_host_drive "$tmp"
  # Debian's wineserver notes its socket folder here; each copy makes its own.
  rm -f "$tmp/wineserver"
  mv -T "$tmp" "$cache"
}

# One preparer at a time; the others wait and then copy.
exec 9>"$cache_root/.lock-$arch"
flock 9
if [[ ! -f $cache/system.reg ]]; then
  rm -rf "$cache"
  prepare_cache
fi
flock -u 9

if [[ -e $dir ]]; then
  WINEPREFIX=$dir wineserver -k 2>/dev/null || true
  rm -f "$dir/dosdevices/z:"
  rm -rf "$dir"
fi
mkdir -p "$(dirname "$dir")"
cp -a "$cache" "$dir"
drop_host_drive "$dir"
rm -f "$dir/wineserver"
echo "$dir"
