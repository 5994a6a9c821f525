#!/usr/bin/env bash
# keelflash-cli.exe upgrades the emulator under Wine with the sample package: the emulated flash
# equals keelflash-cli.exe export of the package, and both equal the Linux build's export.
#   cli-upgrade.sh WINDOWS_BUILD_DIR SAMPLE_PACKAGE LINUX_KEELFLASH_CLI
KEELFLASH_WINDOWS_BUILD=$1
sample=$2
linux_cli=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-prelude.sh"

cli=$KEELFLASH_WINDOWS_BUILD/bin/keelflash-cli.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$sample" "$work/package.hex"
cd "$work"

started=$(date +%s.%N)
set +e
ORVUSB_EMULATOR_FLASH=flash.bin wine_run "$cli" upgrade package.hex --device emulator \
    >upgrade.out 2>upgrade.err &
runner=$!
# Meanwhile a second emulator on the same flash file is refused: the first holds its lock
# (LockFileEx on flash.bin.lock) from its first progress line on. A fixed pause raced Wine's own
# start on a busy machine, and whichever came first held the lock.
for _ in $(seq 1200); do
    grep -q 'upgrade: ' upgrade.err 2>/dev/null && break
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q 'upgrade: ' upgrade.err 2>/dev/null; then
    echo "FAIL: the first upgrade printed no progress within 120 s:"
    tr '\r' '\n' <upgrade.err | sed 's/^/    /'
    exit 1
fi
ORVUSB_EMULATOR_FLASH=flash.bin wine_run "$cli" upgrade package.hex --device emulator \
    >second.out 2>second.err
second=$?
wait "$runner"
status=$?
set -e
if [ "$second" -ne 6 ] || ! grep -q 'in use by another process' second.err; then
    echo "FAIL: a second emulator on the same flash file was not refused (status $second):"
    tr -d '\r' <second.err | sed 's/^/    /'
    exit 1
fi
echo "ok: a second emulator on the same flash file: $(tr -d '\r' <second.err | tail -n 1)"
seconds=$(echo "$(date +%s.%N) - $started" | bc)
tr -d '\r' <upgrade.out >upgrade.txt
echo "upgrade under Wine: exit status $status after ${seconds} s"
sed 's/^/    /' upgrade.txt
tr '\r' '\n' <upgrade.err | grep -v '^$' | tail -3 | sed 's/^/    /'
[ "$status" -eq 0 ] || { echo "FAIL: the upgrade did not succeed"; exit 1; }
[ "$(tail -n 1 upgrade.txt)" = "升级成功" ] || { echo "FAIL: stdout does not end in 升级成功"; exit 1; }
[ -f flash.bin ] || { echo "FAIL: the emulator wrote no flash file"; exit 1; }

wine_run "$cli" export package.hex -o windows-export.bin >/dev/null
"$linux_cli" export package.hex -o linux-export.bin >/dev/null
cmp flash.bin windows-export.bin || { echo "FAIL: the emulated flash differs from the export"; exit 1; }
cmp windows-export.bin linux-export.bin ||
    { echo "FAIL: the Windows build's export differs from the Linux build's"; exit 1; }
echo "ok: flash file, Windows export and Linux export are the same $(stat -c %s flash.bin) bytes"
