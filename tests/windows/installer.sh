#!/usr/bin/env bash
# The Windows installer and zip under Wine: a silent install puts every file of the zip under
# Program Files, with the Start-menu entry and the Add or Remove Programs entry; the installed
# keelflash-cli.exe runs; a second install elsewhere replaces the first; the silent uninstall
# removes every file it put there, the entry and the registry key, and nothing of the user's.
#   installer.sh WINDOWS_BUILD_DIR SETUP_EXE ZIP VERSION
KEELFLASH_WINDOWS_BUILD=$1
setup=$2
zip=$3
version=$4
here=$(cd "$(dirname "$0")" && pwd)
# A prefix of its own: the uninstaller runs on in a copy of itself after it returns, and is
# waited for through the prefix's wineserver, which must not wait for other tests' programs.
export WINEPREFIX=$KEELFLASH_WINDOWS_BUILD/wine-prefix-installer
source "$here/wine-prelude.sh"

[ -f "$setup" ] || { echo "FAIL: $setup was not built"; exit 1; }
[ -f "$zip" ] || { echo "FAIL: $zip was not built"; exit 1; }

drive_c=$WINEPREFIX/drive_c
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Keelflash'
shortcut="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Keelflash.lnk"
failures=0
fail() {
    echo "FAIL: $*"
    failures=1
}
registry() { # registry VALUE: the value of the uninstall key, as the 32-bit installer sees it
    wine reg query "$key" /v "$1" /reg:32 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$1 *REG_[A-Z]* *//p"
}
unix_path() { # C:\a\b -> the prefix's file
    printf '%s/%s' "$drive_c" "$(printf '%s' "${1#[Cc]:\\}" | tr '\\' '/')"
}

# Whatever a run that failed midway left behind.
wine reg delete "$key" /f /reg:32 >/dev/null 2>&1 || true
rm -rf "$drive_c/Program Files (x86)/Keelflash" "$drive_c/Program Files/Keelflash" \
    "$drive_c/KeelflashTest" "$shortcut"

# What the zip holds is what the installer must put in place (besides its uninstaller).
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$zip")
zipped=$unpacked/Keelflash-$version
[ -d "$zipped" ] || { echo "FAIL: the zip holds no folder Keelflash-$version"; exit 1; }
mapfile -t files < <(cd "$zipped" && find . -type f | sed 's|^\./||' | sort)
for wanted in Keelflash.exe keelflash-cli.exe OrvUSBDevAdv.dll hostlink-monitor.exe README.txt \
    LICENSE.txt; do
    printf '%s\n' "${files[@]}" | grep -qx "$wanted" || fail "the zip lacks $wanted"
done
if grep -qv $'\r$' "$zipped/README.txt" "$zipped/LICENSE.txt"; then
    fail "README.txt or LICENSE.txt in the zip has lines without CRLF"
fi
echo "zip: ${files[*]}"

check_installed() { # check_installed UNIX_DIR: every file there, the same bytes as the zip's
    local dir=$1 file
    for file in "${files[@]}"; do
        if [ ! -f "$dir/$file" ]; then
            fail "$file is not installed in $dir"
        elif ! cmp -s "$zipped/$file" "$dir/$file"; then
            fail "the installed $file differs from the zip's"
        fi
    done
    [ -f "$dir/uninstall.exe" ] || fail "no uninstall.exe in $dir"
}

# 1. Per-machine, to the default folder.
wine "$setup" /S || fail "the silent install exited $?"
wineserver --wait
first=$(registry InstallLocation)
case "$first" in
'C:\Program Files'*'\Keelflash') ;;
*) fail "installed to '$first', not to Program Files\\Keelflash" ;;
esac
first_dir=$(unix_path "$first")
check_installed "$first_dir"
[ -f "$shortcut" ] || fail "no Start-menu entry ($shortcut)"
[ "$(registry DisplayName)" = Keelflash ] || fail "DisplayName is '$(registry DisplayName)'"
[ "$(registry DisplayVersion)" = "$version" ] || fail "DisplayVersion is '$(registry DisplayVersion)'"
echo "ok: installed to $first"

# 2. Installed again elsewhere (/D= last; Wine would quote an argument with a space, which
# NSIS does not take): the earlier install is gone.
second='C:\KeelflashTest\kit'
wine "$setup" /S "/D=$second" || fail "the second silent install exited $?"
wineserver --wait
[ "$(registry InstallLocation)" = "$second" ] ||
    fail "InstallLocation is '$(registry InstallLocation)' after installing to $second"
second_dir=$(unix_path "$second")
check_installed "$second_dir"
[ ! -e "$first_dir" ] || fail "the earlier install stayed: $(ls "$first_dir" | tr '\n' ' ')"
version_line=$(wine "$second_dir/keelflash-cli.exe" --version 2>&1 | tr -d '\r')
[ "$version_line" = "keelflash-cli $version" ] ||
    fail "the installed keelflash-cli.exe --version printed '$version_line'"
echo "ok: installed over it to $second; $version_line"

# 3. Uninstalled as Add or Remove Programs does it silently, with a file of the user's beside.
printf 'mine\n' >"$second_dir/notes.txt"
quiet=$(registry QuietUninstallString)
[ -n "$quiet" ] || fail "no QuietUninstallString"
uninstaller=$(sed 's/^"\([^"]*\)".*/\1/' <<<"$quiet")
wine "$uninstaller" /S || fail "the silent uninstall exited $?"
wineserver --wait
for file in "${files[@]}" uninstall.exe; do
    [ ! -e "$second_dir/$file" ] || fail "$file stayed after the uninstall"
done
[ -f "$second_dir/notes.txt" ] || fail "the uninstall removed the user's own file"
[ ! -e "$shortcut" ] || fail "the Start-menu entry stayed after the uninstall"
if wine reg query "$key" /reg:32 >/dev/null 2>&1; then
    fail "the Add or Remove Programs entry stayed after the uninstall"
fi
rm -rf "$drive_c/KeelflashTest"
[ "$failures" -eq 0 ] && echo "ok: uninstalled: no file, entry or key left, the user's file kept"
exit $failures
