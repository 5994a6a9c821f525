#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each, seeded with its corpus.
#   run-fuzzers.sh FUZZ_BUILD_DIR SECONDS_PER_TARGET
# A target is an executable named *_fuzz or *_fuzzer under FUZZ_BUILD_DIR/fuzz; its seeds are
# in the folder NAME.seeds beside it, or seeds/ in its folder (made by the build). New inputs go
# to a scratch corpus, never into the source tree. Each target is one process on one core, so up
# to JOBS of them (default nproc) run at once; each one's closing lines follow its batch.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t targets < <(find "$build/fuzz" -type f \( -name '*_fuzzer' -o -name '*_fuzz' \) \
                            -perm -u+x | sort)
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz: no fuzz targets were built" >&2
    exit 1
fi

# fuzz_one TARGET: runs it into its own scratch corpus and log; the log's tail is its report.
fuzz_one() {
    local target=$1 name seeds corpus
    name=$(basename "$target")
    seeds="$target.seeds"
    [ -d "$seeds" ] || seeds="$(dirname "$target")/seeds"
    mkdir -p "$work/$name"
    corpus=("$work/$name")
    [ -d "$seeds" ] && corpus+=("$seeds")
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/$name-" "${corpus[@]}" >"$work/$name.log" 2>&1
}

failed=()
# In batches of JOBS: every target of a batch runs for the same bounded time, so none waits long.
for ((first = 0; first < ${#targets[@]}; first += jobs)); do
    batch=("${targets[@]:first:jobs}")
    pids=()
    for target in "${batch[@]}"; do
        echo "fuzz: $(basename "$target") for $seconds s"
        fuzz_one "$target" &
        pids+=($!)
    done
    for i in "${!batch[@]}"; do
        name=$(basename "${batch[$i]}")
        status=0
        wait "${pids[$i]}" || status=$?
        echo "fuzz: $name ended with status $status:"
        tail -n 12 "$work/$name.log"
        [ "$status" -eq 0 ] || failed+=("$name")
    done
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: ${failed[*]} found a crash or failed (artifacts under $build)" >&2
    exit 1
fi
echo "fuzz: ${#targets[@]} targets ran without a crash"
