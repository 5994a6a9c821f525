#!/usr/bin/env bash
# A console event that ends the session (closing the console, a logoff, a shutdown) stops a run
# of keelflash-cli.exe upgrade as a confirmed Ctrl-C does, before its handler returns (Windows
# ends the process soon after): the stop line and the outcome are printed, the record line is
# whole and the emulated flash is saved. The probe delivers the event, which Wine cannot send.
#   console-close.sh WINDOWS_BUILD_DIR console-close-probe.exe
KEELFLASH_WINDOWS_BUILD=$1
probe=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-prelude.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Data in the 60 highest blocks sent, which a run writes first.
python3 - <<'PY'
def record(kind, address, data):
    fields = bytes([len(data), address >> 8, address & 0xFF, kind]) + data
    return ":" + (fields + bytes([-sum(fields) & 0xFF])).hex().upper() + "\n"
lines = []
for block in range(3766, 3706, -1):
    address = block * 4096
    lines.append(record(4, 0, (address >> 16).to_bytes(2, "big")))
    lines.append(record(0, address & 0xFFFF, bytes(range(block % 200, block % 200 + 16))))
lines.append(":00000001FF\n")
open("package.hex", "w").write("".join(lines))
PY

failures=0
for event in close logoff shutdown; do
    rm -f flash.bin run.jsonl
    set +e
    ORVUSB_EMULATOR_FLASH=flash.bin wine_run "$probe" "$event" 10 upgrade package.hex \
        --device emulator --record run.jsonl >out.txt 2>err.txt
    status=$?
    set -e
    tr -d '\r' <out.txt >out.lf
    tr '\r' '\n' <err.txt | grep -v '^$' >err.lf || true
    problems=()
    [ "$status" -eq 5 ] || problems+=("exit status $status (want 5, a failed upgrade)")
    grep -q 'the handler returned' err.lf && problems+=("the handler returned before the stop")
    grep -qxF 'keelflash-cli: stopped; the device is half-written and needs a new upgrade' err.lf ||
        problems+=("no stop line on standard error")
    [ "$(tail -n 1 out.lf)" = "升级失败,请重新升级" ] || problems+=("stdout does not end in 升级失败,请重新升级")
    if ! python3 - run.jsonl <<'PY'
import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
assert len(lines) == 2 and lines[1] == "", lines
record = json.loads(lines[0])
assert record["outcome"] == "stopped", record
assert record["exit_status"] == 5, record
PY
    then
        problems+=("the record is not one whole line of a stopped run")
    fi
    [ "$(stat -c %s flash.bin 2>/dev/null)" = 16777216 ] || problems+=("the emulated flash was not saved")
    if [ ${#problems[@]} -ne 0 ]; then
        echo "FAIL: $event: ${problems[*]}"
        sed 's/^/    out: /' out.lf
        tail -n 5 err.lf | sed 's/^/    err: /'
        failures=$((failures + 1))
    else
        echo "ok: $event: stopped, recorded, flash saved ($(grep '^probe: event' err.lf))"
    fi
done
[ "$failures" -eq 0 ]
