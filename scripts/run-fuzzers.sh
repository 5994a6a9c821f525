#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each, seeded with its corpus.
#   run-fuzzers.sh FUZZ_BUILD_DIR SECONDS_PER_TARGET
# A target is an executable named *_fuzz or *_fuzzer under FUZZ_BUILD_DIR/fuzz; its seeds are
# in the folder NAME.seeds beside it, or seeds/ in its folder (made by the build). New inputs go
# to a scratch corpus, never into the source tree.
set -euo pipefail
build=$1
seconds=${2:-60}
found=0
while IFS= read -r target; do
    found=$((found + 1))
    name=$(basename "$target")
    seeds="$target.seeds"
    [ -d "$seeds" ] || seeds="$(dirname "$target")/seeds"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    echo "fuzz: $name for $seconds s"
    corpus=("$work")
    [ -d "$seeds" ] && corpus+=("$seeds")
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/$name-" "${corpus[@]}" 2>&1 | tail -n 12
    rm -rf "$work"
    trap - EXIT
done < <(find "$build/fuzz" -type f \( -name '*_fuzzer' -o -name '*_fuzz' \) -perm -u+x | sort)
if [ "$found" -eq 0 ]; then
    echo "fuzz: no fuzz targets were built" >&2
    exit 1
fi
echo "fuzz: $found targets ran without a crash"
