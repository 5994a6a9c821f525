#!/usr/bin/env bash
# OrvUSBDevAdv.dll exports the two pipe calls under their plain names (no @16), with the Windows
# API calling convention, and its import library binds a caller's __stdcall references to them.
# Every function the library's headers declare (ORVUSB_API) is exported, so that a function added
# to a header but not to OrvUSBDevAdv.def is caught here rather than by a program's loader.
#   orvusb-exports.sh OBJDUMP NM OrvUSBDevAdv.dll libOrvUSBDevAdv.dll.a keelflash-cli.exe HEADER...
set -euo pipefail
objdump=$1 nm=$2 dll=$3 implib=$4 program=$5
shift 5
declared=$(cat "$@" | tr '\n' ' ' | grep -o 'ORVUSB_API [^(]*(' | sed 's/.*[ *]\([A-Za-z_0-9]*\)($/\1/' |
           grep -v '^__attribute__$')
failures=0
fail() { echo "FAIL: $*"; failures=1; }

exports=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          sed -n 's/^\s*\[ *[0-9]*\] //p')
echo "exports of $(basename "$dll"): $(echo $exports)"
[ -n "$declared" ] || fail "no ORVUSB_API function found in the headers"
for name in $declared; do
    grep -qx "$name" <<<"$exports" || fail "$name is not exported under its plain name"
done
grep -q '@' <<<"$exports" && fail "decorated names are exported: $(grep '@' <<<"$exports")"

# The called function removes its four 32-bit arguments: ret 16 ends both pipe calls, and
# callers reach them through the decorated symbols that the import library provides.
symbols=$("$nm" "$implib")
for name in OrvUSBAdv_WriteData OrvUSBAdv_ReadData; do
    grep -q " __imp__${name}@16$" <<<"$symbols" ||
        fail "the import library has no __imp__${name}@16 for __stdcall callers"
done

for name in OrvUSBAdv_WriteData OrvUSBAdv_ReadData; do
    returns=$("$objdump" -d --disassemble="_${name}@16" "$dll" | grep -E '\sret' || true)
    [ -n "$returns" ] && ! grep -qvE 'ret\s+\$0x10$' <<<"$returns" ||
        fail "$name does not remove its 16 bytes of arguments on return: $(echo $returns)"
done

# The program imports the plain names from OrvUSBDevAdv.dll.
imported=$("$objdump" -p "$program" | sed -n '/DLL Name: OrvUSBDevAdv.dll/,/^$/p')
for name in OrvUSBAdv_WriteData OrvUSBAdv_ReadData; do
    grep -qE "^\s+[0-9a-f]+\s+[0-9]+\s+${name}$" <<<"$imported" ||
        fail "$(basename "$program") does not import $name by its plain name"
done
exit $failures
