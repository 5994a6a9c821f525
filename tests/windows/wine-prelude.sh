# Sourced by the Windows tests: runs Windows programs under Wine in a prefix of the build tree's
# own, and turns "Wine cannot start here" into CTest's skip status (77) with the reason.
#   wine_run PROGRAM.exe ARGS...    runs it, its exit status is the program's
set -euo pipefail

SKIPPED=77
skip() {
    echo "SKIPPED: $*" >&2
    exit $SKIPPED
}

: "${KEELFLASH_WINDOWS_BUILD:?the Windows build tree}"
export WINEPREFIX=${WINEPREFIX:-$KEELFLASH_WINDOWS_BUILD/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# No display: Wine's hidden windows complain without one, console programs run all the same.
unset DISPLAY

command -v wine >/dev/null 2>&1 || skip "wine is not installed (scripts/setup.sh --windows)"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # The first start makes the prefix (some 15 s); several tests may get here at once.
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            wineboot --init >/dev/null 2>&1 || true
            wineserver --wait >/dev/null 2>&1 || true
        fi
    ) 9>"$KEELFLASH_WINDOWS_BUILD/wine-prefix.lock"
fi
[ -f "$WINEPREFIX/system.reg" ] || skip "wine could not create its prefix in $WINEPREFIX"

wine_run() {
    wine "$@"
}
