#!/usr/bin/env bash
# Inside the VM: keelflash-cli upgrade through the kernel's USB stack (ORVUSB_DEVICE=usb, where
# libusb's event thread runs beside the worker) under signals, a closed pipe and unplugs.
#   signals.sh KEELFLASH_CLI GADGET MAKE_PACKAGE once|stop|pipeline|identity
#     once      one SIGINT, then one SIGTERM, each in a run of its own: a warning, and the run
#               ends 升级成功 with the gadget's flash equal to the image
#     stop      two SIGINTs amid exchanges: the run stops, and the gadget sees no exchange after
#               the stop
#     pipeline  `upgrade 2>&1 | tee` and one Ctrl-C to the process group: the run goes through
#     identity  unplugged while the run walks blank blocks: a gadget with another serial on the
#               same port gets nothing and the run fails; the same gadget re-plugged lets it go on
CLI=$(realpath "$1") GADGET=$(realpath "$2") MAKE_PACKAGE=$(realpath "$3") CASE=$4
source "$(dirname "$0")/../lib.sh"
export ORVUSB_DEVICE=usb
unset ORVUSB_EMULATOR_FAULTS

cd "$work"
# Data in 3766 and 3000, then 3000 blank blocks (30 s without an exchange) before block 0.
blocks=(3766 3000 0)
/usr/bin/python3 "$MAKE_PACKAGE" package.hex 6 "${blocks[@]}" || { fail "package made"; finish; }
"$CLI" export package.hex -o image.bin >/dev/null || { fail "package exported"; finish; }

flash_matches_image() {
    local sent=$((3767 * 4096))
    cmp -n "$sent" "$1" image.bin && [ "$(stat -c %s "$1")" -eq $((16 * 1024 * 1024)) ]
}
flash_is_erased() {
    [ ! -e "$1" ] || cmp -s "$1" <(head -c $((16 * 1024 * 1024)) /dev/zero | tr '\0' '\377')
}
# wait_for_text FILE TEXT [SECONDS]
wait_for_text() {
    local limit=$((${3:-60} * 20))
    for ((i = 0; i < limit; i++)); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}
# Each line of standard input with the /proc/uptime time it was read at in front.
stamp_lines() {
    while IFS= read -r line; do
        read -r now _ </proc/uptime
        printf '%s %s\n' "$now" "$line"
    done
}
replug() {
    echo "$2" >"$(udc_file "$1")"
    for _ in $(seq 100); do
        lsusb -d b464: >/dev/null 2>&1 && break
        sleep 0.1
    done
}
show() { sed 's/^/#   /' "$@"; }

case "$CASE" in
once)
    for sig in INT TERM; do
        export ORVUSB_EMULATOR_FLASH="$work/flash-$sig.bin"
        start_gadget "kf-$sig" "KF-$sig" || { fail "gadget up"; finish; }
        # A job of its own, as from a terminal: a script's background job would get SIGINT
        # ignored, and keelflash-cli keeps a signal ignored that it was given ignored.
        set -m
        "$CLI" upgrade package.hex >"$sig.out" 2>"$sig.err" &
        cli=$!
        set +m
        wait_for_text "$sig.err" "upgrade: 1%" || fail "SIG$sig: the run started"
        kill -"$sig" "$cli"
        check "SIG$sig warns that stopping leaves the device half-written" wait_for_text "$sig.err" half-written 10
        wait "$cli"
        status=$?
        check "SIG$sig: the run goes on and exits 0" [ "$status" -eq 0 ]
        check "SIG$sig: the run prints 升级成功 last" [ "$(tail -n 1 "$sig.out")" = "升级成功" ]
        [ "$status" -eq 0 ] || show "$sig.out" "$sig.err"
        stop_gadget "$gadget_pid"
        check "SIG$sig: the gadget's flash equals the image" flash_matches_image "flash-$sig.bin"
    done
    ;;
