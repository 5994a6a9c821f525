#!/usr/bin/env bash
# Inside the VM: whole upgrades of a scattered package by keelflash-cli through the kernel's USB
# stack (ORVUSB_DEVICE=usb) into the gadget, and a run that loses the device half-way.
#   upgrade.sh KEELFLASH_CLI GADGET MAKE_PACKAGE [whole|unplug]
CLI=$(realpath "$1") GADGET=$(realpath "$2") MAKE_PACKAGE=$(realpath "$3") CASE=${4:-whole}
source "$(dirname "$0")/../lib.sh"
export ORVUSB_DEVICE=usb
unset ORVUSB_EMULATOR_FAULTS

cd "$work"
blocks=(0 1 17 255 256 1000 2047 3000 3765 3766)
/usr/bin/python3 "$MAKE_PACKAGE" package.hex 6 "${blocks[@]}" || { fail "package made"; finish; }
"$CLI" export package.hex -o image.bin >/dev/null || { fail "package exported"; finish; }

# Only blocks 0 to 3766 go to the device; above them its flash stays erased.
flash_matches_image() {
    local sent=$((3767 * 4096)) size=$((16 * 1024 * 1024))
    cmp -n "$sent" "$1" image.bin &&
        cmp -n $((size - sent)) <(tail -c +$((sent + 1)) "$1") <(head -c $((size - sent)) /dev/zero | tr '\0' '\377') &&
        [ "$(stat -c %s "$1")" -eq "$size" ]
}

# run_upgrade LOG: the CLI's exit status; standard output in LOG.out, error in LOG.err.
run_upgrade() {
    "$CLI" upgrade package.hex >"$1.out" 2>"$1.err"
}

case "$CASE" in
whole)
    export ORVUSB_EMULATOR_FLASH="$work/flash.bin"
    start_gadget kf-whole KF-WHOLE-1 || { fail "gadget up"; finish; }
    started=$(date +%s%N)
    run_upgrade run
    status=$?
    elapsed=$((($(date +%s%N) - started) / 1000000))
    echo "# upgrade through the kernel's USB stack: ${elapsed} ms for ${#blocks[@]} blocks"
    check "upgrade exits 0" [ "$status" -eq 0 ]
    check "upgrade prints 升级成功 last" [ "$(tail -n 1 run.out)" = "升级成功" ]
    [ "$status" -eq 0 ] || sed 's/^/#   /' run.out run.err
    stop_gadget "$gadget_pid"
    check "gadget flash equals the package image (blocks 0-3766, erased above)" flash_matches_image flash.bin
    ;;
unplug)
    export ORVUSB_EMULATOR_FLASH="$work/flash.bin"
    start_gadget kf-unplug KF-UNPLUG-1 || { fail "gadget up"; finish; }
    run_upgrade first &
    upgrade_pid=$!
    # Unplug once some blocks have gone through (the run starts at block 3766).
    sleep 4
    echo "" >"$(udc_file kf-unplug)"
    unplugged=$(date +%s%N)
    wait "$upgrade_pid"
    status=$?
    after=$((($(date +%s%N) - unplugged) / 1000000))
    echo "# the run ended ${after} ms after the unplug"
    check "unplugged run exits 5" [ "$status" -eq 5 ]
    check "unplugged run prints 升级失败,请重新升级" [ "$(tail -n 1 first.out)" = "升级失败,请重新升级" ]
    # Six attempts of at most a few timeouts each: far less than this when nothing hangs.
    check "unplugged run ends within 20 s of the unplug" [ "$after" -lt 20000 ]
    [ "$status" -eq 5 ] || sed 's/^/#   /' first.out first.err
    # Re-plug: the same gadget on its controller again; a new run must go through.
    echo dummy_udc.0 >"$(udc_file kf-unplug)" 2>/dev/null ||
        echo dummy_udc.1 >"$(udc_file kf-unplug)"
    for _ in $(seq 100); do
        grep -qx 1 /sys/bus/usb/devices/*/bConfigurationValue 2>/dev/null &&
            lsusb -d b464: >/dev/null 2>&1 && break
        sleep 0.1
    done
    sleep 0.5
    run_upgrade second
    status=$?
    check "run after re-plugging exits 0" [ "$status" -eq 0 ]
    check "run after re-plugging prints 升级成功" [ "$(tail -n 1 second.out)" = "升级成功" ]
    [ "$status" -eq 0 ] || sed 's/^/#   /' second.out second.err
    stop_gadget "$gadget_pid"
    check "gadget flash equals the package image after the second run" flash_matches_image flash.bin
    ;;
esac
finish
