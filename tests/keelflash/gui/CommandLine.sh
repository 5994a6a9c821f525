#!/usr/bin/env bash
# The program's command line, with no display at all: --version and --help answer and exit, a
# wrong option or a second package is a usage error (status 1) that starts no window.
#   CommandLine.sh KEELFLASH VERSION
set -euo pipefail
program=$1 version=$2
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
fail() { echo "command-line: $*" >&2; exit 1; }

out=$("$program" --version) || fail "--version failed"
[ "$out" = "Keelflash $version" ] || fail "--version printed '$out'"
"$program" --help | grep -q '^Usage: Keelflash \[PACKAGE\]' || fail "--help shows no usage"
for args in "--bogus" "one.hex two.hex"; do
    status=0
    # shellcheck disable=SC2086
    "$program" $args >/dev/null 2>"${TMPDIR:-/tmp}/keelflash-usage.$$" || status=$?
    err=$(cat "${TMPDIR:-/tmp}/keelflash-usage.$$")
    rm -f "${TMPDIR:-/tmp}/keelflash-usage.$$"
    [ "$status" -eq 1 ] || fail "'$args': status $status, wanted 1"
    grep -q '^Usage: Keelflash' <<<"$err" || fail "'$args': no usage on standard error"
done
echo "command-line: --version prints 'Keelflash $version'; usage errors exit 1"
