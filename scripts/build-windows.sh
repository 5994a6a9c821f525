#!/usr/bin/env bash
# Cross-builds the kit for 32-bit Windows into BUILD_DIR (default: build-windows/ in the source
# tree), installing first whatever Debian packages the Windows build and Wine need.
#   scripts/build-windows.sh [extra cmake arguments]
# The programs (Keelflash.exe, keelflash-cli.exe, OrvUSBDevAdv.dll, hostlink-monitor.exe) are in
# BUILD_DIR/bin, the installer keelflash-setup-VERSION.exe and keelflash-VERSION-windows.zip of
# the same files in BUILD_DIR; `ctest --test-dir BUILD_DIR` runs the Windows tests under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-windows}
jobs=${JOBS:-$(nproc)}
if [ "${KEELFLASH_NO_SETUP:-0}" != 1 ]; then
    bash "$here/scripts/setup.sh" --windows-only
fi
echo "build-windows: configuring $build"
cmake -S "$here" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKEELFLASH_GUI=ON "$@"
echo "build-windows: building with $jobs jobs"
cmake --build "$build" -j "$jobs"
echo "build-windows: installer and zip:" "$build"/keelflash-setup-*.exe "$build"/keelflash-*-windows.zip
