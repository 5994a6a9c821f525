#!/usr/bin/env bash
# Inside the VM: several real USB devices (gadgets on dummy_hcd's two controllers) at once.
#   fleet.sh KEELFLASH_CLI GADGET MAKE_PACKAGE [all|station]
# all:     upgrade --all over two gadgets leaves both flashes equal to the image; devices gives
#          each its own setting (its serial, or its port where the serial is shared).
# station: a gadget plugged in is upgraded; unplugged half-way its run fails, plugged in again it
#          is upgraded again; a second gadget plugged in meanwhile is upgraded beside it; a device
#          upgraded once is left alone when it comes back; Ctrl-C while one runs lets it finish,
#          then the station ends. The guest runs no udev daemon: the station reads the kernel's
#          uevents.
CLI=$(realpath "$1") GADGET=$(realpath "$2") MAKE_PACKAGE=$(realpath "$3") CASE=${4:-all}
source "$(dirname "$0")/../lib.sh"
export ORVUSB_DEVICE=usb
unset ORVUSB_EMULATOR_FAULTS ORVUSB_EMULATOR_FLASH

cd "$work"
/usr/bin/python3 "$MAKE_PACKAGE" package.hex 7 3766 2000 0 || { fail "package made"; finish; }
"$CLI" export package.hex -o image.bin >/dev/null || { fail "package exported"; finish; }

flash_matches_image() {
    local sent=$((3767 * 4096))
    cmp -n "$sent" "$1" image.bin
}

# wait_for_line FILE PATTERN SECONDS
wait_for_line() {
    local limit=$(($3 * 10))
    for ((i = 0; i < limit; i++)); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

show() { sed 's/^/#   /' "$@"; }

case "$CASE" in
all)
    ORVUSB_EMULATOR_FLASH="$work/one.bin" start_gadget kf-one KF-ONE dummy_udc.0 || { fail "first gadget up"; finish; }
    one=$gadget_pid
    ORVUSB_EMULATOR_FLASH="$work/two.bin" start_gadget kf-two KF-TWO dummy_udc.1 || { fail "second gadget up"; finish; }
    two=$gadget_pid
    "$CLI" devices >devices.out 2>&1
    show devices.out
    check "devices names the first gadget by its serial" grep -q '^usb:b464:0001:KF-ONE ' devices.out
    check "devices names the second gadget by its serial" grep -q '^usb:b464:0001:KF-TWO ' devices.out
    "$CLI" upgrade --all package.hex --record record.jsonl >all.out 2>all.err
    status=$?
    show all.out all.err
    check "upgrade --all of two gadgets exits 0" [ "$status" -eq 0 ]
    check "the table says both succeeded" [ "$(grep -c '升级成功' all.out)" -eq 2 ]
    check "two record lines, both succeeded" [ "$(grep -c '"outcome":"succeeded"' record.jsonl)" -eq 2 ]
    stop_gadget "$one"
    stop_gadget "$two"
    check "the first gadget's flash equals the image" flash_matches_image one.bin
    check "the second gadget's flash equals the image" flash_matches_image two.bin

    # Two devices with one serial: each is named by its port.
    ORVUSB_EMULATOR_FLASH="$work/s1.bin" start_gadget kf-s1 KF-SAME dummy_udc.0 || { fail "gadget up"; finish; }
    s1=$gadget_pid
    ORVUSB_EMULATOR_FLASH="$work/s2.bin" start_gadget kf-s2 KF-SAME dummy_udc.1 || { fail "gadget up"; finish; }
    s2=$gadget_pid
    "$CLI" devices --json >same.json 2>&1
    show same.json
    check "devices names two gadgets sharing a serial by their ports" \
        /usr/bin/python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); sys.exit(not (len(d) == 2 and all(x["device"] == "usb@" + x["port"] for x in d)))' same.json
    port=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[0]["port"])' same.json)
    "$CLI" devices --device "usb@$port" >port.out 2>&1
    check "usb@PORT names one of them alone" [ "$(grep -c KF-SAME port.out)" -eq 1 ]
    stop_gadget "$s1"
    stop_gadget "$s2"

    # A serial that would clear the screen and retitle the terminal, as libusb reads it: shown
    # escaped, named by its port, kept as it is in JSON.
    raw=$'KF\e[2J\e]0;owned\a'
    ORVUSB_EMULATOR_FLASH="$work/esc.bin" start_gadget kf-esc "$raw" dummy_udc.0 || { fail "gadget up"; finish; }
    esc=$gadget_pid
    "$CLI" devices >esc.out 2>&1
    "$CLI" devices --json >esc.json 2>&1
    show esc.out esc.json
    check "devices shows no control character of the serial" \
        /usr/bin/python3 -c 'import sys; t = open(sys.argv[1], "rb").read(); sys.exit(any(b < 0x20 and b != 0x0a for b in t))' esc.out
    check "devices names the device by its port" grep -q '^usb@[0-9.-]* ' esc.out
    check "devices shows the serial escaped" grep -qF ' KF\x1B[2J\x1B]0;owned\x07 ' esc.out
    check "devices --json keeps the serial as the device gave it" \
        /usr/bin/python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); sys.exit(d[0]["serial"] != "KF\x1b[2J\x1b]0;owned\x07")' esc.json
    stop_gadget "$esc"
    ;;
