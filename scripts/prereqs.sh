#!/usr/bin/env bash
# Installs what the build and the tests need, only what is missing.
# Non-interactive and idempotent: a machine that has everything never calls apt.
# Recommends stay on: libwine needs its recommended X libraries to open windows.
set -euo pipefail

packages=(
  wine wine32:i386 wine64
  g++-mingw-w64-i686 libz-mingw-w64-dev
  xvfb imagemagick
  cmake ninja-build g++ python3
  googletest libgtest-dev libicu-dev zlib1g-dev unicode-data nlohmann-json3-dev
  clang libclang-rt-14-dev
  unzip 7zip zip
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
# 32-bit Wine needs i386 packages.
need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1

if (( ${#missing[@]} == 0 && need_i386 == 0 )); then
  exit 0
fi

if (( EUID != 0 )); then
  echo "prereqs: missing packages: ${missing[*]}; run this script as root to install them" >&2
  exit 1
fi

echo "prereqs: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if (( need_i386 )); then
  dpkg --add-architecture i386
fi
apt-get update -qq </dev/null
apt-get install -y -qq "${missing[@]}" </dev/null >/dev/null
