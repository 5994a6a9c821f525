#!/usr/bin/env python3
"""Checks that texts in a screenshot are drawn as glyphs, not as the empty boxes that stand in
for characters a font lacks. Full-width characters have one advance each, so the ink of n of them
splits into n equal cells; empty boxes make every cell the same, real Chinese glyphs do not.

    glyphs.py IMAGE.pgm X,Y,W,H:N ...      (a plain grey-scale PGM; N characters in each box)
"""
import sys
from collections import Counter

INSET = 3          # past the control's own border
INK = 0.4          # share of the way from the background to the darkest pixel that counts as ink
MIN_CONTRAST = 30  # grey levels: a box with less has nothing drawn in it
LINE = 0.4         # a row this full of ink is a frame or (dotted) focus line, not text
MIN_DIFFERENT = 0.2  # share of ink pixels in which two cells of real glyphs differ at least


def read_pgm(path):
    tokens = []
    with open(path) as f:
        for line in f:
            tokens.extend(line.split('#', 1)[0].split())
    if tokens[0] != 'P2':
        raise SystemExit(f'{path}: not a plain PGM')
    width, height, top = int(tokens[1]), int(tokens[2]), int(tokens[3])
    values = [int(v) * 255 // top for v in tokens[4:4 + width * height]]
    return [values[r * width:(r + 1) * width] for r in range(height)]


def check(pixels, x, y, w, h, n):
    box = [row[x + INSET:x + w - INSET] for row in pixels[y + INSET:y + h - INSET]]
    background = Counter(v for row in box for v in row).most_common(1)[0][0]
    # A disabled field draws its text in grey: ink is measured against the box's own contrast.
    darkest = max(abs(v - background) for row in box for v in row)
    if darkest < MIN_CONTRAST:
        return f'no text drawn in {x},{y},{w},{h}'
    ink = [[abs(v - background) > INK * darkest for v in row] for row in box]
    ink = [row for row in ink if sum(row) < LINE * len(row)]
    # Dotted focus lines at the sides are one pixel wide; text columns come in runs.
    columns = [c for c in range(len(ink[0])) if any(row[c] for row in ink)]
    runs, start = [], None
    for c in range(len(ink[0]) + 1):
        on = c in columns
        if on and start is None:
            start = c
        if not on and start is not None:
            if c - start > 1:
                runs.append((start, c))
            start = None
    if not runs:
        return f'no text drawn in {x},{y},{w},{h}'
    left, right = runs[0][0], runs[-1][1]
    cell = (right - left) / n
    starts = [left + round(i * cell) for i in range(n)]
    size = max(1, int(cell))
    columns = len(ink[0])

    def at(r, c):
        return 0 <= c < columns and ink[r][c]

    counts = [sum(at(r, a + c) for r in range(len(ink)) for c in range(size)) for a in starts]
    if min(counts) == 0:
        return f'a character of {x},{y},{w},{h} is blank (ink per cell {counts})'
    for i in range(n):
        for j in range(i + 1, n):
            # The cells' edges fall within a pixel or two of the glyphs' own: the best match
            # over small shifts decides.
            differ = min(sum(at(r, starts[i] + c) != at(r, starts[j] + c + shift)
                             for r in range(len(ink)) for c in range(size))
                         for shift in range(-2, 3))
            if differ < MIN_DIFFERENT * max(counts[i], counts[j]):
                return (f'characters {i} and {j} of {x},{y},{w},{h} are drawn alike '
                        f'({differ} of {max(counts[i], counts[j])} pixels differ): empty boxes')
    return None


def main():
    pixels = read_pgm(sys.argv[1])
    failed = False
    for spec in sys.argv[2:]:
        rect, n = spec.split(':')
        x, y, w, h = map(int, rect.split(','))
        problem = check(pixels, x, y, w, h, int(n))
        if problem:
            print('glyphs: ' + problem)
            failed = True
        else:
            print(f'glyphs: {n} distinct characters drawn in {x},{y},{w},{h}')
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
