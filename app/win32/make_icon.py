#!/usr/bin/env python3
"""Draws updater.ico: the Qt window's icon (packaging/updater.svg: a green disc with a white arrow
pointing down), supersampled, 32-bit with alpha, at every size Windows asks for between 16 and 256
pixels (the window's small and large icons, Explorer's views, the Start menu, each at 100 % to
200 % and more). The 256 pixel image is stored as PNG, as Windows expects it; the others as DIBs,
which every reader of icons takes. Run once; the result is kept in the tree."""
import struct
import sys
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 96, 128, 256]
PNG_SIZES = {256}
ARROW = [(26, 14), (38, 14), (38, 32), (48, 32), (32, 50), (16, 32), (26, 32)]  # on a 64 grid


def inside_polygon(x, y, points):
    result = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            result = not result
        j = i
    return result


def pixel(x, y):
    """Colour (b, g, r, a) of the point (x, y) on the 64 grid."""
    if inside_polygon(x, y, ARROW):
        return (255, 255, 255, 255)
    if (x - 32) ** 2 + (y - 32) ** 2 <= 28 ** 2:
        return (0x32, 0x7D, 0x2E, 255)
    return (0, 0, 0, 0)


def rows_of(size, samples=4):
    """The image's rows, top down, each a list of (b, g, r, a)."""
    rows = []
    for row in range(size):
        line = []
        for column in range(size):
            total = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (column + (sx + 0.5) / samples) * 64 / size
                    y = (row + (sy + 0.5) / samples) * 64 / size
                    b, g, r, a = pixel(x, y)
                    total = [total[0] + b * a, total[1] + g * a, total[2] + r * a, total[3] + a]
            alpha = total[3]
            if alpha == 0:
                line.append((0, 0, 0, 0))
            else:
                line.append((total[0] // alpha, total[1] // alpha, total[2] // alpha,
                             alpha // (samples * samples)))
        rows.append(line)
    return rows


def dib(size, rows):
    # A header with double height (colour plus mask), rows bottom up, then the AND mask.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes(c) for line in reversed(rows) for c in line)
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)
    return header + colour + mask


def png(size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    # RGBA, 8 bits a channel, each row after its filter byte (none).
    raw = b"".join(b"\0" + b"".join(bytes((r, g, b, a)) for b, g, r, a in line) for line in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main(path):
    images = []
    for size in SIZES:
        rows = rows_of(size)
        images.append(png(size, rows) if size in PNG_SIZES else dib(size, rows))
    data = struct.pack("<HHH", 0, 1, len(SIZES))
    offset = 6 + 16 * len(SIZES)
    for size, blob in zip(SIZES, images):
        # 256 is written as 0 in the directory's one-byte width and height.
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    data += b"".join(images)
    with open(path, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "updater.ico")
