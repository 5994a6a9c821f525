# The tests' common part: one line per check (TAP-like), and the exit status at the end.
# Each test sources it from the source tree's root, where autopkgtest runs it.
set -u
failures=0
fail() { echo "not ok - $*"; failures=$((failures + 1)); }
pass() { echo "ok - $*"; }
check() { local what=$1; shift; if "$@" >/dev/null 2>&1; then pass "$what"; else fail "$what"; fi; }
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
}
version=$(sed -n 's/^project(Keelflash VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tmp=${AUTOPKGTEST_TMP:-$(mktemp -d)}
# An empty folder of the test's own, to run the programs from and to find left behind files in.
empty=$(mktemp -d "$tmp/empty.XXXXXX")
