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
    python3 - "$junit" <<'PY' || status=1
import sys, xml.etree.ElementTree as ET
ran = skipped = 0
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    labels = [p.get("value", "") for p in case.iter("property") if p.get("name") == "cmake_labels"]
    if not any("kernel" in l.split(";") for l in labels):
        continue
    if case.get("status") in ("skipped", "notrun", "disabled") or case.find("skipped") is not None:
        skipped += 1
    else:
        ran += 1
print(f"tests: kernel-stack tests: {ran} ran, {skipped} skipped")
if ran == 0:
    print("tests: no kernel-stack test ran (see the skip reasons above); set "
          "KEELFLASH_SKIP_KERNEL_TESTS=1 to leave them out on purpose", file=sys.stderr)
    sys.exit(1)
PY
fi
exit $status
