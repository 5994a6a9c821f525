#!/usr/bin/env bash
# hostlink-monitor.exe under Wine, where no HID device of 0xB464:0x0001 is present: it prints
# nothing, waits for one character on standard input, and then returns 0. --version and --help
# answer at once, whatever standard input holds.
#   monitor.sh WINDOWS_BUILD_DIR VERSION
KEELFLASH_WINDOWS_BUILD=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-prelude.sh"

monitor=$KEELFLASH_WINDOWS_BUILD/bin/hostlink-monitor.exe
output=$(mktemp)
trap 'rm -f "$output"' EXIT
started=$(date +%s.%N)
set +e
(sleep 2; printf 'x') | wine_run "$monitor" >"$output"
status=$?
set -e
waited=$(echo "$(date +%s.%N) - $started" | bc)
echo "hostlink-monitor.exe: exit status $status after ${waited} s, $(stat -c %s "$output") bytes out"
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status, not 0"; exit 1; }
[ ! -s "$output" ] || { echo "FAIL: it printed:"; od -c "$output" | head; exit 1; }
# The character arrives after 2 s: returning sooner would mean it did not wait for it.
[ "$(echo "$waited >= 2" | bc)" = 1 ] || { echo "FAIL: returned before the character came"; exit 1; }

got=$(wine_run "$monitor" --version </dev/null | tr -d '\r')
[ "$got" = "hostlink-monitor $version" ] || { echo "FAIL: --version printed '$got'"; exit 1; }
help=$(wine_run "$monitor" --help </dev/null | tr -d '\r')
grep -q '^Usage: hostlink-monitor \[--help | --version\]$' <<<"$help" ||
    { echo "FAIL: --help printed no usage line: $help"; exit 1; }
set +e
wine_run "$monitor" --bogus </dev/null 2>/dev/null
status=$?
set -e
[ "$status" -eq 2 ] || { echo "FAIL: an unknown argument ended with $status, not 2"; exit 1; }
echo "ok - --version, --help and a usage error"
