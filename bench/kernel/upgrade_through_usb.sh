#!/usr/bin/env bash
# Inside the VM: the time of whole upgrades by keelflash-cli through the kernel's USB stack into
# keelflash-gadget, against the floor the fixed pauses set: 3767 x 10 ms + D x 2 ms + 1 ms for D
# blocks with data and no failures.
#   upgrade_through_usb.sh KEELFLASH_CLI GADGET MAKE_PACKAGE [D...]   (default: 10 3767)
CLI=$(realpath "$1") GADGET=$(realpath "$2") MAKE_PACKAGE=$(realpath "$3")
shift 3
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10 3767)
source "$(dirname "$0")/../../tests/kernel/lib.sh"
export ORVUSB_DEVICE=usb
unset ORVUSB_EMULATOR_FAULTS
cd "$work"
for count in "${counts[@]}"; do
    # D blocks spread evenly over 0..3766.
    blocks=$(awk -v d="$count" 'BEGIN { for (i = 0; i < d; i++) print int(i * 3767 / d) }')
    # shellcheck disable=SC2086
    /usr/bin/python3 "$MAKE_PACKAGE" "package-$count.hex" "$count" $blocks || exit 1
    export ORVUSB_EMULATOR_FLASH="$work/flash-$count.bin"
    start_gadget "kf-bench-$count" "KF-BENCH-$count" || exit 1
    started=$(date +%s%N)
    "$CLI" upgrade "package-$count.hex" >"run-$count.out" 2>"run-$count.err"
    status=$?
    elapsed=$((($(date +%s%N) - started) / 1000000))
    stop_gadget "$gadget_pid"
    floor=$((3767 * 10 + count * 2 + 1))
    if [ "$status" -ne 0 ]; then
        echo "D=$count: the upgrade failed (status $status)"
        sed 's/^/  /' "run-$count.out" | tail -n 3
        exit 1
    fi
    awk -v d="$count" -v t="$elapsed" -v f="$floor" 'BEGIN {
        printf "upgrade through the kernel USB stack, D=%d blocks: %.3f s, floor %.3f s, ratio %.4f (%.3f s above the floor)\n",
            d, t / 1000, f / 1000, t / f, (t - f) / 1000 }'
done
