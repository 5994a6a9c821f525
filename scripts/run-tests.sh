#!/usr/bin/env bash
# Runs the whole CTest suite of a build tree and checks that the kernel-stack tests really ran.
#   run-tests.sh BUILD_DIR [-LE REGEX] [extra ctest arguments]
# Kernel-stack tests that could not start their VM report themselves as skipped; a run in which
# none of them ran fails, unless KEELFLASH_SKIP_KERNEL_TESTS=1 leaves them out on purpose. The same
# holds for the Windows tests under Wine (label windows) and KEELFLASH_SKIP_WINDOWS_TESTS=1.
#
# The tests run in three lanes side by side (see below), each sized to what its tests use rather
# than to the core count; long tests carry a COST, so they start first and nothing short waits
# behind them at the end. The lane of everything else prints as it goes; the other two follow.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
jobs=${JOBS:-$(nproc)}
waiting_jobs=${KEELFLASH_WAITING_JOBS:-8}

# The caller's label exclusion, if any, is folded into every lane's own.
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

# Three lanes side by side, each a ctest of its own (absolute paths: ctest writes its JUnit file
# from inside the test directory):
#   waiting  label realtime: paced runs and real windows, which sleep; KEELFLASH_WAITING_JOBS at once
#   vm       label kernel: a VM keeps one emulated CPU busy and its host-side I/O threads beside
#            it, and its device times out when starved, so a VM gets room for two cores: JOBS/2 at
#            once, at least one (KEELFLASH_VM_JOBS sets it)
#   rest     everything else, JOBS at once, niced so that neither lane above is starved by it
vm_jobs=${KEELFLASH_VM_JOBS:-$(( jobs / 2 > 0 ? jobs / 2 : 1 ))}
common=(--test-dir "$build" --output-on-failure ${extra[@]+"${extra[@]}"})
rm -f "$build"/ctest-results-*.xml
lanes=()
lane_pids=()
# start_lane NAME JOBS CTEST_FILTER...: runs in the background, its output into its own log.
start_lane() {
    local name=$1 lane_jobs=$2
    shift 2
    if [ -z "$(ctest --test-dir "$build" -N "$@" | sed -n 's/^ *Test *#[0-9]*: //p')" ]; then
        return 0
    fi
    echo "tests: lane $name: $lane_jobs at a time ($*); its output follows at the end"
    ctest "${common[@]}" -j "$lane_jobs" --output-junit "$build/ctest-results-$name.xml" "$@" \
        >"$build/ctest-$name.log" 2>&1 &
    lanes+=("$name")
    lane_pids+=($!)
}
start_lane waiting "$waiting_jobs" -L realtime ${exclude:+-LE "$exclude"}
start_lane vm "$vm_jobs" -L kernel -LE "${exclude:+$exclude|}realtime"

status=0
echo "tests: lane rest: $jobs at a time, niced"
nice -n 10 ctest "${common[@]}" -j "$jobs" --output-junit "$build/ctest-results-rest.xml" \
    -LE "${exclude:+$exclude|}realtime|kernel" || status=$?
for i in "${!lanes[@]}"; do
    lane_status=0
    wait "${lane_pids[$i]}" || lane_status=$?
    echo
    echo "tests: lane ${lanes[$i]} (exit status $lane_status):"
    cat "$build/ctest-${lanes[$i]}.log"
    [ "$lane_status" -eq 0 ] || status=$lane_status
done

# Tests of a label that could not run report themselves skipped; none of them running fails.
#   must_have_run LABEL WHAT SKIP_VARIABLE
must_have_run() {
    # The JUnit files carry no labels, so the label's tests are named by ctest itself.
    local names
    names=$(ctest --test-dir "$build" -N -L "$1" | sed -n 's/^ *Test *#[0-9]*: //p')
    python3 - "$names" "$2" "$3" "$build"/ctest-results-*.xml <<'PY' || status=1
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
if [ -f "$build/ctest-results-rest.xml" ]; then
    case "|$exclude|" in *"|kernel|"*) ;; *) must_have_run kernel "kernel-stack tests" KEELFLASH_SKIP_KERNEL_TESTS ;; esac
    case "|$exclude|" in *"|windows|"*) ;; *) must_have_run windows "Windows tests under Wine" KEELFLASH_SKIP_WINDOWS_TESTS ;; esac
fi
exit $status
