#!/bin/bash
# Runs the start-up suite of a Windows build under Wine.
#   run-wine.sh BUILD_WIN_DIR [win32|win64] [PREFIX_DIR] [gtest arguments...]
# The suite is a 32-bit program, as zorva.exe is, and checks the record for
# the kind of Windows it finds.
exec bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/run-suite-wine.sh" \
  "start-up suite" tests/startup_wine/startup_wine_test.exe "$@"
