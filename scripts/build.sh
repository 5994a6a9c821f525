#!/usr/bin/env bash
# Configures and builds the kit into BUILD_DIR (default: build/ in the source tree).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
jobs=${JOBS:-$(nproc)}
echo "build: configuring $build"
cmake -S "$here" -B "$build" -G Ninja "$@"
echo "build: building with $jobs jobs"
cmake --build "$build" -j "$jobs"