station)
    # A job of its own, as from a terminal: a script's background job would get SIGINT ignored,
    # and keelflash-cli keeps a signal ignored that it was given ignored.
    set -m
    "$CLI" station package.hex --record record.jsonl >station.out 2>station.err &
    station=$!
    set +m
    wait_for_line station.err "waiting for devices" 20 || fail "station started"
    check "the station reads the kernel's uevents" grep -q "kernel's uevents" station.err

    # Plugged in, unplugged half-way: the run fails.
    ORVUSB_EMULATOR_FLASH="$work/a.bin" start_gadget kf-a KF-A dummy_udc.0 || { fail "gadget A up"; finish; }
    a=$gadget_pid
    check "the station starts gadget A" wait_for_line station.out "KF-A .*升级中" 30
    sleep 3
    echo "" >"$(udc_file kf-a)"
    check "gadget A unplugged half-way fails" wait_for_line station.out "KF-A .*升级失败" 60
    # Plugged in again: upgraded again; a second gadget plugged in meanwhile runs beside it.
    echo dummy_udc.0 >"$(udc_file kf-a)"
    check "gadget A plugged in again starts again" wait_for_line station.out "KF-A .*升级中" 30
    ORVUSB_EMULATOR_FLASH="$work/b.bin" start_gadget kf-b KF-B dummy_udc.1 || { fail "gadget B up"; finish; }
    b=$gadget_pid
    check "gadget B starts while A runs" wait_for_line station.out "KF-B .*升级中" 30
    check "gadget A's second run succeeds" wait_for_line station.out "KF-A .*升级成功" 120
    check "gadget B's run succeeds" wait_for_line station.out "KF-B .*升级成功" 120
    # Back once more: already upgraded in this station run, left alone.
    echo "" >"$(udc_file kf-a)"
    sleep 1
    echo dummy_udc.0 >"$(udc_file kf-a)"
    check "an upgraded device plugged in again is left alone" wait_for_line station.err "KF-A .*left alone" 30
    stop_gadget "$a"
    check "gadget A's flash equals the image" flash_matches_image a.bin

    # Ctrl-C while one runs: it completes, then the station ends.
    ORVUSB_EMULATOR_FLASH="$work/c.bin" start_gadget kf-c KF-C dummy_udc.0 || { fail "gadget C up"; finish; }
    c=$gadget_pid
    check "gadget C starts" wait_for_line station.out "KF-C .*升级中" 30
    sleep 2
    kill -INT "$station"
    check "the station takes no more devices" wait_for_line station.err "taking no more devices" 10
    wait "$station"
    status=$?
    show station.out station.err
    check "gadget C's run completed" grep -q "KF-C .*升级成功" station.out
    check "the station ends with status 0 (every device's last run succeeded)" [ "$status" -eq 0 ]
    check "four record lines (A twice, B, C)" [ "$(grep -c . record.jsonl)" -eq 4 ]
    show record.jsonl
    stop_gadget "$b"
    stop_gadget "$c"
    check "gadget B's flash equals the image" flash_matches_image b.bin
    check "gadget C's flash equals the image" flash_matches_image c.bin
    ;;
esac
finish
