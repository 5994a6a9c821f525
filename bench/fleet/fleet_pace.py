#!/usr/bin/env python3
"""Eight emulated devices upgraded at once against one, with a full package (3767 blocks of
random data), unpinned and pinned to two cores (taskset -c 0,1):

    fleet_pace.py KEELFLASH_CLI

For each placement it prints the time and CPU time of one device's run against the run's
fixed-pause floor (3767 * 10 ms + 3767 * 2 ms + 1 ms), and the time and CPU time of eight at
once. Targets: eight / one <= 1.05; one / floor <= 1.02 while one run uses at most a tenth of a
core (CPU time / wall time <= 0.10). The last line is the worst ratio of eight to one.
"""
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

BLOCKS = 3767
DEVICES = 8


def write_package(path):
    rng = random.Random(905)
    with open(path, "w") as out:
        upper = -1
        for address in range(0, BLOCKS * 4096, 32):
            if address >> 16 != upper:
                upper = address >> 16
                record = bytes([2, 0, 0, 4, upper >> 8, upper & 0xFF])
                out.write(":" + record.hex().upper() + "%02X\n" % (-sum(record) & 0xFF))
            data = rng.randbytes(32)
            record = bytes([32, (address >> 8) & 0xFF, address & 0xFF, 0]) + data
            out.write(":" + record.hex().upper() + "%02X\n" % (-sum(record) & 0xFF))
        out.write(":00000001FF\n")


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run(command, work):
    cpu = children_cpu()
    start = time.monotonic()
    result = subprocess.run(command, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    took = time.monotonic() - start
    if result.returncode != 0:
        sys.stderr.write(result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace"))
        sys.exit("fleet_pace: %s failed with status %d" % (command[0], result.returncode))
    return took, children_cpu() - cpu


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    cli = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="keelflash-fleet-pace.")
    try:
        package = os.path.join(work, "full.hex")
        write_package(package)
        floor = (BLOCKS * 10 + BLOCKS * 2 + 1) / 1000
        placements = [("unpinned", [])]
        if shutil.which("taskset") and os.cpu_count() and os.cpu_count() >= 2:
            placements.append(("pinned to cores 0,1", ["taskset", "-c", "0,1"]))
        worst = 0.0
        ok = True
        for name, prefix in placements:
            for f in os.listdir(work):
                if f.endswith(".bin"):
                    os.remove(os.path.join(work, f))
            one, one_cpu = run(prefix + [cli, "upgrade", package, "--device",
                                         "emulator:" + os.path.join(work, "one.bin")], work)
            setting = ";".join("emulator:" + os.path.join(work, "dev%d.bin" % i)
                               for i in range(DEVICES))
            eight, eight_cpu = run(prefix + [cli, "upgrade", package, "--all", "--device",
                                             setting], work)
            ratio = eight / one
            worst = max(worst, ratio)
            busy = one_cpu / one
            ok = ok and ratio <= 1.05 and one / floor <= 1.02 and busy <= 0.10
            print("%-20s one device: %7.3f s (floor %.3f s, time/floor %.4f), CPU %.3f s "
                  "(%.3f of a core)" % (name, one, floor, one / floor, one_cpu, busy))
            print("%-20s %d devices: %7.3f s, CPU %.3f s for the %d runs together"
                  % (name, DEVICES, eight, eight_cpu, DEVICES))
            print("%-20s %d devices / one: %.4f (target <= 1.05)" % (name, DEVICES, ratio))
        print("ratio %.4f" % worst)
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
