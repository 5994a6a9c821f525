#!/usr/bin/env bash
# Times `keelflash-cli info` against `objcopy -I ihex -O binary` and `cat FILE > /dev/null` on
# packages of random data made by srec_cat, and reports the ratios and peak memory.
# Usage: bench-info.sh [BUILD_DIR]   (default: ./build); RUNS=N sets the runs per tool (default 7).
set -euo pipefail
build=${1:-build}
cli="$build/keelflash/cli/keelflash-cli"
runs=${RUNS:-7}
[ -x "$cli" ] || { echo "bench-info: $cli not found; build first" >&2; exit 1; }
for tool in srec_cat objcopy python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench-info: $tool not found" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/keelflash-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A package of 3767 blocks of random data (every block an upgrade sends), about 42 MB,
# and one of 4 MB.
make_package() { # bytes name
    head -c "$1" /dev/urandom >"$work/$2.bin"
    srec_cat "$work/$2.bin" -binary -o "$work/$2.hex" -intel -line-length=43 \
        -disable=exec_start_address
}
make_package 15429632 large
make_package 1468006 small

python3 - "$cli" "$runs" "$work" <<'PY'
import os, statistics, subprocess, sys, time
cli, runs, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]

null = os.open("/dev/null", os.O_WRONLY)

def timed(argv):
    # posix_spawn, not fork: the child starts without a copy of this interpreter's memory.
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"bench-info: {argv} failed")
    return elapsed

def peak_kib(argv):
    # Peak resident memory as GNU time reports it (a small program that forks and execs).
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=True)
    return int(result.stderr.strip().splitlines()[-1])

for name in ("small", "large"):
    package = os.path.join(work, name + ".hex")
    tools = {
        "keelflash-cli info": [cli, "info", package],
        "objcopy -I ihex -O binary": ["objcopy", "-I", "ihex", "-O", "binary", package,
                                      os.path.join(work, "out.bin")],
        "cat FILE > /dev/null": ["cat", package],
    }
    times = {tool: [] for tool in tools}
    for argv in tools.values():              # warm the page cache
        timed(argv)
    for _ in range(runs):                    # alternate the tools run by run
        for tool, argv in tools.items():
            times[tool].append(timed(argv))
    peak = {tool: peak_kib(argv) for tool, argv in tools.items()}
    size = os.path.getsize(package)
    print(f"package {name}: {size / 1e6:.1f} MB, median of {runs} alternating runs, warm cache")
    for tool in tools:
        print(f"  {tool:28s} {statistics.median(times[tool]) * 1000:9.2f} ms"
              f"   peak memory {peak[tool] / 1024:7.1f} MiB")
    info = statistics.median(times["keelflash-cli info"])
    objcopy = statistics.median(times["objcopy -I ihex -O binary"])
    cat = statistics.median(times["cat FILE > /dev/null"])
    # The targets hold for the full package of every block an upgrade sends; the small one shows
    # the fixed costs (start-up, erasing the 32 MiB image).
    goal = name == "large"
    print(f"  info / objcopy = {info / objcopy:.3f}" + (" (target <= 0.1)" if goal else ""))
    print(f"  info / cat     = {info / cat:.2f}" + (" (target <= 4)" if goal else ""))
PY
