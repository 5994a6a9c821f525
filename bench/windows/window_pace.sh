#!/usr/bin/env bash
# The window's pace under Wine against the command line's: Keelflash.exe (on Xvfb, 升级 clicked
# through the X server) and keelflash-cli.exe upgrade, side by side at the same time, each on an
# emulated device of its own with the same package. Prints both times and, last, their ratio
# (window / command line; target: at most 1.15).
#   window_pace.sh WINDOWS_BUILD_DIR PACKAGE
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)

if [ "${1:-}" = "--inside-x" ]; then
    shift
    work=$1 bin=$2
    now() { date +%s.%N; }
    caption='Velmo905 Pro 升级软件V1.0'
    if command -v openbox >/dev/null 2>&1; then
        # A window manager, as a user's desktop has one.
        openbox --sm-disable >"$work/openbox.log" 2>&1 &
        for _ in $(seq 50); do
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
            sleep 0.1
        done
    fi
    cd "$work/window"
    ORVUSB_EMULATOR_FLASH="$work/window/flash.bin" wine "$bin/Keelflash.exe" >program.log 2>&1 &
    program=$!
    window=$(timeout 60 xdotool search --sync --onlyvisible --name "^$caption\$" | head -n 1)
    [ -n "$window" ] || { echo "window_pace: the window did not appear" >&2; exit 1; }
    sleep 2 # the window settles; nothing else of Wine's start-up is left to run meanwhile

    # Both start together: the command line in the background, then the click.
    (
        cd "$work/cli"
        started=$(now)
        ORVUSB_EMULATOR_FLASH="$work/cli/flash.bin" wine "$bin/keelflash-cli.exe" upgrade \
            package.hex --device emulator >out 2>err
        echo "$(now) - $started" | bc >seconds
    ) &
    cli=$!
    started=$(now)
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window" || true
    xdotool mousemove --window "$window" 70 40 click 1
    # The emulator writes its flash file when the run's finishing command arrives.
    for _ in $(seq 6000); do
        [ -s "$work/window/flash.bin" ] && break
        kill -0 "$program" 2>/dev/null || { echo "window_pace: the program ended" >&2; exit 1; }
        sleep 0.05
    done
    [ -s "$work/window/flash.bin" ] || { echo "window_pace: no end within 300 s" >&2; exit 1; }
    echo "$(now) - $started" | bc >"$work/window/seconds"
    wait "$cli"
    grep -qx '升级成功' <(tr -d '\r' <"$work/cli/out") ||
        { echo "window_pace: the command line's upgrade failed" >&2; exit 1; }
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    xdotool key Escape
    sleep 1
    kill "$program" 2>/dev/null || true
    exit 0
fi

[ $# -eq 2 ] || { echo "usage: window_pace.sh WINDOWS_BUILD_DIR PACKAGE" >&2; exit 1; }
KEELFLASH_WINDOWS_BUILD=$(cd "$1" && pwd)
package=$2
for tool in wine xvfb-run xdotool bc; do
    command -v "$tool" >/dev/null 2>&1 || { echo "window_pace: $tool is not installed" >&2; exit 1; }
done
bin=$KEELFLASH_WINDOWS_BUILD/bin
[ -f "$bin/Keelflash.exe" ] || { echo "window_pace: no $bin/Keelflash.exe (build first)" >&2; exit 1; }
export WINEPREFIX=${WINEPREFIX:-$KEELFLASH_WINDOWS_BUILD/wine-prefix}
export WINEDEBUG=-all
export ORVUSB_DEVICE=emulator ORVUSB_EMULATOR_FAULTS=
# The window's texts are drawn as the Chinese locale has them, as a user sees them.
source "$here/tests/windows/wine-prelude.sh"
source "$here/tests/windows/locales.sh"
make_test_locales
export LC_ALL=zh_CN.UTF-8

work=$(mktemp -d "${TMPDIR:-/tmp}/keelflash-window-pace.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/window" "$work/cli"
cp "$package" "$work/window/Velmo905pro升级包.HEX"
cp "$package" "$work/cli/package.hex"
wineserver -w 2>/dev/null || true
xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside-x "$work" "$bin"
wineserver -k 2>/dev/null || true
cmp -s "$work/window/flash.bin" "$work/cli/flash.bin" ||
    { echo "window_pace: the two runs left different flash" >&2; exit 1; }
window=$(cat "$work/window/seconds")
cli=$(cat "$work/cli/seconds")
printf 'window (Keelflash.exe):             %7.2f s\n' "$window"
printf 'command line (keelflash-cli.exe):   %7.2f s\n' "$cli"
python3 -c "import sys; r = $window / $cli; print(f'ratio window / command line: {r:.3f} (target <= 1.15) {\"ok\" if r <= 1.15 else \"OVER\"}')"
