#!/usr/bin/env bash
# Every program and library of the Windows build imports only DLLs that every Windows has (and
# OrvUSBDevAdv.dll, ours): the C++ and GCC run-times and winpthread are linked in statically.
#   system-dlls.sh OBJDUMP FILE...
set -euo pipefail
objdump=$1
shift
# What Windows itself ships, as the programs name them.
system='^(KERNEL32|USER32|GDI32|COMCTL32|COMDLG32|ADVAPI32|SHELL32|OLE32|OLEAUT32|UUID|WINMM|SETUPAPI|HID|WINUSB|BCRYPT|msvcrt|ntdll|api-ms-win-.*)\.dll$'
failures=0
for file in "$@"; do
    imports=$("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
    [ -n "$imports" ] || { echo "FAIL: $file imports nothing (not a Windows program?)"; failures=1; }
    for dll in $imports; do
        if ! grep -qiE "$system" <<<"$dll" && [ "$dll" != OrvUSBDevAdv.dll ]; then
            echo "FAIL: $(basename "$file") imports $dll, which a user's Windows does not have"
            failures=1
        fi
    done
    echo "$(basename "$file"): $(echo $imports)"
done
exit $failures
