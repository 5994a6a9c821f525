#!/usr/bin/env bash
# _hostlink.pyd loaded under Wine by a test host with a stand-in python27.dll (pyd/): its
# registration, its log files in the current folder, and a failed call's error line in
# stdout.log, in binary ("GetLastError:N" and exactly CR LF), once the host has exited.
#   pyd-host.sh WINDOWS_BUILD_DIR pyd-host.exe _hostlink.pyd
KEELFLASH_WINDOWS_BUILD=$1
host=$2 pyd=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-prelude.sh"

work=$(mktemp -d "$KEELFLASH_WINDOWS_BUILD/pyd-host.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$pyd" "$work/_hostlink.pyd"
# Logs from an earlier import are emptied by the next.
printf 'stale' >"$work/stdout.log"
printf 'stale' >"$work/stderr.log"
set +e
(cd "$work" && wine_run "$host" '.\_hostlink.pyd')
status=$?
set -e
[ "$status" -eq 0 ] || { echo "FAIL: the host ended with status $status"; exit 1; }
od -c "$work/stdout.log" | sed 's/^/# stdout.log: /'
grep -Pzq '\AGetLastError:6\r\nGetLastError:-?[0-9]+\r\n\z' "$work/stdout.log" ||
    { echo "FAIL: stdout.log does not hold exactly the two error lines, each ending in CR LF"; exit 1; }
[ ! -s "$work/stderr.log" ] || { echo "FAIL: stderr.log is not empty"; exit 1; }
echo "ok - stdout.log holds the two error lines in binary, stderr.log is empty"
