#!/usr/bin/env bash
# keelflash-cli.exe upgrades several emulators at once under Wine, one device process each: with
# --device twice and with --all, every flash equals the package's export, a failing device does
# not stop the other, the table and the exit status tell each outcome and the record holds one
# whole line per device, which the device process writes itself. The console's events go to the supervisor through the probe (Wine
# cannot send them): a first Ctrl-C warns and the runs go on, a second stops every run, and a
# closed console stops every run before the handler returns. Device processes whose supervisor
# was killed finish their runs and append their record lines.
#   cli-fleet.sh WINDOWS_BUILD_DIR SAMPLE_PACKAGE fleet-console-probe.exe
KEELFLASH_WINDOWS_BUILD=$1
sample=$2
probe=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-prelude.sh"

cli=$KEELFLASH_WINDOWS_BUILD/bin/keelflash-cli.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$sample" "$work/package.hex"
cd "$work"
wine_run "$cli" export package.hex -o export.bin >/dev/null

SUCCEEDED=升级成功
FAILED=升级失败,请重新升级
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Waits until FILE holds TEXT (up to SECONDS); false when it does not.
wait_for() {
    local file=$1 text=$2 seconds=$3
    for _ in $(seq $((seconds * 10))); do
        tr '\r' '\n' <"$file" 2>/dev/null | grep -qF -- "$text" && return 0
        sleep 0.1
    done
    return 1
}

# The table's row of DEVICE in the run's standard output.
row_of() {
    tr -d '\r' <"$1.out" | grep -F -- "$2 " | head -n 1
}

# The record's lines, each parsed: DEVICE=OUTCOME:EXIT_STATUS, one per line, by device. The
# fields the device processes fill in from their supervisor's seed must be the package's and the
# device's, and the times the run's.
records_of() {
    python3 - "$1" <<'PY'
import hashlib, json, re, sys
text = open(sys.argv[1], encoding="utf-8").read()
assert text.endswith("\n"), "the record does not end in a whole line"
records = [json.loads(line) for line in text.splitlines()]
package = hashlib.sha256(open("package.hex", "rb").read()).hexdigest()
for r in records:
    assert r["package"] == "package.hex", r
    assert r["package_sha256"] == package, r
    assert r["package_sha256_of"] == "whole_file", r
    assert re.fullmatch("[0-9a-f]{64}", r["sent_sha256"]), r
    assert re.fullmatch("[0-9a-f]{4}", r["vendor"]) and re.fullmatch("[0-9a-f]{4}", r["product"]), r
    assert r["started"] < r["ended"] and r["seconds"] > 0, r
    assert isinstance(r["blocks_sent"], int) and r["blocks_sent"] >= 0, r
for r in sorted(records, key=lambda r: r["device"]):
    print("%s=%s:%s" % (r["device"], r["outcome"], r["exit_status"]))
PY
}

show() {
    sed 's/^/    out: /' <(tr -d '\r' <"$1.out")
    tr '\r' '\n' <"$1.err" | grep -v '^$' | tail -n 8 | sed 's/^/    err: /'
}

expect_flash() {
    cmp -s "$1" export.bin || fail "$2: the flash of $1 differs from the package's export"
}

# Every run starts at once; the checks come after.
set +e
wine_run "$cli" upgrade package.hex --device emulator:a.bin --device "emulator+noack@#3x20:b b.bin" \
    --record named.jsonl >named.out 2>named.err &
named=$!
wine_run "$cli" upgrade package.hex --all --device "emulator:c.bin;emulator:d.bin" \
    --record all.jsonl >all.out 2>all.err &
all=$!
start_probed() { # NAME devices...
    local name=$1
    shift
    mkdir -p "$name.triggers"
    local devices=()
    for device in "$@"; do devices+=(--device "emulator:$device"); done
    wine_run "$probe" "$name.triggers" upgrade package.hex "${devices[@]}" --record "$name.jsonl" \
        >"$name.out" 2>"$name.err" &
}
start_probed once e.bin f.bin
once=$!
start_probed twice g.bin h.bin
twice=$!
start_probed closed i.bin j.bin
closed=$!
# (exec: the process to kill is Wine's for the supervisor, not a subshell's.)
(exec wine "$cli" upgrade package.hex --device emulator:k.bin --device emulator:l.bin \
    --record orphaned.jsonl >orphaned.out 2>orphaned.err) &
orphaned=$!

# Ctrl-C once: a warning, and the runs go on to their end.
if wait_for once.err "%" 120; then
    echo c >once.triggers/1
    wait_for once.err "press Ctrl-C again within 5 s to stop every run" 30 ||
        fail "once: no warning after the first Ctrl-C"
else
    fail "once: no progress within 120 s"
fi
# Ctrl-C, then Ctrl-Break within 5 s: every run stops. Should the machine be so slow that the
# second came too late (it only warns again), the next one is sent at once.
if wait_for twice.err "%" 120; then
    echo c >twice.triggers/1
    wait_for twice.err "press Ctrl-C again within 5 s to stop every run" 30 ||
        fail "twice: no warning after the first Ctrl-C"
    for n in 2 3 4 5; do
        echo break >"twice.triggers/$n"
        for _ in $(seq 300); do
            tr '\r' '\n' <twice.err | grep -qF "stopping every run" && break 2
            [ "$(tr '\r' '\n' <twice.err | grep -cF "press Ctrl-C again within 5 s")" -ge "$n" ] && break
            sleep 0.1
        done
    done
else
    fail "twice: no progress within 120 s"
