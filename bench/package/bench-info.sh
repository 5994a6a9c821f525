#!/usr/bin/env bash
# Times `keelflash-cli info` against `objcopy -I ihex -O binary` and `cat FILE > /dev/null` on
# packages of random data made by srec_cat, and reports the ratios and peak memory. Beside them
# it times what bounds info since it prints two SHA-256 digests: `sha256sum FILE`, the file's
# SHA-256 alone with the library info uses (its floor: a hash of one stream runs in one thread),
# and the reader alone without any digest (the load the window does), against the same targets.
# Usage: bench-info.sh [BUILD_DIR]   (default: ./build); RUNS=N sets the runs per tool (default 7).
set -euo pipefail
build=${1:-build}
cli="$build/keelflash/cli/keelflash-cli"
parts="$build/bench/package/keelflash-package-bench"
runs=${RUNS:-7}
for program in "$cli" "$parts"; do
    [ -x "$program" ] || { echo "bench-info: $program not found; build first" >&2; exit 1; }
done
for tool in srec_cat objcopy python3 sha256sum /usr/bin/time; do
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

python3 - "$cli" "$parts" "$runs" "$work" <<'PY'
import os, statistics, subprocess, sys, time
cli, parts, runs, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]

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
        "sha256sum FILE": ["sha256sum", package],
        "SHA-256 alone (info's library)": [parts, "sha256", package],
        "reader alone (no digest)": [parts, "load", package],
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
        print(f"  {tool:32s} {statistics.median(times[tool]) * 1000:9.2f} ms"
              f"   peak memory {peak[tool] / 1024:7.1f} MiB")
    info = statistics.median(times["keelflash-cli info"])
    objcopy = statistics.median(times["objcopy -I ihex -O binary"])
    cat = statistics.median(times["cat FILE > /dev/null"])
    # The targets hold for the full package of every block an upgrade sends; the small one shows
    # the fixed costs (start-up, erasing the 32 MiB image).
    goal = name == "large"
    floor = statistics.median(times["SHA-256 alone (info's library)"])
    reader = statistics.median(times["reader alone (no digest)"])

    def verdict(ratio, target):
        return f" (target <= {target}: {'met' if ratio <= target else 'MISSED'})" if goal else ""

    print(f"  info / objcopy = {info / objcopy:.3f}" + verdict(info / objcopy, 0.1))
    print(f"  info / cat     = {info / cat:.2f}" + verdict(info / cat, 4))
    print(f"  digest floor: the file's SHA-256 alone takes {floor * 1000:.2f} ms"
          f" ({size / floor / 1e6:.0f} MB/s) = {floor / objcopy:.3f} objcopy = {floor / cat:.2f} cat;"
          f" info = {info / floor:.2f} floor")
    if goal:
        for what, ratio, target in (("info / objcopy", floor / objcopy, 0.1),
                                    ("info / cat", floor / cat, 4)):
            if ratio > target:
                print(f"  {what} <= {target} cannot hold with the digests: the file's SHA-256"
                      f" alone is {ratio:.3f} of it")
    print(f"  reader / objcopy = {reader / objcopy:.3f}" + verdict(reader / objcopy, 0.1))
    print(f"  reader / cat     = {reader / cat:.2f}" + verdict(reader / cat, 4))
PY
