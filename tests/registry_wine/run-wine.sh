#!/bin/bash
# Runs the registry layer's suite of a Windows build under Wine.
#   run-wine.sh BUILD_WIN_DIR [win32|win64] [PREFIX_DIR] [gtest arguments...]
# In a win64 prefix the case of the 64-bit registry view runs too.
exec bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/run-suite-wine.sh" \
  "registry layer suite" tests/registry_wine/registry_layer_test.exe "$@"
