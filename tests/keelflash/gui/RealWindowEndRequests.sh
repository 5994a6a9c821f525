#!/usr/bin/env bash
# The real program under Xvfb, on the real clock, against the emulator: while a run is in progress
# a logout asked by the session manager (and its order to die after a logout that nobody may
# stop), SIGHUP and SIGTERM are all refused and the run ends with
# the emulated flash equal to the package's image; after the run the session's logout ends the
# program. Two SIGTERMs within 5 s end a run, reported on standard error; when idle, SIGTERM and
# SIGHUP end the program at once. The package is given on the command line, from a folder that
# holds none. With a thread that a preloaded library started before main (and that blocks no
# signal), SIGHUP and SIGTERM mid-run are refused all the same.
#   RealWindowEndRequests.sh KEELFLASH KEELFLASH_CLI TINY_SESSION_MANAGER SAMPLE_PACKAGE
#                            EARLY_THREAD_LIBRARY
set -euo pipefail

log() { echo "end-requests: $*"; }
fail() { log "$*"; exit 1; }

if [ "${1:-}" = "--inside-x" ]; then
    shift
    work=$1 program=$2 manager=$3 early_thread=$4
    package="$work/package.hex"
    caption='^Velmo905 Pro 升级软件V1.0$'
    mkdir -p "$work/elsewhere"
    cd "$work/elsewhere"

    # Starts the program with the arguments given; sets pid and window.
    start() {
        "$program" "$@" >"$work/program.out" 2>"$work/program.err" &
        pid=$!
        window=$(timeout 20 xdotool search --sync --onlyvisible --name "$caption" | head -n 1)
        [ -n "$window" ] || fail "no window"
    }
    press_upgrade() {
        # The button's centre: template rectangle 15,16,50,14 in dialog units of about 7 x 14 px.
        xdotool mousemove --window "$window" 70 40
        xdotool click 1
        sleep 3 # the package is read and the worker is under way
    }
    alive() { kill -0 "$pid" 2>/dev/null; }
    # Waits up to `seconds` for the program to end and puts its exit status into `status`;
    # fails when it does not end.
    wait_for_end() {
        local seconds=$1
        for _ in $(seq $((seconds * 10))); do
            alive || break
            sleep 0.1
        done
        alive && fail "the program did not end within $seconds s"
        status=0
        wait "$pid" || status=$?
    }
    no_busy_box() {
        if xdotool search --onlyvisible --name '^Keelflash$' >/dev/null 2>&1; then
            fail "the busy box was shown for $1"
        fi
    }
    # Every thread of the program keeps SIGTERM, SIGHUP and SIGINT blocked, so that none of them
    # meets the signal's default action; the watcher takes them from the event loop.
    signals_blocked_everywhere() {
        local task mask
        for task in /proc/"$pid"/task/*; do
            mask=$(sed -n 's/^SigBlk:\s*//p' "$task/status")
            (((0x$mask & 0x4003) == 0x4003)) ||
                fail "thread ${task##*/} ($(cat "$task/comm")) has SigBlk $mask"
        done
    }
    # The next event of the session manager, within 10 s.
    session_event() {
        local event
        read -r -t 10 event <&"${SM[0]}" || fail "the session manager heard nothing (wanted: $1)"
        [ "$event" = "$1" ] || fail "session manager: '$event', wanted '$1'"
    }

    # 1. Mid-run: the logout, SIGHUP and one SIGTERM are refused; the run completes.
    export ICEAUTHORITY="$work/iceauthority"
    coproc SM { "$manager"; }
    read -r line <&"${SM[0]}"
    export "${line?}"
    start "$package"
    session_event registered
    press_upgrade
    signals_blocked_everywhere
    echo shutdown >&"${SM[1]}"
    session_event interact-request
    session_event "interact-done cancel=1"
    session_event "save-done success=0"
    sleep 1
    alive || fail "the session's logout ended the program mid-run"
    log "the session's logout was refused mid-run"
    # A logout that lets no program stop it: the session's order to die is refused all the same.
    echo shutdown-no-interaction >&"${SM[1]}"
    session_event "save-done success=1"
    session_event die
    sleep 1
    alive || fail "the session's order to die ended the program mid-run"
    no_busy_box "the session's order to die"
    grep -q "quit is refused" "$work/program.err" || fail "no line said the session's quit was refused"
    log "the session's order to die was refused mid-run"
    kill -HUP "$pid"
    sleep 1
    alive || fail "SIGHUP ended the program mid-run"
    no_busy_box SIGHUP
    kill -TERM "$pid"
    sleep 1
    alive || fail "SIGTERM ended the program mid-run"
    no_busy_box SIGTERM
    log "SIGHUP and SIGTERM were refused mid-run"
    for _ in $(seq 1200); do
        [ -s "$work/emulated-flash.bin" ] && break
        alive || fail "the program ended during the run"
        sleep 0.1
    done
    [ -s "$work/emulated-flash.bin" ] || fail "the run did not end within two minutes"
    sleep 1
    cp "$work/emulated-flash.bin" "$work/flash-after-run.bin"
    log "run ended"
    grep -q 'logout is refused' "$work/program.err" || fail "no line said the logout was refused"
    # After the run the logout goes through.
    echo shutdown >&"${SM[1]}"
    session_event "save-done success=1"
    session_event die
    wait_for_end 10
    log "after the run the session's logout ended the program (status $status)"
    echo quit >&"${SM[1]}"
    unset SESSION_MANAGER

    # 2. Two SIGTERMs within 5 s end a run, and say so.
    start "$package"
    press_upgrade
    kill -TERM "$pid"
    sleep 0.5
    kill -TERM "$pid"
    wait_for_end 5
    [ "$status" -eq 143 ] || fail "two SIGTERMs: exit status $status, wanted 143"
    grep -q 'the upgrade was stopped after [0-9]* of 3767 blocks' "$work/program.err" ||
        fail "two SIGTERMs: the run was not reported: $(cat "$work/program.err")"
    log "two SIGTERMs within 5 s ended the run: $(tail -n 1 "$work/program.err")"

    # 3. A thread from before main, with no signal blocked: the signals that reach it are refused
    # mid-run as any others, and two SIGTERMs still end the run with its report.
    LD_PRELOAD=$early_thread ASAN_OPTIONS=verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS} \
        start "$package"
    press_upgrade
    unblocked=0
    for task in /proc/"$pid"/task/*; do
        mask=$(sed -n 's/^SigBlk:\s*//p' "$task/status")
        (((0x$mask & 0x4001) == 0)) && unblocked=$((unblocked + 1))
    done
    [ "$unblocked" -ge 1 ] || fail "the preloaded library's thread is not there, or blocks the signals"
    for signal in HUP TERM; do
        kill -"$signal" "$pid"
        sleep 1
        alive || fail "SIG$signal ended the program mid-run with a thread from before main"
    done
    grep -q 'SIGHUP refused' "$work/program.err" || fail "no line said SIGHUP was refused"
    kill -TERM "$pid"
    wait_for_end 5
    [ "$status" -eq 143 ] || fail "a second SIGTERM: exit status $status, wanted 143"
    grep -q 'the upgrade was stopped after' "$work/program.err" ||
        fail "a second SIGTERM: the run was not reported: $(cat "$work/program.err")"
    log "with a thread from before main, SIGHUP and SIGTERM were refused mid-run"

    # 4. Idle, either signal ends the program as usual.
    for signal in TERM HUP; do
        start
        kill -"$signal" "$pid"
        wait_for_end 5
        [ "$status" -eq $((128 + $(kill -l "$signal"))) ] ||
            fail "SIG$signal when idle: exit status $status"
        log "SIG$signal when idle ended the program (status $status)"
    done
    exit 0
fi

program=$1 cli=$2 manager=$3 sample=$4 early_thread=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$sample" "$work/package.hex"
export ORVUSB_DEVICE=emulator
export ORVUSB_EMULATOR_FLASH="$work/emulated-flash.bin"
unset ORVUSB_EMULATOR_FAULTS QT_QPA_PLATFORM SESSION_MANAGER
export XDG_RUNTIME_DIR="$work/runtime"
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan-x11.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$cli" export -o "$work/expected.bin" "$work/package.hex"

status=0
# A display search of its own (see RealWindowUpgrade.sh).
xvfb-run -a -n 130 -s "-screen 0 1024x768x24 -br" "$0" --inside-x "$work" "$program" "$manager" "$early_thread" ||
    status=$?
if [ "$status" -ne 0 ]; then
    echo "end-requests: failed; program's standard error:" >&2
    cat "$work/program.err" >&2 || true
    exit "$status"
fi
if ! cmp -s "$work/expected.bin" "$work/flash-after-run.bin"; then
    echo "end-requests: the emulated flash differs from the package's image" >&2
    exit 1
fi
echo "end-requests: the emulated flash equals the package's image"
