#!/usr/bin/env bash
# Pace of a whole upgrade: keelflash-cli upgrade as a process on the emulator, with real pauses,
# against the floor that the run's fixed pauses set:
#   floor = 3767 * 10 ms + D * 2 ms + 1 ms   (D blocks with data, no failures)
# for a package of 3767 blocks of random data and for an all-blank package. Target: time/floor
# at most 1.02 for each.
#   upgrade_pace.sh [KEELFLASH_CLI]        (RUNS=n runs each and reports the median)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cli=${1:-${BUILD_DIR:-$here/build}/keelflash/cli/keelflash-cli}
runs=${RUNS:-1}
[ -x "$cli" ] || { echo "upgrade_pace: no keelflash-cli at $cli (build first)" >&2; exit 1; }
command -v srec_cat >/dev/null || { echo "upgrade_pace: srec_cat is missing (Debian package srecord)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/keelflash-upgrade-pace.XXXXXX")
trap 'rm -rf "$work"' EXIT

# 3767 blocks of random data in 16-byte records, as the package reader's benchmark makes them.
head -c $((3767 * 4096)) /dev/urandom >"$work/random.bin"
srec_cat "$work/random.bin" -binary -o "$work/random.hex" -intel -line-length=43 \
    -disable=exec_start_address
printf ':00000001FF\r\n' >"$work/blank.hex"

blocks_of() { # D: the blocks with data among 0..3766, as keelflash-cli info counts them
    "$cli" info --json "$1" | python3 -c 'import json, sys; print(json.load(sys.stdin)["blocks"])'
}

measure() { # one run; prints microseconds
    local package=$1 start end
    rm -f "$work/flash.bin"
    start=$(date +%s%N)
    ORVUSB_EMULATOR_FLASH="$work/flash.bin" ORVUSB_EMULATOR_FAULTS= \
        "$cli" upgrade "$package" --device emulator >"$work/out" 2>"$work/err" || {
        echo "upgrade_pace: the upgrade failed:" >&2
        cat "$work/out" "$work/err" >&2
        exit 1
    }
    end=$(date +%s%N)
    grep -qx '升级成功' "$work/out" || { echo "upgrade_pace: no success text" >&2; exit 1; }
    echo $(((end - start) / 1000))
}

worst=0
for name in random blank; do
    package="$work/$name.hex"
    d=$(blocks_of "$package")
    floor_us=$(((3767 * 10 + d * 2 + 1) * 1000))
    times=()
    for ((i = 0; i < runs; i++)); do
        times+=("$(measure "$package")")
    done
    median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    python3 - "$name" "$d" "$median" "$floor_us" "$runs" <<'PY'
import sys
name, d, took, floor, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
ratio = took / floor
print(f"upgrade {name:6s} D={d:4d}  time {took / 1e6:8.3f} s  floor {floor / 1e6:8.3f} s  "
      f"time/floor {ratio:.4f}  (target <= 1.02, median of {runs})  {'ok' if ratio <= 1.02 else 'OVER'}")
PY
    worst=$(python3 -c "print(max($worst, $median / $floor_us))")
done
python3 -c "import sys; sys.exit(0 if $worst <= 1.02 else 1)"
