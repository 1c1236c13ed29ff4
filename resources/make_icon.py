#!/usr/bin/env python3
"""Draws the program's icon: a hand-held data terminal sending on its infrared window, at 48, 32
and 16 pixels in the 16 colours of the standard palette, written as one .ico file."""

import struct
import sys

# The 16-colour palette that 4-bit icons are drawn in, index: (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_GREEN, GREY, DARK_GREY, RED, GREEN, YELLOW, WHITE = 0, 2, 7, 8, 9, 10, 11, 15
CLEAR = None  # transparent: the AND mask shows what lies behind

SIZES = (48, 32, 16)


def draw(size):
    """The picture at one size, as rows of palette indices or CLEAR. Shapes are placed in
    fractions of the size and outlined with whole pixels, so that every size stays crisp."""
    px = [[CLEAR] * size for _ in range(size)]
    at = lambda f: int(round(f * size))

    def box(x0, y0, x1, y1, colour):
        for y in range(max(y0, 0), min(y1, size)):
            for x in range(max(x0, 0), min(x1, size)):
                px[y][x] = colour

    def framed(x0, y0, x1, y1, fill, frame=BLACK):
        box(x0, y0, x1, y1, frame)
        box(x0 + 1, y0 + 1, x1 - 1, y1 - 1, fill)

    # The body, with a highlight down its left edge.
    bx0, by0, bx1, by1 = at(0.16), at(0.22), at(0.66), size
    framed(bx0, by0, bx1, by1, DARK_GREY)
    box(bx0 + 1, by0 + 1, bx0 + 2, by1 - 1, GREY)
    px[by0][bx0] = px[by0][bx1 - 1] = CLEAR  # rounded shoulders
    # The IR window in the top edge.
    box(at(0.30), by0 - max(1, size // 16), at(0.52), by0 + 1, RED)
    # The screen with two lines of text.
    sx0, sy0, sx1, sy1 = bx0 + at(0.08), by0 + at(0.08), bx1 - at(0.08), by0 + at(0.34)
    framed(sx0, sy0, sx1, sy1, GREEN)
    if size >= 32:
        for row in (sy0 + at(0.08), sy0 + at(0.17)):
            box(sx0 + at(0.05), row, sx1 - at(0.09), row + max(1, size // 24), DARK_GREEN)
    # The keypad: three columns of keys under the screen.
    key = max(1, at(0.07))
    gap = max(1, at(0.045))
    kx0 = sx0 + (sx1 - sx0 - 3 * key - 2 * gap) // 2
    ky = sy1 + gap + max(1, at(0.02))
    first_row = True
    while ky + key <= by1 - 2:
        for col in range(3):
            x = kx0 + col * (key + gap)
            box(x, ky, x + key, ky + key, YELLOW if first_row and col == 2 else WHITE)
        ky += key + gap
        first_row = False
    # The beam: three strokes leaving the IR window towards the upper right.
    for n in range(3):
        x, y = at(0.56) + n * at(0.14), at(0.20) - n * at(0.05)
        length = max(2, at(0.09))
        for i in range(length):
            for t in range(max(1, size // 24)):
                if 0 <= y - i + t < size and 0 <= x + i < size:
                    px[y - i + t][x + i] = RED
    return px


def bitmap(px):
    """One icon image: header, palette, 4-bit colour rows and 1-bit mask rows, bottom row first,
    each row padded to four bytes."""
    size = len(px)
    xor_row = (size * 4 + 31) // 32 * 4
    and_row = (size + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 4, 0,
                         (xor_row + and_row) * size, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(px):
        nibbles = [0 if c is CLEAR else c for c in row]
        nibbles += [0] * (-len(nibbles) % 2)
        line = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, len(nibbles), 2))
        xor += line + b"\0" * (xor_row - len(line))
        bits = 0
        for x, c in enumerate(row):
            if c is CLEAR:
                bits |= 1 << (and_row * 8 - 1 - x)
        mask += bits.to_bytes(and_row, "big")
    return header + palette + bytes(xor) + bytes(mask)


def icon():
    images = [bitmap(draw(s)) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUT.ico")
    with open(sys.argv[1], "wb") as f:
        f.write(icon())
