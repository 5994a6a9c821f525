#!/usr/bin/env bash
# Keelflash.exe under Wine on Xvfb, on the real clock, against the emulator: the real window found
# by its caption, its client size as the template's 322 x 69 dialog units come out in Wine's
# dialog units, a click on "升级" through the X server, a second click that meets the busy box
# (a system message box titled with the program's name), the window centred on the screen and the
# About box over it, the reason given for refusing the end of the session during the run (and
# taken back after it), the run to "升级成功", the emulated
# flash equal to the package's image (keelflash-cli.exe export), and a screenshot whose Chinese
# texts are drawn as glyphs. Runs under a Chinese locale (made with localedef into a private
# LOCPATH): in any other, Wine has no face with Chinese glyphs for the dialog font and draws
# empty boxes.
#   window.sh WINDOWS_BUILD_DIR SAMPLE_PACKAGE SCREENSHOT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = "--inside-x" ]; then
    shift
    work=$1 bin=$2
    log() { echo "window: $*"; }
    fail() { echo "FAIL: $*"; exit 1; }
    probe() { wine "$bin/window-probe.exe" "${1:-$caption_text}" | tr -d '\r'; }
    field() { sed -n "s/^$1=//p" <<<"$2"; }
    # centred INNER OUTER: INNER's centre (left,top,right,bottom) within a pixel of OUTER's.
    centred() {
        local a b
        IFS=, read -r -a a <<<"$1"
        IFS=, read -r -a b <<<"$2"
        local dx=$(((a[0] + a[2]) - (b[0] + b[2]))) dy=$(((a[1] + a[3]) - (b[1] + b[3])))
        [ "${dx#-}" -le 2 ] && [ "${dy#-}" -le 2 ]
    }
    if command -v openbox >/dev/null 2>&1; then
        # A window manager draws the caption, as Windows would, for the screenshot: icon, caption
        # and close box, the buttons this window asks for (openbox ignores the window's hints).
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
    # Wine's stubs of the session-end reason calls say what they were given on its "graphics"
    # channel: that is what the test reads of them.
    WINEDEBUG=-all,fixme+graphics wine "$bin/Keelflash.exe" >"$work/program.log" 2>&1 &
    pid=$!
    caption_text='Velmo905 Pro 升级软件V1.0'
    window=$(timeout 60 xdotool search --sync --onlyvisible --name "^$caption_text\$" | head -n 1)
    [ -n "$window" ] || fail "no window with the caption '$caption_text' appeared"
    log "window $window is up"

    # 322 x 69 dialog units in Wine's base units for the dialog font (7 x 14 pixels):
    # MulDiv(322, 7, 4) = 564, MulDiv(69, 14, 8) = 121.
    before=$(probe)
    [ "$(field client "$before")" = 564x121 ] ||
        fail "client area $(field client "$before"), wanted 564x121"
    [ "$(field class "$before")" = "#32770" ] || fail "not a system dialog: $(field class "$before")"
    # The template's style; the system adds WS_VISIBLE (shown), WS_CLIPSIBLINGS (every top-level
    # window) and DS_3DLOOK (every dialog).
    style=$(field style "$before") exstyle=$(field exstyle "$before")
    [ $((style & ~0x14000004)) -eq $((0x90CC0048 & ~0x14000004)) ] || fail "window style $style"
    [ $((exstyle & 0x00040000)) -ne 0 ] || fail "extended style $exstyle lacks WS_EX_APPWINDOW"
    [ "$(field button "$before")" = "升级" ] || fail "button text '$(field button "$before")'"
    [ "$(field status "$before")" = "" ] || fail "status field not empty before the first click"
    # Windows lets another process read the system menu; Wine keeps menus inside their process,
    # so there the About item is checked by choosing it: Alt+Space opens the system menu, Up
    # wraps to its last item.
    if [ -n "$(field sysmenu-last "$before")" ]; then
        [ "$(field sysmenu-last "$before")" = "关于 Keelflash(&A)..." ] &&
            [ "$(field sysmenu-last-id "$before")" = 16 ] &&
            [ "$(field sysmenu-separator-before "$before")" = 1 ] ||
            fail "the system menu does not end in a separator and the About item: $before"
    fi
    log "client area 564x121, a system dialog with the template's styles"
    centred "$(field rect "$before")" "$(field workarea "$before")" ||
        fail "the window at $(field rect "$before") is not centred on the work area $(field workarea "$before")"
    log "centred on the screen: $(field rect "$before") in $(field workarea "$before")"
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" || true
    xdotool key alt+space
    sleep 1
    import -window root "$work/system-menu.png"
    xdotool key Up Return
    about=$(timeout 20 xdotool search --sync --onlyvisible --name '^关于 Keelflash$' | head -n 1)
    [ -n "$about" ] || fail "the system menu's last item opened no About box"
    about_probe=$(probe '关于 Keelflash')
    centred "$(field rect "$about_probe")" "$(field rect "$before")" ||
        fail "the About box at $(field rect "$about_probe") is not centred over the window at $(field rect "$before")"
    log "the About box is centred over the window: $(field rect "$about_probe")"
    import -window root "$work/about.png"
    xdotool windowactivate --sync "$about" 2>/dev/null || xdotool windowfocus --sync "$about" || true
    xdotool key Return
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name '^关于 Keelflash$' >/dev/null 2>&1 || break
        sleep 0.1
    done
    xdotool search --onlyvisible --name '^关于 Keelflash$' >/dev/null 2>&1 &&
        fail "the About box did not close on Enter"
    log "the system menu's last item opened '关于 Keelflash', Enter closed it"

    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" || true
    # The button's centre: template rectangle 15,16,50,14 in dialog units of 7 x 14 pixels.
    press_upgrade() {
        xdotool mousemove --window "$window" 70 40
        xdotool click 1
    }
    press_upgrade
    log "pressed 升级"
    sleep 3
    during=$(probe)
    [ "$(field status "$during")" = "升级中,请耐心等待..." ] ||
        fail "status during the run: '$(field status "$during")'"
    press_upgrade
    busy=$(timeout 20 xdotool search --sync --onlyvisible --name '^Keelflash$' | head -n 1)
    [ -n "$busy" ] || fail "the second click met no busy box"
    log "second click met the busy box ($busy)"
    import -window root "$work/busy.png"
    xdotool windowactivate --sync "$busy" 2>/dev/null || xdotool windowfocus --sync "$busy" || true
    xdotool key Return
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name '^Keelflash$' >/dev/null 2>&1 || break
        sleep 0.1
    done
    xdotool search --onlyvisible --name '^Keelflash$' >/dev/null 2>&1 && fail "the busy box did not close"
    # Esc (as the close box and Alt+F4, IDCANCEL) during the run is refused with the same box.
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" || true
    xdotool key Escape
    busy=$(timeout 20 xdotool search --sync --onlyvisible --name '^Keelflash$' | head -n 1)
    [ -n "$busy" ] || fail "Esc during the run met no busy box"
    xdotool windowactivate --sync "$busy" 2>/dev/null || xdotool windowfocus --sync "$busy" || true
    xdotool key Return
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name '^Keelflash$' >/dev/null 2>&1 || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null || fail "Esc during the run ended the program"
    log "Esc during the run met the busy box too; the window stays"
    still=$(probe)
    [ "$(field status "$still")" = "升级中,请耐心等待..." ] ||
        fail "the busy box changed the status field: '$(field status "$still")'"

    # The emulator writes its flash file when the finishing command arrives.
    for _ in $(seq 1800); do
        [ -s "$work/emulated-flash.bin" ] && break
        kill -0 "$pid" 2>/dev/null || fail "the program ended during the run"
        sleep 0.1
    done
    [ -s "$work/emulated-flash.bin" ] || fail "the run did not end within three minutes"
    sleep 1 # the done message reaches the window
    after=$(probe)
    [ "$(field status "$after")" = "升级成功" ] || fail "status after the run: '$(field status "$after")'"
    [ "$(field progress "$after")" = "3767/0-3767" ] || fail "progress after the run: $(field progress "$after")"
    log "the run ended: 升级成功, progress 3767 of 0-3767"

    # The status text as Wine's debug output writes a wide string: \XXXX for each non-ASCII unit.
    reason=$(python3 -c 'import sys; print("".join(c if ord(c) < 128 else "\\%04x" % ord(c) for c in sys.argv[1]))' \
        "$(field status "$during")")
    hwnd=$(field hwnd "$before")
    calls=$(tr -d '\r' <"$work/program.log" | sed -n 's/^[0-9a-f]*:fixme:graphics:\(ShutdownBlockReason[A-Za-z]*\) /\1 /p')
    expected=$(printf 'ShutdownBlockReasonCreate (%s, L"%s"): stub\nShutdownBlockReasonDestroy (%s): stub' \
        "$hwnd" "$reason" "$hwnd")
    [ "${calls,,}" = "${expected,,}" ] ||
        fail "the session-end reason was not given during the run and taken back after it: $calls (wanted $expected)"
    log "the session-end reason during the run was '$(field status "$during")', taken back after it"

    # The window with the frame the window manager drew around it; and the client area alone,
    # where the texts are checked.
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
    convert "$work/root.png" -crop "564x121+$x+$y" +repage -colorspace Gray \
        -compress none pgm:"$work/client.pgm"
    # The button (15,16,50,14 dialog units) and the status field (74,16,232,14), in pixels.
    python3 "$here/glyphs.py" "$work/client.pgm" 26,28,88,25:2 130,28,406,25:4 ||
        fail "the Chinese texts are not drawn as glyphs (see $work/screenshot.png)"

    # Closing works again once the run is over.
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" || true
    xdotool key Escape
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        fail "the window did not close after the run"
    fi
    exit 0
