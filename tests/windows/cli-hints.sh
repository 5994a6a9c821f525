#!/usr/bin/env bash
# keelflash-cli.exe's hints name what the Windows build offers, as the Linux build's do: several
# devices at once (--all, --device given more than once) and the station.
#   cli-hints.sh WINDOWS_BUILD_DIR
KEELFLASH_WINDOWS_BUILD=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-prelude.sh"

cli=$KEELFLASH_WINDOWS_BUILD/bin/keelflash-cli.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf ':020010000102EB\n:00000001FF\n' >package.hex

failures=0
# arguments (split at spaces) | a line of the output that holds | text no line may hold
while IFS='|' read -r arguments wanted unwanted; do
    set +e
    # shellcheck disable=SC2086 # the table's arguments are words
    output=$(wine_run "$cli" $arguments 2>&1 | tr -d '\r')
    set -e
    if ! grep -qF -- "$wanted" <<<"$output" || grep -qF -- "$unwanted" <<<"$output"; then
        echo "FAIL: $arguments: want '$wanted' and no '$unwanted' in:"
        sed 's/^/    /' <<<"$output"
        failures=$((failures + 1))
    else
        echo "ok: $arguments: $(grep -F -- "$wanted" <<<"$output" | head -n 1 | sed 's/^ *//')"
    fi
done <<'CASES'
upgrade --device emulator;emulator package.hex|names 2 devices; the device library uses one (keelflash-cli upgrade --all runs one process for each)|Windows build
upgrade --help|each device is upgraded by a process of its own, all at once|Windows build
station --help|Wait for devices to be plugged in and upgrade each as it appears|Windows build
CASES
[ "$failures" -eq 0 ]
