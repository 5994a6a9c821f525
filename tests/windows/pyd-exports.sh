#!/usr/bin/env bash
# _hostlink.pyd exports exactly init_hostlink and main, and imports python27.dll (only the entry
# points its .def lists), hid.dll, setupapi.dll, kernel32.dll and the C run-time, nothing else.
#   pyd-exports.sh OBJDUMP _hostlink.pyd python27.def
set -euo pipefail
objdump=$1 pyd=$2 def=$3
failures=0
fail() { echo "FAIL: $*"; failures=1; }
dump=$("$objdump" -p "$pyd")

exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[ *[0-9]*\] //p' |
          LC_ALL=C sort | tr '\n' ' ')
echo "exports: $exports"
[ "$exports" = "init_hostlink main " ] || fail "the exports are not exactly init_hostlink and main"

imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | LC_ALL=C sort | tr '\n' ' ')
echo "imports: $imports"
[ "$imports" = "hid.dll kernel32.dll msvcrt.dll python27.dll setupapi.dll " ] ||
    fail "the imports are not exactly python27, hid, setupapi, kernel32 and msvcrt"

used=$(sed -n '/DLL Name: python27.dll/,/^$/p' <<<"$dump" | awk 'NF == 3 && $2 ~ /^[0-9]+$/ { print $3 }' |
       LC_ALL=C sort | tr '\n' ' ')
listed=$(sed -n '/^EXPORTS/,$p' "$def" | awk 'NR > 1 && $1 !~ /^;/ && NF { print $1 }' | LC_ALL=C sort |
         tr '\n' ' ')
echo "from python27.dll: $used"
[ "$used" = "$listed" ] || fail "python27.dll's entry points used ($used) are not the .def's ($listed)"
exit $failures