fi

KEELFLASH_WINDOWS_BUILD=$1
sample=$2
screenshot=$3
source "$here/wine-prelude.sh"
source "$here/locales.sh"
for tool in xvfb-run xdotool xwininfo xprop import convert; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/setup.sh --windows)"
done
make_test_locales
bin=$KEELFLASH_WINDOWS_BUILD/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$sample" "$work/Velmo905pro升级包.HEX"
export ORVUSB_DEVICE=emulator
export ORVUSB_EMULATOR_FLASH="$work/emulated-flash.bin"
unset ORVUSB_EMULATOR_FAULTS
export LC_ALL=zh_CN.UTF-8
(cd "$work" && wine_run "$bin/keelflash-cli.exe" export Velmo905pro升级包.HEX -o expected.bin >/dev/null) ||
    { echo "FAIL: keelflash-cli.exe export of the package failed"; exit 1; }
# A Wine server left from an earlier test without a display would serve this one too.
wineserver -w 2>/dev/null || true

status=0
# A display search of its own: the Linux window tests may run beside this one.
xvfb-run -a -n 150 -s "-screen 0 1024x768x24 -br" "$0" --inside-x "$work" "$bin" || status=$?
wineserver -k 2>/dev/null || true
if [ "$status" -ne 0 ]; then
    echo "window: failed; program output:"
    tr -d '\r' <"$work/program.log" || true
    [ -f "$work/screenshot.png" ] && mkdir -p "$(dirname "$screenshot")" &&
        cp "$work/screenshot.png" "$screenshot" && echo "window: screenshot in $screenshot"
    exit "$status"
fi
cmp "$work/expected.bin" "$work/emulated-flash.bin" ||
    { echo "FAIL: the emulated flash differs from the package's image"; exit 1; }
echo "ok: the emulated flash equals keelflash-cli.exe export of the package"
mkdir -p "$(dirname "$screenshot")"
cp "$work/screenshot.png" "$screenshot"
cp "$work/busy.png" "$(dirname "$screenshot")/busy-windows.png"
echo "window: screenshot in $screenshot"
