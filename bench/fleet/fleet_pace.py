#!/usr/bin/env python3
"""Emulated devices upgraded at once against one, with a full package (3767 blocks of random
data, every block sent), unpinned and pinned to two cores:

    fleet_pace.py KEELFLASH_CLI [--pin CORES]... [--devices N,N,...]

--pin gives a placement pinned with taskset -c CORES (default: one, 0,1; "--pin none" runs
unpinned only). --devices gives the fleets (default 8,32). For each placement it runs one
device (`upgrade --device emulator:F`, the one-process path), then each fleet (`upgrade --device
emulator:F1 --device emulator:F2 ...`, one process per device), one after the other, and prints:
  - one device's time against the fixed-pause floor, the pauses the link waits and nothing else
    (UpgradePauseMs: 3767 * 10 ms before each block, 2 ms after each block sent, 1 ms after the
    finishing command; what keelflash-cli prints as "at least"). Target <= 1.02;
  - each fleet's time against one device's. Target <= 1.05;
  - each fleet's per-device memory: Private_Clean + Private_Dirty of /proc/PID/smaps_rollup of
    every device process, sampled halfway through the floor, minus the emulator's 16 MiB flash.
    Target <= 8 MiB.
The last line is the worst ratio of a fleet to one device. The exit status is 0 when every target
is met.
"""
import argparse
import json
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time

BLOCKS = 3767  # blocks 0 to 3766, the ones an upgrade visits
EMULATOR_FLASH_KIB = 16 * 1024
# link/UpgradePace.h: UpgradePauseMs
PAUSE_BEFORE_BLOCK_MS, EXCHANGE_PAUSE_MS, PAUSE_AFTER_ATTEMPT_MS = 10, 1, 1
TARGET_FLEET, TARGET_FLOOR, TARGET_PRIVATE_MIB = 1.05, 1.02, 8.0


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


def floor_ms(sent):
    return BLOCKS * PAUSE_BEFORE_BLOCK_MS + sent * (EXCHANGE_PAUSE_MS + PAUSE_AFTER_ATTEMPT_MS) + \
        EXCHANGE_PAUSE_MS


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def child_pids(parent):
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == parent:
            pids.append(int(entry))
    return pids


def private_kib(pid):
    total = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as rollup:
            for line in rollup:
                name, _, rest = line.partition(":")
                if name in ("Private_Clean", "Private_Dirty"):
                    total += int(rest.split()[0])
    except OSError:
        return None
    return total


def sample_devices(process, devices, at, samples):
    """Once `devices` device processes run, waits until `at` seconds after the start and reads
    each one's private memory."""
    start = time.monotonic()
    while process.poll() is None and time.monotonic() - start < at:
        time.sleep(0.2)
    if process.poll() is not None:
        return
    pids = child_pids(process.pid)
    for pid in pids:
        kib = private_kib(pid)
        if kib is not None:
            samples.append(kib)
    if len(pids) != devices:
        sys.stderr.write("fleet_pace: %d device processes found halfway, not %d\n"
                         % (len(pids), devices))


def run(command, work, devices=0, sample_at=0.0):
    cpu = children_cpu()
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    samples = []
    sampler = None
    if devices:
        sampler = threading.Thread(target=sample_devices,
                                   args=(process, devices, sample_at, samples))
        sampler.start()
    out, err = process.communicate()
    took = time.monotonic() - start
    if sampler:
        sampler.join()
    if process.returncode != 0:
        sys.stderr.write(out.decode(errors="replace") + err.decode(errors="replace"))
        sys.exit("fleet_pace: %s failed with status %d" % (" ".join(command), process.returncode))
    return took, children_cpu() - cpu, samples


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("cli")
    parser.add_argument("--pin", action="append",
                        help="cores for a pinned placement (taskset -c); 'none' for none")
    parser.add_argument("--devices", default="8,32")
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    fleets = [int(n) for n in args.devices.split(",")]
    pins = args.pin if args.pin else ["0,1"]
    placements = [("unpinned", [])]
    for cores in pins:
        if cores == "none":
            continue
        if not shutil.which("taskset"):
            sys.exit("fleet_pace: taskset is missing (Debian package util-linux)")
        placements.append(("cores " + cores, ["taskset", "-c", cores]))

    work = tempfile.mkdtemp(prefix="keelflash-fleet-pace.")
    try:
        package = os.path.join(work, "full.hex")
        write_package(package)
        info = json.loads(subprocess.run([cli, "info", "--json", package], check=True,
                                         stdout=subprocess.PIPE).stdout)
        sent = info["blocks"]
        floor = floor_ms(sent) / 1000
        # The program's own floor ("at least" when it starts), to keep this one honest.
        if info["upgrade_pause_ms"] != floor_ms(sent):
            sys.exit("fleet_pace: keelflash-cli's floor is %d ms, this one's %d ms"
                     % (info["upgrade_pause_ms"], floor_ms(sent)))
        print("package: %d blocks sent; fixed-pause floor %.3f s" % (sent, floor))
        worst = 0.0
        ok = True
        for name, prefix in placements:
            for f in os.listdir(work):
                if f.endswith(".bin") or f.endswith(".lock"):
                    os.remove(os.path.join(work, f))
            one, one_cpu, _ = run(prefix + [cli, "upgrade", package, "--device",
                                            "emulator:" + os.path.join(work, "one.bin")], work)
            ok = ok and one / floor <= TARGET_FLOOR
            print("%-14s 1 device:   %7.3f s, CPU %6.3f s; one / floor %.4f (target <= %.2f)"
                  % (name, one, one_cpu, one / floor, TARGET_FLOOR))
            for devices in fleets:
                command = prefix + [cli, "upgrade", package]
                for i in range(devices):
                    command += ["--device", "emulator:" + os.path.join(work, "dev%d.bin" % i)]
                took, cpu, samples = run(command, work, devices, floor / 2)
                ratio = took / one
                worst = max(worst, ratio)
                ok = ok and ratio <= TARGET_FLEET
                print("%-14s %d devices: %7.3f s, CPU %6.3f s; / one %.4f (target <= %.2f)"
                      % (name, devices, took, cpu, ratio, TARGET_FLEET))
                if len(samples) == devices:
                    beyond = [(kib - EMULATOR_FLASH_KIB) / 1024 for kib in samples]
                    ok = ok and max(beyond) <= TARGET_PRIVATE_MIB
                    print("%-14s %d devices: private memory per device process beyond the "
                          "emulator's 16 MiB flash: largest %.2f MiB, smallest %.2f MiB "
                          "(target <= %.0f MiB)"
                          % (name, devices, max(beyond), min(beyond), TARGET_PRIVATE_MIB))
                else:
                    ok = False
                    print("%-14s %d devices: private memory not sampled (%d of %d processes)"
                          % (name, devices, len(samples), devices))
        print("worst ratio to one device: %.4f (target <= %.2f)" % (worst, TARGET_FLEET))
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
