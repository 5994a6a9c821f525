#!/usr/bin/env bash
# Runs one cross-built GoogleTest suite under Wine.
#   gtest-under-wine.sh SUITE.exe [GoogleTest arguments]
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-prelude.sh"
suite=$1
shift
wine_run "$suite" --gtest_color=no "$@" 2>&1 | tr -d '\r'
exit "${PIPESTATUS[0]}"
