#!/usr/bin/env bash
# Installs the built packages on this machine (as root), checks that each piece works where the
# system expects it, and purges them again, checking that nothing is left behind.
#   scripts/check-packages.sh PACKAGE_DIR     (the folder scripts/package.sh wrote the .debs to)
set -uo pipefail
dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(Keelflash VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
debs=("$dir"/keelflash_"$version"_*.deb "$dir"/python3-hostlink_"$version"_*.deb)
for deb in "${debs[@]}"; do
    [ -f "$deb" ] || { echo "packages: $deb is missing (run scripts/package.sh)" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "packages: installing needs root" >&2; exit 1; }
# One install-check-purge at a time on a machine: two runs would purge each other's packages.
exec 9>/tmp/keelflash-apt.lock
flock 9
for package in keelflash python3-hostlink; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
        echo "packages: $package is installed already; purge it first" >&2
        exit 1
    fi
done

failures=0
fail() { echo "not ok - $*"; failures=$((failures + 1)); }
pass() { echo "ok - $*"; }
check() { local what=$1; shift; if "$@" >/dev/null 2>&1; then pass "$what"; else fail "$what"; fi; }

# What the packages could leave: anything named after them, or the MIME type they define.
traces() {
    find /etc /usr /lib /var/lib -xdev \( -path /var/lib/apt -o -path /var/lib/dpkg \) -prune -o \
        \( -iname '*keelflash*' -o -iname '*hostlink*' -o -iname '*OrvUSBDevAdv*' -o -name 'x-ihex*' \) \
        -print 2>/dev/null | LC_ALL=C sort
}
before=$(traces)

export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "${debs[@]}" "$work/"
echo "packages: apt-get install ${debs[*]##*/}"
(cd "$work" && apt-get install -y -q --no-install-recommends ./*.deb) >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; exit 1; }
for package in keelflash python3-hostlink; do
    echo "packages: dpkg -L $package"
    dpkg -L "$package" | sed 's/^/  /'
done

empty=$(mktemp -d)
check "keelflash-cli --version says keelflash-cli $version" \
    test "$(cd "$empty" && keelflash-cli --version)" = "keelflash-cli $version"
/usr/bin/python3 "$here/tests/kernel/usb/make_package.py" "$work/firmware.hex" 6 0 17 3766 >/dev/null
check "keelflash-cli info PACKAGE from another folder" sh -c "cd '$empty' && keelflash-cli info '$work/firmware.hex'"
check "keelflash-cli info with the package's fixed name in the current folder" \
    sh -c "cp '$work/firmware.hex' '$empty/Velmo905pro升级包.HEX' && cd '$empty' && keelflash-cli info && rm -f Velmo905pro升级包.HEX"
# A whole upgrade at the device's pace (about 40 s) through the installed device library.
check "keelflash-cli upgrade of the emulator" \
    sh -c "cd '$empty' && ORVUSB_DEVICE=emulator ORVUSB_EMULATOR_FAULTS= keelflash-cli upgrade '$work/firmware.hex' | tail -n 1 | grep -qx '升级成功'"
check '/usr/bin/python3 -c "import _hostlink" from an empty folder' \
    sh -c "cd '$empty' && /usr/bin/python3 -c 'import _hostlink'"
rm -f "$empty"/stdout.log "$empty"/stderr.log
check "hostlink-monitor loads the installed module" sh -c "cd '$empty' && echo | hostlink-monitor"
rm -f "$empty"/stdout.log "$empty"/stderr.log
check "man keelflash-cli opens" sh -c "MANPAGER=cat man keelflash-cli | grep -q 'EXIT STATUS'"
check "man Keelflash opens" sh -c "MANPAGER=cat man Keelflash | grep -q 'Keelflash'"
check "desktop-file-validate accepts the installed entry" \
    desktop-file-validate /usr/share/applications/keelflash.desktop
check "the udev rule is in /lib/udev/rules.d" test -f /lib/udev/rules.d/70-keelflash.rules
check "the module's hidraw rule is in /lib/udev/rules.d" \
    test -f /lib/udev/rules.d/70-keelflash-hidraw.rules
check "python3-hostlink owns the hidraw rule" \
    sh -c "dpkg -L python3-hostlink | grep -qx /lib/udev/rules.d/70-keelflash-hidraw.rules"
check "the MIME database knows text/x-ihex" test -f /usr/share/mime/text/x-ihex.xml
check "the bash completion is in place" test -f /usr/share/bash-completion/completions/keelflash-cli
check "the device library's folder is private" test -f "$(dpkg -L keelflash | grep '/keelflash/libOrvUSBDevAdv.so.1$')"
rmdir "$empty" 2>/dev/null || fail "an empty folder was left with files in it: $(ls -A "$empty")"

echo "packages: apt-get purge keelflash python3-hostlink"
apt-get purge -y -q keelflash python3-hostlink >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; exit 1; }
for package in keelflash python3-hostlink; do
    check "$package is gone from dpkg's database" \
        sh -c "! dpkg-query -W -f='\${Status}' $package 2>/dev/null | grep -q ."
done
after=$(traces)
left=$(comm -13 <(echo "$before") <(echo "$after"))
check "the purge left nothing behind${left:+: $left}" test -z "$left"

if [ "$failures" -ne 0 ]; then
    echo "packages: $failures check(s) failed"
    exit 1
fi
echo "packages: installed, checked and purged"
