#!/usr/bin/env bash
# hostlink-monitor.exe's output, redirected to a file under Wine, byte for byte: lines end in
# exactly CR LF (not CR CR LF) and an ID 2 payload arrives as the device sent it.
#   monitor-output.sh WINDOWS_BUILD_DIR PROBE.exe
KEELFLASH_WINDOWS_BUILD=$1
probe=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-prelude.sh"

work=$(mktemp -d "$KEELFLASH_WINDOWS_BUILD/monitor-output.XXXXXX")
trap 'rm -rf "$work"' EXIT
wine_run "$probe" >"$work/out.bin"
printf '\\\\?\\hid#vid_b464&pid_0001#7&1&0000#{4d1e55b2}64\r\n0A1BFF\r\na\nb\r\n\x1a\r\n' >"$work/want.bin"
if ! cmp -s "$work/out.bin" "$work/want.bin"; then
    echo "FAIL: the output differs; got:"
    od -c "$work/out.bin" | head -20
    echo "wanted:"
    od -c "$work/want.bin" | head -20
    exit 1
fi
echo "ok - $(stat -c %s "$work/out.bin") bytes, exactly as written"
