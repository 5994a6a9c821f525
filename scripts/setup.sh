#!/usr/bin/env bash
# Installs, from Debian's own packages, whatever this machine lacks to build, run and test the kit.
# Works as root, or as a normal user through sudo. Installs nothing that is already there.
#   scripts/setup.sh            everything (build, window, module, tests, kernel test bed)
#   scripts/setup.sh --udev     also install the udev rule that lets the logged-in user open the device
set -euo pipefail

# Groups of packages; add a package to the group that needs it.
build=(cmake ninja-build pkg-config g++ make libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
       nettle-dev nlohmann-json3-dev)
usb=(libusb-1.0-0-dev libudev-dev)
gui=(qt6-base-dev fonts-wqy-microhei)
hostlink=(python3-dev)
tests=(srecord binutils clang libclang-rt-14-dev xvfb xauth xdotool imagemagick x11-apps openbox libsm-dev)
testbed=(qemu-system-x86 busybox-static cpio kmod usbutils xz-utils)

want_udev=0
for arg in "$@"; do
    case "$arg" in
        --udev) want_udev=1 ;;
        -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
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

missing=()
for pkg in "${build[@]}" "${usb[@]}" "${gui[@]}" "${hostlink[@]}" "${tests[@]}" "${testbed[@]}"; do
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
