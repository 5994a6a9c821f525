#!/usr/bin/env bash
# Runs CI as CI does (`CI=true bash .ci/run`, no standard input) on a fresh clone of this tree's
# HEAD, pinned to two cores, the smallest machine it must fit; the total comes last.
#   scripts/time-ci-on-two-cores.sh [CPUS]    (default 0,1: a list as taskset -c takes it)
# Nothing is cached between runs but the Debian packages already installed. The clone's output
# is kept in LOG (default: ci-two-cores.log in the clone's parent folder, printed at the end).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cpus=${1:-0,1}
work=$(mktemp -d /tmp/keelflash-ci.XXXXXX)
log=${LOG:-$work/ci-two-cores.log}
git clone -q --no-local "$here" "$work/keelflash"
echo "ci-two-cores: $(git -C "$work/keelflash" log -1 --format='%h %s')"
echo "ci-two-cores: CI=true taskset -c $cpus bash .ci/run in $work/keelflash (log: $log)"
started=$SECONDS
status=0
(cd "$work/keelflash" && CI=true taskset -c "$cpus" bash .ci/run </dev/null >"$log" 2>&1) ||
    status=$?
elapsed=$((SECONDS - started))
grep -E '^(=== |ci: |  *[0-9]+ s  )' "$log" || true
rm -rf "$work/keelflash"
[ "$status" -eq 0 ] || echo "ci-two-cores: .ci/run failed with status $status (see $log)"
echo "ci-two-cores: $(nproc --all) cores here, pinned to $cpus: total $elapsed s ($((elapsed / 60)) min $((elapsed % 60)) s)"
exit "$status"
