#!/usr/bin/env bash
# keelflash-cli.exe station under Wine: it listens for the system's device notifications (Wine
# brings no USB arrivals; the station's handling of them is tested on faked ones in the Linux
# build's keelflash.cli tests), and a Ctrl-C or a closed console, delivered by the probe, ends it in order.
#   station.sh WINDOWS_BUILD_DIR fleet-console-probe.exe
KEELFLASH_WINDOWS_BUILD=$1
probe=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-prelude.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf ':020010000102EB\n:00000001FF\n' >package.hex

failures=0
for event in c close; do
    rm -rf triggers && mkdir triggers
    set +e
    wine_run "$probe" triggers station package.hex --record run.jsonl >out.txt 2>err.txt &
    station=$!
    for _ in $(seq 1200); do
        grep -q "waiting for devices" err.txt 2>/dev/null && break
        kill -0 "$station" 2>/dev/null || break
        sleep 0.1
    done
    echo "$event" >triggers/1
    wait "$station"
    status=$?
    set -e
    tr -d '\r' <err.txt >err.lf
    problems=()
    grep -qF "keelflash-cli: station: waiting for devices (from Windows' device notifications)" err.lf ||
        problems+=("it did not wait for the system's device notifications")
    [ "$status" -eq 0 ] || problems+=("exit status $status")
    grep -qxF "keelflash-cli: station: ended; 0 upgrades succeeded, 0 failed" err.lf ||
        problems+=("no end line")
    grep -q "the handler returned" err.lf && problems+=("the handler returned before the end")
    if [ ${#problems[@]} -ne 0 ]; then
        echo "FAIL: $event: ${problems[*]}"
        sed 's/^/    err: /' err.lf
        failures=$((failures + 1))
    else
        echo "ok: $event: $(tail -n 1 err.lf)"
    fi
done
[ "$failures" -eq 0 ]
