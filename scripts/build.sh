#!/usr/bin/env bash
# Configures and builds the kit into BUILD_DIR (default: build/ in the source tree), with warnings
# as errors (KEELFLASH_WERROR=ON; later arguments, e.g. -DKEELFLASH_WERROR=OFF, win).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
jobs=${JOBS:-$(nproc)}
echo "build: configuring $build"
cmake -S "$here" -B "$build" -G Ninja -DKEELFLASH_WERROR=ON "$@"
echo "build: building with $jobs jobs"
cmake --build "$build" -j "$jobs"
