#!/usr/bin/env bash
# Installs the built packages on this machine (as root), runs their installed-package tests
# (debian/tests, through autopkgtest on the installed packages where it is installed, else each
# test script directly), and purges them again, checking that nothing is left behind.
#   scripts/check-packages.sh PACKAGE_DIR     (the folder scripts/package.sh wrote the .debs to)
set -uo pipefail
dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(Keelflash VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
packages=(keelflash-cli keelflash python3-hostlink)
debs=()
for package in "${packages[@]}"; do
    deb=$(ls "$dir/${package}_${version}"_*.deb 2>/dev/null | head -n 1)
    [ -n "$deb" ] || { echo "packages: no ${package}_${version}_*.deb in $dir (run scripts/package.sh)" >&2; exit 1; }
    debs+=("$deb")
done
[ "$(id -u)" -eq 0 ] || { echo "packages: installing needs root" >&2; exit 1; }
# One install-check-purge at a time on a machine: two runs would purge each other's packages.
exec 9>/tmp/keelflash-apt.lock
flock 9
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q installed; then
        echo "packages: $package is installed already; purge it first" >&2
        exit 1
    fi
done

failures=0
fail() { echo "not ok - $*"; failures=$((failures + 1)); }
pass() { echo "ok - $*"; }
check() { local what=$1; shift; if "$@" >/dev/null 2>&1; then pass "$what"; else fail "$what"; fi; }

# What the packages could leave: anything named after them, or the MIME type they define. The
# station's system user and group stay after a purge, as Debian's system users do.
traces() {
    find /etc /usr /lib /var/lib /var/log -xdev \( -path /var/lib/apt -o -path /var/lib/dpkg \) -prune -o \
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
for package in "${packages[@]}"; do
    echo "packages: dpkg -L $package"
    dpkg -L "$package" | sed 's/^/  /'
done

# The tests run from a copy of the tracked source files, as autopkgtest runs them from a source
# tree.
mkdir "$work/source"
if git -C "$here" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$here" && git ls-files -z --cached |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar -c --null -T - -f -) | tar -x -C "$work/source"
else
    tar -C "$here" --exclude='./build*' --exclude=./debian/build -c -f - . | tar -x -C "$work/source"
fi
if command -v autopkgtest >/dev/null; then
    echo "packages: autopkgtest --no-built-binaries on the installed packages (null runner)"
    check "autopkgtest passes (debian/tests)" \
        sh -c "autopkgtest --no-built-binaries '$work/source' -- null >'$work/autopkgtest.log' 2>&1"
    sed -n '/^ok - \|^not ok - /p; /^[a-z-]* *\(PASS\|FAIL\|SKIP\)/p' "$work/autopkgtest.log"
    if grep -q '^not ok' "$work/autopkgtest.log" || ! grep -q 'PASS' "$work/autopkgtest.log"; then
        tail -n 40 "$work/autopkgtest.log"
    fi
else
    echo "packages: autopkgtest is not installed; running debian/tests' scripts directly"
    for test in $(sed -n 's/^Tests: *//p' "$here/debian/tests/control"); do
        mkdir -p "$work/tmp-$test"
        if (cd "$work/source" && AUTOPKGTEST_TMP="$work/tmp-$test" "debian/tests/$test"); then
            pass "debian/tests/$test"
        else
            fail "debian/tests/$test"
        fi
    done
fi

echo "packages: apt-get purge ${packages[*]}"
apt-get purge -y -q "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; exit 1; }
for package in "${packages[@]}"; do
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
