#!/usr/bin/env bash
# Builds the Debian packages keelflash-cli, keelflash and python3-hostlink from this tree and
# lints them.
#   scripts/package.sh [OUT_DIR]      (default: build-package/ in the source tree)
# The tracked files of the tree (as they are in the work tree; nothing untracked, so no build
# folder or stray output goes into the package's source) are copied to OUT_DIR/keelflash-VERSION,
# built there with dpkg-buildpackage -us -uc -b, and the packages land in OUT_DIR. lintian must
# report no error and no warning. DEB_BUILD_OPTIONS is passed through (nocheck skips the tests,
# parallel=N sets the jobs; default parallel=$JOBS or nproc).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$here/build-package}" && cd "${1:-$here/build-package}" && pwd)
version=$(sed -n 's/^project(Keelflash VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt's project()" >&2; exit 1; }
source_dir="$out/keelflash-$version"
packages=(keelflash-cli keelflash python3-hostlink)

echo "package: copying the tracked files to $source_dir"
rm -rf "$source_dir"
mkdir -p "$source_dir"
if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$here" && git ls-files -z --cached |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar -c --null -T - -f -) | tar -x -C "$source_dir"
else
    echo "package: $here is no git work tree; copying it without its build folders"
    tar -C "$here" --exclude='./build*' --exclude=./debian/build --exclude=./debian/tmp \
        -c -f - . | tar -x -C "$source_dir"
fi

cd "$source_dir"
dpkg-checkbuilddeps || { echo "package: install the build dependencies first (scripts/setup.sh)" >&2; exit 1; }
for package in "${packages[@]}"; do
    rm -f "$out/${package}_${version}"_*.deb "$out/${package}-dbgsym_${version}"_*.deb
done
rm -f "$out"/keelflash_"$version"_*.changes "$out"/keelflash_"$version"_*.buildinfo
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=${JOBS:-$(nproc)}}"
echo "package: dpkg-buildpackage -us -uc -b (DEB_BUILD_OPTIONS=$DEB_BUILD_OPTIONS)"
dpkg-buildpackage -us -uc -b

changes=$(ls "$out"/keelflash_"$version"_*.changes)
echo "package: lintian $changes"
lintian --fail-on error,warning --tag-display-limit 0 "$changes" || {
    echo "package: lintian reports errors or warnings" >&2
    exit 1
}
echo "package: built and linted:"
for package in "${packages[@]}"; do
    ls -1 "$out/${package}_${version}"_*.deb
done
