#!/usr/bin/env bash
# Runs one cross-built GoogleTest suite that makes windows, under Wine on a display of its own
# (Xvfb), after any Wine server left from the tests without a display has ended: a running one
# would serve this suite too, without the display.
#   gtest-on-xvfb.sh SUITE.exe [GoogleTest arguments]
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-prelude.sh"
command -v xvfb-run >/dev/null 2>&1 || skip "xvfb-run is not installed (scripts/setup.sh --tests)"
wineserver -w 2>/dev/null || true
status=0
xvfb-run -a -s "-screen 0 1024x768x24" wine "$@" --gtest_color=no 2>&1 | tr -d '\r' ||
    status=${PIPESTATUS[0]}
wineserver -k 2>/dev/null || true
exit "$status"
