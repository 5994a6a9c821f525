#!/usr/bin/env python3
"""Writes an upgrade package (Intel HEX, 32-byte data records, extended linear address records)
with pseudo-random data in the given 4096-byte blocks and nothing elsewhere.

    make_package.py OUTPUT SEED BLOCK [BLOCK...]
"""
import random
import sys

BLOCK_SIZE = 4096
RECORD_BYTES = 32


def record(kind, address, data):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, kind]) + data
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper()


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    output, seed, blocks = argv[1], int(argv[2]), sorted({int(b) for b in argv[3:]})
    rng = random.Random(seed)
    lines = []
    segment = None
    for block in blocks:
        data = bytes(rng.randrange(256) for _ in range(BLOCK_SIZE))
        # A block must not come out blank, or nothing would be sent for it.
        if data == b"\xff" * BLOCK_SIZE:
            data = b"\x00" + data[1:]
        start = block * BLOCK_SIZE
        for offset in range(0, BLOCK_SIZE, RECORD_BYTES):
            address = start + offset
            if address >> 16 != segment:
                segment = address >> 16
                lines.append(record(4, 0, bytes([segment >> 8, segment & 0xFF])))
            lines.append(record(0, address & 0xFFFF, data[offset:offset + RECORD_BYTES]))
    lines.append(":00000001FF")
    with open(output, "w") as package:
        package.write("\r\n".join(lines) + "\r\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
