#!/usr/bin/env bash
# The real program under Xvfb against the emulator: a Return key press that another program
# sends to the busy box (XSendEvent, with no release to follow) starts no run, neither at once nor
# when the run in progress ends; a completed press of 升级 still starts one. Each load of the
# package prints its two checksum diagnostics on standard output, so the diagnostics count the
# runs that started.
#   RealWindowSyntheticReturn.sh KEELFLASH SEND_KEY_PRESS
set -euo pipefail

log() { echo "synthetic-return: $*"; }
fail() { log "$*"; exit 1; }

if [ "${1:-}" = "--inside-x" ]; then
    work=$2 program=$3 send_key_press=$4
    caption='^Velmo905 Pro 升级软件V1.0$'
    cd "$work"
    # Unbuffered, so that each load's diagnostics are in the file as soon as they are printed.
    ASAN_OPTIONS=verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS} \
        stdbuf -o0 "$program" "$work/package.hex" >"$work/program.out" 2>"$work/program.err" &
    pid=$!
    trap 'kill -KILL "$pid" 2>/dev/null || true' EXIT
    window=$(timeout 20 xdotool search --sync --onlyvisible --name "$caption" | head -n 1)
    [ -n "$window" ] || fail "no window"
    sleep 1 # the window takes clicks once it is mapped and drawn
    runs() { echo $(($(grep -c 'Checksum error' "$work/program.out" || true) / 2)); }
    press_upgrade() {
        # The button's centre: template rectangle 15,16,50,14 in dialog units of about 7 x 14 px.
        xdotool mousemove --window "$window" 70 40
        xdotool click 1
    }

    press_upgrade
    sleep 1
    [ "$(runs)" -eq 1 ] || fail "the first press started $(runs) runs"
    press_upgrade
    busy=$(timeout 10 xdotool search --sync --onlyvisible --name '^Keelflash$' | head -n 1)
    [ -n "$busy" ] || fail "the second press met no busy box"
    "$send_key_press" "$busy" Return
    log "sent a Return press without its release to the busy box ($busy)"
    # The first run fails at its second block, about 8 s in (the blank blocks between take 10 ms
    # each); a run started by the press alone would have begun by the end of this wait.
    sleep 15
    [ "$(runs)" -eq 1 ] || fail "$(runs) runs started; only the first press was a completed one"
    log "no run started from the press alone"
    press_upgrade
    for _ in $(seq 100); do
        [ "$(runs)" -eq 2 ] && break
        sleep 0.1
    done
    [ "$(runs)" -eq 2 ] || fail "a completed press after the run started $(($(runs) - 1)) runs"
    log "a completed press of 升级 started the next run"
    exit 0
fi

program=$(realpath "$1")
send_key_press=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Data in blocks 3766 and 3000, each record with a wrong checksum (a diagnostic, used all the
# same); the second block is refused six times, which fails the run.
printf ':0200000400EB0F\n:02600000ABCD00\n:0200000400BB3F\n:028000001234B8\n:00000001FF\n' \
    >"$work/package.hex"
export ORVUSB_DEVICE=emulator
export ORVUSB_EMULATOR_FLASH="$work/emulated-flash.bin"
export ORVUSB_EMULATOR_FAULTS='refuse@#2x6'
unset QT_QPA_PLATFORM SESSION_MANAGER
export XDG_RUNTIME_DIR="$work/runtime"
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan-x11.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
mkdir -m 700 "$XDG_RUNTIME_DIR"
status=0
# A display search of its own (see RealWindowUpgrade.sh).
xvfb-run -a -n 170 -s "-screen 0 1024x768x24 -br" "$0" --inside-x "$work" "$program" "$send_key_press" ||
    status=$?
if [ "$status" -ne 0 ]; then
    echo "synthetic-return: failed; program's standard error:" >&2
    cat "$work/program.err" >&2 || true
fi
exit "$status"
