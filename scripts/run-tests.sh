#!/usr/bin/env bash
# Runs the whole CTest suite of a build tree and checks that the kernel-stack tests really ran.
#   run-tests.sh BUILD_DIR [-LE REGEX] [extra ctest arguments]
# Kernel-stack tests that could not start their VM report themselves as skipped; a run in which
# none of them ran fails, unless KEELFLASH_SKIP_KERNEL_TESTS=1 leaves them out on purpose. The same
# holds for the Windows tests under Wine (label windows) and KEELFLASH_SKIP_WINDOWS_TESTS=1.
#
# Two ctest runs go side by side. The tests labelled realtime (paced upgrades, real windows) spend
# their time asleep, so they run KEELFLASH_WAITING_JOBS at a time (default 8) whatever the core
# count; everything else, each VM included, gets one core a test (JOBS, default nproc). Long tests
# carry a COST, so they start first and nothing short waits behind them at the end.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
jobs=${JOBS:-$(nproc)}
waiting_jobs=${KEELFLASH_WAITING_JOBS:-8}

# The caller's label exclusion, if any, is folded into both runs' own.
exclude=""
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        -LE) exclude=$2; shift 2 ;;
        *) extra+=("$1"); shift ;;
    esac
done
if [ "${KEELFLASH_SKIP_KERNEL_TESTS:-0}" = 1 ]; then
    echo "tests: KEELFLASH_SKIP_KERNEL_TESTS=1: leaving the kernel-stack tests out"
    exclude=${exclude:+$exclude|}kernel
fi
if [ "${KEELFLASH_SKIP_WINDOWS_TESTS:-0}" = 1 ]; then
    echo "tests: KEELFLASH_SKIP_WINDOWS_TESTS=1: leaving the Windows tests under Wine out"
    exclude=${exclude:+$exclude|}windows
fi

# Absolute: ctest writes them from inside the test directory.
junit="$build/ctest-results.xml"
waiting_junit="$build/ctest-results-waiting.xml"
waiting_log="$build/ctest-waiting.log"
rm -f "$junit" "$waiting_junit"
common=(--test-dir "$build" --output-on-failure ${extra[@]+"${extra[@]}"})

waiting_pid=""
if [ -n "$(ctest --test-dir "$build" -N -L realtime ${exclude:+-LE "$exclude"} |
           sed -n 's/^ *Test *#[0-9]*: //p')" ]; then
    echo "tests: the waiting tests (label realtime) run beside the rest, $waiting_jobs at a time;" \
         "their output follows at the end"
    ctest "${common[@]}" -j "$waiting_jobs" --output-junit "$waiting_junit" -L realtime \
        ${exclude:+-LE "$exclude"} >"$waiting_log" 2>&1 &
    waiting_pid=$!
fi

status=0
ctest "${common[@]}" -j "$jobs" --output-junit "$junit" -LE "${exclude:+$exclude|}realtime" ||
    status=$?
if [ -n "$waiting_pid" ]; then
    waiting_status=0
    wait "$waiting_pid" || waiting_status=$?
    echo
    echo "tests: the waiting tests (label realtime):"
    cat "$waiting_log"
    [ "$waiting_status" -eq 0 ] || status=$waiting_status
fi

# Tests of a label that could not run report themselves skipped; none of them running fails.
#   must_have_run LABEL WHAT SKIP_VARIABLE
must_have_run() {
    # The JUnit files carry no labels, so the label's tests are named by ctest itself.
    local names
    names=$(ctest --test-dir "$build" -N -L "$1" | sed -n 's/^ *Test *#[0-9]*: //p')
    python3 - "$names" "$2" "$3" "$junit" "$waiting_junit" <<'PY' || status=1
import os, sys, xml.etree.ElementTree as ET
names = {n.strip() for n in sys.argv[1].splitlines() if n.strip()}
what, variable = sys.argv[2], sys.argv[3]
ran = skipped = 0
for junit in sys.argv[4:]:
    if not os.path.exists(junit):
        continue
    for case in ET.parse(junit).getroot().iter("testcase"):
        if case.get("name") not in names:
            continue
        if case.get("status") in ("notrun", "disabled") or case.find("skipped") is not None:
            skipped += 1
        else:
            ran += 1
print(f"tests: {what}: {ran} ran, {skipped} skipped, of {len(names)}")
if names and ran == 0:
    print(f"tests: no {what} ran (see the skip reasons above); set {variable}=1 to leave them "
          "out on purpose", file=sys.stderr)
    sys.exit(1)
PY
}
if [ -f "$junit" ]; then
    case "|$exclude|" in *"|kernel|"*) ;; *) must_have_run kernel "kernel-stack tests" KEELFLASH_SKIP_KERNEL_TESTS ;; esac
    case "|$exclude|" in *"|windows|"*) ;; *) must_have_run windows "Windows tests under Wine" KEELFLASH_SKIP_WINDOWS_TESTS ;; esac
fi
exit $status
