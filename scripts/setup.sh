#!/usr/bin/env bash
# Installs, from Debian's own packages, whatever this machine lacks to build, run and test the kit.
# Works as root, or as a normal user through sudo. Installs nothing that is already there.
#   scripts/setup.sh            everything (build, window, module, tests, kernel test bed, packaging)
#   scripts/setup.sh --udev     also install the udev rule that lets the logged-in user open the device
#   scripts/setup.sh --windows  also the Windows cross-build and Wine (adds the i386 architecture)
#   scripts/setup.sh --windows-only   only the Windows cross-build and Wine (scripts/build-windows.sh)
set -euo pipefail

# Groups of packages; add a package to the group that needs it.
build=(cmake ninja-build pkg-config g++ make libcli11-dev nettle-dev nlohmann-json3-dev)
usb=(libusb-1.0-0-dev)
gui=(qt6-base-dev fonts-wqy-microhei)
hostlink=(python3-dev libudev-dev)
tests=(libgtest-dev libgmock-dev libbenchmark-dev srecord binutils clang clang-format
       libclang-rt-14-dev xvfb xauth xdotool imagemagick x11-apps openbox libsm-dev
       man-db desktop-file-utils bash-completion)
# udev: started inside the test bed's VM for the station tests.
testbed=(qemu-system-x86 busybox-static cpio kmod usbutils xz-utils udev)
# Building and checking the Debian packages (scripts/package.sh).
package=(debhelper dh-python dpkg-dev fakeroot lintian)
# The Windows build and its tests under Wine; only scripts/build-windows.sh and scripts/test ask for it.
# Keelflash.exe's test runs it on Xvfb and draws its Chinese texts with the host's CJK face.
windows=(g++-mingw-w64-i686-posix wine wine32 wine64 nsis googletest libcli11-dev nlohmann-json3-dev locales
         xvfb xauth xdotool imagemagick x11-utils openbox fonts-wqy-microhei)

want_udev=0
want_windows=0
want_kit=1
for arg in "$@"; do
    case "$arg" in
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
if [ "$want_kit" -eq 1 ]; then
    wanted+=("${build[@]}" "${usb[@]}" "${gui[@]}" "${hostlink[@]}" "${tests[@]}" "${testbed[@]}"
             "${package[@]}")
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
