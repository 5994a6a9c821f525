#!/usr/bin/env bash
# The Linux build's `windows` test: cross-builds the kit for Windows into WINDOWS_BUILD_DIR and
# runs its tests under Wine. Exits 77 (skipped) with the reason when MinGW or Wine is missing or
# Wine cannot start, and when any Windows test was skipped, so that a run never counts a Windows
# test that did not run as passed.
#   run-windows-build.sh WINDOWS_BUILD_DIR SOURCE_DIR SAMPLE_PACKAGE LINUX_KEELFLASH_CLI
set -euo pipefail
build=$1 source=$2 sample=$3 linux_cli=$4
skip() {
    echo "SKIPPED: $*" >&2
    exit 77
}
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 ||
    skip "the MinGW-w64 cross compiler is not installed (scripts/setup.sh --windows)"
command -v wine >/dev/null 2>&1 || skip "wine is not installed (scripts/setup.sh --windows)"

started=$(date +%s)
KEELFLASH_NO_SETUP=1 BUILD_DIR=$build JOBS=${JOBS:-$(nproc)} bash "$source/scripts/build-windows.sh" \
    -DKEELFLASH_SAMPLE_PACKAGE="$sample" -DKEELFLASH_LINUX_CLI="$linux_cli" >"$build.log" 2>&1 ||
    { tail -n 40 "$build.log"; echo "FAIL: the Windows build failed (log: $build.log)"; exit 1; }
built=$(date +%s)
echo "windows: built in $((built - started)) s (log: $build.log)"

# One start of Wine first: it makes the prefix, or says why it cannot.
KEELFLASH_WINDOWS_BUILD=$build
source "$source/tests/windows/wine-prelude.sh"
wine_run "$build/bin/keelflash-cli.exe" --help >/dev/null 2>&1 ||
    skip "wine cannot start a Windows program here (wine $build/bin/keelflash-cli.exe --help failed)"

junit=$build/ctest-results.xml
status=0
ctest --test-dir "$build" --output-on-failure -j "${JOBS:-4}" --output-junit "$junit" || status=$?
echo "windows: tests ran in $(( $(date +%s) - built )) s"
[ "$status" -eq 0 ] || exit "$status"
python3 - "$junit" <<'PY' || exit 77
import sys, xml.etree.ElementTree as ET
skipped = [c.get("name") for c in ET.parse(sys.argv[1]).getroot().iter("testcase")
           if c.get("status") in ("notrun", "disabled") or c.find("skipped") is not None]
if skipped:
    print("SKIPPED: Windows tests that did not run: " + ", ".join(skipped), file=sys.stderr)
    sys.exit(1)
PY
