#!/usr/bin/env bash
# The real program under Xvfb, on the real clock, against the emulator: a user's click on "升级"
# through the X server, a second click that meets the busy box, the whole run, and the emulated
# flash compared with the package's image. Leaves a screenshot of the window after the run.
#   RealWindowUpgrade.sh KEELFLASH KEELFLASH_CLI SAMPLE_PACKAGE SCREENSHOT
set -euo pipefail

if [ "${1:-}" = "--inside-x" ]; then
    shift
    work=$1 program=$2
    log() { echo "real-window: $*"; }
    if command -v openbox >/dev/null 2>&1; then
        # Openbox shows every title-bar button whatever the window's Motif hints ask (it ignores
        # them on purpose); the layout here shows the ones this window asks for: icon, caption,
        # close box.
        cat >"$work/openbox.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme><name>Clearlooks</name><titleLayout>NLC</titleLayout></theme>
</openbox_config>
XML
        openbox --sm-disable --config-file "$work/openbox.xml" >"$work/openbox.log" 2>&1 &
        for _ in $(seq 50); do
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
            sleep 0.1
        done
    fi

    cd "$work"
    "$program" >"$work/program.log" 2>&1 &
    pid=$!
    caption='^Velmo905 Pro 升级软件V1.0$'
    window=$(timeout 20 xdotool search --sync --onlyvisible --name "$caption" | head -n 1)
    log "window $window is up"
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"

    # The button's centre: template rectangle 15,16,50,14 in dialog units of about 7 x 14 px.
    press_upgrade() {
        xdotool mousemove --window "$window" 70 40
        xdotool click 1
    }
    press_upgrade
    log "pressed 升级"

    sleep 3
    press_upgrade
    busy=$(timeout 10 xdotool search --sync --onlyvisible --name '^Keelflash$' | head -n 1)
    log "second press met the busy box ($busy)"
    xdotool windowactivate --sync "$busy" 2>/dev/null || xdotool windowfocus --sync "$busy"
    xdotool key Return
    for _ in $(seq 50); do
        xdotool search --onlyvisible --name '^Keelflash$' >/dev/null 2>&1 || break
        sleep 0.1
    done
    if xdotool search --onlyvisible --name '^Keelflash$' >/dev/null 2>&1; then
        log "the busy box did not close"
        exit 1
    fi

    # The emulator writes its flash file when the finishing command arrives.
    for _ in $(seq 1200); do
        [ -s "$work/emulated-flash.bin" ] && break
        kill -0 "$pid" 2>/dev/null || { log "the program ended during the run"; exit 1; }
        sleep 0.1
    done
    [ -s "$work/emulated-flash.bin" ] || { log "the run did not end within two minutes"; exit 1; }
    log "run ended"
    sleep 1 # the last messages reach the window

    # The window with the frame the window manager drew around it.
    import -window root "$work/root.png"
    info=$(xwininfo -id "$window")
    x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
    y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
    w=$(sed -n 's/^ *Width: *//p' <<<"$info")
    h=$(sed -n 's/^ *Height: *//p' <<<"$info")
    read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null |
        sed -n 's/.*= *//p' | tr -d ',') || true
    left=${left:-0} right=${right:-0} top=${top:-0} bottom=${bottom:-0}
    convert "$work/root.png" \
        -crop "$((w + left + right))x$((h + top + bottom))+$((x - left))+$((y - top))" +repage \
        "$work/screenshot.png"

    # Closing works again once the run is over.
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
    xdotool key Escape
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        log "the window did not close after the run"
        kill "$pid"
        exit 1
    fi
    wait "$pid"
    exit 0
fi

program=$1 cli=$2 sample=$3 screenshot=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
package='Velmo905pro升级包.HEX'
cp "$sample" "$work/$package"
export ORVUSB_DEVICE=emulator
export ORVUSB_EMULATOR_FLASH="$work/emulated-flash.bin"
unset ORVUSB_EMULATOR_FAULTS QT_QPA_PLATFORM
export XDG_RUNTIME_DIR="$work/runtime"
# In a sanitizer build: the X11 platform's D-Bus library keeps a buffer until exit.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan-x11.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$cli" export -o "$work/expected.bin" "$work/$package"

status=0
# Each Xvfb test starts its search for a free display at a number of its own: the waiting tests
# start side by side, and two searches from one number can pick the same display.
xvfb-run -a -n 110 -s "-screen 0 1024x768x24 -br" "$0" --inside-x "$work" "$program" || status=$?
if [ "$status" -ne 0 ]; then
    echo "real-window: failed; program output:" >&2
    cat "$work/program.log" >&2 || true
    exit "$status"
fi

if ! cmp -s "$work/expected.bin" "$work/emulated-flash.bin"; then
    echo "real-window: the emulated flash differs from the package's image" >&2
    cmp "$work/expected.bin" "$work/emulated-flash.bin" | head -n 3 >&2 || true
    exit 1
fi
echo "real-window: the emulated flash equals the package's image"

mkdir -p "$(dirname "$screenshot")"
cp "$work/screenshot.png" "$screenshot"
echo "real-window: screenshot in $screenshot"