fi
# The supervisor killed mid-run: its device processes go on to the end of their runs.
if wait_for orphaned.err "%" 120; then
    kill -KILL "$orphaned"
    { wait "$orphaned"; } 2>/dev/null # without the shell's "Killed"
    [ $? -eq 137 ] || fail "orphaned: the supervisor was not killed mid-run"
    cmp -s k.bin export.bin && fail "orphaned: k.bin was complete before the supervisor was killed"
else
    fail "orphaned: no progress within 120 s"
fi
# The console closed.
if wait_for closed.err "%" 120; then
    echo close >closed.triggers/1
else
    fail "closed: no progress within 120 s"
fi

# Each run ends within 300 s of the start, or the test tells which Windows processes are left.
finish() { # PID NAME
    local pid=$1 name=$2
    for _ in $(seq 3000); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        fail "$name: still running after 300 s; Wine's processes:"
        winedbg --command "info process" 2>&1 | sed 's/^/    /'
        kill "$pid"
    fi
    wait "$pid"
}
finish "$named" named; named_status=$?
finish "$all" all; all_status=$?
finish "$once" once; once_status=$?
finish "$twice" twice; twice_status=$?
finish "$closed" closed; closed_status=$?
set -e

# --device twice, one of them failing.
before=$failures
[ "$named_status" -eq 5 ] || fail "named: exit status $named_status (want 5: one run failed)"
[[ "$(row_of named emulator:a.bin)" == *"$SUCCEEDED"* ]] || fail "named: a.bin's row is no success"
[[ "$(row_of named "emulator+noack@#3x20:b b.bin")" == *"$FAILED"* ]] ||
    fail "named: b b.bin's row is no failure"
expect_flash a.bin named
[ "$(records_of named.jsonl)" = "$(printf '%s\n' 'emulator+noack@#3x20:b b.bin=failed:5' 'emulator:a.bin=succeeded:0')" ] ||
    fail "named: the record lines: $(records_of named.jsonl | tr '\n' ' ')"
[ "$failures" -eq "$before" ] && echo "ok: --device twice: a.bin upgraded, b b.bin failed on its own" || show named

# --all.
before=$failures
[ "$all_status" -eq 0 ] || fail "all: exit status $all_status"
for device in c.bin d.bin; do
    [[ "$(row_of all "emulator:$device")" == *"$SUCCEEDED"* ]] || fail "all: $device's row is no success"
    expect_flash "$device" all
done
[ "$(records_of all.jsonl)" = "$(printf '%s\n' 'emulator:c.bin=succeeded:0' 'emulator:d.bin=succeeded:0')" ] ||
    fail "all: the record lines: $(records_of all.jsonl | tr '\n' ' ')"
[ "$failures" -eq "$before" ] && echo "ok: --all: both devices upgraded" || show all

# Ctrl-C once.
before=$failures
[ "$once_status" -eq 0 ] || fail "once: exit status $once_status (the runs should have gone on)"
for device in e.bin f.bin; do expect_flash "$device" once; done
[ "$(records_of once.jsonl)" = "$(printf '%s\n' 'emulator:e.bin=succeeded:0' 'emulator:f.bin=succeeded:0')" ] ||
    fail "once: the record lines: $(records_of once.jsonl | tr '\n' ' ')"
[ "$failures" -eq "$before" ] && echo "ok: one Ctrl-C: warned, both runs went on to succeed" || show once

# Ctrl-C and Ctrl-Break; the console closed.
for name in twice closed; do
    before=$failures
    status_var=${name}_status
    [ "${!status_var}" -eq 5 ] || fail "$name: exit status ${!status_var} (want 5)"
    wait_for "$name.err" "stopping every run; the devices are half-written" 1 ||
        fail "$name: no stop line"
    ! grep -q "the handler returned" "$name.err" || fail "$name: the handler returned before the end"
    case $name in twice) devices="g.bin h.bin" ;; closed) devices="i.bin j.bin" ;; esac
    expected=()
    for device in $devices; do
        [[ "$(row_of "$name" "emulator:$device")" == *"stopped after"* ]] ||
            fail "$name: $device's row does not say it was stopped"
        [ "$(stat -c %s "$device" 2>/dev/null)" = 16777216 ] ||
            fail "$name: the emulated flash of $device was not saved"
        expected+=("emulator:$device=stopped:5")
    done
    [ "$(records_of "$name.jsonl")" = "$(printf '%s\n' "${expected[@]}")" ] ||
        fail "$name: the record lines: $(records_of "$name.jsonl" | tr '\n' ' ')"
    [ "$failures" -eq "$before" ] && echo "ok: $name: every run stopped, recorded, flash saved" ||
        show "$name"
done

before=$failures
for device in k.bin l.bin; do
    for _ in $(seq 1500); do
        cmp -s "$device" export.bin && break
        sleep 0.1
    done
    expect_flash "$device" orphaned
done
# Only the device processes are left to write these lines; each writes its own after its flash
# is saved.
for _ in $(seq 300); do
    [ "$(grep -c . orphaned.jsonl 2>/dev/null)" -ge 2 ] && break
    sleep 0.1
done
[ "$(records_of orphaned.jsonl)" = "$(printf '%s\n' 'emulator:k.bin=succeeded:0' 'emulator:l.bin=succeeded:0')" ] ||
    fail "orphaned: the record lines: $(records_of orphaned.jsonl | tr '\n' ' ')"
[ "$failures" -eq "$before" ] &&
    echo "ok: orphaned: both device processes finished and recorded their runs after the supervisor was killed"
[ "$failures" -eq 0 ]
