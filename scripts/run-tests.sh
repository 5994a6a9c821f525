#!/usr/bin/env bash
# Runs the whole CTest suite of a build tree and checks that the kernel-stack tests really ran.
#   run-tests.sh BUILD_DIR [extra ctest arguments]
# Kernel-stack tests that could not start their VM report themselves as skipped; a run in which
# none of them ran fails, unless KEELFLASH_SKIP_KERNEL_TESTS=1 leaves them out on purpose. The same
# holds for the Windows tests under Wine (label windows) and KEELFLASH_SKIP_WINDOWS_TESTS=1.
set -euo pipefail
build=$1
shift
jobs=${JOBS:-$(nproc)}
# Absolute: ctest writes it from inside the test directory.
junit="$(cd "$build" && pwd)/ctest-results.xml"

args=(--test-dir "$build" --output-on-failure -j "$jobs" --output-junit "$junit" "$@")
left_out=()
if [ "${KEELFLASH_SKIP_KERNEL_TESTS:-0}" = 1 ]; then
    echo "tests: KEELFLASH_SKIP_KERNEL_TESTS=1: leaving the kernel-stack tests out"
    left_out+=(kernel)
fi
if [ "${KEELFLASH_SKIP_WINDOWS_TESTS:-0}" = 1 ]; then
    echo "tests: KEELFLASH_SKIP_WINDOWS_TESTS=1: leaving the Windows tests under Wine out"
    left_out+=(windows)
fi
if [ ${#left_out[@]} -gt 0 ]; then
    # A caller's own label exclusion already says what to leave out.
    case " $* " in *" -LE "*) ;; *) args+=(-LE "$(IFS='|'; echo "${left_out[*]}")") ;; esac
fi

status=0
ctest "${args[@]}" || status=$?

# Tests of a label that could not run report themselves skipped; none of them running fails.
#   must_have_run LABEL WHAT SKIP_VARIABLE
must_have_run() {
    # The JUnit file carries no labels, so the label's tests are named by ctest itself.
    local names
    names=$(ctest --test-dir "$build" -N -L "$1" | sed -n 's/^ *Test *#[0-9]*: //p')
    python3 - "$junit" "$names" "$2" "$3" <<'PY' || status=1
import sys, xml.etree.ElementTree as ET
names = {n.strip() for n in sys.argv[2].splitlines() if n.strip()}
what, variable = sys.argv[3], sys.argv[4]
ran = skipped = 0
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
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
    if [ "${KEELFLASH_SKIP_KERNEL_TESTS:-0}" != 1 ]; then
        must_have_run kernel "kernel-stack tests" KEELFLASH_SKIP_KERNEL_TESTS
    fi
    if [ "${KEELFLASH_SKIP_WINDOWS_TESTS:-0}" != 1 ]; then
        must_have_run windows "Windows tests under Wine" KEELFLASH_SKIP_WINDOWS_TESTS
    fi
fi
exit $status
