#!/usr/bin/env bash
# Installs, from Debian's own packages, whatever this machine lacks to build, run and test the kit.
# Works as root, or as a normal user through sudo. Installs nothing that is already there.
#   scripts/setup.sh            everything scripts/test and CI use (every group below but windows)
#   scripts/setup.sh --demo     only what scripts/demo builds and runs (add --window for the window)
#   scripts/setup.sh --udev     also install the udev rule that lets the logged-in user open the device
#   scripts/setup.sh --windows  also the Windows cross-build and Wine (adds the i386 architecture)
#   scripts/setup.sh --windows-only   only the Windows cross-build and Wine (scripts/build-windows.sh)
set -euo pipefail

# Groups of packages by what they are for; add a package to the group that needs it.
# Every build: compiler, CMake, and the libraries of the package reader, the digests, the command
# line and its JSON.
build=(cmake ninja-build pkg-config g++ make libcli11-dev nettle-dev nlohmann-json3-dev)
# The device library's USB backend (ORVUSB_USB).
usb=(libusb-1.0-0-dev)
# The window (KEELFLASH_GUI), and a face for its Chinese texts.
gui=(qt6-base-dev fonts-wqy-microhei)
# udev's events for keelflash-cli station (KEELFLASH_UDEV) and the HID module's device walk.
udev=(libudev-dev)
# The Python module (KEELFLASH_HOSTLINK).
hostlink=(python3-dev)
# The tests: GoogleTest, the package tools they compare with, the installed-tree checks, and the
# window's runs under Xvfb (with a session manager of our own over libSM).
tests=(libgtest-dev libgmock-dev srecord binutils man-db desktop-file-utils bash-completion
       xvfb xauth xdotool imagemagick x11-apps openbox libsm-dev libx11-dev)
# CI's format and tidy checks and its clang build with the sanitizers and the fuzz targets.
clang=(clang clang-format clang-tidy libclang-rt-14-dev)
# The kernel-stack tests' VM; udev is started inside it for the station tests.
testbed=(qemu-system-x86 busybox-static cpio kmod usbutils xz-utils udev)
# Building, linting and testing the Debian packages (scripts/package.sh, autopkgtest, and
# systemd-analyze for the station's unit).
package=(debhelper dh-python dpkg-dev fakeroot lintian autopkgtest systemd)
# The Windows build and its tests under Wine; only scripts/build-windows.sh and scripts/test ask for it.
# Keelflash.exe's test runs it on Xvfb and draws its Chinese texts with the host's CJK face.
windows=(g++-mingw-w64-i686-posix wine wine32 wine64 nsis googletest libcli11-dev nlohmann-json3-dev locales
         xvfb xauth xdotool imagemagick x11-utils openbox fonts-wqy-microhei)

want_udev=0
want_windows=0
want_kit=1
want_demo=0
want_window=0
for arg in "$@"; do
    case "$arg" in
        --demo) want_demo=1 ;;
        --window) want_window=1 ;;
        --udev) want_udev=1 ;;
        --windows) want_windows=1 ;;
        --windows-only) want_windows=1; want_kit=0 ;;
        -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
        *) echo "setup: unknown option '$arg'" >&2; exit 1 ;;
    esac
done

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    as_root=()
fi

wanted=()
if [ "$want_demo" -eq 1 ]; then
    wanted+=("${build[@]}" "${usb[@]}")
    [ "$want_window" -eq 1 ] && wanted+=("${gui[@]}")
elif [ "$want_kit" -eq 1 ]; then
    wanted+=("${build[@]}" "${usb[@]}" "${gui[@]}" "${udev[@]}" "${hostlink[@]}" "${tests[@]}"
             "${clang[@]}" "${testbed[@]}" "${package[@]}")
fi
if [ "$want_windows" -eq 1 ]; then
    wanted+=("${windows[@]}")
fi

missing=()
for pkg in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: every package the kit needs is already installed"
else
    if [ "$(id -u)" -ne 0 ] && [ ${#as_root[@]} -eq 0 ]; then
        echo "setup: these Debian packages are missing and installing them needs root or sudo:" >&2
        echo "  ${missing[*]}" >&2
        exit 1
    fi
    echo "setup: installing ${#missing[@]} missing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # wine32 is an i386 package: the architecture has to be known before the package lists are read.
    if [[ " ${missing[*]} " == *" wine32 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "setup: adding the i386 architecture for wine32"
        "${as_root[@]}" dpkg --add-architecture i386
    fi
    "${as_root[@]}" apt-get update -q
    "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
    echo "setup: packages installed"
fi

if [ "$want_udev" -eq 1 ]; then
    here=$(cd "$(dirname "$0")/.." && pwd)
    rule="$here/orvusb/udev/70-keelflash.rules"
    echo "setup: installing $rule into /etc/udev/rules.d/ (gives the logged-in user access to vendor 0xB464 devices)"
    "${as_root[@]}" install -m 0644 "$rule" /etc/udev/rules.d/70-keelflash.rules
    if command -v udevadm >/dev/null 2>&1; then
        "${as_root[@]}" udevadm control --reload-rules || true
        "${as_root[@]}" udevadm trigger --subsystem-match=usb --attr-match=idVendor=b464 || true
    fi
    echo "setup: udev rule installed; unplug and re-plug the device"
fi
