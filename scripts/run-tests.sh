#!/usr/bin/env bash
# Runs the whole CTest suite of a build tree and checks that the kernel-stack tests really ran.
#   run-tests.sh BUILD_DIR [extra ctest arguments]
# Kernel-stack tests that could not start their VM report themselves as skipped; a run in which
# none of them ran fails, unless KEELFLASH_SKIP_KERNEL_TESTS=1 leaves them out on purpose.
set -euo pipefail
build=$1
shift
jobs=${JOBS:-$(nproc)}
junit="$build/ctest-results.xml"

args=(--test-dir "$build" --output-on-failure -j "$jobs" --output-junit "$junit" "$@")
if [ "${KEELFLASH_SKIP_KERNEL_TESTS:-0}" = 1 ]; then
    echo "tests: KEELFLASH_SKIP_KERNEL_TESTS=1: leaving the kernel-stack tests out"
    # A caller's own label exclusion already says what to leave out.
    case " $* " in *" -LE "*) ;; *) args+=(-LE kernel) ;; esac
fi

status=0
ctest "${args[@]}" || status=$?

if [ "${KEELFLASH_SKIP_KERNEL_TESTS:-0}" != 1 ] && [ -f "$junit" ]; then
    # The JUnit file carries no labels, so the kernel-stack tests are named by ctest itself.
    kernel_tests=$(ctest --test-dir "$build" -N -L kernel | sed -n 's/^ *Test *#[0-9]*: //p')
    python3 - "$junit" "$kernel_tests" <<'PY' || status=1
import sys, xml.etree.ElementTree as ET
names = {n.strip() for n in sys.argv[2].splitlines() if n.strip()}
ran = skipped = 0
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("name") not in names:
        continue
    if case.get("status") in ("notrun", "disabled") or case.find("skipped") is not None:
        skipped += 1
    else:
        ran += 1
print(f"tests: kernel-stack tests: {ran} ran, {skipped} skipped, of {len(names)}")
if ran == 0:
    print("tests: no kernel-stack test ran (see the skip reasons above); set "
          "KEELFLASH_SKIP_KERNEL_TESTS=1 to leave them out on purpose", file=sys.stderr)
    sys.exit(1)
PY
fi
exit $status
