# Sourced by the test scripts that run inside the test bed's VM. Each check prints one
# "ok - ..." or "not ok - ..." line; finish exits 1 when any check failed.
set -u
failures=0
work=$(mktemp -d /tmp/kernel-test.XXXXXX)
gadget_pids=()

cleanup_test() {
    for pid in "${gadget_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "${gadget_pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
}
trap cleanup_test EXIT

pass() { echo "ok - $*"; }
fail() {
    echo "not ok - $*"
    failures=$((failures + 1))
}
# check DESCRIPTION COMMAND...: passes when COMMAND succeeds.
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "all checks passed"
    exit 0
}

# wait_for_file PATH [SECONDS]
wait_for_file() {
    local path=$1 limit=$((${2:-20} * 20))
    for ((i = 0; i < limit; i++)); do
        [ -e "$path" ] && return 0
        sleep 0.05
    done
    return 1
}

# start_gadget NAME SERIAL [UDC]: starts keelflash-gadget ($GADGET) with the caller's
# ORVUSB_EMULATOR_FAULTS / ORVUSB_EMULATOR_FLASH and waits until the host configured it.
# Sets gadget_pid; its output, a line for every exchange among it, goes to $work/gadget-NAME.log.
start_gadget() {
    local name=$1 serial=$2 udc=${3:-}
    local ready="$work/ready-$name"
    rm -f "$ready"
    local args=(--name "$name" --serial "$serial" --ready "$ready" --trace)
    [ -n "$udc" ] && args+=(--udc "$udc")
    "$GADGET" "${args[@]}" >"$work/gadget-$name.log" 2>&1 &
    gadget_pid=$!
    gadget_pids+=("$gadget_pid")
    if ! wait_for_file "$ready" 20; then
        echo "# gadget $name did not come up:"
        sed 's/^/#   /' "$work/gadget-$name.log"
        return 1
    fi
}

# stop_gadget PID: ends it (it keeps its flash file on the way out).
# A stop that lands between the gadget's look at its stop flag and its next blocking read is lost
# in that read, so it is sent again every half second until the gadget has ended (a zombie counts
# as ended: only `wait` reaps it).
stop_gadget() {
    local i state
    kill -TERM "$1" 2>/dev/null
    for i in $(seq 200); do
        state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
        [ -n "$state" ] && [ "$state" != Z ] || break
        sleep 0.1
        [ $((i % 5)) -ne 0 ] || kill -TERM "$1" 2>/dev/null || true
    done
    wait "$1" 2>/dev/null
}

# The gadget's controller file, for unplugging (write "") and re-plugging (write the UDC name).
udc_file() { echo "/sys/kernel/config/usb_gadget/$1/UDC"; }