stop)
    export ORVUSB_EMULATOR_FLASH="$work/flash.bin"
    # Every other block from 3766 down to 3300 holds data: the stop comes amid exchanges.
    /usr/bin/python3 "$MAKE_PACKAGE" dense.hex 7 $(seq 3300 2 3766) || fail "dense package made"
    start_gadget kf-stop KF-STOP || { fail "gadget up"; finish; }
    set -m # a job of its own, so that its SIGINT is not ignored (see once)
    "$CLI" upgrade dense.hex > >(stamp_lines >run.out) 2> >(stamp_lines >run.err) &
    cli=$!
    set +m
    wait_for_text run.err "upgrade: 1%" || fail "the run started"
    kill -INT "$cli"
    wait_for_text run.err half-written 10
    sleep 0.1
    kill -INT "$cli"
    wait "$cli"
    status=$?
    sleep 2 # the stamping readers finish; a device opened again would be written to by now
    check "two SIGINTs stop the run with exit 5" [ "$status" -eq 5 ]
    check "the stopped run prints 升级失败,请重新升级 last" [ "$(tail -n 1 run.out | cut -d' ' -f2-)" = "升级失败,请重新升级" ]
    stopped=$(awk '/stopped;/ {print $1; exit}' run.err)
    last=$(awk '/^exchange/ {t = $4} END {print t}' "$work/gadget-kf-stop.log")
    exchanges=$(grep -c '^exchange' "$work/gadget-kf-stop.log")
    echo "# stop said at ${stopped:-?}, the gadget's last exchange (of $exchanges) at ${last:-?}"
    check "the stop came amid the data blocks" [ "$exchanges" -lt 234 ]
    check "the stop is said" [ -n "$stopped" ]
    check "the gadget sees no exchange after the stop" awk -v s="${stopped:-0}" -v l="${last:-0}" 'BEGIN {exit !(l <= s)}'
    [ "$status" -eq 5 ] || show run.out run.err
    stop_gadget "$gadget_pid"
    ;;
pipeline)
    export ORVUSB_EMULATOR_FLASH="$work/flash.bin"
    start_gadget kf-pipe KF-PIPE || { fail "gadget up"; finish; }
    set -m # the pipeline gets a process group of its own, as a shell's foreground job does
    { "$CLI" upgrade package.hex; echo $? >status; } 2>&1 | tee tee.log >/dev/null &
    set +m
    tee_pid=$!
    group=$(awk '{print $5}' "/proc/$tee_pid/stat")
    wait_for_text tee.log "upgrade: 1%" || fail "the run started"
    kill -INT -- "-$group" # Ctrl-C: to every process of the job
    wait "$tee_pid"
    for _ in $(seq 1200); do
        [ -s status ] && break
        sleep 0.1
    done
    check "after one Ctrl-C to the pipeline the run exits 0" [ "$(cat status 2>/dev/null)" = 0 ]
    stop_gadget "$gadget_pid"
    check "the gadget's flash equals the image" flash_matches_image flash.bin
    ;;
identity)
    # Another gadget on the same port while the run walks the blank blocks.
    export ORVUSB_EMULATOR_FLASH="$work/flash-a.bin"
    start_gadget kf-a KF-A dummy_udc.0 || { fail "gadget A up"; finish; }
    gadget_a=$gadget_pid
    "$CLI" upgrade package.hex >other.out 2>other.err &
    cli=$!
    wait_for_text other.err "upgrade: 22%" || fail "the run reached the blank blocks"
    echo "" >"$(udc_file kf-a)"
    export ORVUSB_EMULATOR_FLASH="$work/flash-b.bin"
    start_gadget kf-b KF-B dummy_udc.0 || fail "gadget B up on A's port"
    gadget_b=$gadget_pid
    wait "$cli"
    status=$?
    check "a run whose device was replaced by another exits 5" [ "$status" -eq 5 ]
    check "it prints 升级失败,请重新升级 last" [ "$(tail -n 1 other.out)" = "升级失败,请重新升级" ]
    check "it says why, naming the other device" grep -q "serial KF-B.*is not the device" other.err
    show other.out other.err
    check "the other gadget saw no exchange" [ "$(grep -c '^exchange' "$work/gadget-kf-b.log")" -eq 0 ]
    stop_gadget "$gadget_b"
    check "the other gadget's flash is untouched" flash_is_erased flash-b.bin

    # The same gadget back on its port: the run goes on.
    replug kf-a dummy_udc.0
    sleep 0.5
    "$CLI" upgrade package.hex >same.out 2>same.err &
    cli=$!
    wait_for_text same.err "upgrade: 22%" || fail "the second run reached the blank blocks"
    echo "" >"$(udc_file kf-a)"
    sleep 1
    replug kf-a dummy_udc.0
    wait "$cli"
    status=$?
    check "a run whose device came back exits 0" [ "$status" -eq 0 ]
    check "it prints 升级成功 last" [ "$(tail -n 1 same.out)" = "升级成功" ]
    [ "$status" -eq 0 ] || show same.out same.err
    stop_gadget "$gadget_a"
    check "the gadget's flash equals the image" flash_matches_image flash-a.bin
    ;;
*)
    fail "unknown case $CASE"
    ;;
esac
finish
