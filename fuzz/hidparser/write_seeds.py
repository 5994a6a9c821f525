#!/usr/bin/env python3
"""Writes every descriptor of the capability test vectors as one binary seed file.

usage: write_seeds.py SEED_DIR VECTORS.json...
"""
import json
import os
import sys


def main():
    seed_dir, sources = sys.argv[1], sys.argv[2:]
    os.makedirs(seed_dir, exist_ok=True)
    written = 0
    for source in sources:
        stem = os.path.splitext(os.path.basename(source))[0]
        with open(source, encoding="utf-8") as f:
            vectors = json.load(f)
        for index, vector in enumerate(vectors):
            for form in ("descriptor_hex", "reconstructed_descriptor_hex"):
                if form not in vector:
                    continue
                name = f"{stem}-{index}-{form.split('_')[0]}.bin"
                with open(os.path.join(seed_dir, name), "wb") as out:
                    out.write(bytes.fromhex(vector[form]))
                written += 1
    print(f"{written} seeds in {seed_dir}")


if __name__ == "__main__":
    main()
