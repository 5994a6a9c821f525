#!/usr/bin/env bash
# `cmake --install` puts the program, the device library it loads, the desktop entry and the icon
# where a desktop finds them, and the program carries its version block.
#   InstalledProgram.sh BUILD_DIR VERSION INSTALL_PREFIX
set -euo pipefail
build=$1 version=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# Staged, as a package build does: some folders (udev's) are absolute.
DESTDIR="$stage" cmake --install "$build" >/dev/null
prefix=$stage$3

fail() { echo "installed-program: $*" >&2; exit 1; }
for file in bin/Keelflash share/applications/keelflash.desktop \
            share/icons/hicolor/48x48/apps/keelflash.png \
            share/icons/hicolor/scalable/apps/keelflash.svg; do
    [ -s "$prefix/$file" ] || fail "$file is missing"
done
grep -qx 'Exec=Keelflash %f' "$prefix/share/applications/keelflash.desktop" || fail "desktop entry has no Exec"
grep -qx 'Icon=keelflash' "$prefix/share/applications/keelflash.desktop" || fail "desktop entry has no Icon"
grep -qx "X-Keelflash-Version=$version" "$prefix/share/applications/keelflash.desktop" ||
    fail "desktop entry does not carry version $version"
libraries=$(ldd "$prefix/bin/Keelflash" 2>&1) || true
grep -q "libOrvUSBDevAdv.so.1 => $prefix/" <<<"$libraries" ||
    fail "the installed program does not find the installed device library:
$(grep -i orvusb <<<"$libraries"; readelf -d "$prefix/bin/Keelflash" | grep -i 'runpath\|rpath')"
readelf -p .keelflash.version "$prefix/bin/Keelflash" | grep -q "FileVersion=$version" ||
    fail "the program's version block does not say $version"
echo "installed-program: program, library, desktop entry and icon in place, version $version"
