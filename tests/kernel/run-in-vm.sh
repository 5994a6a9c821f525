#!/usr/bin/env bash
# CTest's way into the test bed: runs one kernel-stack test command in a VM (arguments as for
# scripts/testbed/vm-run). KEELFLASH_SKIP_KERNEL_TESTS=1 leaves the test out; CTest then
# reports it as skipped, as it does when the VM cannot start.
if [ "${KEELFLASH_SKIP_KERNEL_TESTS:-0}" = 1 ]; then
    echo "kernel-stack tests left out: KEELFLASH_SKIP_KERNEL_TESTS=1"
    exit 0
fi
exec bash "$(dirname "$0")/../../scripts/testbed/vm-run" "$@"
