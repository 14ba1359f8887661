#!/usr/bin/env bash
# The layering and naming rules of the tree (README, "Layout"):
#   1. No file of the program outside app/ includes a header from app/. The
#      drivers above the program (tests/, bench/, fuzz/) may: they press the
#      form's events and measure the window, as WinMain does.
#   2. Files named after the program's units keep those names; every other
#      source file is snake_case.
# Prints each breach and "layering: N passed, N failed"; exits non-zero on a breach.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

units='^(ufrmMain|uFileUtils|uVersionInfo|uRegUtils|uServiceUtils|uProcessUtils)\.(cpp|h)$'
broken=0

while IFS= read -r file; do
  case $file in app/* | tests/* | bench/* | fuzz/*) continue ;; esac
  if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]app/' "$file" >/dev/null; then
    grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]app/' "$file" | sed "s|^|layering: $file:|; s|\$| (outside app/)|"
    broken=$((broken + 1))
  fi
done < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.c' '*.inc')

while IFS= read -r file; do
  name=${file##*/}
  [[ $name =~ ^[a-z0-9_]+\.(cpp|h|c|inc)$ || $name =~ $units ]] && continue
  echo "layering: $file: not snake_case and not a unit's name"
  broken=$((broken + 1))
done < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' '*.c' '*.inc')

if (( broken )); then
  echo "layering: 0 passed, $broken failed"
  exit 1
fi
echo "layering: 2 passed, 0 failed"
