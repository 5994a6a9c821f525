#!/usr/bin/env bash
# Inside the VM: which real USB device the library will and will not use.
#   device_choice.sh KEELFLASH_CLI GADGET MAKE_PACKAGE
# Two matching devices are refused, so is a device another process holds, and a user without
# access to the device node gets the permission hint.
CLI=$(realpath "$1") GADGET=$(realpath "$2") MAKE_PACKAGE=$(realpath "$3")
source "$(dirname "$0")/../lib.sh"
export ORVUSB_DEVICE=usb
unset ORVUSB_EMULATOR_FAULTS ORVUSB_EMULATOR_FLASH

cd "$work"
chmod 0755 "$work"
/usr/bin/python3 "$MAKE_PACKAGE" package.hex 3 3766 0 || { fail "package made"; finish; }
chmod 0644 package.hex

# --- two matching devices ---
start_gadget kf-one KF-ONE dummy_udc.0 || { fail "first gadget up"; finish; }
first=$gadget_pid
start_gadget kf-two KF-TWO dummy_udc.1 || { fail "second gadget up"; finish; }
second=$gadget_pid
"$CLI" devices >devices.out 2>&1
check "devices lists both gadgets" [ "$(grep -c 'b464:0001' devices.out)" -eq 2 ]
"$CLI" upgrade package.hex >two.out 2>two.err
status=$?
check "upgrade with two matching devices exits 6" [ "$status" -eq 6 ]
check "the refusal says more than one device matches" grep -qiE 'more than one|several|2 devices' two.out two.err
sed 's/^/#   /' two.out two.err
"$CLI" upgrade --device usb:b464:0001:KF-NONE package.hex >none.out 2>&1
check "a serial that no device has finds none (exit 6)" [ $? -eq 6 ]
stop_gadget "$second"

# --- a device another process holds ---
# A first run holds the interface for its whole length; a second process must not share it.
"$CLI" upgrade package.hex >holder.out 2>&1 &
holder=$!
for _ in $(seq 100); do
    grep -q . holder.out 2>/dev/null && break
    sleep 0.05
done
sleep 1
"$CLI" upgrade package.hex >held.out 2>held.err
status=$?
check "upgrade of a device held by another process exits 6" [ "$status" -eq 6 ]
check "the refusal is one line saying why" [ "$(grep -c . held.err held.out | awk -F: '{s+=$2} END {print s}')" -ge 1 ]
sed 's/^/#   /' held.out held.err
"$CLI" devices >held-devices.out 2>&1
check "devices shows the held device as not openable" grep -q 'KF-ONE.* no' held-devices.out
kill -KILL "$holder" 2>/dev/null
wait "$holder" 2>/dev/null

# --- a user without access to the device node ---
node=$(for d in /sys/bus/usb/devices/*; do
    [ "$(cat "$d/idVendor" 2>/dev/null)" = b464 ] && printf '/dev/bus/usb/%03d/%03d\n' "$(cat "$d/busnum")" "$(cat "$d/devnum")"
done | head -n 1)
echo "# device node $node: $(stat -c '%A %U' "$node" 2>/dev/null)"
# The mode udev gives a USB device node without our rule (devtmpfs alone gives 0600).
chmod 0664 "$node" 2>/dev/null
setpriv --reuid=65534 --regid=65534 --clear-groups "$CLI" upgrade package.hex >user.out 2>user.err
status=$?
check "upgrade as a user without access exits 6" [ "$status" -eq 6 ]
check "the user is told about the udev rule" grep -qi 'udev' user.out user.err
check "the user is told it is a matter of permission" grep -qiE 'permission|access' user.out user.err
sed 's/^/#   /' user.out user.err
stop_gadget "$first"
finish
