#!/bin/bash
# Runs the contract suite of a Windows build under Wine.
#   run-wine.sh BUILD_WIN_DIR [win32|win64] [PREFIX_DIR] [gtest arguments...]
# The suite is a 32-bit program; in a win64 prefix the cases about the 64-bit
# registry view run too. Exits with the suite's status.
exec bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/run-suite-wine.sh" \
  "contract suite" tests/contract/contract_test.exe "$@"
